#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "env/threads.h"
#include "plot/plot.h"

namespace orv::plot {

struct PngWriter::State {
    struct Job {
        QImage image;
        QString path;
        PngFilter filter;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue;
    bool busy = false;  // the thread is writing a job taken off the queue
    bool closing = false;
    std::exception_ptr failure;
    std::function<void(const QString&)> on_written;
    env::Thread thread;  // last: starts once everything above exists

    void run(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closing || !queue.empty(); });
            if (queue.empty()) return;  // closing, and nothing left
            Job job = std::move(queue.front());
            queue.pop_front();
            busy = true;
            changed.notify_all();  // a writer waiting for room may go on
            // A stopped job wants no more files: what is queued is dropped, not written.
            const bool skip = failure != nullptr || stop.stop_requested();
            lock.unlock();
            std::exception_ptr error;
            if (!skip) {
                try {
                    write_png(std::move(job.image), job.path, job.filter);
                    if (on_written) on_written(job.path);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            job = {};  // the image's memory goes back before the next one is taken
            lock.lock();
            if (error && !failure) failure = error;
            busy = false;
            changed.notify_all();
        }
    }
};

PngWriter::PngWriter(std::function<void(const QString&)> on_written, std::stop_token stop)
    : state_(std::make_unique<State>()) {
    state_->on_written = std::move(on_written);
    state_->thread =
        env::Thread([s = state_.get()](std::stop_token token) { s->run(token); }, std::move(stop));
}

PngWriter::~PngWriter() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->changed.notify_all();
    // Joined without a stop of its own: what is queued is still written, unless the job stopped.
    state_->thread.join();
}

void PngWriter::write(QImage image, const QString& path, PngFilter filter) {
    std::unique_lock lock(state_->mutex);
    state_->queue.push_back({std::move(image), path, filter});
    state_->changed.notify_all();
    // Back once the writer has taken it, so the earlier image is done: the owner's next canvas and
    // the one being encoded are all there is, and the next canvas can take the freed one's memory.
    state_->changed.wait(lock, [&] { return state_->queue.empty(); });
}

void PngWriter::finish() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->queue.empty() && !state_->busy; });
    if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
}

}  // namespace orv::plot
