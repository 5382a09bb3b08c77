#include "app/close_signals.h"

#include <QApplication>
#include <QSocketNotifier>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace orv::app {
namespace {

#if !defined(_WIN32)
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

extern "C" void on_close_signal(int sig) {
    const unsigned char n = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto ignored = ::write(g_pipe[1], &n, 1);
}
#endif

}  // namespace

CloseOnSignals::CloseOnSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
#if !defined(_WIN32)
    if (::pipe(g_pipe) != 0) return;
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);  // a burst of signals never blocks the handler
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char n = 0;
        while (::read(g_pipe[0], &n, 1) == 1) on_signal_(n);
    });
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
#endif
}

CloseOnSignals::~CloseOnSignals() {
#if !defined(_WIN32)
    if (notifier_ == nullptr) return;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    delete notifier_;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

void close_every_window() {
    // A modal box's own event loop ends with its window; the main loop ends with the last window,
    // and quit() covers a window that would not close.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

}  // namespace orv::app
