// The report stage end to end, with fake ffprobe/ffmpeg tools alone on PATH, and once with the real
// tools.
#include "pipeline/report.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "env/env.h"
#include "support/fixtures.h"

namespace orv::pipeline {
namespace {

using namespace orv::report;

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// in the caller.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening this way empties an existing file, so a loop can write the same name again for each
// case. The file is closed, and so flushed, when f goes out of scope, before the caller reads it
// or runs a tool. A failed ASSERT returns from this helper only; the calling test goes on with the
// failure recorded.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// PATH for one case; the cases of this program run one after another.
struct PathGuard : test::ScopedPath {
    // The list holds this one folder. The cases that expect a tool to be missing rely on no other
    // folder being searched.
    explicit PathGuard(const QString& dir) : test::ScopedPath({dir}) {}
};

// Several values sit on rounding ties: 2345.5 prints as 2346, 4800.5 as 4800 and 5.125 as 5.12,
// each going to the even digit. The texts in kMetricLines are these values as printed, so the two
// must be changed together.
AnalysisMetrics sample_metrics() {
    AnalysisMetrics m;
    m.tempo = 120.04;
    m.avg_rms_db = -18.25;  // ties go to even: -18.2
    m.avg_centroid = 2345.5;
    m.key = "A#";
    m.peak = 0.98765;
    m.crest = 5.125;
    m.rolloff = 4800.5;
    m.zcr = 0.0812345;
    return m;
}

// The leading line feed makes the blank line before the heading. There is no line end after the
// last line, because a report without lyrics stops exactly there.
const char kMetricLines[] =
    "\n=== Analysis Metrics ===\n"
    "Tempo: ~120.0 BPM\n"
    "Key: A# (approx.)\n"
    "Avg RMS Energy: -18.2 dB\n"
    "Spectral Centroid (brightness): 2346 Hz\n"
    "Spectral Rolloff (85% energy): 4800 Hz\n"
    "Zero-Crossing Rate: 0.0812\n"
    "Crest Factor (Peak/RMS): 5.12\n"
    "Peak Amplitude: 0.988";

// A folder with the audio file and a bin/ folder for the fake tools. A tool's output is kept in a
// file beside it, so any bytes can be given.
class FakeTools : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        bin_ = dir_.path() + "/bin";
        ASSERT_TRUE(QDir().mkpath(bin_));
        audio_ = dir_.path() + "/song.wav";
        // The content only has to be recognisable: later checks compare it to show that the audio
        // file was not written to.
        write_all(audio_, "not decoded by the fakes");
    }

    // ffprobe prints `json` and exits with `status`; it records its arguments one per line.
    void fake_probe(const QByteArray& json, int status = 0) {
        write_all(bin_ + "/probe.out", json);
        // The exit step comes last, so a tool can print a complete document and still report
        // failure.
        test::write_fake_tool(bin_, "ffprobe",
                              {"args " + bin_ + "/probe.args", "stdout " + bin_ + "/probe.out",
                               QString("exit %1").arg(status)});
    }

    // ffmpeg prints `err` on standard error and exits with `status`.
    void fake_ffmpeg(const QByteArray& err, int status = 0) {
        // The loudness text goes to standard error, where ffmpeg prints its summary; standard
        // output stays empty.
        write_all(bin_ + "/ffmpeg.err", err);
        test::write_fake_tool(bin_, "ffmpeg",
                              {"args " + bin_ + "/ffmpeg.args", "stderr " + bin_ + "/ffmpeg.err",
                               QString("exit %1").arg(status)});
    }

    QString report() const { return dir_.path() + "/song.txt"; }
    // The report with each line end as a line feed; report() holds the platform's own.
    QByteArray report_text() const {
        QByteArray text = read_all(report());
        // Only whole CR LF pairs are turned into line feeds, so a stray CR would still break a
        // comparison.
        return env::IS_WIN ? text.replace("\r\n", "\n") : text;
    }

    // Each test gets a fresh fixture and with it an empty folder, which is deleted with its
    // contents afterwards.
    QTemporaryDir dir_;
    QString bin_;
    QString audio_;
};

