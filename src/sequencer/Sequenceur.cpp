/*
 * Runs every programming run on its own thread as a state machine. The UI thread sets request
 * events; each cycle of the run thread turns one pending request into a state, then acts on that
 * state, stepping the script processor until the run finishes, fails or is aborted, and then
 * cleaning up. The constructor builds the buffer, the owned managers and the processor, binds each
 * one to this host, and starts the thread last. Texts that the UI thread also reads or writes are
 * kept under textLock_, while flags and progress values are atomics. Work that touches the UI or
 * the driver settings is handed to the UI thread through RunOnUiThread.
 */
#include "sequencer/Sequenceur.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include "platform/FileNames.h"
#include "platform/HandOff.h"
#include "platform/Text.h"
#include "programming/ComBuffer.h"
#include "programming/GestProgBootExt.h"
#include "programming/GestProgBootMini.h"
#include "programming/GestProgHEX.h"
#include "programming/GestProgJTAG.h"
#include "programming/GestSync.h"
#include "programming/LineClaim.h"
#include "script/GestProgInstCourante.h"
#include "script/Processor.h"
#include "sequencer/RunMessages.h"

namespace {

// Stored as the final message by CheckCommSettings when the settings fail; the \r\n splits it into
// two lines.
const char kBadSettings[] =
    "Bad communication settings.\r\nPlease check settings in the Port/Setup menu.";
const char kMainSection[] = "MAIN";
// Valid bar indexes are 0 and 1; the progress setters return this value to report an index outside
// that range.
constexpr int kProgressBars = 2;

// One step above normal, for the calling thread only. Raising a priority needs a privilege
// that a user session normally lacks; the thread then simply runs at normal priority.
void RaiseThreadPriority() {
    // The kernel thread id makes getpriority and setpriority act on this thread alone under Linux,
    // rather than on the whole process.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // A nice value of -1 is a legal result of getpriority, so errno is cleared first and checked
    // afterwards to tell a real failure from that value.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0)
        return;
    (void)::setpriority(PRIO_PROCESS, tid, current - 1);
}

// The default pause when the options give none; a zero duration only yields the thread.
void RealSleep(uint32_t ms) {
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// sleep_ reads options_ after options_ was moved in; this works because options_ is declared
// before sleep_.
TSequenceur::TSequenceur(TOptions options)
    : options_(std::move(options)), sleep_(options_.Sleep ? options_.Sleep : RealSleep) {
    // The default is filled in before the managers are built, because each of them is constructed
    // with options_.Tick.
    if (!options_.Tick)
        options_.Tick = SteadyTickMs;
    // The context object is moved to the application's thread so that hand-offs land on the UI
    // thread; it is created only when an application exists.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        uiContext_ = std::make_unique<QObject>();
        uiContext_->moveToThread(app->thread());
    }

    // The buffer reports progress through these hooks, so managers and driver reach the two bars
    // only through the range-checked setters.
    comBuffer_ = std::make_unique<TCombuffer>(options_.Driver);
    comBuffer_->OnProgressMax = [this](int index, int value) {
        return SetProgressMax(index, value);
    };
    comBuffer_->OnProgressPos = [this](int index, int value) {
        return SetProgressPos(index, value);
    };

    // List order: TGestSync, TGestProgBootExt, TGestProgBootMini, TGestProgHEX, TGestProgJTAG,
    // then the executor, which takes the lines that all of them leave.
    auto sync = std::make_unique<TGestSync>(options_.Tick);
    // Only the synchronisation manager has a retry hook, and it is forwarded to OnSyncRetry on the
    // run thread.
    sync->OnRetry = [this](TGestSync&) { SyncRetry(); };
    ownedManagers_.push_back(std::move(sync));
    ownedManagers_.push_back(std::make_unique<TGestProgBootExt>(options_.Tick));
    ownedManagers_.push_back(std::make_unique<TGestProgBootMini>(options_.Tick));
    ownedManagers_.push_back(std::make_unique<TGestProgHEX>(options_.Tick));
    ownedManagers_.push_back(std::make_unique<TGestProgJTAG>(options_.Tick));
    ownedManagers_.push_back(std::make_unique<TGestInstCourante>(options_.Tick));
    // Binding and listing follow the creation order, and StepAll later steps the managers in that
    // same order.
    for (auto& manager : ownedManagers_) {
        BindManager(*manager);
        managerList_.push_back(manager.get());
    }

    processor_ = std::make_unique<TProcessor>();
    processor_->Host = this;
    processor_->ComBuffer = comBuffer_.get();

    // ResetRequest starts set, so the first cycle of the new thread posts the welcome line and
    // enters Idle.
    ResetRunState();
    // The thread is started only after every member it uses exists.
    thread_ = std::thread([this] { Execute(); });
}

TSequenceur::~TSequenceur() {
    // Terminate plus WaitFor serves the UI thread's events while waiting, so a hand-off pending
    // during shutdown cannot deadlock.
    if (thread_.joinable()) {
        Terminate();
        WaitFor();
    }
    // Settings that were never read are only defaults: writing them would replace the user's
    // file after an installation that failed to load.
    if (installationLoaded_) {
        std::string error;
        if (!installation_.WriteSettings(&error) && OnShowMessage)
            OnShowMessage(error);
    }
    // The processor and the managers hold pointers to comBuffer_, so they are released first and
    // the buffer last.
    processor_.reset();
    managerList_.clear();
    ownedManagers_.clear();
    comBuffer_.reset();
}

// MemoryMap is copied at bind time; LoadInstallation copies the loaded map into every listed
// manager again.
void TSequenceur::BindManager(TGestProg& manager) {
    manager.Host = this;
    manager.ComBuffer = comBuffer_.get();
    manager.MemoryMap = installation_.RamMap;
}

// Only a raw pointer is kept, so the manager must outlive its place in managerList_.
void TSequenceur::AddManager(TGestProg* manager) {
    BindManager(*manager);
    managerList_.push_back(manager);
}

// --- Hand-off to the UI thread ---------------------------------------------------------------

void TSequenceur::RunOnUiThread(const std::function<void()>& call) {
    RunOnThreadOf(uiContext_.get(), call);
}

// --- Thread ----------------------------------------------------------------------------------

void TSequenceur::Terminate() {
    // Only raises the flag: Execute leaves its loop after the cycle that is running finishes.
    terminated_ = true;
}

bool TSequenceur::WaitFor(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    // Events can be served only when WaitFor runs on the UI thread; any other thread just polls
    // every millisecond.
    const bool serve = uiContext_ && QThread::currentThread() == uiContext_->thread();
    while (!threadDone_) {
        if (deadline.hasExpired())
            return false;
        // The run thread may be waiting for a hand-off right now: serve it, or both would wait.
        if (serve)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // threadDone_ is set as the last step of Execute, so join returns at once.
    if (thread_.joinable())
        thread_.join();
    return true;
}

void TSequenceur::Execute() {
    RaiseThreadPriority();
    while (!terminated_)
        Cycle();
    threadDone_ = true;
}

void TSequenceur::Cycle() {
    // Yielding on every cycle lets other threads run even while a run steps continuously.
    std::this_thread::yield();
    try {
        TakeRequest();
        Act();
    } catch (const std::exception& e) {
        // Nothing may leave the thread: a fault inside a step fails the run like FailRun.
        if (runState_ == TRunState::Idle)
            return;
        if (runState_ == TRunState::Cleanup) {
            EndRun();
            return;
        }
        const std::string message = e.what();
        // SetFinalMessage can throw through the status-line hand-off; the fallback still stores
        // the message under the lock.
        try {
            SetFinalMessage(message);
        } catch (const std::exception&) {
            // The status line itself failed; the message still ends the run.
            std::lock_guard<std::mutex> guard(textLock_);
            finalMessage_ = message;
        }
        SetInstrOK(false);
        SetRunFailed(true);
        // On the next cycle, Completed sees runFailed_ and sets the exit code to 1 before cleanup.
        runState_ = TRunState::Completed;
    }
}

// Positions are zeroed but the maxima are kept; RunFinishedEvent stays set until TakeFinalMessage
// clears it.
void TSequenceur::EndRun() {
    for (auto& pos : progressPos_)
        pos = 0;
    RunningEvent.Reset();
    RunFinishedEvent.Set();
    runState_ = TRunState::Idle;
}

// Takes at most one request per cycle, by priority: reset, read ID, start, stop. When start and
// stop are both set, the start is taken now and the stop on a later cycle, which then aborts.
void TSequenceur::TakeRequest() {
    if (ResetRequest.IsSet()) {
        ResetRequest.Reset();
        RunningEvent.Reset();
        RunFinishedEvent.Reset();
        PostStatusLine(kWelcomeText);
        runState_ = TRunState::Idle;
    } else if (ReadIDRequest.IsSet()) {
        ReadIDRequest.Reset();
        RunningEvent.Set();
        runState_ = TRunState::Starting;
    } else if (!StartRequest.IsSet()) {
        if (StopRequest.IsSet()) {
            StopRequest.Reset();
            RunningEvent.Reset();
            runState_ = TRunState::Aborting;
        }
    } else {
        StartRequest.Reset();
        RunningEvent.Set();
        runState_ = TRunState::Starting;
    }
}

void TSequenceur::Act() {
    switch (runState_.load()) {
        case TRunState::Idle:
            // Idle polls for requests every kIdleSleepMs through the injectable pause.
            Sleep(kIdleSleepMs);
            break;
        case TRunState::Starting:
            StartRun();
            runState_ = TRunState::Running;
            break;
        case TRunState::Running:
            processor_->Step();
            if (unattended_)
                WatchReplies();
            // exchange consumes the flag, so one FailRunNow ends only one run; the swap leaves
            // pendingFailure_ empty.
            if (failurePending_.exchange(false)) {
                std::string message;
                {
                    std::lock_guard<std::mutex> guard(textLock_);
                    message.swap(pendingFailure_);
                }
                SetFinalMessage(message);
                SetInstrOK(false);
                SetRunFailed(true);
                runState_ = TRunState::Completed;
            } else if (processor_->IsFinished()) {
                runState_ = TRunState::Completed;
            }
            break;
        case TRunState::Aborting:
            SetFinalMessage(kAbortedText);
            abortedByUser_ = true;
            runState_ = TRunState::Cleanup;
            break;
        // A failed run keeps the message its failure already set. A successful run posts the
        // completion text. A run that is neither gets no new message, and only where it stopped is
        // recorded.
        case TRunState::Completed:
            if (runFailed_)
                exitCode_ = 1;
            else if (instrOK_)
                SetFinalMessage(kCompletedText);
            else
                NoteFalseResultEnd();
            runState_ = TRunState::Cleanup;
            break;
        // The buffer is cleared and the link closed before EndRun, so the next run starts with a
        // closed link; default also covers any unexpected state value.
        case TRunState::Cleanup:
        default:
            comBuffer_->Clear();
            comBuffer_->Driver().Close();
            EndRun();
            break;
    }
}

// Order matters: managers are reset and settings applied before the run state is cleared, then the
// component bar's maximum is set and the script loaded.
void TSequenceur::StartRun() {
    RunOnUiThread([this] {
        if (OnClearStatus)
            OnClearStatus();
    });
    for (TGestProg* manager : managerList_)
        manager->Reset();
    ApplyCommSettings();
    ResetRunState();
    comBuffer_->Clear();
    // Bar 1 counts components; bar 0's maximum is set through the buffer's progress hook.
    progressMax_[1] = CountComponents();
    processor_->Load(ScriptToRun(), kMainSection);
    failurePending_ = false;
    // The reply watch starts from the current instruction, arrival count and time.
    watchedSerial_ = instructionSerial_;
    watchedArrivals_ = comBuffer_->Arrivals();
    watchedSince_ = options_.Tick();
}

// The baseline restarts whenever the watch does not apply or anything changed. Silence is
// therefore counted only while one instruction waits and nothing arrives. With ReplyTimeout 10,
// the run fails once 10000 ms pass that way.
void TSequenceur::WatchReplies() {
    const int32_t seconds = installation_.ReplyTimeout;
    const uint64_t arrivals = comBuffer_->Arrivals();
    const uint32_t now = options_.Tick();
    // A delay waits for the clock, not for the device.
    const bool waiting = instrBusy_ && GetInstrLetter() != TGestInstCourante::kDelayFamily;
    if (seconds <= 0 || !waiting || arrivals != watchedArrivals_ ||
        instructionSerial_ != watchedSerial_) {
        watchedArrivals_ = arrivals;
        watchedSerial_ = instructionSerial_;
        watchedSince_ = now;
        return;
    }
    // Unsigned subtraction keeps the elapsed time correct across a wrap of the 32-bit millisecond
    // tick.
    if (now - watchedSince_ < static_cast<uint32_t>(seconds) * 1000u)
        return;
    FailRunNow(Format("No reply from the device for %d s (%s=%s) on %s.", seconds,
                      instrName_.c_str(), instrOperand_.c_str(), LinkName().c_str()));
}

void TSequenceur::NoteFalseResultEnd() {
    const auto& end = processor_->LastFalseResult();
    std::string text;
    // Without a recorded false result the text stays empty, clearing any earlier end.
    if (end) {
        std::string file = end->File;
        const std::string folder = JoinPath(installation_.InstallDir, "");
        // A file under the installation folder is shown relative to it; any other path is kept
        // whole.
        if (file.compare(0, folder.size(), folder) == 0)
            file.erase(0, folder.size());
        text = Format("%s, section [%s], line %s", file.c_str(), end->Section.c_str(),
                      end->Line.c_str());
    }
    std::lock_guard<std::mutex> guard(textLock_);
    falseResultEnd_ = text;
}

// --- Operations of the main window -----------------------------------------------------------

bool TSequenceur::LoadInstallation() {
    // Status lines written during loading reach the UI through PostStatusLine.
    installation_.OnStatusLine = [this](const std::string& line) { PostStatusLine(line); };
    const bool ok = installation_.LoadInstallation();
    installationLoaded_ = ok;
    {
        std::lock_guard<std::mutex> guard(textLock_);
        // Copied on success as well, so the final message always reflects the loading just done.
        finalMessage_ = installation_.FinalMessage;
    }
    // Refreshes the maps that managers received at bind time, before anything was loaded.
    for (TGestProg* manager : managerList_)
        manager->MemoryMap = installation_.RamMap;
    return ok;
}

bool TSequenceur::RequestStart() {
    if (!CheckCommSettings()) {
        // CheckCommSettings has already stored kBadSettings as the final message; this line only
        // tells the user.
        PostStatusLine(kCheckSettingsText);
        return false;
    }
    // The main script is looked for by its name alone in the installation folder.
    const std::string script =
        installation_.CmdLineScript.empty()
            ? JoinPath(installation_.InstallDir, ExtractFileName(installation_.MainScriptPath))
            : installation_.CmdLineScript;
    return RequestRun(script, StartRequest);
}

bool TSequenceur::RequestReadID() {
    if (!CheckCommSettings())
        return false;
    return RequestRun(installation_.ReadIDScriptPath, ReadIDRequest);
}

bool TSequenceur::RequestRun(const std::string& path, TEvent& request) {
    {
        std::lock_guard<std::mutex> guard(textLock_);
        // The path is stored even when the file is missing, so ScriptToRun names the script that
        // was refused.
        scriptToRun_ = path;
    }
    if (!FileExists(path)) {
        PostStatusLine(UnableToLoadText(path));
        return false;
    }
    request.Set();
    return true;
}

void TSequenceur::RequestStop() {
    StopRequest.Set();
}

std::string TSequenceur::TakeFinalMessage() {
    // Reset before the read, so the finished state is cleared even when the message is empty.
    RunFinishedEvent.Reset();
    std::lock_guard<std::mutex> guard(textLock_);
    return finalMessage_;
}

// Example: position 1 of 8 gives 12.5, which rounds to the even 12; 3 of 8 gives 37.5, which
// rounds to 38. Position -1 of 3 floors to -34 remainder 2, rounds to -33, and is clamped to 0.
int TSequenceur::ProgressPercent(int index) const {
    if (index < 0 || index >= kProgressBars)
        return 0;
    const int64_t max = progressMax_[index];
    if (max < 1)
        return 0;
    const int64_t scaled = int64_t{progressPos_[index]} * 100;
    int64_t quotient = scaled / max;
    int64_t remainder = scaled % max;
    if (remainder < 0) {  // floor, so that the rounding below works for negative positions too
        quotient -= 1;
        remainder += max;
    }
    if (2 * remainder > max || (2 * remainder == max && (quotient & 1) != 0))
        quotient += 1;
    // The component bar's position counts the group headings of the list but its maximum does
    // not, so it can pass its maximum; a bar never shows more than full or less than empty.
    return static_cast<int>(std::clamp<int64_t>(quotient, 0, 100));
}

bool TSequenceur::CheckCommSettings() {
    const TInstallation& s = installation_;
    bool valid = true;
    // An unknown connection type passes unchecked; only ctNONE and incomplete addresses or ports
    // fail.
    switch (s.ConType) {
        case ctNONE:
            valid = false;
            break;
        case ctRS232:
            valid = !s.COMPort.empty();
            break;
        case ctUDP:
            valid = IsValidIPv4(s.RemoteIP) && s.LocalPort != 0 && s.RemotePort != 0;
            break;
        case ctTCP:
            valid = IsValidIPv4(s.RemoteIP) && s.RemotePort != 0;
            break;
        default:
            break;
    }
    if (!valid) {
        {
            std::lock_guard<std::mutex> guard(textLock_);
            finalMessage_ = kBadSettings;
        }
        // Clearing instrOK_ keeps a refused run from reading as a success.
        instrOK_ = false;
    }
    return valid;
}

void TSequenceur::ApplyCommSettings() {
    RunOnUiThread([this] {
        TComDriverUpdater& driver = comBuffer_->Driver();
        const TInstallation& s = installation_;
        driver.SetComPort(s.COMPort);
        // Raw mode is switched off for every new run; SwitchLink may switch it on again.
        driver.SetRawMode(false);
        driver.SetConnectionType(ctNONE);  // closes the link; the setters below keep it closed
        driver.SetRemoteIP(s.RemoteIP);
        driver.SetRemotePort(static_cast<uint32_t>(s.RemotePort));
        driver.SetLocalPort(static_cast<uint32_t>(s.LocalPort));
        driver.SetConnectionType(static_cast<TConnectionType>(s.ConType));
    });
}

void TSequenceur::FillComponentList(TComponentList* list) {
    // Kept even when null, which clears the choice for IsComponentChecked and the other list
    // queries.
    componentList_ = list;
    if (!list)
        return;
    list->Clear();
    const TCryptedIniFile* rev = installation_.RevFile.get();
    if (!rev)
        return;
    try {
        const std::vector<std::string> sections = rev->ReadSections();
        std::vector<std::string> groups;
        // Groups are the keys of every section, de-duplicated without regard to case so the first
        // spelling wins, and then sorted case-insensitively.
        for (const auto& section : sections) {
            for (const auto& key : rev->ReadSection(section)) {
                const bool known = std::any_of(groups.begin(), groups.end(),
                                               [&](const auto& g) { return SameText(g, key); });
                if (!known)
                    groups.push_back(key);
            }
        }
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
            return LowerAscii(a) < LowerAscii(b);
        });
        for (const auto& group : groups) {
            std::vector<std::string> items;
            // Example: [A] Cpu=x,y and [B] Cpu=y,z give the header Cpu followed by x, y and z; an
            // empty value adds nothing.
            for (const auto& section : sections) {
                const std::string value = rev->ReadString(section, group, "");
                if (value.empty())
                    continue;
                for (const auto& item : Split(value, ',')) {
                    const bool known = std::any_of(items.begin(), items.end(), [&](const auto& i) {
                        return SameText(i, item);
                    });
                    if (!known)
                        items.push_back(item);
                }
            }
            list->Add(group, true);
            for (const auto& item : items)
                list->Add(item, false);
        }
    } catch (const std::exception& e) {
        // A read error leaves the list filled up to that point and puts the reason in the final
        // message.
        std::lock_guard<std::mutex> guard(textLock_);
        finalMessage_ = e.what();
    }
}

