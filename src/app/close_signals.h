#pragma once
// SIGTERM, SIGHUP and SIGINT (a logout, `kill`, Ctrl+C in the terminal that started the window)
// close the window program the way its close box does, instead of killing it mid-write: the job is
// stopped, its temporary files are removed, and the program then ends by the signal. The rules are
// the command-line tool's (env/stop_signals.h): a signal ignored at start stays ignored.
//
// Threads: construct and destroy on the UI thread, one at a time; on_signal runs there.

#include <QObject>
#include <functional>

#include "env/stop_signals.h"

namespace orv::app {

class CloseOnSignals : public QObject {
  public:
    // on_signal gets the signal's number, on the UI thread.
    explicit CloseOnSignals(std::function<void(int)> on_signal, QObject* parent = nullptr);
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;
    // Puts the earlier handling back.
    ~CloseOnSignals() override = default;

  private:
    std::function<void(int)> on_signal_;
    env::StopSignals watch_;  // last: it goes first, and with it the thread that posts the calls
};

// What the window program does on such a signal: every window closes (a question or error box
// open over the main window included), and the event loop ends.
void close_every_window();

}  // namespace orv::app
