/*
 * Follows one device's run from start to end and keeps three views of it in step: the JSON lines
 * of its run record, the TDeviceRow the fleet view shows, and the calls to the view. Start creates
 * the record, writes the settings and launches the program through a TRemoteSession. The session's
 * events arrive in Event and its end arrives in Finished. Conclude turns what Event gathered (exit
 * code or signal, last error, final text) and the tail of the program's standard error into the
 * result and message. Finished and EndEarly both end through EndRecord and then call OnEnded; Skip
 * ends a run that never started, with no record and no OnEnded.
 */
#include "DeviceRun.h"

#include <QJsonObject>
#include <QTimer>

#include <cstring>
#include <fstream>

#include "control/EventPrinter.h"
#include "platform/FileNames.h"
#include "platform/Text.h"

namespace {

// The program's standard output and error go to these files in the device's work folder;
// ErrorsTail reads the second one back after the session ends.
constexpr const char kOutputName[] = "output.txt";
constexpr const char kErrorsName[] = "errors.txt";
// The end of the program's standard error that a record keeps.
constexpr std::streamoff kErrorsTail = 4096;
// The result of a device whose program was never launched.
constexpr const char kNotStarted[] = "not-started";

// Pairs the number with the C library's description of it, falling back to "unknown" when
// strsignal returns null.
std::string SignalText(int signal) {
    const char* name = ::strsignal(signal);
    return Format("signal %d (%s)", signal, name ? name : "unknown");
}

// Returns the last line that is not blank, trimmed, or an empty string when every line is blank;
// for "a\nerror: x\n\n" it gives "error: x".
std::string LastLine(const std::string& text) {
    const std::vector<std::string> lines = SplitLines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!Trim(*it).empty())
            return Trim(*it);
    return {};
}

}  // namespace

// The name is put into the row at once, so that Skip and the view can show it even for a run that
// never starts.
TDeviceRun::TDeviceRun(TFleetDevice device, int localPort, const TConfig& config)
    : device_(std::move(device)), localPort_(localPort), config_(config) {
    row_.Name = device_.Name;
}

// Resetting the session first means it is gone, along with its callbacks that capture this run,
// while record_, row_ and facts_ are still alive; those are declared after it and so would
// otherwise be destroyed before it.
TDeviceRun::~TDeviceRun() {
    session_.reset();
}

// The elapsed time follows the clock until the run is Done, then stays at endMs_ minus startMs_;
// started at 1000 and ended at 4500 gives 3500 ms. A skipped run has startMs_ 0 and keeps the
// row's own elapsed time.
TDeviceRow TDeviceRun::Row() const {
    TDeviceRow row = row_;
    if (startMs_ != 0)
        row.ElapsedMs = (Done() ? endMs_ : TRemoteSession::Now()) - startMs_;
    row.DeviceId = facts_.DeviceId;
    row.Version = facts_.Version;
    return row;
}

// Does nothing while the record is not open. Only the first failed write is kept in RecordError,
// so the message names the earliest loss.
void TDeviceRun::Record(const char* kind, QJsonObject line) {
    if (!record_.IsOpen())
        return;
    line[QStringLiteral("time")] = UtcTimeStamp();
    line[QStringLiteral("event")] = QLatin1String(kind);
    if (!record_.Write(line) && row_.RecordError.empty())
        row_.RecordError = "the run record is incomplete: " + record_.Error();
}

// The row turns Running and the clock starts before anything can fail, so even an early end has a
// duration. The start line is written before the settings file, so a failure to write the settings
// still leaves a record that names the device and its link.
void TDeviceRun::Start(uint8_t index) {
    index_ = index;
    row_.Index = index;
    row_.State = TDeviceRow::TState::Running;
    row_.Status = "starting";
    startMs_ = TRemoteSession::Now();
    // A run that leaves no record is not begun: the record is what proves it.
    if (!record_.Create(config_.RecordsFolder, QDateTime::currentDateTimeUtc(), device_.Name))
        return EndEarly(record_.Error());
    row_.Record = record_.Path();

    // The same path goes into the start line and into the program's -c= argument, so both name one
    // file.
    const std::string settings = config_.Work->SettingsFile(device_.Name);
    QJsonObject start;
    start[QStringLiteral("device")] = QString::fromStdString(device_.Name);
    start[QStringLiteral("link")] = QString::fromStdString(device_.Link.Text());
    if (device_.Link.Kind == TFleetLink::TKind::Udp)
        start[QStringLiteral("local_port")] = localPort_;
    start[QStringLiteral("index")] = index;
    start[QStringLiteral("product")] = FromWindows1252(config_.ProductName);
    start[QStringLiteral("version")] = QString::fromStdString(config_.ProductVersion);
    start[QStringLiteral("program")] = QString::fromStdString(config_.Program);
    start[QStringLiteral("settings")] = QString::fromStdString(settings);
    Record("start", start);

    std::string error;
    if (!config_.Work->WriteSettings(device_, localPort_, config_.BaseSettings, &error))
        return EndEarly(error);

    // The program runs in the device's own folder with its output and errors sent there; the
    // remote index goes to the session through its options, not on the command line.
    const std::string folder = config_.Work->DeviceFolder(device_.Name);
    TRemoteSession::TOptions options;
    options.Command = TRemoteSession::TCommand::Launch;
    options.Index = index;
    options.IdleTimeoutMs = config_.IdleTimeoutMs;
    options.Program = {config_.Program, "-s", "-x", "-c=" + settings};
    options.ProgramOutput = JoinPath(folder, kOutputName);
    options.ProgramErrors = JoinPath(folder, kErrorsName);
    options.WorkingDir = folder;
    options.OwnProcessGroup = true;
    session_ = std::make_unique<TRemoteSession>(options);
    // Both callbacks capture this, so the session must not outlive the run.
    session_->OnEvent = [this](const TRemoteEvent& event) { Event(event); };
    session_->OnFinished = [this](int status) { Finished(status); };
    session_->Begin();
}

