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
#include "app/ShowMessageBox.h"
#include "dialogs/FormAbout.h"
#include "dialogs/FormComSetup.h"
#include "dialogs/FormCompSelect.h"
#include "dialogs/ProgramIcon.h"
#include "platform/FileNames.h"
#include "platform/ProgramPath.h"
#include "platform/Text.h"

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Set(const char* name) {
    return !Variable(name).empty();
}

QtMessageHandler previousHandler = nullptr;

// The offscreen platform remarks on things a window manager would do, and a server session
// often has no runtime folder; neither means anything to someone following a headless run. A
// display that cannot be reached is said once, in our own words, instead of the plugins'.
void QuietPlatformRemarks(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg &&
        (message.contains(QLatin1String("propagateSizeHints")) ||
         message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")) ||
         message.contains(QLatin1String("could not connect to display")) ||
         message.contains(QLatin1String("Could not load the Qt platform plugin")) ||
         message.contains(QLatin1String("Could not find the Qt platform plugin")) ||
         message.contains(QLatin1String("Failed to create wl_display"))))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

// SIGINT, SIGTERM and SIGHUP close the main window as its Quit button does, so that a run is
// stopped and the settings are written; a second signal ends the process at once.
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
        // A closed terminal or ssh session: the run is stopped in order all the same.
        ::sigaction(SIGHUP, &action, &oldHup_);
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
        ::sigaction(SIGHUP, &oldHup_, nullptr);
        installed_ = false;
    }

    static inline volatile sig_atomic_t writeFd_ = -1;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
    bool installed_ = false;
};

}  // namespace

TPlatformChoice ChoosePlatform() {
    if (Set("QT_QPA_PLATFORM"))
        return TPlatformChoice::User;
    previousHandler = qInstallMessageHandler(QuietPlatformRemarks);
    const bool x11 = Set("DISPLAY");
    const bool wayland = Set("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return TPlatformChoice::Offscreen;
    }
    // Qt's own order (Wayland first in a Wayland session), then offscreen: a display that is
    // set but cannot be reached (a stale DISPLAY over ssh, a service) would otherwise abort
    // the process inside the platform plugin.
    std::string platforms;
    const bool waylandFirst = wayland && Variable("XDG_SESSION_TYPE") == "wayland";
    if (waylandFirst)
        platforms += "wayland;";
    if (x11)
        platforms += "xcb;";
    if (wayland && !waylandFirst)
        platforms += "wayland;";
    ::setenv("QT_QPA_PLATFORM", (platforms + "offscreen").c_str(), 1);
    return TPlatformChoice::Display;
}

bool IsHeadless(TPlatformChoice choice) {
    if (choice == TPlatformChoice::Offscreen)
        return true;
    if (choice != TPlatformChoice::Display ||
        QGuiApplication::platformName() != QLatin1String("offscreen"))
        return false;
    std::string display = Variable("DISPLAY");
    if (display.empty())
        display = Variable("WAYLAND_DISPLAY");
    WriteConsoleLine(true, Format("The display %s cannot be reached: running without a window.",
                                  display.c_str()));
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
