// The built orv-cli on small generated files, with the real FFmpeg tools.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif
#if !defined(_WIN32)
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "cli/cli.h"
#include "env/env.h"
#include "support/fixtures.h"

namespace orv::cli {
namespace {

struct CliRun {
    int exit_code = -1;
    QString out;
    QString err;
};

CliRun run_cli(const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& working_dir = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!working_dir.isEmpty()) p.setWorkingDirectory(working_dir);
    p.start(QStringLiteral(ORV_CLI_PATH), args);
    EXPECT_TRUE(p.waitForStarted(-1));
    p.waitForFinished(-1);
    // A Windows console program writes CR LF line ends.
    const auto text = [](const QByteArray& bytes) {
        return QString::fromUtf8(bytes).replace(env::IS_WIN ? "\r\n" : "\n", "\n");
    };
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            text(p.readAllStandardOutput()), text(p.readAllStandardError())};
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString first_line(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed() : QString();
}

class CliOnFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Two seconds of a stereo tone: long enough for every measure, short under sanitizers.
        std::vector<float> stereo;
        for (float s : test::sine(440.0, 2.0, 22050)) stereo.insert(stereo.end(), {s, s * 0.5f});
        song_ = dir_.path() + "/song.wav";
        dash_ = dir_.path() + "/-x.wav";
        test::write_wav16(song_, stereo, 22050, 2);
        ASSERT_TRUE(QFile::copy(song_, dash_));
    }

    QTemporaryDir dir_;
    QString song_;
    QString dash_;
};

TEST_F(CliOnFiles, JsonLinesInFileOrderGoingOnPastAFailure) {
    const QString missing = dir_.path() + "/missing.wav";
    const CliRun r = run_cli({"--json", "--jobs", "2", "--", "song.wav", "-x.wav", missing},
                             QProcessEnvironment::systemEnvironment(), dir_.path());
    EXPECT_EQ(r.exit_code, kExitFailed) << r.err.toStdString();

    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    const QStringList files{"song.wav", "-x.wav", missing};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        EXPECT_EQ(o["file"].toString(), QDir::toNativeSeparators(files[i]));
        const bool ok = i < 2;
        EXPECT_EQ(o["ok"].toBool(), ok);
        if (!ok) {
            EXPECT_TRUE(o["error"].toString().startsWith("Not found: "));
            EXPECT_TRUE(o["outputs"].toArray().isEmpty());
            continue;
        }
        EXPECT_GT(o["peak"].toDouble(), 0.0);
        EXPECT_TRUE(o["tempo"].isNull());  // a steady tone has no beat: no tempo, not 0
        // The same loudness the report prints, and its range, as numbers.
        ASSERT_TRUE(o["loudness_lufs"].isDouble());
        const QString report = QString::fromUtf8(read_file(o["outputs"].toArray()[4].toString()));
        EXPECT_TRUE(report.contains(QString("Loudness (Integrated): %1 LUFS")
                                        .arg(o["loudness_lufs"].toDouble(), 0, 'f', 1)))
            << report.toStdString();
        EXPECT_TRUE(o["loudness_range_lu"].isDouble());
        const QJsonArray outputs = o["outputs"].toArray();
        ASSERT_EQ(outputs.size(), 5);
        for (const QJsonValue& v : outputs)
            EXPECT_TRUE(QFileInfo::exists(v.toString())) << v.toString().toStdString();
        EXPECT_TRUE(outputs[4].toString().endsWith(".txt"));
        EXPECT_EQ(first_line(outputs[4].toString()), "File: " + QFileInfo(files[i]).fileName());
    }
    // The failure is told on standard error, on lines of the tool's own, naming the file once.
    EXPECT_TRUE(r.err.contains("orv-cli: " + QDir::toNativeSeparators(missing) +
                               " failed:\norv-cli:   Not found: No such file or directory\n"))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count("missing.wav"), 1) << r.err.toStdString();
}

TEST_F(CliOnFiles, PlainRunPrintsThePathsWritten) {
    const CliRun r = run_cli({song_});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err.toStdString();
    // In the platform's own form, as --json gives them.
    const QString stem = QDir::toNativeSeparators(QFileInfo(song_).canonicalPath() + "/song");
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts),
              (QStringList{stem + "_waveform.png", stem + "_spectrogram_linear.png",
                           stem + "_spectrogram_log.png", stem + "_dynamics.png", stem + ".txt"}));
    EXPECT_TRUE(r.err.contains("song.wav")) << "progress names the file";
}

