#include <QGuiApplication>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "cli/wildcards.h"
#include "env/stop_signals.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>
#endif

namespace {

// The arguments as the user typed them, taken before Qt could claim any (a file named "-reverse"
// would otherwise be eaten as a Qt option). Names whose bytes are not UTF-8 cannot reach FFmpeg's
// tools intact; they go to `not_utf8`, shown with their bytes escaped.
QStringList user_arguments(int argc, char** argv, QStringList& not_utf8) {
    QStringList args;
#if defined(_WIN32)
    // argv is in the ANSI code page; the wide command line keeps every file name intact.
    (void)argc;
    (void)argv;
    int n = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i) args << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
    (void)not_utf8;
#else
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        if (utf8.hasError()) {
            not_utf8 << orv::cli::escaped_bytes(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } else {
            args << text;
        }
    }
#endif
    return args;
}

// Standard error is for our own progress and errors; Qt's notices (a missing XDG_RUNTIME_DIR when
// run as a service user, say) would only bury them. Its critical errors still get through.
void quiet_qt_notices(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// A reader that goes away (`orv-cli --json lib | head`) must not kill the run with SIGPIPE: the
// write fails instead and the run goes on without printing. A handler that does nothing, rather
// than SIG_IGN, so the FFmpeg tools this starts get the default back when they are executed.
void survive_closed_output() {
#if !defined(_WIN32)
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
#endif
}

// Started with standard output or error closed (`orv-cli lib >&- 2>&-`), the next file opened
// (the summary, an image) would take that descriptor, and every progress line would be written
// into it. Each closed one is held by /dev/null opened read-only: nothing takes its place, and
// writing to it still fails, so a closed output is told and counted as before.
void hold_closed_standard_descriptors() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", O_RDONLY);
        if (held != -1 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    hold_closed_standard_descriptors();
    qInstallMessageHandler(quiet_qt_notices);
    survive_closed_output();
#if defined(_WIN32)
    // The console shows the UTF-8 this prints ("≈", names in any script) rather than reading it
    // in the OEM code page; the console's own setting is given back at the end.
    struct ConsoleCodePage {
        UINT before = GetConsoleOutputCP();
        ConsoleCodePage() { SetConsoleOutputCP(CP_UTF8); }
        ~ConsoleCodePage() { restore(); }
        void restore() const {
            if (before != 0) SetConsoleOutputCP(before);
        }
    } const utf8_console;
#endif
    QStringList not_utf8;
    const QStringList args = user_arguments(argc, argv, not_utf8);
    for (const QString& name : not_utf8) {
        std::fprintf(stderr,
                     "orv-cli: %s: this file name is not valid UTF-8, so it cannot be handed to "
                     "FFmpeg's tools intact; rename the file (convmv can) and run again\n",
                     qPrintable(name));
    }
    orv::cli::ParsedArgs parsed = orv::cli::parse_args(args);
#if defined(_WIN32)
    // No Windows shell expands `*.ogg`; the C runtime would have, had we kept its argv.
    if (parsed.options) parsed.options->files = orv::cli::expand_wildcards(parsed.options->files);
#endif
    // Only such names were given: each is told above, and that is the failure.
    if (!not_utf8.isEmpty() && !parsed.options && parsed.error.startsWith("no audio file")) {
        return orv::cli::kExitFailed;
    }
    if (const std::optional<int> code = orv::cli::answer_without_files(parsed, stdout, stderr)) {
        return *code;
    }
    // The figures' text is drawn with QPainter, which needs a GUI application but never a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    const int code = orv::cli::run(*parsed.options, stdout, stderr);
    const int result = not_utf8.isEmpty() ? code : std::max(code, int{orv::cli::kExitFailed});
#if !defined(_WIN32)
    // Stopped cleanly by a signal: end by it, so a shell loop over files stops with this one.
    if (const int sig = orv::env::stop_signal_received(); sig != 0) orv::env::end_by_signal(sig);
#endif
#if defined(_WIN32)
    // Every thread is joined and every file committed by now. Under Wine the process sometimes
    // never returns from the libraries' exit-time clean-up (one run in four with piped output), so
    // it ends here, once what it printed is out.
    std::fflush(stdout);
    std::fflush(stderr);
    utf8_console.restore();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
#endif
    return result;
}