// Two wrong answers come before the right one. A frame line ended by a lone CR carries "I: -70.0",
// and so does a first summary that measured nothing. Only the last summary, -14.6, is the loudness
// of the file.
const QByteArray kDebianLoudness =
    "[Parsed_ebur128_0 @ 0x5] t: 0.1 TARGET:-23 LUFS M:-120.7 S:-120.7 I: -70.0 LUFS LRA: 0.0 LU\r"
    "  Integrated loudness:\n    I:         -70.0 LUFS\n    Threshold:   0.0 LUFS\n"
    "[Parsed_ebur128_0 @ 0x5] Summary:\n\n  Integrated loudness:\n    I:         -14.6 LUFS\n"
    "    Threshold: -24.6 LUFS\n\n  Loudness range:\n    LRA:         3.1 LU\n";

TEST_F(FakeTools, CompleteReportByteForByte) {
    // The raw string needs the J in its delimiter because the codec name ends in a bracket
    // followed by a quote, which would close a plain raw string.
    fake_probe(R"J({
        "streams": [ {"codec_type": "audio", "codec_long_name": "FLAC (Free Lossless Audio Codec)",
                      "profile": "Main", "sample_rate": "44100", "channels": 2,
                      "channel_layout": "stereo", "bits_per_sample": 24} ],
        "format": { "format_name": "flac", "format_long_name": "raw FLAC",
                    "bit_rate": "320500", "size": "5242880", "duration": "239.996",
                    "tags": { "TITLE": "Song", "ALBUM_ARTIST": "The Band", "unsyncedlyrics": "old",
                              "comment": "line one\r\nline two", "encoded_by": "x",
                              "LYRICS": "  \r\nFirst line\r\nSecond line\n  " } } })J");
    fake_ffmpeg(kDebianLoudness);
    const PathGuard path(bin_);
    EXPECT_EQ(write_metadata_txt(audio_, sample_metrics()), report());

    // The values are traced from the JSON above: 320500 / 1000 is the tie 320.5 and goes to 320,
    // 5242880 / 1048576 is 5.0, and 239.996 seconds rounds up to four minutes. Underscores in tag
    // names become spaces before title-casing. The CR LF inside the comment becomes one line break
    // with a two-space indent. LYRICS comes after unsyncedlyrics and replaces it, and its outer
    // white space is trimmed.
    const QByteArray expected = QByteArray(
                                    "File: song.wav\n"
                                    "Codec: FLAC (Free Lossless Audio Codec) (Main)\n"
                                    "Format: raw FLAC\n"
                                    "Bitrate: 320 kbps\n"
                                    "Sample Rate: 44.1 kHz\n"
                                    "Channels: stereo\n"
                                    "Bit Depth: 24 bit\n"
                                    "Size: 5.0 MB\n"
                                    "Duration: 04:00.00\n"
                                    "Title: Song\n"
                                    "Album Artist: The Band\n"
                                    "Comment: line one\n  line two\n"
                                    "Encoded By: x\n"
                                    "Loudness (Integrated): -14.6 LUFS\n") +
                                kMetricLines + "\n\n=== Lyrics ===\nFirst line\nSecond line";
    // The platform's line ends, one per line break, even in tags and lyrics.
    const QByteArray on_disk = read_all(report());
    EXPECT_EQ(on_disk, env::IS_WIN ? QByteArray(expected).replace("\n", "\r\n") : expected);
    // On Windows, equal counts mean that no line break was given a second CR; elsewhere no CR may
    // be left at all.
    EXPECT_EQ(on_disk.count('\r'), env::IS_WIN ? on_disk.count('\n') : 0);
    EXPECT_EQ(read_all(audio_), "not decoded by the fakes");

    // The exact arguments, each its own argument, the resolved path in place.
    const QString resolved = QFileInfo(audio_).canonicalFilePath();
    EXPECT_EQ(QString::fromUtf8(read_all(bin_ + "/probe.args")).split('\n', Qt::SkipEmptyParts),
              (QStringList{"-v", "quiet", "-print_format", kProbePrintFormat, "-show_format",
                           "-show_streams", "-show_entries",
                           "stream=codec_name,codec_long_name,profile,codec_type,channels,"
                           "channel_layout,sample_rate,bits_per_sample,bit_rate",
                           resolved}));
    // "0:a:0" selects the first audio stream alone, and the null output decodes it without writing
    // a file. The framelog option moves the per-frame lines to the verbose log level, so a normal
    // run prints little beyond the summary.
    EXPECT_EQ(QString::fromUtf8(read_all(bin_ + "/ffmpeg.args")).split('\n', Qt::SkipEmptyParts),
              (QStringList{"-i", resolved, "-map", "0:a:0", "-af", "ebur128=framelog=verbose", "-f",
                           "null", "-"}));
}

