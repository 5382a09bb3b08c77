// The built window program where it answers without a window: its options, and a display it
// cannot use.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "env/env.h"

namespace orv::app {
namespace {

struct OrvRun {
    bool crashed = false;
    int exit_code = -1;
    QString out;
    QString err;
};

OrvRun run_orv(const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORV_PATH), args);
    EXPECT_TRUE(p.waitForStarted(-1));
    EXPECT_TRUE(p.waitForFinished(60000)) << "orv " << args.join(' ').toStdString();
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
    EXPECT_TRUE(run_orv({"--help"}, env).out.contains("--version  show the version and exit"));
}

TEST(WindowProgram, SaysWhyItCannotStart) {
    // Qt ends the program on this fatal message; it must reach the user first.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "none-such");
    const OrvRun r = run_orv({}, env);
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
