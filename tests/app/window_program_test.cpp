// The built window program where it answers without a window: its options, and a display it
// cannot use.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "env/env.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::app {
namespace {

struct OrvRun {
    bool crashed = false;
    int exit_code = -1;
    QString out;
    QString err;
};

#if defined(_WIN32)
// The message box a process of ours shows, titled "orv", or null.
HWND orv_message_box() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
            wchar_t cls[64] = {}, title[64] = {};
            GetClassNameW(w, cls, 64);
            GetWindowTextW(w, title, 64);
            if (std::wstring(cls) != L"#32770" || std::wstring(title) != L"orv") return TRUE;
            *reinterpret_cast<HWND*>(out) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}
#endif

// ok_boxes: message boxes titled "orv" are answered with OK while the program runs.
OrvRun run_orv(const QStringList& args, const QProcessEnvironment& env, bool ok_boxes = false) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORV_PATH), args);
    EXPECT_TRUE(p.waitForStarted(-1));
    bool finished = false;
    for (int i = 0; i < 600 && !finished; ++i) {
        finished = p.waitForFinished(100);
#if defined(_WIN32)
        if (const HWND box = ok_boxes ? orv_message_box() : nullptr) {
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
#else
        (void)ok_boxes;
#endif
    }
    EXPECT_TRUE(finished) << "orv " << args.join(' ').toStdString();
    // Windows' C runtime ends printed lines with CR LF.
    const auto text = [](const QByteArray& bytes) {
        return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    };
    return {p.exitStatus() != QProcess::NormalExit, p.exitCode(), text(p.readAllStandardOutput()),
            text(p.readAllStandardError())};
}

TEST(WindowProgram, HelpAndVersionAnswerWithoutAWindow) {
    // No platform at all: a window would fail, so an answer proves none was opened.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "none-such");
    const QString version = QStringLiteral("orv %1\n").arg(env::APP_VERSION);
    struct Case {
        QStringList args;
        QString out_starts;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: orv [FILE]\n"},
        {{"-h"}, "Usage: orv [FILE]\n"},
        {{"song.flac", "--help"}, "Usage: orv [FILE]\n"},
        {{"--version"}, version},
    };
    for (const Case& c : cases) {
        const OrvRun r = run_orv(c.args, env);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_FALSE(r.crashed) << what;
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_TRUE(r.out.startsWith(c.out_starts)) << what << ": " << r.out.toStdString();
        EXPECT_EQ(r.err, "") << what;
    }
    const QString help = run_orv({"--help"}, env).out;
    EXPECT_TRUE(help.contains("--version     show the version and exit")) << help.toStdString();
    EXPECT_TRUE(help.contains("--results FILE")) << help.toStdString();
}

// Without the outputs there is nothing to show: said before any window is tried, so a platform
// that cannot work proves none was.
TEST(WindowProgram, ResultsOfAFileWithoutOutputsSaySoAndExit1) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "none-such");
    QTemporaryDir dir;
    const QString audio = dir.filePath("song.flac");
    QFile(audio).open(QIODevice::WriteOnly);
    // One output there, four missing: each missing one is named, the one there is not.
    QFile(dir.filePath("song.txt")).open(QIODevice::WriteOnly);
    const OrvRun r = run_orv({"--results", audio}, env);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.startsWith("orv: No results to show for ")) << r.err.toStdString();
    for (const char* part : {"waveform", "spectrogram_linear", "spectrogram_log", "dynamics"}) {
        EXPECT_TRUE(r.err.contains(QStringLiteral("song_%1.png").arg(part))) << part;
    }
    EXPECT_FALSE(r.err.contains("song.txt")) << r.err.toStdString();

    const OrvRun no_file = run_orv({"--results"}, env);
    EXPECT_EQ(no_file.exit_code, 2);
    EXPECT_TRUE(no_file.err.startsWith("orv: --results needs a FILE")) << no_file.err.toStdString();
}

#if defined(_WIN32)
// Started from Explorer or by `start /wait orv.exe --help` where no console is, a window program
// has no standard output, and the answer went nowhere.
TEST(WindowProgram, WithoutAConsoleTheAnswerIsShownInAMessageBox) {
    // Started as from Explorer: no console, and no standard handles. On Windows the test's own
    // console would be joined (that is the answer's way to a command prompt), so the test lets go
    // of it first; under Wine, run from a pipe, there is none.
    std::wstring line =
        L"\"" + QString::fromUtf8(ORV_PATH).replace('/', '\\').toStdWString() + L"\" --version";
    FreeConsole();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, nullptr, &si, &pi));
    HWND box = nullptr;
    for (int i = 0; i < 600 && box == nullptr; ++i) {
        box = orv_message_box();
        if (box == nullptr && WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    if (box == nullptr) {
        // Wine without a display shows no window.
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        GTEST_SKIP() << "no message box could show here";
    }
    wchar_t text[256] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 256);
    EXPECT_EQ(QString::fromWCharArray(text).trimmed(),
              QStringLiteral("orv %1").arg(QString::fromUtf8(env::APP_VERSION)));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}
#endif

TEST(WindowProgram, SaysWhyItCannotStart) {
    // Qt ends the program on this fatal message; it must reach the user first.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "none-such");
    // Started without a console, Qt on Windows also shows its own message box (its advice to
    // reinstall is right there: only a broken install lacks the platform plugin).
    const OrvRun r = run_orv({}, env, true);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.startsWith("orv: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("platform plugin")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("use orv-cli")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Reinstalling")) << r.err.toStdString();
}

// Without a display Qt said only that its plugin could not start and that reinstalling might help.
TEST(WindowProgram, WithoutADisplaySaysSoAndNamesTheWayWithoutOne) {
    if (env::HOST_OS != env::Os::Other) GTEST_SKIP() << "a display is an X11 or Wayland matter";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    const OrvRun r = run_orv({}, env);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.startsWith("orv: no display could be opened (")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("use orv-cli (orv-cli --help)")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Reinstalling")) << r.err.toStdString();
}

}  // namespace
}  // namespace orv::app
