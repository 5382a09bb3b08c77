#pragma once
// Ctrl+C, a terminal hanging up or a polite kill (SIGINT, SIGHUP, SIGTERM; on Windows the console's
// Ctrl+C, Ctrl+Break and close) end a run cleanly instead of killing the tool mid-write: the
// callback runs once, on a thread of its own, and the tool winds down and exits with 128 + signal.
//
// Threads: construct and destroy on the main thread, one at a time.

#include <atomic>
#include <functional>

#include "env/threads.h"

namespace orv::cli {

class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> on_interrupt);
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    // Puts the default handling back.
    ~InterruptWatch();

    // The signal that arrived (SIGINT 2, SIGHUP 1, SIGTERM 15), or 0.
    int signal() const { return signal_.load(); }

    // The exit status for an interrupted run: 128 + signal (130 for Ctrl+C).
    int exit_code() const { return 128 + signal(); }

  private:
    std::function<void()> on_interrupt_;
    std::atomic<int> signal_{0};
    env::Thread watcher_;
};

}  // namespace orv::cli
