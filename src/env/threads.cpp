#include "env/threads.h"

#include <QThread>
#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

namespace orv::env {
namespace {

// Starts fn on a new QThread. QThread::start only warns when it fails, so a flag set by the
// thread itself tells a thread that never ran from one that has already finished.
QThread* start_thread(std::function<void()> fn) {
    auto entered = std::make_shared<std::atomic<bool>>(false);
    QThread* thread = QThread::create([entered, fn = std::move(fn)]() mutable {
        *entered = true;
        fn();
        fn = nullptr;  // what it holds goes with the thread, not with the Qt object later
    });
    thread->start();
    if (!thread->isRunning() && !*entered) {
        delete thread;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread could be started");
    }
    return thread;
}

}  // namespace

void start_detached_thread(std::function<void()> fn) {
    QThread* thread = start_thread(std::move(fn));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Finished before the connection was made: nothing would delete it then.
    if (thread->isFinished()) thread->deleteLater();
}

JoiningThread::JoiningThread(std::function<void()> fn) : thread_(start_thread(std::move(fn))) {}

JoiningThread::JoiningThread(JoiningThread&& other) noexcept
    : thread_(std::exchange(other.thread_, nullptr)) {}

JoiningThread::~JoiningThread() {
    if (thread_ == nullptr) return;
    thread_->wait();
    delete thread_;
}

}  // namespace orv::env
