#pragma once
// The main window. UI thread only.

#include <QMainWindow>

namespace orv::app {

class App : public QMainWindow {
    Q_OBJECT
public:
    explicit App(const QStringList& args, QWidget* parent = nullptr);
};

}  // namespace orv::app
