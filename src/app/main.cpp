#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/close_signals.h"
#include "app/desktop.h"
#include "app/results_window.h"
#include "env/env.h"
#include "env/stop_signals.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Why the window platform could not start, as its plugin said it ("could not connect to display
// :0"): Qt's own last word names only the plugin and suggests reinstalling.
QString& platform_cause() {
    static QString cause;
    return cause;
}

// What the user reads when no window can be opened at all: the cause, and the way without one.
QString no_window_text(const QString& qt_text, const QString& cause) {
    QString text = cause.isEmpty() ? qt_text.section(QLatin1Char('\n'), 0, 0) : cause;
    text.remove(QStringLiteral(" Reinstalling the application may fix this problem."));
    const bool display = cause.contains(QLatin1String("display"), Qt::CaseInsensitive);
    return (display ? QStringLiteral("no display could be opened (%1).") : QStringLiteral("%1"))
               .arg(text.trimmed()) +
           QStringLiteral(
               "\nThe window needs a graphical desktop; to analyze files without one, "
               "use orv-cli (orv-cli --help).");
}

// The window program reports through its status line and message boxes; Qt's lesser notices (a
// missing XDG_RUNTIME_DIR, say) would only reach a console the user never looks at. Critical and
// fatal ones say why the window cannot work at all (no display, no platform plugin): those are the
// last word of a program that is about to end, so they go to standard error.
void report_serious_messages(QtMsgType type, const QMessageLogContext& context,
                             const QString& text) {
    const bool platform = context.category != nullptr &&
                          std::strncmp(context.category, "qt.qpa.", 7) == 0 &&
                          std::strcmp(context.category, "qt.qpa.plugin") != 0;
    if (type == QtWarningMsg && platform && platform_cause().isEmpty()) {
        platform_cause() = text.trimmed();
        return;
    }
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        std::fprintf(stderr, "orv: %s\n",
                     no_window_text(text, platform_cause()).toLocal8Bit().constData());
        std::fflush(stderr);
        // A plain failure rather than Qt's abort: nothing is wrong with the program itself.
        std::_Exit(1);
    }
    std::fprintf(stderr, "orv: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

constexpr char kUsage[] =
    "Usage: orv [FILE]\n"
    "       orv --results FILE\n"
    "Opens the orv window. FILE, when it exists, is filled in as the audio file to analyze.\n"
    "With --results, opens the results window of FILE instead: the four figures and the report\n"
    "an earlier run wrote beside it (exit status 1 when any of them is missing).\n"
    "\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "      --results FILE  show the figures and the report of FILE\n"
    "\n"
    "To analyze files without the window, use orv-cli.\n";

// Prints an answer to --help or --version, or (error) says why --results cannot show anything. A
// Windows window program has no standard output or error of its own unless one was handed to it
// (a pipe, a file): it writes to the console it was started from, and when there is none
// (Explorer, a shortcut) shows the text in a message box.
void answer(const QString& text, bool error = false) {
#if defined(_WIN32)
    const std::wstring wide =
        QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdWString();
    const auto to_console = [&wide](HANDLE console, const std::wstring& before) {
        const std::wstring shown = before + wide;
        DWORD written = 0;
        return WriteConsoleW(console, shown.data(), static_cast<DWORD>(shown.size()), &written,
                             nullptr) != 0;
    };
    const HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    const bool handed =
        out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
    if (handed && GetConsoleMode(out, &mode) && to_console(out, {})) return;
    if (!handed) {
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            const HANDLE console =
                CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
            // The prompt may be out already: the answer starts on a line of its own.
            const bool shown = console != INVALID_HANDLE_VALUE && to_console(console, L"\r\n");
            if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
            FreeConsole();
            if (shown) return;
        }
        MessageBoxW(nullptr, wide.c_str(), L"orv",
                    MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
        return;
    }
#endif
    // A pipe or a file: UTF-8.
    FILE* stream = error ? stderr : stdout;
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

// --help and --version answer without a window, so they work without a display too. After "--"
// every argument is a file name.
bool answered_from_arguments(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            answer(QString::fromUtf8(kUsage));
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            answer(QStringLiteral("orv %1\n").arg(QString::fromUtf8(orv::env::APP_VERSION)));
            return true;
        }
    }
    return false;
}

// `--results FILE` before "--": the file, or nullopt when the option is not there. An option
// without its file is answered with the usage, exit status 2.
std::optional<QString> results_argument(int argc, char** argv, int* usage_error) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--results") != 0) continue;
        if (i + 1 >= argc) {
            answer(QStringLiteral("orv: --results needs a FILE\n") + QString::fromUtf8(kUsage),
                   true);
            *usage_error = 2;
            return std::nullopt;
        }
        return QString::fromLocal8Bit(argv[i + 1]);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (answered_from_arguments(argc, argv)) return 0;
    int usage_error = 0;
    const std::optional<QString> results_file = results_argument(argc, argv, &usage_error);
    if (usage_error != 0) return usage_error;
    std::optional<orv::pipeline::JobPaths> results;
    if (results_file) {
        // Told before any window is tried, so it is said with or without a display.
        results = orv::app::results_paths(orv::app::path_from_field(*results_file));
        const QStringList missing = orv::app::missing_outputs(*results);
        if (!missing.isEmpty()) {
            answer(QStringLiteral("orv: ") +
                       orv::app::missing_outputs_text(*results_file, missing) + QLatin1Char('\n'),
                   true);
            return 1;
        }
    }
    qInstallMessageHandler(report_serious_messages);
    orv::env::run_startup_steps();
    QApplication qapp(argc, argv);
    QIcon icon;
    for (const QString& file : orv::env::app_icon_files()) icon.addFile(file);
    QApplication::setWindowIcon(icon);
    // Lets a Wayland desktop match the window to orv.desktop and so to the same icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orv"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (!args.isEmpty() && args.first() == QLatin1String("--")) args.removeFirst();
    int rc = 0;
    if (results) {
        orv::app::ResultsOptions options;
        options.quit_key = true;
        // Deletes itself when closed, which ends the program.
        const QPointer<orv::app::ResultsWindow> window =
            new orv::app::ResultsWindow(*results, options);
        const orv::app::CloseOnSignals close_on_signals(
            [](int) { orv::app::close_every_window(); });
        window->show();
        rc = QApplication::exec();
        delete window.data();
    } else {
        orv::app::App window(args);
        // A logout, `kill` or Ctrl+C closes the window as its close box would.
        const orv::app::CloseOnSignals close_on_signals(
            [](int) { orv::app::close_every_window(); });
        window.show();
        rc = QApplication::exec();
        // The window is off the screen already; a job it was running stops and is waited for as
        // the window goes (a fraction of a second), and only then does the program end.
    }
    // Closed by a signal: end by it, as the command-line tool does.
    if (const int sig = orv::env::stop_signal_received(); sig != 0) orv::env::end_by_signal(sig);
    return rc;
}
