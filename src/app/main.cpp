#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/close_signals.h"
#include "env/env.h"
#include "env/stop_signals.h"

namespace {

// The window program reports through its status line and message boxes; Qt's lesser notices (a
// missing XDG_RUNTIME_DIR, say) would only reach a console the user never looks at. Critical and
// fatal ones say why the window cannot work at all (no display, no platform plugin): those are the
// last word of a program that is about to end, so they go to standard error.
void report_serious_messages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    std::fprintf(stderr, "orv: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

constexpr char kUsage[] =
    "Usage: orv [FILE]\n"
    "Opens the orv window. FILE, when it exists, is filled in as the audio file to analyze.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "To analyze files without the window, use orv-cli.\n";

// --help and --version answer without a window, so they work without a display too. After "--"
// every argument is a file name.
bool answered_from_arguments(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orv %s\n", orv::env::APP_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answered_from_arguments(argc, argv)) return 0;
    qInstallMessageHandler(report_serious_messages);
    orv::env::run_startup_steps();
    QApplication qapp(argc, argv);
    QIcon icon;
    for (const QString& file : orv::env::app_icon_files()) icon.addFile(file);
    QApplication::setWindowIcon(icon);
    // Lets a Wayland desktop match the window to orv.desktop and so to the same icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orv"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (!args.isEmpty() && args.first() == QLatin1String("--")) args.removeFirst();
    int rc = 0;
    {
        orv::app::App window(args);
        // A logout, `kill` or Ctrl+C closes the window as its close box would.
        const orv::app::CloseOnSignals close_on_signals(
            [](int) { orv::app::close_every_window(); });
        window.show();
        rc = QApplication::exec();
        // The window is off the screen already; a job it was running stops and is waited for as
        // the window goes (a fraction of a second), and only then does the program end.
    }
    // Closed by a signal: end by it, as the command-line tool does.
    if (const int sig = orv::env::stop_signal_received(); sig != 0) orv::env::end_by_signal(sig);
    return rc;
}