int TSequenceur::CountComponents() const {
    return componentList_ ? componentList_->ComponentCount() : 0;
}

// instructionSerial_ is not reset here, so the reply watch still sees the instruction change after
// a restart.
void TSequenceur::ResetRunState() {
    instrBusy_ = false;
    deviceType_ = 0;
    scriptFolder_.clear();
    syncFlag_ = false;
    deviceFlags_ = 0;
    instrOK_ = false;
    runFailed_ = false;
    instrName_.clear();
    instrOperand_.clear();
    linkMode_.clear();
    abortedByUser_ = false;
    std::lock_guard<std::mutex> guard(textLock_);
    pendingLine_.clear();
    falseResultEnd_.clear();
    deviceID_.clear();
    finalMessage_.clear();
}

void TSequenceur::SetCOMPort(const std::string& name) {
    installation_.COMPort = name;
    installation_.ConType = ctRS232;
}
void TSequenceur::SetConType(uint8_t type) {
    installation_.ConType = type;
}
void TSequenceur::SetRemoteIP(const std::string& address) {
    installation_.RemoteIP = address;
}
void TSequenceur::SetRemotePort(int32_t port) {
    installation_.RemotePort = port;
}
void TSequenceur::SetLocalPort(int32_t port) {
    installation_.LocalPort = port;
}

