#pragma once
// The job behind Create, owned by the window: a pipeline::Job whose events are delivered on the
// UI thread, in order.
//
// Threads: construct, request_stop and destroy on the UI thread. The job's own thread only posts
// its events (QMetaObject::invokeMethod, queued); the handler runs on the receiver's thread.
// Destroying a WindowJob stops the job and waits for it (a fraction of a second): the window does
// that when the job has ended, and, when it is closed mid-job, after it has gone from the screen.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "pipeline/job.h"

namespace orv::app {

class WindowJob {
  public:
    using Handler = std::function<void(const pipeline::JobEvent&)>;

    // A job that is not started: its events come from elsewhere (the window's tests), and
    // request_stop only records the request.
    WindowJob(QObject* receiver, Handler handler);
    // Starts the whole job on path. Throws std::system_error when no thread can be started.
    WindowJob(QObject* receiver, Handler handler, const QString& path);
    WindowJob(const WindowJob&) = delete;
    WindowJob& operator=(const WindowJob&) = delete;
    // Stops the job, waits for it, and drops its events not yet delivered.
    ~WindowJob();

    // The job ends with ErrorKind::Stopped soon after.
    void request_stop();
    bool stop_requested() const { return stop_.stop_requested(); }
    std::stop_token stop_token() const { return stop_.get_token(); }

  private:
    void post(const pipeline::JobEvent& event);

    QObject* receiver_;
    Handler handler_;
    // Cleared when this object goes: events still queued then are not handled.
    std::shared_ptr<std::atomic<bool>> live_;
    std::stop_source stop_;
    std::optional<pipeline::Job> job_;  // last: stopped and joined first
};

// Jobs started and whose work has not yet ended, process-wide.
int running_jobs();

// The last n characters of text, counted as characters (code points), not UTF-16 units or bytes.
QString last_chars(const QString& text, int n);

// The error dialog shows at most this many characters, from the end, so the final message stays.
inline constexpr int kErrorTailChars = 1200;

}  // namespace orv::app
