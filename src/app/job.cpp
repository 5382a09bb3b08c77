#include "app/job.h"

#include <QMetaObject>
#include <utility>

namespace orv::app {

WindowJob::WindowJob(QObject* receiver, Handler handler)
    : receiver_(receiver),
      handler_(std::move(handler)),
      live_(std::make_shared<std::atomic<bool>>(true)) {}

WindowJob::WindowJob(QObject* receiver, Handler handler, const QString& path)
    : WindowJob(receiver, std::move(handler)) {
    job_.emplace(
        path, [this](const pipeline::JobEvent& event) { post(event); },
        pipeline::JobOptions{.stop = stop_.get_token()});
}

WindowJob::~WindowJob() {
    *live_ = false;
    job_.reset();  // stops and joins
}

void WindowJob::request_stop() {
    stop_.request_stop();
}

// On the job thread.
void WindowJob::post(const pipeline::JobEvent& event) {
    // Queued calls to one receiver run in the order posted, and not at all once it is gone.
    QMetaObject::invokeMethod(
        receiver_,
        [live = live_, handler = handler_, event] {
            if (*live) handler(event);
        },
        Qt::QueuedConnection);
}

int running_jobs() {
    return pipeline::unfinished_jobs();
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
