#pragma once
// The job behind Create: both pipeline stages on a detached thread. The thread never touches a
// widget; it posts calls to the window through a JobLink, which run on the UI thread in the order
// posted and are dropped once the window is gone.

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "env/env.h"

namespace orv::app {

class App;

class JobLink {
  public:
    explicit JobLink(App* window) : window_(window) {}

    // Job thread: queues fn to run on the UI thread with the window; nothing when it is gone.
    void post(std::function<void(App&)> fn);

    // UI thread, from the window's destructor: no call is posted after this returns.
    void detach_window();

  private:
    std::mutex mutex_;
    App* window_;
};

// Counts a job as running from its creation (on the UI thread, before the thread exists) until it
// is destroyed at the end of run_job. Move-only.
class JobTicket {
  public:
    JobTicket();
    JobTicket(JobTicket&& other) noexcept : live_(std::exchange(other.live_, false)) {}
    JobTicket& operator=(JobTicket&&) = delete;
    ~JobTicket();

  private:
    bool live_ = true;
};

// Runs both stages for path and reports through link. Blocks; meant for the job thread.
void run_job(JobTicket ticket, const std::shared_ptr<JobLink>& link, const QString& path,
             const QString& name);

// Jobs started and not yet ended, process-wide. A program that ends with a job still running
// leaves without waiting for it.
int running_jobs();

// The last non-empty component of a path as typed; on Windows "/" and "\" both separate.
QString display_name(const QString& path, env::Os os);

// The last n characters of text, counted as characters (code points), not UTF-16 units or bytes.
QString last_chars(const QString& text, int n);

// The error dialog shows at most this many characters, from the end, so the final message stays.
inline constexpr int kErrorTailChars = 1200;

}  // namespace orv::app
