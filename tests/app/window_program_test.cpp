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
    // Windows would stop an aborting program at a dialog of its own.
    if (env::IS_WIN) GTEST_SKIP() << "an abort waits at a system dialog";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "none-such");
    // Qt ends the program on this fatal message; it must reach the user first.
    const OrvRun r = run_orv({}, env);
    EXPECT_TRUE(r.crashed || r.exit_code != 0);
    EXPECT_TRUE(r.err.startsWith("orv: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("platform plugin")) << r.err.toStdString();
}

}  // namespace
}  // namespace orv::app
