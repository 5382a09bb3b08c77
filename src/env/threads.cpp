#include "env/threads.h"

#include <QThread>
#include <atomic>
#include <optional>
#include <system_error>
#include <utility>

namespace orv::env {
namespace {

struct Forward {
    std::stop_source to;
    void operator()() noexcept { to.request_stop(); }
};

}  // namespace

struct Thread::State {
    std::stop_source stop;
    std::optional<std::stop_callback<Forward>> forward;
    QThread* thread = nullptr;

    void join() {
        if (thread == nullptr) return;
        thread->wait();
        delete thread;
        thread = nullptr;
    }
};

Thread::Thread() noexcept = default;

Thread::Thread(std::function<void(std::stop_token)> fn, std::stop_token also_stop_on)
    : state_(std::make_unique<State>()) {
    // Registered before the thread exists, so a stop already requested reaches its first look.
    state_->forward.emplace(std::move(also_stop_on), Forward{state_->stop});
    // QThread::start only warns when it fails, so a flag set by the thread itself tells a thread
    // that never ran from one that has already finished.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    QThread* thread =
        QThread::create([entered, fn = std::move(fn), token = state_->stop.get_token()]() mutable {
            *entered = true;
            fn(std::move(token));
            fn = nullptr;  // what it holds goes with the thread, not with the Qt object later
        });
    thread->start();
    if (!thread->isRunning() && !*entered) {
        delete thread;
        state_.reset();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread could be started");
    }
    state_->thread = thread;
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        request_stop();
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    request_stop();
    join();
}

bool Thread::joinable() const noexcept {
    return state_ && state_->thread != nullptr;
}

void Thread::request_stop() noexcept {
    if (state_) state_->stop.request_stop();
}

bool Thread::stop_requested() const noexcept {
    return state_ && state_->stop.stop_requested();
}

std::stop_token Thread::get_stop_token() const noexcept {
    return state_ ? state_->stop.get_token() : std::stop_token();
}

void Thread::join() {
    if (state_) state_->join();
}

}  // namespace orv::env
