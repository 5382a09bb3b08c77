#include <QApplication>

#include "app/app.h"
#include "env/env.h"

int main(int argc, char** argv) {
    orv::env::run_startup_steps();
    QApplication qapp(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    orv::app::App window(args);
    window.show();
    return QApplication::exec();
}
