#pragma once
// The one kind of thread the program starts: joined when its owner lets go of it, and stoppable.
//
// It is a QThread underneath. Qt keeps font data per thread; for a thread it did not start itself,
// Qt on Windows tidies that data up from another thread once the thread has ended, which breaks
// FreeType's per-thread state and corrupts the heap (two orv-cli workers ending together were
// enough). A QThread tidies up on itself before it ends, on every platform. Every helper thread
// uses this type, whether it draws text or not, so there is one way to start, stop and end them.
//
// A thread that cannot be started throws std::system_error from the constructor; its owner lets
// that reach its own error boundary (the job's error report, the window's error dialog, orv-cli's
// standard error), exactly as any other failure of the step that needed the thread.
//
// Threads: construct, request_stop, join and destroy from the owning thread; request_stop and
// stop_requested from any thread.

#include <functional>
#include <memory>
#include <stop_token>

namespace orv::env {

class Thread {
  public:
    Thread() noexcept;
    // Runs fn on a new thread with a stop token that is requested when request_stop() is called,
    // when this object goes, or when `also_stop_on` is requested (the owner's own stop, say).
    // fn must not let an exception out (catch it and hand it to the owner).
    explicit Thread(std::function<void(std::stop_token)> fn, std::stop_token also_stop_on = {});
    Thread(Thread&& other) noexcept;
    // Stops and joins the thread held so far first.
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Requests a stop and waits for the thread to end.
    ~Thread();

    bool joinable() const noexcept;
    void request_stop() noexcept;
    bool stop_requested() const noexcept;
    std::stop_token get_stop_token() const noexcept;
    // Waits for the thread to end; nothing when there is none. Never called on the thread itself.
    void join();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orv::env