// Turns each session event into a row update, a record line or both, then passes the event to the
// view together with the row as this event left it. Progress writes no record line, and Result
// only stores text for Conclude.
void TDeviceRun::Event(const TRemoteEvent& event) {
    using K = TRemoteEvent::TKind;
    QJsonObject line;
    const auto text = [&line, &event] {
        line[QStringLiteral("text")] = FromWindows1252(event.Text);
    };
    switch (event.Kind) {
        case K::Launched:
            line[QStringLiteral("pid")] = static_cast<qint64>(event.Pid);
            Record("launched", line);
            row_.Status = "started";
            break;
        case K::Status:
            facts_.Take(event.Text);
            row_.Status = event.Text;
            text();
            Record("status", line);
            break;
        case K::Progress:
            (event.Bar == 0 ? row_.Transfer : row_.Components) = event.Percent;
            break;
        case K::EndOfRun:
            Record("end_of_run");
            break;
        case K::Message:
            text();
            Record("message", line);
            break;
        case K::Pressed:
            line[QStringLiteral("button")] = QString::fromStdString(event.Text);
            Record("pressed", line);
            break;
        case K::Stalled:
            line[QStringLiteral("idle_seconds")] = event.IdleSeconds;
            Record("stalled", line);
            break;
        // An exit carries either a signal or a code, and only the one reported is kept; Conclude
        // uses the signal to tell a crash from a plain exit.
        case K::Exit:
            if (event.Signal) {
                exitSignal_ = event.Signal;
                line[QStringLiteral("signal")] = event.Signal;
            } else {
                exitCode_ = event.Code;
                line[QStringLiteral("code")] = event.Code;
            }
            Record("exit", line);
            break;
        case K::Result:
            finalText_ = event.Text;
            row_.RecordsIncomplete = event.RecordsIncomplete;
            break;
        case K::Error:
            lastError_ = event.Text;
            row_.Status = event.Text;
            line[QStringLiteral("text")] = QString::fromStdString(event.Text);
            Record("error", line);
            break;
    }
    if (config_.View)
        config_.View->Event(row_, event);
}

