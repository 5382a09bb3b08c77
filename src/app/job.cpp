#include "app/job.h"

#include <QMetaObject>
#include <atomic>
#include <memory>
#include <utility>

#include "env/threads.h"

namespace orv::app {
namespace {

std::atomic<int> g_running_jobs{0};

// Counts a job from before its thread exists until the thread is done with it.
class RunningJob {
  public:
    RunningJob() { ++g_running_jobs; }
    RunningJob(RunningJob&& other) noexcept : live_(std::exchange(other.live_, false)) {}
    RunningJob& operator=(RunningJob&&) = delete;
    ~RunningJob() {
        if (live_) --g_running_jobs;
    }

  private:
    bool live_ = true;
};

}  // namespace

JobLink::JobLink(QObject* receiver, Handler handler)
    : receiver_(receiver), handler_(std::move(handler)) {}

void JobLink::post(const pipeline::JobEvent& event) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return;
    // Queued calls to one receiver run in the order posted.
    QMetaObject::invokeMethod(
        receiver_, [handler = handler_, event] { handler(event); }, Qt::QueuedConnection);
}

void JobLink::detach() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

void start_job(const std::shared_ptr<JobLink>& link, const QString& path) {
    // The job draws text: a thread of Qt's own (env/threads.h says why).
    env::start_detached_thread([running = std::make_shared<RunningJob>(), link, path] {
        pipeline::run_job(path, [&link](const pipeline::JobEvent& event) { link->post(event); },
                          {.stop = link->stop_token()});
    });
}

int running_jobs() {
    return g_running_jobs.load();
}

QString last_chars(const QString& text, int n) {
    qsizetype start = text.size();
    for (int taken = 0; taken < n && start > 0; ++taken) {
        --start;
        // A surrogate pair is one character.
        if (start > 0 && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate()) {
            --start;
        }
    }
    return text.mid(start);
}

}  // namespace orv::app
