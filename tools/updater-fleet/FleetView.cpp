/*
 * Shows the fleet's runs in one of three modes. Terminal mode redraws, on each Draw, a block of
 * one line per device in place, using ANSI cursor moves. Plain mode prints a line for each event
 * and each ended run. Json mode hands events to one TEventPrinter per device and writes its own
 * objects for ended runs and for the fleet summary. Event and Ended write nothing in Terminal
 * mode, which lets Draw move the cursor back over exactly the lines it wrote. Summary ends every
 * mode except Json with a text table.
 */
#include "FleetView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr int kDefaultWidth = 100;
constexpr int kDefaultHeight = 40;
constexpr int kBarWidth = 10;
constexpr int kMaxNameWidth = 24;
constexpr int kMinStatusWidth = 12;

// One line of a text that may hold line ends, its control characters shown.
QString OneLine(const std::string& bytes) {
    return VisibleText(bytes, true).trimmed();
}

// Pads the text to exactly width, or cuts it to width minus one and adds an ellipsis: "abcdefg" at
// width 5 gives "abcd…". A width of zero or less gives an empty string.
QString Fit(const QString& text, int width) {
    if (width <= 0)
        return {};
    if (text.size() <= width)
        return text.leftJustified(width);
    return text.left(width - 1) + QChar(0x2026);
}

// Ten cells, one for each full ten percent, then the clamped percent right-aligned in three
// columns: 57 gives "[#####.....]  57%", and -5 or 130 are drawn as 0 and 100.
QString Bar(int percent) {
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    return QStringLiteral("[") + QString(filled, QLatin1Char('#')) +
           QString(kBarWidth - filled, QLatin1Char('.')) + QStringLiteral("] ") +
           QStringLiteral("%1%").arg(std::clamp(percent, 0, 100), 3);
}

// Minutes and zero-padded seconds, rounded down: 125999 ms gives "2:05". Minutes go on past 59
// without an hours field.
QString Clock(int64_t ms) {
    const int64_t s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString EndText(const TDeviceRow& row) {
    QString text = QString::fromStdString(row.Result);
    if (!row.Message.empty())
        text += QStringLiteral(": ") + OneLine(row.Message);
    return text;
}

QString Cell(const std::string& bytes) {
    return bytes.empty() ? QStringLiteral("-") : OneLine(bytes);
}

}  // namespace

// Rounds to the nearest tenth of a second, then shows seconds under a minute and minutes from a
// minute on: 1234 ms gives "1.2 s", and 59960 ms rounds up to 600 tenths and gives "1:00.0".
QString DurationText(int64_t ms) {
    const int64_t tenths = (ms + 50) / 100;
    if (tenths < 600)
        return QStringLiteral("%1.%2 s").arg(tenths / 10).arg(tenths % 10);
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths / 10) % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

// A clock given in the options is kept, so the caller can set the output's timestamps; otherwise
// the current UTC time in ISO form with milliseconds is used.
TFleetView::TFleetView(std::FILE* out, TOptions options) : out_(out), options_(std::move(options)) {
    if (!options_.Clock)
        options_.Clock = [] { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); };
}

// Sizes given in the options win. The terminal is asked only when one is missing, and a failing
// ioctl or a zero size falls back to 100 by 40.
void TFleetView::TerminalSize(int& width, int& height) const {
    width = options_.Width;
    height = options_.Height;
    winsize size{};
    if ((width <= 0 || height <= 0) && ::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0) {
        if (width <= 0)
            width = size.ws_col;
        if (height <= 0)
            height = size.ws_row;
    }
    if (width <= 0)
        width = kDefaultWidth;
    if (height <= 0)
        height = kDefaultHeight;
}

// Each bar is 17 columns, so with a 10-column name the fixed part is 10+4+36+6 = 56 and a
// 100-column terminal leaves 43 for the status. On a narrow terminal the 12-column minimum for the
// status takes precedence over the width.
QString TFleetView::RowLine(const TDeviceRow& row, int nameWidth, int width) {
    QString status;
    switch (row.State) {
        case TDeviceRow::TState::Waiting:
            status = QStringLiteral("waiting");
            break;
        case TDeviceRow::TState::Running:
            status = OneLine(row.Status);
            break;
        case TDeviceRow::TState::Done:
            status = EndText(row);
            break;
    }
    const QString bars = Bar(row.Transfer) + QStringLiteral("  ") + Bar(row.Components);
    // Waiting rows have no elapsed time, but the blank still takes six columns so that the bars
    // line up.
    const QString elapsed =
        (row.State == TDeviceRow::TState::Waiting ? QString() : Clock(row.ElapsedMs))
            .rightJustified(6);
    // name, two blanks, status, two blanks, the bars, the elapsed time; the status takes what
    // is left of the line (one column is kept free, so that no terminal wraps it).
    const int fixed = nameWidth + 2 + 2 + static_cast<int>(bars.size() + elapsed.size());
    const int statusWidth = std::max(kMinStatusWidth, width - 1 - fixed);
    return Fit(QString::fromStdString(row.Name), nameWidth) + QStringLiteral("  ") +
           Fit(status, statusWidth) + QStringLiteral("  ") + bars + elapsed;
}

