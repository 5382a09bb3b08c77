#include "app/app.h"

#include "env/env.h"

namespace orv::app {

App::App(const QStringList& /*args*/, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString::fromUtf8(env::APP_TITLE));
    resize(900, 320);
    setMinimumSize(900, 320);
    setStyleSheet(QStringLiteral("QMainWindow { background: #0f0f0f; }"));
}

}  // namespace orv::app
