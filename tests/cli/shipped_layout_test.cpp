// orv-cli as it is shipped: its folder copied anywhere (a folder whose name no ANSI code page
// holds) with the FFmpeg tools beside it, run with nothing on the search path. It finds the tools
// beside itself and writes its report with the platform's line ends (CR LF on Windows), as UTF-8
// without a byte-order mark.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "env/env.h"
#include "support/fixtures.h"

namespace orv {
namespace {

// The build folder's programs live beside their resources (and, on Windows, their DLLs and Qt's
// plugins); that is the shipped layout.
void copy_program_folder(const QString& from, const QString& to) {
    const QString cli = QFileInfo(QStringLiteral(ORV_CLI_PATH)).fileName();
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        const QString rel = QDir(from).relativeFilePath(f.filePath());
        const QString suffix = f.suffix().toLower();
        const bool wanted = rel == cli || rel == QLatin1String(env::ABOUT_IMG) ||
                            suffix == QLatin1String("ttf") || suffix == QLatin1String("dll");
        if (!wanted) continue;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to + "/" + rel).absolutePath()));
        ASSERT_TRUE(QFile::copy(f.filePath(), to + "/" + rel)) << rel.toStdString();
    }
}

TEST(ShippedLayout, RunsWithTheToolsBesideItAndNothingOnThePath) {
    const auto names = env::ffmpeg_names(env::HOST_OS);
    std::optional<QString> tools[2];
    const QString path = qEnvironmentVariable("PATH");
    tools[0] = env::find_on_path(names.ffmpeg, env::HOST_OS, path, std::nullopt);
    tools[1] = env::find_on_path(names.ffprobe, env::HOST_OS, path, std::nullopt);
    if (!tools[0] || !tools[1]) GTEST_SKIP() << "FFmpeg's tools are not on the search path";

    QTemporaryDir dir;
    // Under a user's profile named outside every ANSI code page's reach (the installer puts the
    // program in %LOCALAPPDATA%\Programs): the tools are still found and started.
    const QString app = dir.path() + "/Users/Łukasz Дмитрий/Orv Audio Visualizer";
    copy_program_folder(QFileInfo(QStringLiteral(ORV_CLI_PATH)).absolutePath(), app);
    if (HasFatalFailure()) return;
    for (const auto& tool : tools) {
        const QString beside = app + "/" + QFileInfo(*tool).fileName();
        // A link serves where there is one; Windows gets a copy (its tools find their DLLs there).
        ASSERT_TRUE(env::IS_WIN ? QFile::copy(*tool, beside) : QFile::link(*tool, beside));
    }

    const QString music = dir.path() + "/Música";
    ASSERT_TRUE(QDir().mkpath(music));
    test::write_wav16(music + "/tone.wav", test::sine(440.0, 1.0, 22050), 22050, 1);

    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", dir.path() + "/nothing-here");
    p.setProcessEnvironment(environment);
    p.start(app + "/" + QFileInfo(QStringLiteral(ORV_CLI_PATH)).fileName(), {music + "/tone.wav"});
    ASSERT_TRUE(p.waitForStarted(-1));
    ASSERT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    QFile report(music + "/tone.txt");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray bytes = report.readAll();
    EXPECT_TRUE(bytes.startsWith("File: tone.wav"));  // no byte-order mark
    // The probe and the loudness pass ran: their lines are there.
    EXPECT_TRUE(bytes.contains("Codec: PCM signed 16-bit little-endian")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("Sample Rate: 22.1 kHz")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("Loudness (Integrated): ")) << bytes.toStdString();
    const qsizetype line_feeds = bytes.count('\n');
    EXPECT_GT(line_feeds, 10);
    EXPECT_EQ(bytes.count("\r\n"), env::IS_WIN ? line_feeds : 0);
    EXPECT_EQ(bytes.count('\r'), env::IS_WIN ? line_feeds : 0);
    for (const char* part : {"waveform", "spectrogram_linear", "spectrogram_log", "dynamics"}) {
        EXPECT_TRUE(QFileInfo::exists(music + "/tone_" + part + ".png")) << part;
    }
}

}  // namespace
}  // namespace orv