void TFleetView::Draw(const std::vector<TDeviceRow>& rows) {
    if (options_.Mode != TMode::Terminal)
        return;
    int width = 0, height = 0;
    TerminalSize(width, height);
    // The name column is as wide as the longest name, kept between 4 and 24 columns; Fit cuts
    // longer names.
    int nameWidth = 4;
    for (const TDeviceRow& row : rows)
        nameWidth = std::max(nameWidth, static_cast<int>(row.Name.size()));
    nameWidth = std::min(nameWidth, kMaxNameWidth);

    std::vector<QString> lines;
    // A block taller than the screen could not be redrawn in place: the rows that do not fit
    // are counted on a last line instead.
    const size_t room = static_cast<size_t>(std::max(2, height - 2));
    // A 10-line screen leaves room for 8 lines: 12 rows show 7 rows plus a line counting the other
    // 5, while 8 rows all show.
    const size_t shown = rows.size() <= room ? rows.size() : room - 1;
    for (size_t i = 0; i < shown; ++i)
        lines.push_back(RowLine(rows[i], nameWidth, width));
    if (shown < rows.size()) {
        int running = 0, waiting = 0, done = 0;
        for (size_t i = shown; i < rows.size(); ++i) {
            running += rows[i].State == TDeviceRow::TState::Running;
            waiting += rows[i].State == TDeviceRow::TState::Waiting;
            done += rows[i].State == TDeviceRow::TState::Done;
        }
        lines.push_back(QStringLiteral("... %1 more: %2 running, %3 waiting, %4 done")
                            .arg(rows.size() - shown)
                            .arg(running)
                            .arg(waiting)
                            .arg(done));
    }
    QString text;
    // Moving up by the number of lines last drawn puts the cursor on the block's first line. Each
    // line then clears its own rest, and the final clear removes lines left over when the block
    // has shrunk.
    if (drawnLines_ > 0)
        text += QStringLiteral("\033[%1A").arg(drawnLines_);
    for (const QString& line : lines)
        text += QStringLiteral("\r") + line + QStringLiteral("\033[K\n");
    text += QStringLiteral("\033[J");
    std::fputs(text.toUtf8().constData(), out_);
    std::fflush(out_);
    // Kept so that the next Draw knows how far to move back up.
    drawnLines_ = static_cast<int>(lines.size());
}

void TFleetView::Plain(const TDeviceRow& row, const QString& text) {
    std::fprintf(out_, "%s: %s\n", row.Name.c_str(), text.toUtf8().constData());
    std::fflush(out_);
}

void TFleetView::Event(const TDeviceRow& row, const TRemoteEvent& event) {
    if (options_.Mode == TMode::Json) {
        // The printer for a device is made at its first event, keyed by name, and takes the index
        // the row has at that moment.
        auto& printer = printers_[row.Name];
        if (!printer) {
            TEventPrinter::TOptions printing;
            printing.Json = true;
            printing.Index = row.Index;
            printing.Device = row.Name;
            printing.Clock = options_.Clock;
            printer = std::make_unique<TEventPrinter>(out_, out_, printing);
        }
        printer->Print(event);
        return;
    }
    if (options_.Mode != TMode::Plain)
        return;
    using K = TRemoteEvent::TKind;
    switch (event.Kind) {
        case K::Launched:
            Plain(row, QStringLiteral("started %1 (remote index %2, pid %3)")
                           .arg(QString::fromStdString(event.Text))
                           .arg(row.Index)
                           .arg(event.Pid));
            break;
        case K::Status:
            Plain(row, OneLine(event.Text));
            break;
        case K::Progress: {
            // A line for every tenth of a bar, not for every percent.
            TSteps& steps = steps_[row.Name];
            // Steps are kept per device name; going from 37% to 39% prints nothing, while 37% to
            // 41% prints a line with the row's exact percentages.
            const int transfer = row.Transfer / 10, components = row.Components / 10;
            if (transfer == steps.Transfer && components == steps.Components)
                break;
            steps.Transfer = transfer;
            steps.Components = components;
            Plain(row, QStringLiteral("transfer %1%, components %2%")
                           .arg(row.Transfer)
                           .arg(row.Components));
            break;
        }
        case K::Message:
            Plain(row, QStringLiteral("message: ") + OneLine(event.Text));
            break;
        case K::Pressed:
            // Any text other than "quit" is shown as Start.
            Plain(row, event.Text == "quit" ? QStringLiteral("pressed Quit")
                                            : QStringLiteral("pressed Start"));
            break;
        case K::Stalled:
            Plain(row, QStringLiteral("no new status line and no progress for %1 s: pressing "
                                      "Start to stop the run")
                           .arg(event.IdleSeconds, 0, 'f', 1));
            break;
        case K::Exit:
            Plain(row, event.Signal
                           ? QStringLiteral("the program was ended by signal %1").arg(event.Signal)
                           : QStringLiteral("the program ended with exit code %1").arg(event.Code));
            break;
        case K::Error:
            Plain(row, QStringLiteral("error: ") + QString::fromStdString(event.Text));
            break;
        // These print nothing here; the run's outcome is printed by Ended.
        case K::EndOfRun:
        case K::Result:
            break;
    }
}

