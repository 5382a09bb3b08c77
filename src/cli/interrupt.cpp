#include "cli/interrupt.h"

#include <csignal>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orv::cli {
namespace {

#if defined(_WIN32)

std::function<void(int)> g_deliver;

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_deliver(SIGINT);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            g_deliver(SIGTERM);
            return TRUE;
        default:
            return FALSE;
    }
}

#else

// The handler only writes the signal's number into a pipe (all a handler may safely do); the
// watcher thread reads it and does the real work.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

extern "C" void on_signal(int sig) {
    const unsigned char n = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto ignored = ::write(g_pipe[1], &n, 1);
}

#endif

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
#if defined(_WIN32)
    g_deliver = [this](int sig) {
        int expected = 0;
        if (signal_.compare_exchange_strong(expected, sig)) on_interrupt_();
    };
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::pipe(g_pipe) != 0) return;  // without a pipe the defaults stay: the tool just dies
    for (int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    try {
        watcher_ = env::Thread([this](std::stop_token) {
            unsigned char n = 0;
            while (::read(g_pipe[0], &n, 1) == 1) {
                if (n == 0) return;  // the destructor's wake-up
                int expected = 0;
                if (signal_.compare_exchange_strong(expected, n)) on_interrupt_();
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
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
#endif
}

InterruptWatch::~InterruptWatch() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_deliver = nullptr;
#else
    if (g_pipe[0] < 0) return;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    const unsigned char stop = 0;
    [[maybe_unused]] const auto ignored = ::write(g_pipe[1], &stop, 1);
    watcher_.join();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

}  // namespace orv::cli