// Neither cmd nor PowerShell expands wildcards: the tool does, for names in any script too.
TEST_F(CliOnFiles, WildcardsAreExpandedOnWindows) {
    if (!env::IS_WIN) GTEST_SKIP() << "the shell expands them elsewhere";
    ASSERT_TRUE(QFile::copy(song_, dir_.path() + QStringLiteral("/Dźwięk 1.wav")));
    struct Case {
        QStringList args;
        QStringList files;
    };
    const Case cases[] = {
        {{"--json", "*.wav"}, {"-x.wav", "Dźwięk 1.wav", "song.wav"}},
        {{"--json", "Dźwięk *.wav"}, {"Dźwięk 1.wav"}},
    };
    for (const Case& c : cases) {
        const CliRun r = run_cli(c.args, QProcessEnvironment::systemEnvironment(), dir_.path());
        EXPECT_EQ(r.exit_code, kExitOk) << r.err.toStdString();
        QStringList files;
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
            files << QJsonDocument::fromJson(line.toUtf8()).object()["file"].toString();
        EXPECT_EQ(files, c.files) << r.out.toStdString();
    }
}

QStringList listing(const QString& folder) {
    QStringList all;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next().mid(folder.size() + 1);
    all.sort();
    return all;
}

// The first or the last cell of each line of a summary, joined by "|": the file names and statuses
// of these runs need no quoting, and a record ends at CR LF (the outputs' cell holds line feeds).
QString summary_column(const QString& csv, bool last) {
    QFile f(csv);
    if (!f.open(QIODevice::ReadOnly)) return "no summary";
    QStringList cells;
    for (const QByteArray& line : f.readAll().split('\r')) {
        const QList<QByteArray> row = line.mid(line.startsWith('\n') ? 1 : 0).split(',');
        if (row.size() > 1) cells << QString::fromUtf8(last ? row.last() : row.first());
    }
    return cells.join('|');
}

class CliOnLibrary : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString at(const QString& rel) const { return dir_.path() + "/" + rel; }
    void tone(const QString& rel, double hz) {
        QDir().mkpath(QFileInfo(at(rel)).absolutePath());
        test::write_wav16(at(rel), test::sine(hz, 0.4, 22050), 22050, 1);
    }
    CliRun run_here(const QStringList& args) {
        return run_cli(args, QProcessEnvironment::systemEnvironment(), dir_.path());
    }

    QTemporaryDir dir_;
};

