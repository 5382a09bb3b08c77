#pragma once
// The job behind Create: pipeline::run_job on a detached thread. The thread never touches a
// widget; it hands each event to a JobLink, which delivers it on the UI thread, in order, and drops
// it once the window is gone.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "pipeline/job.h"

namespace orv::app {

class JobLink {
  public:
    using Handler = std::function<void(const pipeline::JobEvent&)>;

    // receiver: the object whose thread runs handler (the window); handler is called there.
    JobLink(QObject* receiver, Handler handler);

    // Job thread: queues the event for the handler; nothing once the receiver is detached.
    void post(const pipeline::JobEvent& event);

    // UI thread, before the receiver goes away: nothing is delivered after this returns.
    void detach();

    // Any thread: asks the job to stop; it ends with ErrorKind::Stopped.
    void request_stop() { stop_.request_stop(); }
    std::stop_token stop_token() const { return stop_.get_token(); }

  private:
    std::mutex mutex_;
    QObject* receiver_;
    Handler handler_;
    std::stop_source stop_;
};

// Starts run_job for path on a detached thread that reports through link. The thread does not
// keep the program alive: closing the window ends the program even during a job.
// Throws std::system_error when no thread can be started.
void start_job(const std::shared_ptr<JobLink>& link, const QString& path);

// Jobs started and not yet ended, process-wide.
int running_jobs();

// The last n characters of text, counted as characters (code points), not UTF-16 units or bytes.
QString last_chars(const QString& text, int n);

// The error dialog shows at most this many characters, from the end, so the final message stays.
inline constexpr int kErrorTailChars = 1200;

}  // namespace orv::app
