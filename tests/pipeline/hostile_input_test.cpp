// A job on files a stranger could hand over: links and folders at the output names, audio that an
// output would replace, pipes, lying headers, names at the file system's limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>

#include "common/output_file.h"
#include "pipeline/job.h"
#include "pipeline/paths.h"
#include "support/fixtures.h"

namespace orv::pipeline {
namespace {

// Most tests here plant files in a fresh temporary folder, call run_job on one of them, and then
// hold the returned error kind and outputs against what is really on disk. Where a job is refused,
// several also compare the folder's listing, since a refusal has to come before the first write.
// One test asks only resolve_job_paths, and the last drives OutputFile directly, without a job.
constexpr int kRate = 22050;

// A file that cannot be opened reads as empty, so comparing with non-empty text also fails when
// the file is gone.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool is_link(const QString& path) {
    return QFileInfo(path).isSymLink();
}

// Members are public because the plant lambdas below reach them through a plain Hostile&, which
// protected access from a derived test class would not allow.
class Hostile : public ::testing::Test {
  public:
    QTemporaryDir dir;

    QString at(const QString& name) const { return dir.path() + "/" + name; }
    QString tone(const QString& name, double seconds = 0.5) {
        test::write_wav16(at(name), test::sine(330.0, seconds, kRate), kRate, 1);
        return at(name);
    }
    // The file names in the folder, sorted.
    QStringList listing() const {
        // Hidden and System bring in dot files, dangling links and pipes, so a leftover temporary
        // file shows up too. Sorting by name makes two listings comparable.
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDir::Name);
    }
};

TEST_F(Hostile, LinksAtOutputNamesAreReplacedNeverWrittenThrough) {
    const QString audio = tone("song.wav");
    const QByteArray audio_bytes = read_all(audio);
    QDir().mkpath(at("elsewhere"));
    const QString victim = at("elsewhere/victim.txt");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("someone's notes");
    v.close();
    // One image name points at the audio itself, the report's name into another folder.
    ASSERT_TRUE(QFile::link(audio, at("song_waveform.png")));
    ASSERT_TRUE(QFile::link(victim, at("song.txt")));

    const JobResult r = run_job(audio);
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(read_all(audio), audio_bytes);
    EXPECT_EQ(read_all(victim), "someone's notes");
    for (const QString& out : r.outputs) {
        // isFile() follows links, so a link left in place would pass the next check; it has to be
        // ruled out by itself.
        EXPECT_FALSE(is_link(out)) << out.toStdString();
        EXPECT_TRUE(QFileInfo(out).isFile()) << out.toStdString();
    }
    EXPECT_TRUE(read_all(at("song_waveform.png")).startsWith("\x89PNG"));
}

