// The stop signals' rules, in this process: what was ignored at the start stays ignored, and a
// console event waits for the clean stop (Windows' handler; the logic runs everywhere).
#include "env/stop_signals.h"

#include <gtest/gtest.h>

#include <QList>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

namespace orv::env {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, AConsoleEventWaitsForTheCleanStop) {
    std::mutex mutex;
    QList<int> seen;
    StopSignals watch([&](int sig) {
        const std::lock_guard lock(mutex);
        seen << sig;
    });
    constexpr unsigned long kClose = 2, kLogoff = 5;
    EXPECT_FALSE(watch._console_event(kLogoff, 10s));  // not ours: the system's default
    auto handler =
        std::async(std::launch::async, [&] { return watch._console_event(kClose, 30s); });
    // The process would end as soon as the handler returned: it must wait for the clean stop.
    EXPECT_EQ(handler.wait_for(300ms), std::future_status::timeout);
    clean_stop_done();
    ASSERT_EQ(handler.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(handler.get());
    EXPECT_EQ(seen, QList<int>{SIGTERM});
    EXPECT_EQ(watch.signal(), SIGTERM);
}

#if !defined(_WIN32)
// nohup, and a shell's background jobs: the signal stays ignored while the watch runs and after.
TEST(StopSignals, ASignalIgnoredAtTheStartIsNotTakenOver) {
    std::signal(SIGHUP, SIG_IGN);
    std::atomic<int> seen{0};
    {
        StopSignals watch([&](int sig) { seen = sig; });
        EXPECT_EQ(watch.watched(), (std::vector<int>{SIGINT, SIGTERM}));
        ::raise(SIGHUP);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(seen.load(), 0);
    }
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    std::signal(SIGHUP, SIG_DFL);
}
#endif

}  // namespace
}  // namespace orv::env
