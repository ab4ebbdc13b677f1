#include "app/Program.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/CommandLine.h"
#include "app/FormMain.h"
#include "dialogs/FormAbout.h"
#include "dialogs/FormComSetup.h"
#include "dialogs/FormCompSelect.h"
#include "dialogs/ProgramIcon.h"
#include "platform/FileNames.h"
#include "platform/ProgramPath.h"

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

QtMessageHandler previousHandler = nullptr;

// The offscreen platform remarks on things a window manager would do, and a server session
// often has no runtime folder; neither means anything to someone following a headless run.
void QuietOffscreenRemarks(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg &&
        (message.contains(QLatin1String("propagateSizeHints")) ||
         message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

// SIGINT and SIGTERM close the main window as its Quit button does, so that a run is stopped
// and the settings are written; a second signal ends the process at once.
class TQuitOnSignal {
  public:
    explicit TQuitOnSignal(TMain& main) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            return;
        writeFd_ = fds_[1];
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &main, [this, &main] {
            char byte;
            (void)::read(fds_[0], &byte, 1);
            Restore();
            main.RequestQuit();
        });
        struct sigaction action {};
        action.sa_handler = &TQuitOnSignal::Handler;
        sigemptyset(&action.sa_mask);
        // Reset on delivery, so that a second signal ends the process even before the event
        // loop has taken the first.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
        installed_ = true;
    }
    ~TQuitOnSignal() {
        Restore();
        notifier_.reset();
        writeFd_ = -1;
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    TQuitOnSignal(const TQuitOnSignal&) = delete;
    TQuitOnSignal& operator=(const TQuitOnSignal&) = delete;

  private:
    static void Handler(int) {
        const char byte = 1;
        if (writeFd_ >= 0)
            (void)::write(writeFd_, &byte, 1);
    }
    void Restore() {
        if (!installed_)
            return;
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        installed_ = false;
    }

    static inline volatile sig_atomic_t writeFd_ = -1;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    bool installed_ = false;
};

}  // namespace

bool UseOffscreenWithoutDisplay() {
    if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY"))
        return false;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    previousHandler = qInstallMessageHandler(QuietOffscreenRemarks);
    return true;
}

int RunProgram(int argc, char** argv, bool headless, TRemoteChannelFactory remote) {
    QApplication::setWindowIcon(ProgramIcon());
    const std::string programFile = ProgramPath(argc > 0 ? argv[0] : nullptr);

    TMain::TOptions options;
    options.Args.assign(argv + std::min(argc, 1), argv + argc);
    std::string folder = ExtractFilePath(programFile);
    if (folder.size() > 1)
        folder.pop_back();
    options.InstallDir = folder;
    options.ProgramName = ProgramName(programFile);
    options.Headless = headless;
    options.RemoteFactory = std::move(remote);

    // The forms in their order: the main window, the about box, the component selection, the
    // communication setup. Creating the main window may already end the program.
    auto main = std::make_unique<TMain>(std::move(options));
    if (main->HaltCode())
        return *main->HaltCode();
    auto* about = new TAboutBox(main.get());
    auto* compSelect = new TCompSelect(main.get());
    auto* comSetup = new TComSetup(main.get());
    main->SetDialogs(about, compSelect, comSetup);

    TQuitOnSignal quitOnSignal(*main);
    main->show();
    QApplication::exec();
    const int exitCode = main->ExitCode();
    main.reset();  // writes the settings
    return exitCode;
}
