#include "app/close_signals.h"

#include <QApplication>

namespace orv::app {

CloseOnSignals::CloseOnSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)), watch_([this](int sig) {
          QMetaObject::invokeMethod(
              this, [this, sig] { on_signal_(sig); }, Qt::QueuedConnection);
      }) {}

void close_every_window() {
    // A modal box's own event loop ends with its window; the main loop ends with the last window,
    // and quit() covers a window that would not close.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

}  // namespace orv::app