// The lines are built and encoded without running a tool, and the system is an argument, so the
// Windows form is checked everywhere.
TEST_F(FakeTools, WindowsLineEndsWithOneEndingPerLineBreakInTags) {
    const Loudness loudness{Loudness::Kind::Measured, "-9.0"};
    ProbeInfo probe;
    // The lyrics tag gets the section at the end and no line among the tags, where only the
    // comment appears.
    probe.tags = {{"comment", QJsonValue("a\r\nb")}, {"lyrics", QJsonValue("x\r\ny")}};
    const QStringList lines = build_report_lines("s.wav", probe, loudness, sample_metrics());
    QByteArray windows = encode_report(lines, env::Os::Windows);
    EXPECT_TRUE(windows.startsWith(
        "File: s.wav\r\nComment: a\r\n  b\r\nLoudness (Integrated): -9.0 LUFS\r\n\r\n"));
    EXPECT_TRUE(windows.endsWith("Peak Amplitude: 0.988\r\n\r\n=== Lyrics ===\r\nx\r\ny"));
    EXPECT_FALSE(windows.contains("\r\r"));
    // QByteArray::replace changes the array itself, so this comparison must stay after the checks
    // that need the CR LF form.
    EXPECT_EQ(windows.replace("\r\n", "\n"), encode_report(lines, env::Os::Other));
}

