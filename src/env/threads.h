#pragma once
// Threads that draw text start as Qt's own threads. Qt keeps font data per thread; for a thread it
// did not start itself, Qt on Windows tidies that data up from another thread once the thread has
// ended, which breaks FreeType's per-thread state and corrupts the heap (two orv-cli workers ending
// together were enough). A QThread tidies up on itself before it ends, on every platform.

#include <functional>

class QThread;

namespace orv::env {

// Runs fn on a new thread and does not wait for it. Throws std::system_error when no thread can be
// started. The thread's Qt object deletes itself through the starting thread's event loop.
void start_detached_thread(std::function<void()> fn);

// Runs fn on a new thread, waited for when this object goes. Throws std::system_error when no
// thread can be started.
class JoiningThread {
  public:
    explicit JoiningThread(std::function<void()> fn);
    JoiningThread(JoiningThread&& other) noexcept;
    JoiningThread& operator=(JoiningThread&&) = delete;
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;
    ~JoiningThread();

  private:
    QThread* thread_ = nullptr;
};

}  // namespace orv::env