std::string TSequenceur::DeviceID() const {
    std::lock_guard<std::mutex> guard(textLock_);
    return deviceID_;
}

std::string TSequenceur::ScriptToRun() const {
    std::lock_guard<std::mutex> guard(textLock_);
    return scriptToRun_;
}

void TSequenceur::SyncRetry() {
    if (OnSyncRetry)
        OnSyncRetry(*this);
}

// The message is stored before the flag is raised, so the run thread always finds the message when
// it sees the flag.
void TSequenceur::FailRunNow(const std::string& message) {
    {
        std::lock_guard<std::mutex> guard(textLock_);
        pendingFailure_ = message;
    }
    failurePending_ = true;
}

std::string TSequenceur::LinkName() const {
    const TInstallation& s = installation_;
    switch (s.ConType) {
        case ctRS232:
            return s.COMPort;
        case ctUDP:
            return Format("UDP %s:%d", s.RemoteIP.c_str(), s.RemotePort);
        case ctTCP:
            return Format("TCP %s:%d", s.RemoteIP.c_str(), s.RemotePort);
        default:
            return "no link";
    }
}

std::string TSequenceur::FalseResultEnd() const {
    std::lock_guard<std::mutex> guard(textLock_);
    return falseResultEnd_;
}

// --- Services --------------------------------------------------------------------------------

