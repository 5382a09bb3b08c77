#include <QApplication>
#include <QIcon>

#include "app/app.h"
#include "app/close_signals.h"
#include "env/env.h"

namespace {

// The window program reports through its status line and message boxes only; Qt's own notices
// (a missing XDG_RUNTIME_DIR, say) would otherwise reach a console the user never sees.
void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(drop_message);
    orv::env::run_startup_steps();
    QApplication qapp(argc, argv);
    QIcon icon;
    for (const QString& file : orv::env::app_icon_files()) icon.addFile(file);
    QApplication::setWindowIcon(icon);
    // Lets a Wayland desktop match the window to orv.desktop and so to the same icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orv"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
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
    return rc;
}