TEST_F(FakeTools, ProbeAndLoudnessCases) {
    const QByteArray full_stream =
        R"("streams": [{"codec_type": "audio", "codec_long_name": "PCM", "sample_rate": 22050,
                        "channels": 1, "bits_per_sample": 16}])";
    struct Case {
        const char* name;
        QByteArray probe;
        int probe_status;
        QByteArray loudness;
        // Each entry must match a whole line, while the entries of absent need only match the
        // start of one.
        QStringList present;
        QStringList absent;  // line prefixes
        // The default lets every case but the last leave out the exit status of ffmpeg.
        int loudness_status = 0;
    };
    // These are the lines that come from the probe, for the cases where its whole output has to be
    // ignored.
    const QStringList probe_lines{"Codec:",    "Format:",    "Bitrate:", "Sample Rate:",
                                  "Channels:", "Bit Depth:", "Size:",    "Duration:"};
    // A field whose value counts as absent loses its line: a size of 0 gives none, but the text
    // "0" gives "Bitrate: 0 kbps". A probe that exits with an error is ignored entirely, even if
    // its JSON is complete. The loudness has two kinds of gap: a summary without a value leaves no
    // line, while a failing ffmpeg leaves "Loudness: (could not measure)", whatever it printed
    // before.
    const Case cases[] = {
        {"no audio stream",
         R"({"streams": [{"codec_type": "video", "codec_long_name": "H.264", "channels": 2}],
             "format": {"format_name": "mov", "duration": 65.5}})",
         0,
         kDebianLoudness,
         {"Format: mov", "Duration: 01:05.50", "Loudness (Integrated): -14.6 LUFS"},
         {"Codec:", "Sample Rate:", "Channels:", "Bit Depth:"}},
        {"full stream, numbers as JSON numbers",
         "{" + full_stream + "}",
         0,
         kDebianLoudness,
         {"Codec: PCM", "Sample Rate: 22.1 kHz", "Channels: 1", "Bit Depth: 16 bit"},
         {"Format:"}},
        {"bits_per_sample 0, no layout, short format name",
         R"({"streams": [{"codec_type": "audio", "channels": 2, "bits_per_sample": 0,
                          "sample_rate": "11025"}], "format": {"format_name": "mp3",
                          "format_long_name": ""}})",
         0,
         kDebianLoudness,
         {"Channels: 2", "Sample Rate: 11.0 kHz", "Format: mp3"},
         {"Bit Depth:"}},
        {"empty layout",
         R"({"streams": [{"codec_type": "audio", "channels": "2",
                                          "channel_layout": ""}]})",
         0,
         kDebianLoudness,
         {"Channels: 2"},
         {}},
        {"bit rate as the text 0, number 0 is absent",
         R"({"format": {"bit_rate": "0", "size": 0, "duration": "0"}})",
         0,
         kDebianLoudness,
         {"Bitrate: 0 kbps", "Duration: 00:00.00"},
         {"Size:"}},
        {"LYRICS then unsyncedlyrics: the later wins",
         R"({"format": {"tags": {"LYRICS": "first", "unsyncedlyrics": "second"}}})",
         0,
         kDebianLoudness,
         {"\n=== Lyrics ===", "second"},
         {"first", "Lyrics:", "Unsyncedlyrics:"}},
        {"unsyncedlyrics then LYRICS",
         R"({"format": {"tags": {"unsyncedlyrics": "second", "LYRICS": "first"}}})",
         0,
         kDebianLoudness,
         {"\n=== Lyrics ===", "first"},
         {"second"}},
        {"the later one empty: no lyrics",
         R"({"format": {"tags": {"LYRICS": "first", "unsyncedlyrics": ""}}})",
         0,
         kDebianLoudness,
         {},
         {"\n=== Lyrics ===", "first"}},
        {"invalid JSON",
         "{\"format\": {\"format_name\": \"wav\"",
         0,
         kDebianLoudness,
         {"Loudness (Integrated): -14.6 LUFS"},
         probe_lines},
        {"probe fails after printing",
         R"({"format": {"format_name": "wav", "duration": "1"}})",
         1,
         kDebianLoudness,
         {"Loudness (Integrated): -14.6 LUFS"},
         probe_lines},
        {"two-word heading and nothing after it",
         "{}",
         0,
         "  Integrated loudness:\n",
         {},
         {"Loudness"}},
        {"bytes that are not text around the summary (a tag echoed raw)",
         "{}",
         0,
         "  title : Caf\xe9\n  Integrated loudness:\n    I:  -14.6 LUFS\n\xff\xfe\n",
         {"Loudness (Integrated): -14.6 LUFS"},
         {"Loudness: (could not measure)"}},
        // As with 9 channels and no layout: the summary printed is of nothing (-70 LUFS).
        {"ffmpeg fails after printing a summary",
         "{}",
         0,
         kDebianLoudness,
         {"Loudness: (could not measure)"},
         {"Loudness (Integrated)"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fakes are written again for each case, so no output or exit status carries over
        // from the one before.
        fake_probe(c.probe, c.probe_status);
        fake_ffmpeg(c.loudness, c.loudness_status);
        const PathGuard path(bin_);
        write_metadata_txt(audio_, sample_metrics());
        const QString text = QString::fromUtf8(report_text());
        // As this line is always first, every other line has a line feed before it, which the
        // searches below rely on.
        EXPECT_TRUE(text.startsWith("File: song.wav\n")) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QString::fromLatin1(kMetricLines)) ||
                    text.contains(QStringLiteral("\n\n=== Lyrics ===")))
            << text.toStdString();
        for (const QString& line : c.present) {
            // The line feeds on both sides keep "Channels: 2" from matching a longer line. The
            // second form covers the last line, which has no line end. The lyrics entry starts
            // with a line feed of its own, so it also demands the blank line above the heading.
            EXPECT_TRUE(text.contains("\n" + line + "\n") || text.endsWith("\n" + line))
                << line.toStdString() << "\n"
                << text.toStdString();
        }
        for (const QString& prefix : c.absent) {
            EXPECT_FALSE(text.contains("\n" + prefix)) << prefix.toStdString() << "\n"
                                                       << text.toStdString();
        }
    }
}