// Opening at the end lets tellg give the size; then at most the last kErrorsTail bytes are read,
// so a 10000-byte file is read from offset 5904 and a 300-byte file is read whole. A missing file
// or a failed tellg gives an empty string, and a short read is cut to what gcount reports.
std::string TDeviceRun::ErrorsTail() const {
    std::ifstream file(JoinPath(config_.Work->DeviceFolder(device_.Name), kErrorsName),
                       std::ios::binary | std::ios::ate);
    if (!file)
        return {};
    const std::streamoff size = file.tellg();
    if (size < 0)
        return {};
    const std::streamoff from = size > kErrorsTail ? size - kErrorsTail : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    file.seekg(from);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

// The branches are tried in order. A stop that came before completion wins over any status. Next,
// a not-started status with a signal and no reported error counts as a crash. Otherwise the result
// is the status name, with a message chosen per status. either returns its first argument unless
// that is empty, so each message falls back from left to right; kStatusNoUpdater with no standard
// error and exit code 3 gives "the program ended with exit code 3 before its run did".
void TDeviceRun::Conclude(int status, const std::string& errorsTail) {
    const std::string errors = LastLine(errorsTail);
    const auto either = [](const std::string& a, const std::string& b) {
        return a.empty() ? b : a;
    };
    const std::string exitText =
        exitCode_ ? Format("the program ended with exit code %d", *exitCode_) : "the program ended";
    // A run that had completed before the stop reached its program stays completed.
    row_.Success = status == kStatusCompleted;
    if (stopSignal_ != 0 && !row_.Success) {
        row_.Result = "interrupted";
        row_.Message = "stopped by updater-fleet on " + SignalText(stopSignal_);
    } else if (status == kStatusNotStarted && exitSignal_ != 0 && lastError_.empty()) {
        row_.Result = "crashed";
        row_.Message = "the program was ended by " + SignalText(exitSignal_);
    } else {
        row_.Result = StatusName(status);
        switch (status) {
            case kStatusNoUpdater:
                row_.Message = either(errors, exitText + " before its run did");
                break;
            case kStatusChannel:
            case kStatusNotStarted:
            case kStatusUsage:
                // For these statuses the session's own error comes first, ahead of the program's
                // errors and the exit text.
                row_.Message = either(lastError_, either(errors, exitText));
                break;
            default:
                // Program errors are explained by the program's standard error; any other status
                // uses the final result text, then the last error, then the last status line.
                row_.Message = IsProgramErrorStatus(status)
                                   ? either(errors, exitText)
                                   : either(finalText_, either(lastError_, row_.Status));
                break;
        }
    }
}

// The errors tail is read before Conclude, which needs it for the message, and the end line is
// built after Conclude so that it carries that message. OnEnded comes last, when the row is
// already Done.
void TDeviceRun::Finished(int status) {
    const std::string errorsTail = ErrorsTail();
    Conclude(status, errorsTail);
    QJsonObject end;
    end[QStringLiteral("status")] = status;
    if (exitCode_)
        end[QStringLiteral("exit_code")] = *exitCode_;
    if (exitSignal_)
        end[QStringLiteral("signal")] = exitSignal_;
    end[QStringLiteral("message")] = FromWindows1252(row_.Message);
    if (!facts_.DeviceId.empty())
        end[QStringLiteral("device_id")] = FromWindows1252(facts_.DeviceId);
    if (!facts_.Version.empty())
        end[QStringLiteral("version")] = FromWindows1252(facts_.Version);
    const std::string errors = Trim(errorsTail);
    if (!errors.empty())
        end[QStringLiteral("stderr")] = QString::fromStdString(errors);
    if (row_.RecordsIncomplete)
        end[QStringLiteral("records_incomplete")] = true;
    EndRecord(end);
    if (OnEnded)
        OnEnded(*this);
}

// endMs_ is set before Row is taken, which freezes the elapsed time the view shows at the duration
// written here.
void TDeviceRun::EndRecord(QJsonObject end) {
    endMs_ = TRemoteSession::Now();
    end[QStringLiteral("result")] = QString::fromStdString(row_.Result);
    end[QStringLiteral("success")] = row_.Success;
    end[QStringLiteral("duration_seconds")] = static_cast<double>(endMs_ - startMs_) / 1000.0;
    Record("end", end);
    record_.Close();
    row_.State = TDeviceRow::TState::Done;
    if (config_.View)
        config_.View->Ended(Row());
}

// Start also calls this when the record could not be created; in that case Record writes nothing
// and only the row carries the message.
void TDeviceRun::EndEarly(const std::string& message) {
    row_.Result = kNotStarted;
    row_.Success = false;
    row_.Message = message;
    QJsonObject end;
    end[QStringLiteral("message")] = QString::fromStdString(message);
    EndRecord(end);
    // Later, as a session's end would come: the caller is still starting runs.
    QTimer::singleShot(0, &context_, [this] {
        if (OnEnded)
            OnEnded(*this);
    });
}

// The stopSignal_ check makes a second Stop do nothing, so the interrupt line is written only
// once.
void TDeviceRun::Stop(int signal) {
    if (!Running() || !session_ || stopSignal_ != 0)
        return;
    MarkInterrupted(signal);
    session_->Stop(signal);
}

// Unlike Stop, Kill still acts after a stop and always interrupts the session; it records the
// interrupt only if Stop has not already done so.
void TDeviceRun::Kill(int signal) {
    if (!Running() || !session_)
        return;
    if (stopSignal_ == 0)
        MarkInterrupted(signal);
    session_->Interrupt(signal);
}

void TDeviceRun::MarkInterrupted(int signal) {
    stopSignal_ = signal;
    QJsonObject line;
    line[QStringLiteral("signal")] = signal;
    Record("interrupt", line);
}

// Touches neither the record nor the session and calls no OnEnded, so the caller must count the
// run as over itself.
void TDeviceRun::Skip(const std::string& reason) {
    row_.State = TDeviceRow::TState::Done;
    row_.Result = kNotStarted;
    row_.Message = reason;
    if (config_.View)
        config_.View->Ended(Row());
}

// Once the session is dropped, none of its callbacks can reach this run any more.
void TDeviceRun::Release() {
    session_.reset();
}
