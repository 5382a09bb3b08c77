#include "env/stop_signals.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace orv::env {
namespace {

std::atomic<int> g_received{0};

// The clean stop's end, which a console handler may be waiting for.
std::mutex g_mutex;
std::condition_variable g_done_changed;
bool g_done = false;
StopSignals* g_watch = nullptr;  // the live watch, for the console handler

#if defined(_WIN32)

// The system gives a closed console's process five seconds before it ends it; Ctrl+C has no limit,
// but a stop that hangs should not hold a second Ctrl+C's handler for ever.
constexpr std::chrono::milliseconds kCloseWait{4500};
constexpr std::chrono::milliseconds kInterruptWait{30000};

BOOL WINAPI on_console_event(DWORD type) {
    StopSignals* watch = nullptr;
    {
        const std::lock_guard lock(g_mutex);
        watch = g_watch;
    }
    if (watch == nullptr) return FALSE;
    return watch->_console_event(type, type == CTRL_CLOSE_EVENT ? kCloseWait : kInterruptWait)
               ? TRUE
               : FALSE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};
struct sigaction g_before[NSIG];

// The handler only writes the signal's number into a pipe (all a handler may safely do); the
// watcher thread reads it and does the real work.
int g_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int sig) {
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto ignored = ::write(g_pipe[1], &n, 1);
    errno = saved;
}

bool ignored_at_start(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

#endif

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    {
        const std::lock_guard lock(g_mutex);
        g_watch = this;
        g_done = false;
    }
#if defined(_WIN32)
    watched_ = {SIGINT, SIGTERM};
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::pipe(g_pipe) != 0) return;  // without a pipe the defaults stay: the program just dies
    for (int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);  // a storm of signals never blocks the handler
    try {
        watcher_ = Thread([this](std::stop_token) {
            for (;;) {
                unsigned char n = 0;
                const auto got = ::read(g_pipe[0], &n, 1);
                if (got < 0 && errno == EINTR) continue;
                if (got != 1 || n == 0) return;  // 0: the destructor's wake-up
                deliver(n);
            }
        });
    } catch (const std::system_error&) {
        // No watcher, no handlers: the defaults stay, as without a pipe.
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
        if (ignored_at_start(sig)) continue;
        if (::sigaction(sig, &action, &g_before[sig]) == 0) watched_.push_back(sig);
    }
#endif
}

StopSignals::~StopSignals() {
    {
        const std::lock_guard lock(g_mutex);
        g_watch = nullptr;
    }
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    if (g_pipe[0] < 0) return;
    for (int sig : watched_) ::sigaction(sig, &g_before[sig], nullptr);
    const int write_end = g_pipe[1];
    ::fcntl(write_end, F_SETFL, 0);
    const unsigned char stop = 0;
    [[maybe_unused]] const auto ignored = ::write(write_end, &stop, 1);
    watcher_.join();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

void StopSignals::deliver(int sig) {
    int expected = 0;
    if (signal_.compare_exchange_strong(expected, sig)) {
        int none = 0;
        g_received.compare_exchange_strong(none, sig);
    }
    on_signal_(sig);
}

bool StopSignals::_console_event(unsigned long type, std::chrono::milliseconds longest) {
    // CTRL_C_EVENT 0, CTRL_BREAK_EVENT 1, CTRL_CLOSE_EVENT 2: the same numbers everywhere.
    constexpr unsigned long kCtrlC = 0, kCtrlBreak = 1, kClose = 2;
    int sig = 0;
    if (type == kCtrlC || type == kCtrlBreak) {
        sig = SIGINT;
    } else if (type == kClose) {
        sig = SIGTERM;
    } else {
        return false;
    }
    deliver(sig);
    std::unique_lock lock(g_mutex);
    g_done_changed.wait_for(lock, longest, [] { return g_done; });
    return true;
}

void clean_stop_done() {
    {
        const std::lock_guard lock(g_mutex);
        g_done = true;
    }
    g_done_changed.notify_all();
}

int stop_signal_received() {
    return g_received.load();
}

void end_by_signal(int sig) {
    std::fflush(stdout);
    std::fflush(stderr);
    clean_stop_done();
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + sig));
#else
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
#endif
    std::_Exit(128 + sig);
}

}  // namespace orv::env