TEST_F(Hostile, OutputNamesHoldingAudioOrFoldersOrInputsRefuseTheJobBeforeAnyWrite) {
    struct Case {
        const char* what;
        std::function<void(Hostile&)> plant;  // makes the obstacle at x's output names
        QStringList inputs;                   // other files of the run
    };
    const Case cases[] = {
        {"audio at an image name", [](Hostile& t) { t.tone("x_spectrogram_log.png"); }, {}},
        {"audio at the report name", [](Hostile& t) { t.tone("x.txt"); }, {}},
        {"a folder at an image name",
         [](Hostile& t) { QDir().mkpath(t.at("x_dynamics.png")); },
         {}},
        {"an input of the same run",
         [](Hostile& t) {
             // A failing ASSERT inside this lambda leaves only the lambda, not the test.
             QFile f(t.at("x_waveform.png"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // Not audio, unlike the first two cases: here the refusal has to come from the list
             // of inputs, not from the file's content.
             f.write("\x89PNG not really");
         },
         {"x_waveform.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir fresh;
        // fresh takes over the previous folder and deletes it at the end of this pass, so each
        // case starts empty. The swap must come before tone() and plant(), which build their paths
        // from dir.
        dir.swap(fresh);
        const QString audio = tone("x.wav");
        c.plant(*this);
        // Taken after planting, so it holds x.wav and the obstacle; any output or temporary file
        // added later makes the lists differ.
        const QStringList before = listing();
        QStringList inputs;
        for (const QString& name : c.inputs) inputs << at(name);
        const JobResult r = run_job(audio, {}, {.inputs = inputs});
        EXPECT_EQ(r.error_kind, ErrorKind::WouldOverwrite) << r.error.value_or("ok");
        EXPECT_TRUE(r.outputs.isEmpty());
        EXPECT_EQ(listing(), before);
    }
}

TEST_F(Hostile, AudioNamedLikeAReportIsRefusedBeforeAnyImage) {
    // The report is the audio's stem plus .txt, so for notes.txt the report's name is the audio
    // itself.
    const QString audio = tone("notes.txt");
    const JobResult r = run_job(audio);
    EXPECT_EQ(r.error_kind, ErrorKind::WouldOverwrite);
    EXPECT_EQ(listing(), QStringList{"notes.txt"});
}

TEST_F(Hostile, PipesAreRefusedNotWaitedFor) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps no named pipes among the files of a folder";
#else
    // Nothing ever opens the writing end, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(at("pipe.wav").toLocal8Bit().constData(), 0600), 0);
    const JobResult r = run_job(at("pipe.wav"));
    EXPECT_EQ(r.error_kind, ErrorKind::NotSupported);
    EXPECT_NE(r.error->find("not a regular file"), std::string::npos) << *r.error;
#endif
}

TEST_F(Hostile, DotDotAfterALinkMeansTheParentOfItsTarget) {
#if defined(_WIN32)
    GTEST_SKIP() << "QFile::link makes a shell shortcut there, which paths do not pass through";
#endif
    // real/inner is linked as link; link/../f.wav is real/f.wav, not ./f.wav.
    QDir().mkpath(at("real/inner"));
    ASSERT_TRUE(QFile::link(at("real/inner"), at("link")));
    test::write_wav16(at("real/f.wav"), test::sine(440.0, 0.3, kRate), kRate, 1);
    // The decoy: collapsing "link/.." as text leads to this file, which exists, so a wrong answer
    // shows as a different path.
    test::write_wav16(at("f.wav"), test::sine(880.0, 0.3, kRate), kRate, 1);
    EXPECT_EQ(resolve_job_paths(at("link/../f.wav")).audio,
              QFileInfo(at("real/f.wav")).canonicalFilePath());
}

TEST_F(Hostile, NamesAtTheFileSystemLimitRunTwice) {
    // 230 characters: room for "_spectrogram_linear.png" but not for a long temporary suffix.
    const QString name = QString(230 - 4 - 23, 'n') + ".wav";
    const QString audio = tone(name, 0.3);
    const QString stem = name.chopped(4);
    // The stem is 203 characters and the suffix 23, so the longest image name is 226, leaving 29
    // for whatever a temporary name adds.
    ASSERT_LE((stem + "_spectrogram_linear.png").size(), 255);
    // The second run finds the first one's outputs in place and must replace them, not take them
    // for obstacles.
    for (int run = 0; run < 2; ++run) {
        const JobResult r = run_job(audio);
        EXPECT_TRUE(r.ok()) << "run " << run << ": " << r.error.value_or("");
    }
}

// A PCM WAV header with the given rate and data size, followed by `frames` 16-bit mono samples.
QByteArray wav_header_lying(std::uint32_t rate, std::uint32_t data_bytes, int frames) {
    QByteArray b;
    // Lowest byte first, as RIFF wants: 16000 is 0x3e80 and becomes 80 3e 00 00.
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&](std::uint16_t v) {
        b.append(static_cast<char>(v & 0xff));
        b.append(static_cast<char>(v >> 8));
    };
    b.append("RIFF");
    u32(0xffffffffu);
    b.append("WAVEfmt ");
    // Size of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    // Bytes per second at 2 bytes a frame. The largest rate used below, 2147483647, gives
    // 4294967294, which still fits 32 bits.
    u32(rate * 2u);
    u16(2);
    u16(16);
    b.append("data");
    u32(data_bytes);
    // A rising ramp that the mask keeps within 0 to 16383, so no sample is negative; it first
    // wraps at i = 443, where 16391 becomes 7.
    for (int i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>((i * 37) & 0x3fff));
    return b;
}

TEST_F(Hostile, LyingHeadersEndInAClearErrorOrAResult) {
    struct Case {
        const char* what;
        std::uint32_t rate;
        std::uint32_t data_bytes;
        std::optional<ErrorKind> error;  // nullopt: analysed
    };
    // 8000 frames are 16000 bytes, so the first two cases lie only about the rate. The third
    // claims 4294967280 bytes, about 12.4 hours at 96000 bytes a second, but holds a sixth of a
    // second.
    const Case cases[] = {
        {"a rate no recording has", 2147483647u, 16000, ErrorKind::NotSupported},
        {"a rate just above the limit", 768001u, 16000, ErrorKind::NotSupported},
        {"hours of audio claimed by 16 KB", 48000u, 0xfffffff0u, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = at("lie.wav");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wav_header_lying(c.rate, c.data_bytes, 8000));
        // Closing flushes the bytes to disk before run_job opens the file by name.
        f.close();
        const JobResult r = run_job(path);
        if (c.error) {
            EXPECT_EQ(r.error_kind, *c.error) << r.error.value_or("ok");
            EXPECT_TRUE(r.outputs.isEmpty());
        } else {
            EXPECT_TRUE(r.ok()) << *r.error;
        }
    }
}

TEST(OutputFile, FailuresUseTheSystemsWordsAndLeaveNothing) {
    QTemporaryDir dir;
    try {
        // The constructor itself has to throw, since nothing is written before FAIL().
        OutputFile f(QFileInfo(dir.path() + "/no/such/folder/x.png").filesystemFilePath(), "image");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::CannotWrite);
        // Compared with strerror's own text, because the wording differs between systems.
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
    }
    {
        // Not committed: the old file stays, no temporary is left.
        QFile old(dir.path() + "/keep.png");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        // Destroyed at the closing brace, so the checks below see the folder after its cleanup.
        OutputFile f(QFileInfo(dir.path() + "/keep.png").filesystemFilePath(), "image");
        f.write("new, half", 9);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.png"});
    EXPECT_EQ(read_all(dir.path() + "/keep.png"), "old");
}

}  // namespace
}  // namespace orv::pipeline