// Lyrics of white space are present, unlike empty ones, so the heading is written. Trimming then
// leaves an empty body, and the line break after the heading is the last thing in the report.
TEST_F(FakeTools, LyricsOfWhiteSpaceOnlyEndTheReportWithALineBreak) {
    fake_probe(R"({"format": {"tags": {"lyrics": " \t\n "}}})");
    // An ffmpeg that succeeds but prints nothing does not stop the report from being written.
    fake_ffmpeg("");
    const PathGuard path(bin_);
    AnalysisMetrics m = sample_metrics();
    // The key is optional, and without one its line is left out while the lines around it stay.
    m.key.reset();
    write_metadata_txt(audio_, m);
    const QByteArray text = report_text();
    EXPECT_TRUE(text.endsWith("Peak Amplitude: 0.988\n\n=== Lyrics ===\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("Key:"));
    EXPECT_TRUE(text.contains("Avg RMS Energy: -18.2 dB\n"));
}

TEST_F(FakeTools, BadNumberEndsTheStageAndKeepsTheEarlierReport) {
    fake_ffmpeg(kDebianLoudness);
    write_all(report(), "earlier report");
    // Each value is present but cannot be read as the number its field needs: "44100.0" is not a
    // whole number, "1:30" is not a real one and true is no number at all.
    for (const char* json :
         {R"({"streams": [{"codec_type": "audio", "sample_rate": "44100.0"}]})",
          R"({"format": {"duration": "1:30"}})", R"({"format": {"bit_rate": true}})"}) {
        SCOPED_TRACE(json);
        fake_probe(json);
        const PathGuard path(bin_);
        try {
            write_metadata_txt(audio_, sample_metrics());
            // Unlike FAIL, this does not return, so the check of the earlier report and the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::BadProbeValue);
        }
        // The bad value has to be met before the old report is touched, or a failed run would
        // destroy a good result.
        EXPECT_EQ(read_all(report()), "earlier report");
    }
}

TEST_F(FakeTools, AToolThatIsMissingOrCannotStartIsAnErrorAndNoReportIsWritten) {
    write_all(report(), "earlier report");
    // The planted file needs the .exe ending on Windows to be found under the tool's name.
    const QString tool = env::IS_WIN ? ".exe" : "";
    struct Case {
        const char* name;
        // The lambdas reach the fixture through a FakeTools reference, which is why its members
        // are public: protected access would not allow that from the class derived for a test.
        std::function<void(FakeTools&)> plant;
        // The default serves the last case, where the exact wording depends on the system and only
        // the tool's name is checked.
        const char* says = "ffmpeg";  // the tool the error names
    };
    const Case cases[] = {
        {"no tools", [](FakeTools&) {}, "'ffmpeg' and 'ffprobe' were not found"},
        {"ffprobe alone", [](FakeTools& t) { t.fake_probe("{}"); }, "'ffmpeg' was not found"},
        {"ffmpeg alone", [](FakeTools& t) { t.fake_ffmpeg(kDebianLoudness); },
         "'ffprobe' was not found"},
        // Found, but the system cannot start it.
        {"ffmpeg is not a program",
         [tool](FakeTools& t) {
             t.fake_probe("{}");
             write_all(t.bin_ + "/ffmpeg" + tool, "not a program");
             // With execute permission the file passes for a program when it is looked up, so the
             // failure comes only when it is started.
             QFile(t.bin_ + "/ffmpeg" + tool)
                 .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied first; otherwise the ffprobe planted for the second case would
        // still be there for the third, which expects it to be missing.
        for (const QString& f : QDir(bin_).entryList(QDir::Files)) QFile::remove(bin_ + "/" + f);
        c.plant(*this);
        const PathGuard path(bin_);
        try {
            write_metadata_txt(audio_, sample_metrics());
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // A tool that is found but cannot be started is reported with the same kind as one
            // that is missing.
            EXPECT_EQ(e.kind(), ErrorKind::NotFound) << e.what();
            EXPECT_TRUE(QString(e.what()).contains(c.says)) << e.what();
        }
        EXPECT_EQ(read_all(report()), "earlier report");
    }
}

TEST_F(FakeTools, AudioFileIsNeverTheReport) {
    fake_probe("{}");
    fake_ffmpeg(kDebianLoudness);
    const PathGuard path(bin_);

    const QString txt = dir_.path() + "/notes.txt";
    write_all(txt, "audio that happens to end in .txt");
    // The report for notes.txt would be notes.txt itself, so the call must fail before it writes
    // anything.
    EXPECT_THROW(write_metadata_txt(txt, sample_metrics()), Error);
    EXPECT_EQ(read_all(txt), "audio that happens to end in .txt");

    // A report name that is a link to the audio file. (On Windows QFile::link makes a shell
    // shortcut, which paths do not pass through.)
    if (!env::IS_WIN) {
        // Here the names differ, song.txt and song.wav, but both lead to the same file. Comparing
        // names alone would miss it, and writing through the link would overwrite the audio.
        ASSERT_TRUE(QFile::link(audio_, report()));
        EXPECT_THROW(write_metadata_txt(audio_, sample_metrics()), Error);
        EXPECT_EQ(read_all(audio_), "not decoded by the fakes");
    }

    // Audio that does not exist gives NotFound, the same kind as a missing tool.
    try {
        write_metadata_txt(dir_.path() + "/missing.wav", sample_metrics());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    }
}

// No fake tools are planted here, so ffprobe and ffmpeg must be installed and on PATH.
TEST(RealTools, ProbeAndLoudnessOfAGeneratedFile) {
    QTemporaryDir dir;
    const QString wav = dir.path() + "/tone.wav";
    test::write_wav16(wav, test::sine(1000.0, 1.0, 44100, 0.5), 44100, 1);
    const JobPaths paths = resolve_job_paths(wav);
    const ReportInputs inputs = gather_report_inputs(paths);
    ASSERT_EQ(inputs.loudness.kind, Loudness::Kind::Measured);
    bool ok = false;
    const double lufs = inputs.loudness.value.toDouble(&ok);
    // A sine that peaks at 0.5 has a mean square of 0.125, about -9 dB, and the loudness weighting
    // changes little at 1000 Hz. The expected reading is therefore near the middle of this range.
    EXPECT_TRUE(ok && lufs > -12.0 && lufs < -6.0) << inputs.loudness.value.toStdString();

    write_report(paths, inputs, sample_metrics());
    // The platform's line ends: CR LF on Windows.
    const QString text = QString::fromUtf8(read_all(dir.path() + "/tone.txt"))
                             .replace(env::IS_WIN ? "\r\n" : "\n", "\n");
    // These lines follow from the file written above: 44100 Hz, one channel, 16 bits and one
    // second. The channel line shows the bare count, as it does when the probe gives no layout.
    for (const char* line : {"File: tone.wav\n", "Sample Rate: 44.1 kHz\n", "Channels: 1\n",
                             "Bit Depth: 16 bit\n", "Duration: 00:01.00\n"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << text.toStdString();
    }
}

// Files with more channels than FFmpeg has a layout for, and no layout of their own, as a WAV
// without a channel mask has: each channel weighs the same, so N equal channels measure
// 10 log10(N) LU above one of them.
TEST(RealTools, LoudnessOfChannelsWithoutALayout) {
    const std::optional<env::FfmpegTools> tools = env::ffmpeg_tools();
    ASSERT_TRUE(tools);
    // The skip has to happen in the test body before any measuring, since it works by returning
    // from the function it stands in.
    if (!test::ffmpeg_has_filter(tools->ffmpeg, QStringLiteral("channelmap")))
        GTEST_SKIP() << "this FFmpeg has no channelmap filter to weigh channels equally";
    QTemporaryDir dir;
    const std::vector<float> tone = test::sine(1000.0, 1.0, 8000, 0.25);
    // Writes the tone to the given number of equal channels and returns its loudness. A file that
    // was not measured gives an empty result, which the caller asserts on, because ASSERT macros
    // cannot be used in a function that returns a value.
    const auto measure = [&](int channels) -> std::optional<double> {
        const QString wav = dir.path() + QString("/c%1.wav").arg(channels);
        std::vector<float> interleaved;
        interleaved.reserve(tone.size() * static_cast<std::size_t>(channels));
        // Each sample is repeated once per channel, which is the interleaved order: with three
        // channels the data runs s0 s0 s0 s1 s1 s1.
        for (const float s : tone) interleaved.insert(interleaved.end(), std::size_t(channels), s);
        test::write_wav16(wav, interleaved, 8000, channels);
        const ReportInputs inputs = gather_report_inputs(resolve_job_paths(wav));
        if (inputs.loudness.kind != Loudness::Kind::Measured) return std::nullopt;
        return inputs.loudness.value.toDouble();
    };
    // The one-channel file is the baseline; the absolute level of the tone drops out of the
    // comparison.
    const std::optional<double> mono = measure(1);
    ASSERT_TRUE(mono);
    for (const int channels : {9, 10, 12, 25, 64}) {
        SCOPED_TRACE(channels);
        const std::optional<double> lufs = measure(channels);
        ASSERT_TRUE(lufs) << "not measured";
        // Nine channels should read about 9.54 above mono and 64 about 18.06. Both readings are
        // printed with one decimal, so rounding alone can shift their difference by up to 0.1,
        // which the tolerance has to cover.
        EXPECT_NEAR(*lufs, *mono + 10.0 * std::log10(channels), 0.15);
    }
}

}  // namespace
}  // namespace orv::pipeline
