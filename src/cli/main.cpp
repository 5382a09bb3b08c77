#include <QGuiApplication>
#include <QStringList>
#include <cstdio>

#include "cli/cli.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>
#endif

namespace {

// The arguments as the user typed them, taken before Qt could claim any (a file named "-reverse"
// would otherwise be eaten as a Qt option).
QStringList user_arguments(int argc, char** argv) {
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
#else
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
#endif
    return args;
}

// Standard error is for our own progress and errors; Qt's notices (a missing XDG_RUNTIME_DIR when
// run as a service user, say) would only bury them. Its critical errors still get through.
void quiet_qt_notices(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quiet_qt_notices);
    const orv::cli::ParsedArgs parsed = orv::cli::parse_args(user_arguments(argc, argv));
    if (const std::optional<int> code = orv::cli::answer_without_files(parsed, stdout, stderr)) {
        return *code;
    }
    // The figures' text is drawn with QPainter, which needs a GUI application but never a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    return orv::cli::run(*parsed.options, stdout, stderr);
}