TEST_F(CliOnLibrary, FolderIntoAnOutputFolderThenOnlyWhatIsNew) {
    if (env::HOST_OS == env::Os::Windows) {
        GTEST_SKIP() << "the expected paths are written the POSIX way";
    }
    tone("lib/b.wav", 440.0);
    tone("lib/A.wav", 330.0);
    tone("lib/.hidden.wav", 550.0);
    tone("lib/sub/c.wav", 660.0);
    const QStringList library = listing(at("lib"));

    CliRun r = run_here({"--json", "--out", "out", "--summary", "s.csv", "lib"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err.toStdString();
    QStringList files;
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
        files << QJsonDocument::fromJson(line.toUtf8()).object()["file"].toString();
    EXPECT_EQ(files, (QStringList{"lib/A.wav", "lib/b.wav"}));
    EXPECT_EQ(listing(at("lib")), library) << "nothing is written beside the audio";
    QStringList expected;
    for (const QString stem : {"A", "b"}) {
        expected << stem + ".txt" << stem + "_dynamics.png" << stem + "_spectrogram_linear.png"
                 << stem + "_spectrogram_log.png" << stem + "_waveform.png";
    }
    EXPECT_EQ(listing(at("out")), expected);
    EXPECT_EQ(first_line(at("out/A.txt")), "File: A.wav");
    EXPECT_TRUE(r.err.contains("[1/2] lib/A.wav: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("[2/2] lib/b.wav: "));
    EXPECT_TRUE(r.err.endsWith("orv-cli: 2 done, 0 skipped, 0 failed\n"));
    EXPECT_EQ(summary_column(at("s.csv"), false), "file|lib/A.wav|lib/b.wav");
    EXPECT_EQ(summary_column(at("s.csv"), true), "status|done|done");
    EXPECT_TRUE(read_file(at("s.csv")).contains("," + at("out/A_dynamics.png").toUtf8() + ","));

    const QDateTime written = QFileInfo(at("out/A_waveform.png")).lastModified();
    r = run_here({"-r", "--skip-existing", "--out", "out", "--summary", "s.csv", "lib"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err.toStdString();
    const QString c = QFileInfo(at("out")).canonicalFilePath() + "/c";
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts),
              (QStringList{c + "_waveform.png", c + "_spectrogram_linear.png",
                           c + "_spectrogram_log.png", c + "_dynamics.png", c + ".txt"}));
    EXPECT_TRUE(r.err.contains("[1/3] lib/A.wav: skipped")) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("orv-cli: 1 done, 2 skipped, 0 failed\n"));
    EXPECT_EQ(QFileInfo(at("out/A_waveform.png")).lastModified(), written);
    EXPECT_EQ(summary_column(at("s.csv"), true), "status|skipped|skipped|done");
}

TEST_F(CliOnLibrary, SameStemSideBySideTheSecondFailsAndWritesNothing) {
    tone("song.wav", 440.0);
    ASSERT_TRUE(test::ffmpeg_convert(at("song.wav"), at("song.flac")));
    const CliRun r = run_here({"--json", "."});
    EXPECT_EQ(r.exit_code, kExitFailed) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    // Found in a folder: written with the platform's separator.
    const auto shown = [](const char* path) { return QDir::toNativeSeparators(path); };
    EXPECT_EQ(first["file"].toString(), shown("./song.flac"));
    EXPECT_TRUE(first["ok"].toBool());
    EXPECT_EQ(second["file"].toString(), shown("./song.wav"));
    EXPECT_TRUE(second["error"].toString().startsWith("Refused to overwrite: "));
    EXPECT_TRUE(second["error"].toString().contains("'" + shown("./song.flac") + "'"));
    EXPECT_TRUE(second["outputs"].toArray().isEmpty());
    EXPECT_EQ(first_line(at("song.txt")), "File: song.flac");
    EXPECT_TRUE(r.err.endsWith("orv-cli: 1 done, 0 skipped, 1 failed\n")) << r.err.toStdString();
}

// A real exFAT file system (as on USB sticks and SD cards), mounted through FUSE: it ignores the
// case of names on Linux too, so outputs whose names differ only in case are one set of files.
class CliOnExfat : public CliOnLibrary {
  protected:
    void SetUp() override {
        CliOnLibrary::SetUp();
        if (env::IS_WIN || env::HOST_OS == env::Os::Mac) {
            GTEST_SKIP() << "exFAT is mounted here through Linux's FUSE";
        }
        if (!QFileInfo(QStringLiteral("/dev/fuse")).isReadable()) {
            GTEST_SKIP() << "no usable /dev/fuse (FUSE is not available here), so no exFAT image "
                            "can be mounted";
        }
        const QString image = at("stick.img");
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64{32} << 20));
        f.close();
        QString why;
        if (!tool({"mkfs.exfat", image}, &why)) {
            GTEST_SKIP() << "mkfs.exfat: " << why.toStdString();
        }
        // As root, the FUSE driver wants a block device: the image goes through a loop device.
        QString device = image;
#if defined(__linux__)
        const bool root = ::geteuid() == 0;
#else
        const bool root = false;
#endif
        if (root) {
            if (!tool({"losetup", "--find", "--show", image}, &why, &device)) {
                GTEST_SKIP() << "losetup (no loop device for the image): " << why.toStdString();
            }
            loop_ = device = device.trimmed();
        }
        ASSERT_TRUE(QDir().mkpath(at("stick")));
        if (!tool({"mount.exfat-fuse", device, at("stick")}, &why)) {
            GTEST_SKIP() << "mount.exfat-fuse (FUSE cannot mount here): " << why.toStdString();
        }
        mounted_ = true;
    }
    // Both times, as this driver takes no change of one alone (the other left as it is).
    static bool set_time(const QString& path, qint64 secs) {
#if defined(__linux__)
        const struct timespec times[2] = {{secs, 0}, { secs, 0 }};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
#else
        (void)path;
        (void)secs;
        return false;
#endif
    }
    void TearDown() override {
        QString why;
        if (mounted_) {
            const QStringList unmount = loop_.isEmpty()
                                            ? QStringList{"fusermount", "-u", at("stick")}
                                            : QStringList{"umount", at("stick")};
            EXPECT_TRUE(tool(unmount, &why)) << why.toStdString();
        }
        if (!loop_.isEmpty()) {
            EXPECT_TRUE(tool({"losetup", "-d", loop_}, &why)) << why.toStdString();
        }
    }
    static bool tool(const QStringList& command, QString* why, QString* out = nullptr) {
        QProcess p;
        p.start(command[0], command.mid(1));
        if (!p.waitForStarted(-1)) {
            *why = "not installed (scripts/deps.sh installs exfat-fuse and exfatprogs)";
            return false;
        }
        p.waitForFinished(-1);
        if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
        *why = QString::fromUtf8(p.readAllStandardError()).trimmed();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QStringList files_in(const QString& rel) const {
        return QDir(at(rel)).entryList(QDir::Files, QDir::Name);
    }

    bool mounted_ = false;
    QString loop_;
};

TEST_F(CliOnExfat, StemsThatDifferInCaseOnlyAreOneSetOfOutputs) {
    tone("stick/lib/Song.wav", 440.0);
    tone("stick/lib/other.wav", 550.0);
    ASSERT_TRUE(test::ffmpeg_convert(at("stick/lib/Song.wav"), at("stick/lib/song.flac")));
    // exFAT keeps times to two seconds: audio made just now could read as no older than outputs
    // written in the same two seconds, and be done again.
    const qint64 made = QDateTime::currentSecsSinceEpoch() / 60 * 60;
    for (const char* audio : {"stick/lib/Song.wav", "stick/lib/other.wav", "stick/lib/song.flac"}) {
        ASSERT_TRUE(set_time(at(audio), made - 60));
    }
    CliRun r = run_here({"--json", "stick/lib"});
    EXPECT_EQ(r.exit_code, kExitFailed) << r.err.toStdString();
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    const QJsonObject first = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(lines[2].toUtf8()).object();
    EXPECT_EQ(first["file"].toString(), "stick/lib/song.flac");
    EXPECT_TRUE(first["ok"].toBool());
    EXPECT_EQ(second["file"].toString(), "stick/lib/Song.wav");
    EXPECT_TRUE(second["error"].toString().startsWith("Refused to overwrite: "))
        << second["error"].toString().toStdString();
    EXPECT_TRUE(second["outputs"].toArray().isEmpty());
    EXPECT_EQ(first_line(at("stick/lib/song.txt")), "File: song.flac");

    // Later runs leave the outputs of the first alone and go on refusing the second. The driver
    // can give a file just written a time a second off what it later reads back, so the outputs
    // are given one it keeps exactly.
    for (const char* out : {"song_waveform.png", "song_spectrogram_linear.png",
                            "song_spectrogram_log.png", "song_dynamics.png", "song.txt"}) {
        ASSERT_TRUE(set_time(at(QStringLiteral("stick/lib/") + out), made + 60));
    }
    r = run_here({"--skip-existing", "--summary", "s.csv", "stick/lib"});
    EXPECT_EQ(r.exit_code, kExitFailed);
    EXPECT_EQ(summary_column(at("s.csv"), true), "status|skipped|skipped|failed");
    EXPECT_EQ(QFileInfo(at("stick/lib/song_waveform.png")).lastModified().toSecsSinceEpoch(),
              made + 60);
}

TEST_F(CliOnExfat, OutputsOfAnotherFileAreNotTakenForDone) {
    // As an older run left them: Song.wav's outputs, which on this stick are song.flac's names.
    tone("stick/Song.wav", 440.0);
    CliRun r = run_here({"stick/Song.wav"});
    ASSERT_EQ(r.exit_code, kExitOk) << r.err.toStdString();
    QFile::rename(at("stick/Song.wav"), at("elsewhere.wav"));
    tone("stick/song.wav", 330.0);
    ASSERT_TRUE(test::ffmpeg_convert(at("stick/song.wav"), at("stick/song.flac")));
    QFile::remove(at("stick/song.wav"));
    ASSERT_TRUE(set_time(at("stick/song.flac"), QDateTime::currentSecsSinceEpoch() - 3600));
    r = run_here({"--skip-existing", "--summary", "s.csv", "stick/song.flac"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err.toStdString();
    EXPECT_EQ(summary_column(at("s.csv"), true), "status|done");
    EXPECT_EQ(first_line(at("stick/Song.txt")), "File: song.flac");
}

TEST_F(CliOnExfat, IntoAnOutputFolderOnTheStickTheSecondOfOneNameFails) {
    tone("a/Song.wav", 440.0);
    tone("b/song.wav", 330.0);
    tone("c/SONG.wav", 550.0);
    const CliRun r = run_here({"--json", "--out", "stick/out", "a/Song.wav", "b/song.wav", "c"});
    EXPECT_EQ(r.exit_code, kExitFailed) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(lines[0].toUtf8()).object()["ok"].toBool());
    for (int i : {1, 2}) {
        EXPECT_TRUE(QJsonDocument::fromJson(lines[i].toUtf8())
                        .object()["error"]
                        .toString()
                        .startsWith("Refused to overwrite: "))
            << lines[i].toStdString();
    }
    EXPECT_EQ(files_in("stick/out").size(), 5) << files_in("stick/out").join(' ').toStdString();
    EXPECT_EQ(first_line(at("stick/out/Song.txt")), "File: Song.wav");
    // Nothing of the folder's probe is left behind.
    EXPECT_TRUE(
        QDir(at("stick/out")).entryList(QDir::Hidden | QDir::Files).filter(".orv").isEmpty());
}

// On a folder that tells case apart, the same names are two sets of outputs.
TEST_F(CliOnLibrary, StemsThatDifferInCaseOnlyAreTwoSetsWhereTheFolderTellsThemApart) {
    if (env::IS_WIN || env::HOST_OS == env::Os::Mac) {
        GTEST_SKIP() << "this system's folders ignore case";
    }
    tone("lib/Song.wav", 440.0);
    tone("lib/song.wav", 330.0);
    const CliRun r = run_here({"lib"});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err.toStdString();
    EXPECT_EQ(first_line(at("lib/Song.txt")), "File: Song.wav");
    EXPECT_EQ(first_line(at("lib/song.txt")), "File: song.wav");
    EXPECT_TRUE(QDir(at("lib")).entryList(QDir::Hidden | QDir::Files).filter(".orv").isEmpty());
}

TEST_F(CliOnLibrary, RefusedBeforeAnyWork) {
    tone("a.wav", 440.0);
    tone("b.wav", 330.0);
    QDir().mkpath(at("empty/sub"));
    QDir().mkpath(at("locked"));
    QFile file(at("taken"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QFile::setPermissions(at("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
#if !defined(_WIN32)
    // Links to what is not a file: opened to be looked into, each would wait for ever.
    ASSERT_EQ(mkfifo(at("pipe").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("pipe", at("to_pipe.csv")));
    ASSERT_TRUE(QFile::link("/dev/stdin", at("to_stdin.csv")));
#endif
    // Windows keeps no read-only state for a folder; root writes anywhere.
    const bool locked = !env::IS_WIN && !QFileInfo(at("locked")).isWritable();
    const QStringList before = listing(dir_.path());
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{"--out", "taken", "a.wav"}, "the output folder 'taken' is a file"},
        {{"--summary", "no/s.csv", "a.wav"}, "would go into a folder that does not exist"},
        {{"--summary", ".", "a.wav"}, "is a folder"},
        {{"--summary", "a.wav", "."}, "would replace './a.wav'"},
        {{"--summary", "a.txt", "a.wav"}, "would replace 'a.wav'"},
        // The table's name forgotten: `--summary *.wav`.
        {{"--summary", "b.wav", "a.wav"}, "the summary 'b.wav' holds audio"},
        {{"--summary", "to_pipe.csv", "a.wav"}, "'to_pipe.csv' is not a regular file"},
        {{"--summary", "to_stdin.csv", "a.wav"}, "'to_stdin.csv' is not a regular file"},
        {{"--summary", "locked/s.csv", "a.wav"}, "Could not write the summary"},
        {{"--summary", "/proc/orv-s.csv", "a.wav"}, "Could not write the summary"},
        // Folders with no audio in them at all: nothing to do is a failure.
        {{"empty", "-r", "empty/sub"}, "the arguments name no audio file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Root writes into a read-only folder anyway; /proc takes no new file from anyone.
        if (c.args[1] == "locked/s.csv" && !locked) continue;
        if (c.args[1].startsWith("/proc") && (env::IS_WIN || !QFileInfo("/proc/self").exists()))
            continue;
        if (c.args[1].startsWith("to_") && env::IS_WIN) continue;
        const CliRun r = run_here(c.args);
        EXPECT_EQ(r.exit_code, kExitFailed);
        // Paths found in a folder are written with the platform's separator.
        QString says = QString::fromUtf8(c.says);
        if (env::IS_WIN) says.replace("'./", "'.\\");
        EXPECT_TRUE(r.err.contains(says)) << r.err.toStdString();
        EXPECT_EQ(listing(dir_.path()), before);
    }
    QFile::setPermissions(at("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(Cli, UsageHelpAndMissingTools) {
    struct Case {
        QStringList args;
        int exit_code;
        const char* says;  // on standard output for help, else on standard error
    };
    const Case cases[] = {
        {{}, kExitUsage, "no audio file or folder given"},
        {{"-x.wav"}, kExitUsage, "unknown option '-x.wav'"},
        {{"--jobs", "0", "a.wav"}, kExitUsage, "--jobs"},
        {{"--out"}, kExitUsage, "--out needs a folder"},
        {{"--help"}, kExitOk, "Usage: orv-cli [OPTIONS] [--] FILE|FOLDER..."},
        {{"--bogus", "a.wav", "--jobs", "0", "--help"}, kExitOk, "Usage: orv-cli"},
        {{"-\x1b[2Jx.wav"}, kExitUsage, "unknown option '-\\x1b[2Jx.wav'"},
    };
    for (const Case& c : cases) {
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.says;
        EXPECT_TRUE((c.exit_code == kExitOk ? r.out : r.err).contains(QString::fromUtf8(c.says)))
            << r.out.toStdString() << r.err.toStdString();
    }

    QTemporaryDir empty;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", empty.path());
    const CliRun r = run_cli({"a.wav"}, env);
    EXPECT_EQ(r.exit_code, kExitFailed);
    EXPECT_TRUE(r.err.contains("tools 'ffmpeg' and 'ffprobe' were not found"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("apt install ffmpeg"));

    // Only ffprobe missing: that one is named.
    QFile ffmpeg(empty.path() + (env::IS_WIN ? "/ffmpeg.exe" : "/ffmpeg"));
    ASSERT_TRUE(ffmpeg.open(QIODevice::WriteOnly));
    ffmpeg.close();
    ffmpeg.setPermissions(ffmpeg.permissions() | QFile::ExeOwner);
    const CliRun one = run_cli({"a.wav"}, env);
    EXPECT_EQ(one.exit_code, kExitFailed);
    EXPECT_TRUE(one.err.contains("orv-cli: FFmpeg's command-line tool 'ffprobe' was not found"))
        << one.err.toStdString();
}

}  // namespace
}  // namespace orv::cli

// POSIX signals, and fake tools that are shell scripts: nothing of it exists on Windows, where the
// console's Ctrl+C reaches the tool another way.
#if !defined(_WIN32)
namespace orv::cli {
namespace {

// A started program and how it ended, seen the way a shell sees it: by exit status or by signal.
struct Spawned {
    pid_t pid = -1;
    int status = 0;
    bool wait(int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return true;
            QThread::msleep(10);
        }
        return false;
    }
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    int killed_by() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

// Starts `argv` with PATH = `path`, in a process group of its own when asked (as a shell's
// foreground job is), with `ignored` set to SIG_IGN beforehand (as nohup, or a shell's background
// job, start a program).
Spawned spawn(const QStringList& argv, const QString& path, bool own_group = false,
              int ignored = 0) {
    std::vector<QByteArray> bytes;
    for (const QString& a : argv) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> args;
    for (QByteArray& b : bytes) args.push_back(b.data());
    args.push_back(nullptr);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", path);
    std::vector<QByteArray> env_bytes;
    for (const QString& e : env.toStringList()) env_bytes.push_back(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : env_bytes) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    struct sigaction before {};
    if (ignored != 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(ignored, &ignore, &before);
    }
    Spawned s;
    EXPECT_EQ(posix_spawn(&s.pid, args[0], nullptr, &attr, args.data(), envp.data()), 0);
    if (ignored != 0) ::sigaction(ignored, &before, nullptr);
    posix_spawnattr_destroy(&attr);
    return s;
}

// A folder with bin/ffmpeg, a loudness pass that tells its process id and then runs for
// `seconds`, and bin/ffprobe, which answers at once.
struct SlowTools {
    QTemporaryDir dir;
    QString pid_file = dir.path() + "/ffmpeg.pid";
    explicit SlowTools(int seconds) {
        QDir(dir.path()).mkpath("bin");
        test::write_script(dir.path() + "/bin/ffmpeg",
                           "echo $$ > '" + pid_file + ".tmp'; mv '" + pid_file + ".tmp' '" +
                               pid_file + "'\nexec sleep " + QString::number(seconds));
        test::write_script(dir.path() + "/bin/ffprobe", "echo '{}'");
    }
    QString path() const { return dir.path() + "/bin:/usr/bin:/bin"; }
    QString audio(const QString& name) const {
        const QString file = dir.path() + "/" + name;
        test::write_wav16(file, test::sine(220.0, 1.0, 22050), 22050, 1);
        return file;
    }
    // The loudness pass's process id, once one runs.
    qint64 loudness_pass() {
        QDeadlineTimer deadline(30000);
        while (!QFile::exists(pid_file) && !deadline.hasExpired()) QThread::msleep(10);
        QFile f(pid_file);
        const qint64 pid = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
        QFile::remove(pid_file);
        return pid;
    }
};

TEST(CliSignals, EndTheChildrenCleanlyThenEndByTheSignal) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        SlowTools tools(60);
        const QString audio = tools.audio("a.wav");
        // Ctrl+C on a folder, with a summary that must come out whole; the others on the file.
        const QString summary = tools.dir.path() + "/summary.csv";
        Spawned cli =
            spawn(sig == SIGINT ? QStringList{ORV_CLI_PATH, "--summary", summary, tools.dir.path()}
                                : QStringList{ORV_CLI_PATH, audio},
                  tools.path());
        const qint64 child = tools.loudness_pass();
        ASSERT_TRUE(test::process_alive(child));

        ::kill(cli.pid, sig);
        ASSERT_TRUE(cli.wait(30));
        EXPECT_EQ(cli.killed_by(), sig) << "exit status " << cli.exit_code();
        QDeadlineTimer gone(5000);
        while (test::process_alive(child) && !gone.hasExpired()) QThread::msleep(10);
        EXPECT_FALSE(test::process_alive(child)) << "the loudness pass outlived orv-cli";
        // Nothing half-written: no report, no temporary file.
        EXPECT_FALSE(QFile::exists(tools.dir.path() + "/a.txt"));
        EXPECT_TRUE(
            QDir(tools.dir.path()).entryList({".orv-*"}, QDir::Files | QDir::Hidden).isEmpty());
        if (sig == SIGINT) {
            QFile f(summary);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readAll().endsWith(",stopped\r\n"));
        }
    }
}

// `nohup orv-cli lib &` and a script's background job start the tool with the hang-up or Ctrl+C
// ignored; it stays ignored, and the run goes on to the end.
TEST(CliSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    for (const int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        SlowTools tools(2);
        const QString audio = tools.audio("a.wav");
        Spawned cli = spawn({ORV_CLI_PATH, audio}, tools.path(), false, sig);
        ASSERT_GT(tools.loudness_pass(), 0);
        ::kill(cli.pid, sig);
        ASSERT_TRUE(cli.wait(60));
        EXPECT_EQ(cli.killed_by(), 0);
        EXPECT_EQ(cli.exit_code(), kExitOk);
        EXPECT_TRUE(QFile::exists(tools.dir.path() + "/a.txt"));
    }
}

// A run into a folder that another run sweeps, with every temporary file there looking two days
// old: nothing of the first run's is taken, and its summary is written at the end.
TEST(CliLibraryRuns, AnotherRunsSweepTakesNothingOfALiveRun) {
    SlowTools tools(3);
    const QString audio = tools.audio("a.wav");
    const QString summary = tools.dir.path() + "/summary.csv";
    Spawned first = spawn({ORV_CLI_PATH, "--summary", summary, audio}, tools.path());
    ASSERT_GT(tools.loudness_pass(), 0);
    const auto two_days_ago = QDateTime::currentDateTime().addDays(-2);
    for (const QFileInfo& temp :
         QDir(tools.dir.path()).entryInfoList({".orv-*"}, QDir::Files | QDir::Hidden)) {
        QFile f(temp.filePath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.setFileTime(two_days_ago, QFileDevice::FileModificationTime);
    }
    Spawned second = spawn({ORV_CLI_PATH, "-q", tools.audio("b.wav")}, tools.path());
    ASSERT_TRUE(second.wait(60));
    ASSERT_TRUE(first.wait(60));
    EXPECT_EQ(first.exit_code(), kExitOk);
    QFile f(summary);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith(",done\r\n"));
}

// Ctrl+C reaches the whole foreground job: the shell's loop and the orv-cli it waits for. The loop
// ends with the first file, because that orv-cli ends by the signal rather than by exit 130.
TEST(CliSignals, CtrlCStopsAShellLoopOverFilesAtTheFirst) {
    SlowTools tools(60);
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) tools.audio(name);
    const QString script = tools.dir.path() + "/loop.sh";
    test::write_script(script, QStringLiteral("cd '%1'\nfor f in a.wav b.wav c.wav; do '%2' "
                                              "\"$f\"; done\necho looped > looped.txt")
                                   .arg(tools.dir.path(), ORV_CLI_PATH));
    Spawned shell = spawn({"/bin/bash", script}, tools.path(), true);
    ASSERT_GT(tools.loudness_pass(), 0);
    ::kill(-shell.pid, SIGINT);
    ASSERT_TRUE(shell.wait(30));
    EXPECT_EQ(shell.killed_by(), SIGINT) << "exit status " << shell.exit_code();
    EXPECT_FALSE(QFile::exists(tools.dir.path() + "/looped.txt"));
    EXPECT_FALSE(QFile::exists(tools.pid_file)) << "a second file was started";
}

#if defined(__linux__)
// Killed outright mid-write (SIGKILL, a power cut), orv-cli cannot tidy up; the next run into the
// same folder does, and takes none of it for an output.
TEST(CliSignals, LeftoversOfAKilledRunGoWithTheNextRun) {
    QTemporaryDir dir;
    const QString audio = dir.path() + "/a.wav";
    test::write_wav16(audio, test::sine(220.0, 20.0, 22050), 22050, 1);
    const auto leftovers = [&] {
        return QDir(dir.path()).entryList({".orv-*.tmp"}, QDir::Files | QDir::Hidden);
    };
    // The kill lands while a temporary file exists: right when the folder says one was made.
    // An image is written in a few milliseconds, so a kill may come late; then try again.
    for (int attempt = 0; attempt < 5 && leftovers().isEmpty(); ++attempt) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE),
                  0);
        QProcess cli;
        cli.start(QStringLiteral(ORV_CLI_PATH), {audio});
        ASSERT_TRUE(cli.waitForStarted(-1));
        bool killed = false;
        alignas(inotify_event) char buffer[4096];
        pollfd fds{watch, POLLIN, 0};
        while (!killed && ::poll(&fds, 1, 60000) > 0) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name).startsWith(".orv-") && !killed) {
                    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
                    killed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        ASSERT_TRUE(killed) << "no temporary file was ever made";
        cli.waitForFinished(-1);
    }
    const QStringList left = leftovers();
    ASSERT_FALSE(left.isEmpty()) << "every kill came after the rename";

    const CliRun again = run_cli({audio});
    EXPECT_EQ(again.exit_code, kExitOk) << again.err.toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    for (const QString& name : left) EXPECT_FALSE(again.out.contains(name));
    EXPECT_EQ(again.out.count('\n'), 5) << again.out.toStdString();
}
#endif
}  // namespace
}  // namespace orv::cli
#endif