// In Json mode each ended run gives one compact object with its result, duration, facts and record
// path. In Plain mode the duration is shown only for a done run that has a record, with " in " on
// success and " after " otherwise, as in "interrupted after 12.4 s: …". A record error gets a line
// of its own.
void TFleetView::Ended(const TDeviceRow& row) {
    if (options_.Mode == TMode::Json) {
        QJsonObject o;
        o[QStringLiteral("time")] = options_.Clock();
        o[QStringLiteral("event")] = QStringLiteral("finished");
        o[QStringLiteral("device")] = QString::fromStdString(row.Name);
        o[QStringLiteral("result")] = QString::fromStdString(row.Result);
        o[QStringLiteral("success")] = row.Success;
        o[QStringLiteral("duration_seconds")] = static_cast<double>(row.ElapsedMs) / 1000.0;
        o[QStringLiteral("device_id")] = FromWindows1252(row.DeviceId);
        o[QStringLiteral("version")] = FromWindows1252(row.Version);
        o[QStringLiteral("message")] = FromWindows1252(row.Message);
        o[QStringLiteral("record")] = QString::fromStdString(row.Record);
        if (!row.RecordError.empty())
            o[QStringLiteral("record_error")] = QString::fromStdString(row.RecordError);
        if (row.RecordsIncomplete)
            o[QStringLiteral("records_incomplete")] = true;
        std::fprintf(out_, "%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        std::fflush(out_);
        return;
    }
    if (options_.Mode != TMode::Plain)
        return;
    QString text = QString::fromStdString(row.Result);
    if (row.State == TDeviceRow::TState::Done && !row.Record.empty())
        text += (row.Success ? QStringLiteral(" in ") : QStringLiteral(" after ")) +
                DurationText(row.ElapsedMs);
    if (!row.Message.empty())
        text += QStringLiteral(": ") + OneLine(row.Message);
    Plain(row, text);
    if (!row.RecordError.empty())
        Plain(row, QString::fromStdString(row.RecordError));
}

void TFleetView::Summary(const std::vector<TDeviceRow>& rows, int status,
                         const std::string& records) {
    // The completed count is the number of successful rows.
    int completed = 0;
    for (const TDeviceRow& row : rows)
        completed += row.Success;
    if (options_.Mode == TMode::Json) {
        QJsonObject o;
        o[QStringLiteral("time")] = options_.Clock();
        o[QStringLiteral("event")] = QStringLiteral("fleet");
        o[QStringLiteral("status")] = status;
        o[QStringLiteral("devices")] = static_cast<int>(rows.size());
        o[QStringLiteral("completed")] = completed;
        o[QStringLiteral("records")] = QString::fromStdString(records);
        std::fprintf(out_, "%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        std::fflush(out_);
        return;
    }
    const std::vector<QString> header = {QStringLiteral("Device"),   QStringLiteral("Result"),
                                         QStringLiteral("Duration"), QStringLiteral("Device ID"),
                                         QStringLiteral("Version"),  QStringLiteral("Message")};
    std::vector<std::vector<QString>> table = {header};
    for (const TDeviceRow& row : rows)
        table.push_back({QString::fromStdString(row.Name), QString::fromStdString(row.Result),
                         row.Record.empty() ? QStringLiteral("-") : DurationText(row.ElapsedMs),
                         Cell(row.DeviceId), Cell(row.Version), Cell(row.Message)});
    // Every column except the last is padded to its widest cell, header included, so the message
    // column is never padded.
    std::vector<int> widths(header.size(), 0);
    for (const auto& line : table)
        for (size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], static_cast<int>(line[c].size()));
    QString text = QStringLiteral("\n");
    for (const auto& line : table) {
        QString out;
        for (size_t c = 0; c + 1 < line.size(); ++c)
            out += line[c].leftJustified(widths[c]) + QStringLiteral("  ");
        text += out + line.back() + QStringLiteral("\n");
    }
    // Record errors follow the table, one line each, so that a run with an incomplete record is
    // not lost among the rows.
    for (const TDeviceRow& row : rows)
        if (!row.RecordError.empty())
            text += QString::fromStdString(row.Name) + QStringLiteral(": ") +
                    QString::fromStdString(row.RecordError) + QStringLiteral("\n");
    text += QStringLiteral("%1 of %2 devices completed. Run records: %3\n")
                .arg(completed)
                .arg(rows.size())
                .arg(QString::fromStdString(records));
    std::fputs(text.toUtf8().constData(), out_);
    std::fflush(out_);
}