void TSequenceur::SetFinalMessage(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(textLock_);
        finalMessage_ = text;
    }
    // An empty text clears the message without posting a line.
    if (!text.empty())
        PostStatusLine(text);
}

int TSequenceur::SetProgressPos(int index, int32_t value) {
    // A negative index is out of range as well: it must not write before the array.
    if (index < 0 || index >= kProgressBars)
        return kProgressBars;
    progressPos_[index] = value;
    return index;
}

int TSequenceur::SetProgressMax(int index, int32_t value) {
    if (index < 0 || index >= kProgressBars)
        return kProgressBars;
    progressMax_[index] = value;
    return index;
}

void TSequenceur::SetInstruction(const std::string& name, const std::string& operand) {
    instrName_ = name;
    instrOperand_ = operand;
    // The counter lets the reply watch restart even when the same instruction and operand come
    // twice in a row.
    ++instructionSerial_;
}

void TSequenceur::StepAll() {
    for (TGestProg* manager : managerList_)
        manager->Step();
}

void TSequenceur::PostStatusLine(const std::string& text) {
    // Both threads post (the UI thread when a start is refused), so the pending line is only
    // touched under the lock; the callback gets its own copy.
    {
        std::lock_guard<std::mutex> guard(textLock_);
        pendingLine_ = text;
    }
    // Capturing text by reference works because RunOnUiThread waits until the call has run.
    RunOnUiThread([this, &text] {
        if (OnStatusLine)
            OnStatusLine(text);
    });
}