// Raw bytes in a name and a shell to pass them: POSIX only.
#if !defined(_WIN32)
namespace orv::cli {
namespace {

TEST(CliNames, ANameThatIsNotUtf8IsToldExactlyAndTheRestRun) {
    QTemporaryDir dir;
    const QString good = dir.path() + "/good.wav";
    test::write_wav16(good, test::sine(440.0, 0.3, 22050), 22050, 1);
    // "caf\xe9.wav", Latin-1 bytes as an old archive may carry them. QProcess passes arguments
    // as UTF-8, so the raw byte needs the shell's printf.
    QProcess p;
    p.setProgram("/bin/sh");
    p.setArguments({"-c",
                    QString("exec '%1' \"$0\" \"$(printf '%2/caf\\351.wav')\"")
                        .arg(QStringLiteral(ORV_CLI_PATH), dir.path()),
                    good});
    p.start();
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), kExitFailed) << err.toStdString();
    EXPECT_TRUE(err.contains("caf\\xe9.wav: this file name is not valid UTF-8"))
        << err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.path() + "/good.txt"));
}

}  // namespace
}  // namespace orv::cli
#endif

// Shell pipes and control characters in file names: POSIX only.
#if !defined(_WIN32)
namespace orv::cli {
namespace {

TEST_F(CliOnLibrary, AReaderThatGoesAwayStopsThePrintingNotTheWork) {
    tone("lib/a.wav", 440.0);
    tone("lib/b.wav", 330.0);
    struct Case {
        const char* shell;  // how the tool's outputs are taken away
        const char* says;   // on standard error; null when that is closed too
    };
    const Case cases[] = {
        // `| true` has closed its end long before the first result is printed.
        {"\"$0\" \"$@\" | true; exit \"${PIPESTATUS[0]}\"", "(Broken pipe)"},
        {"exec \"$0\" \"$@\" >&-", "(Bad file descriptor)"},
        // Nothing can be said; the files the run opens must not take the closed places.
        {"exec \"$0\" \"$@\" >&- 2>&-", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        QFile::remove(at("s.csv"));
        QFile::remove(at("lib/b.txt"));
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.start("/bin/bash", {"-c", c.shell, QStringLiteral(ORV_CLI_PATH), "--json", "--summary",
                              "s.csv", "lib"});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), kExitFailed) << err.toStdString();
        if (c.says) {
            EXPECT_TRUE(err.contains(QStringLiteral("orv-cli: standard output could not be "
                                                    "written ") +
                                     c.says))
                << err.toStdString();
            EXPECT_TRUE(err.endsWith("orv-cli: 2 done, 0 skipped, 0 failed\n"))
                << err.toStdString();
        }
        EXPECT_EQ(summary_column(at("s.csv"), true), "status|done|done");
        EXPECT_TRUE(read_file(at("s.csv")).startsWith("file,ok,"));
        EXPECT_EQ(first_line(at("lib/b.txt")), "File: b.wav");
    }
}

TEST_F(CliOnLibrary, NamesReachTheTerminalEscaped) {
    const QString evil = "lib/\x1b]0;PWNED\a\x1b[31mred\u202e\n.wav";
    tone(evil, 440.0);
    const QString missing = "\x1b[2J" + QString(QChar(0x9b)) + "gone.wav";
    const auto raw_controls = [](const QString& text) {
        for (const QChar c : text) {
            if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) || c.unicode() == 0x7f ||
                (c.unicode() >= 0x80 && c.unicode() < 0xa0) || c.unicode() == 0x202e)
                return true;
        }
        return false;
    };
    struct Case {
        QStringList args;
        bool quiet;
    };
    for (const Case& c : {Case{{"lib", missing}, false}, Case{{"-q", "lib", missing}, true}}) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run_here(c.args);
        EXPECT_EQ(r.exit_code, kExitFailed);
        EXPECT_FALSE(raw_controls(r.out)) << r.out.toStdString();
        EXPECT_FALSE(raw_controls(r.err)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("orv-cli: \\x1b[2J\\x9bgone.wav failed:"))
            << r.err.toStdString();
        // Every line is one of the tool's own: no name broke one.
        for (const QString& line : r.err.split('\n', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(line.startsWith("orv-cli: ") || (!c.quiet && line.startsWith("[")))
                << line.toStdString();
        }
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(dir_.path().left(1))) << line.toStdString();
        if (c.quiet) {
            EXPECT_EQ(r.out, "");  // errors and the count only
        } else {
            EXPECT_TRUE(
                r.err.contains("[1/2] lib/\\x1b]0;PWNED\\x07\\x1b[31mred\\u202e\\x0a.wav: "))
                << r.err.toStdString();
            EXPECT_TRUE(r.out.contains("/\\x1b]0;PWNED\\x07\\x1b[31mred\\u202e\\x0a.txt\n"))
                << r.out.toStdString();
        }
        EXPECT_TRUE(r.err.endsWith("orv-cli: 1 done, 0 skipped, 1 failed\n"));
    }
}

}  // namespace
}  // namespace orv::cli
#endif
