#pragma once
// Ctrl+C, a hang-up or a polite kill (SIGINT, SIGHUP, SIGTERM; on Windows the console's Ctrl+C,
// Ctrl+Break and close) ask a program to stop cleanly instead of dying mid-write. Both programs
// follow the rules of the standard command-line tools:
// - a signal that was ignored when the program started stays ignored (`nohup`, or a background
//   job of a script, which the shell starts with SIGINT ignored);
// - once the clean stop is done, the program ends by the signal itself (end_by_signal), so the
//   shell or loop that started it sees how it ended: Ctrl+C in `for f in *; do orv-cli "$f"; done`
//   ends the loop, not just one file;
// - on Windows, the console's handler waits for the clean stop, as long as the system allows
//   (about five seconds for a closed console window), since the process ends when it returns.
//
// Threads: construct and destroy on the main thread, one watch at a time. on_signal runs on a
// thread of the watch's own, once for each signal that arrives.

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "env/threads.h"

namespace orv::env {

class StopSignals {
  public:
    explicit StopSignals(std::function<void(int)> on_signal);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Puts back the handling each signal had before.
    ~StopSignals();

    // The first signal that arrived (SIGINT 2, SIGHUP 1, SIGTERM 15), or 0.
    int signal() const { return signal_.load(); }
    // The signals taken over: those that were not ignored at the start.
    const std::vector<int>& watched() const { return watched_; }

    // What the Windows console handler does with an event: hands its signal (Ctrl+C and
    // Ctrl+Break: SIGINT; close: SIGTERM) to on_signal, then waits until clean_stop_done() or
    // `longest`, whichever comes first. False for events it does not take. Any platform, so the
    // tests can run it.
    bool _console_event(unsigned long type, std::chrono::milliseconds longest);

  private:
    void deliver(int sig);

    std::function<void(int)> on_signal_;
    std::atomic<int> signal_{0};
    std::vector<int> watched_;
    Thread watcher_;
};

// Tells a console handler that waits (Windows) that the clean stop is done.
void clean_stop_done();

// The first signal any StopSignals received in this process, or 0.
int stop_signal_received();

// Ends the process by `sig` after its clean stop: standard output and error are flushed, then on
// POSIX the signal's default action ends it (a parent sees "killed by SIGINT"); on Windows it exits
// with 128 + sig.
[[noreturn]] void end_by_signal(int sig);

}  // namespace orv::env
