#pragma once
// SIGTERM, SIGHUP and SIGINT (a logout, `kill`, Ctrl+C in the terminal that started the window)
// close the window program the way its close box does, instead of killing it mid-write: the job is
// stopped, its temporary files are removed, and the program ends normally. The handler only writes
// the signal's number into a pipe; the UI thread reads it through the event loop and runs
// on_signal there. Where these signals do not exist (Windows sends the window a close of its own)
// nothing is watched.
//
// Threads: construct and destroy on the UI thread, one at a time; on_signal runs there.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace orv::app {

class CloseOnSignals : public QObject {
  public:
    // on_signal gets the signal's number. Without a pipe the default handling stays.
    explicit CloseOnSignals(std::function<void(int)> on_signal, QObject* parent = nullptr);
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;
    // Puts the default handling back.
    ~CloseOnSignals() override;

  private:
    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

// What the window program does on such a signal: every window closes (a question or error box
// open over the main window included), and the event loop ends.
void close_every_window();

}  // namespace orv::app