void TSequenceur::PostDebugMessage(const std::string& text) {
    if (debugMode_)
        PostStatusLine(text);
}

void TSequenceur::SetDeviceType(uint16_t type) {
    // An unchanged type posts nothing, so repeated reports of the same device stay quiet.
    if (type == deviceType_)
        return;
    deviceType_ = type;
    const int index = installation_.Machines.IndexOfType(type);
    const std::string name = index >= 0 ? installation_.Machines.Items(index).Name : "Unknown";
    PostStatusLine(Format("Device : %s (%d)", name.c_str(), static_cast<int>(type)));
}

void TSequenceur::SetDeviceID(const std::string& id) {
    std::lock_guard<std::mutex> guard(textLock_);
    deviceID_ = id;
}

void TSequenceur::SetBaudRate(uint32_t rate) {
    comBuffer_->Driver().SetBaudRate(rate);
}

char TSequenceur::GetInstrLetter() {
    return InstructionFamily(instrName_);
}

char TSequenceur::GetInstrSubLetter() {
    return InstructionVariant(instrName_);
}

bool TSequenceur::IsDeviceTypeKnown() {
    return installation_.Machines.IndexOfType(deviceType_) >= 0;
}

bool TSequenceur::IsComponentChecked(const std::string& name) {
    // Outside manual mode both checks return false, so scripts treat every component as neither
    // chosen nor refused.
    if (!manualMode_ || !componentList_)
        return false;
    const int index = componentList_->IndexOf(name);
    return index >= 0 && componentList_->Item(index).Checked;
}

