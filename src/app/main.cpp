#include <QApplication>
#include <QIcon>
#include <cstdlib>

#include "app/app.h"
#include "app/job.h"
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
        window.show();
        rc = QApplication::exec();
    }
    // A job still running keeps the process only as long as it takes to notice: leave now rather
    // than tear down Qt under its feet (its child processes were ended when the window closed).
    if (orv::app::running_jobs() > 0) std::_Exit(rc);
    return rc;
}
