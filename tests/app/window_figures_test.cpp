// The window program's figures on Windows' own platform are byte for byte orv-cli's (which draws
// on the offscreen platform): the window program's start-up picks the font engine its figures'
// text is measured and drawn with. Its own main(), because the platform is chosen before the
// application object exists, as in the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "env/env.h"
#include "pipeline/job.h"
#include "support/fixtures.h"

namespace orv {
namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(WindowFigures, EqualTheCommandLineToolsByteForByte) {
    EXPECT_EQ(QGuiApplication::platformName(), "windows");
    QTemporaryDir dir;
    const QString bin = dir.path() + "/bin";
    for (const char* sub : {"bin", "window", "cli"}) ASSERT_TRUE(QDir(dir.path()).mkpath(sub));
    // Tick labels, titles and colour-bar text on every figure: a few seconds of a rich tone.
    std::vector<float> tone = test::sine(220.0, 4.0, 22050, 0.4);
    const std::vector<float> upper = test::sine(1760.0, 4.0, 22050, 0.2);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] += upper[i] * (i % 22050) / 22050.0f;
    for (const char* sub : {"window", "cli"}) {
        test::write_wav16(dir.path() + "/" + sub + "/tone.wav", tone, 22050, 1);
    }
    // The report is not what is compared; fakes answer for FFmpeg's tools.
    test::write_fake_tool(bin, "ffprobe", {"say {}"});
    test::write_fake_tool(bin, "ffmpeg", {});
    const test::ScopedPath path({bin});

    const pipeline::JobResult window = pipeline::run_job(dir.path() + "/window/tone.wav", {});
    ASSERT_TRUE(window.ok()) << *window.error;

    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");  // orv-cli picks its own
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(ORV_CLI_PATH), {dir.path() + "/cli/tone.wav"});
    ASSERT_TRUE(cli.waitForStarted(-1));
    ASSERT_TRUE(cli.waitForFinished(-1));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    for (const char* part : {"waveform", "spectrogram_linear", "spectrogram_log", "dynamics"}) {
        const QString name = QStringLiteral("/tone_%1.png").arg(part);
        const QByteArray drawn = read_all(dir.path() + "/window" + name);
        ASSERT_FALSE(drawn.isEmpty()) << part;
        EXPECT_TRUE(drawn == read_all(dir.path() + "/cli" + name)) << part << " differs";
    }
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
    // As the program is started from Explorer: no platform named.
    qunsetenv("QT_QPA_PLATFORM");
    orv::env::run_startup_steps();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