bool TSequenceur::IsComponentUnchecked(const std::string& name) {
    if (!manualMode_ || !componentList_)
        return false;
    const int index = componentList_->IndexOf(name);
    return index >= 0 && !componentList_->Item(index).Checked;
}

bool TSequenceur::IsComponentListed(const std::string& name) {
    return componentList_ && componentList_->IndexOf(name) >= 0;
}

int TSequenceur::ComponentIndex(const std::string& name) {
    if (!componentList_)
        return -1;
    const int index = componentList_->IndexOf(name);
    // Headings are rows of the list too, but they never count as components.
    if (index < 0 || componentList_->Item(index).Header)
        return -1;
    return index;
}

uint16_t TSequenceur::AskDeviceType() {
    RunOnUiThread([this] {
        // A dialog without an answer gives 0, which becomes the device type; the value returned is
        // read after the UI call ends.
        const uint16_t choice = OnAskDeviceType ? OnAskDeviceType() : 0;
        SetDeviceType(choice);
    });
    return deviceType_;
}

bool TSequenceur::SwitchLink(bool first, bool second, bool third) {
    bool raw = false;
    uint32_t rate = 9600;
    // TCP uses raw mode when first or third is set. Otherwise first means raw at 19200 with second
    // and 115200 without, and third alone means raw at 9600. The rate is applied only on RS232.
    if (installation_.ConType == ctTCP) {
        raw = first || third;
        rate = raw ? 115200 : 9600;
    } else if (first) {
        raw = true;
        rate = second ? 19200 : 115200;
    } else {
        raw = third;
        rate = 9600;
    }
    RunOnUiThread([&] {
        TComDriverUpdater& driver = comBuffer_->Driver();
        driver.SetRawMode(raw);
        // In link mode "g" the link is neither reconfigured nor reopened, and linkOpenResult_
        // keeps its previous value.
        if (linkMode_ != "g") {
            if (installation_.ConType == ctRS232)
                driver.SetBaudRate(rate);
            linkOpenResult_ = driver.Open();
        }
        comBuffer_->Clear();
    });
    // The pause gives the reopened link time to settle before the next instruction uses it.
    Sleep(kLinkPauseMs);
    return linkOpenResult_;
}
