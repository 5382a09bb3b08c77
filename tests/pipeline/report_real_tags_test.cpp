// Tags as real files carry them, through the real ffprobe and ffmpeg: Latin-1 bytes in a WAV file,
// tags on the audio stream of Ogg files, and the lyrics frame of an MP3 file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <iostream>

#include "pipeline/report.h"
#include "support/fixtures.h"

namespace orv::pipeline {
namespace {

using namespace orv::report;

void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ProbeInfo probe(const QString& audio) {
    const QStringList args = probe_arguments(audio);
    QByteArray out;
    EXPECT_EQ(test::run_program("ffprobe", args, &out), 0);
    return parse_probe_output(out);
}

QString tag_value(const ProbeInfo& info, const QString& name) {
    for (const auto& [n, v] : info.tags) {
        if (n == name) return v.toString();
    }
    return QStringLiteral("(no tag %1)").arg(name);
}

std::string report_text(const ProbeInfo& info) {
    const Loudness none{Loudness::Kind::NotFound, {}, {}};
    return QString::fromUtf8(encode_report(build_report_lines("x", info, none, AnalysisMetrics{}),
                                           env::Os::Other))
        .toStdString();
}

class RealTags : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        tone_ = dir_.path() + "/tone.wav";
        test::write_wav16(tone_, test::sine(440.0, 0.5, 44100, 0.5), 44100, 1);
    }

    // Converts the tone, skipping the test when this ffmpeg lacks the encoder.
    QString convert(const QString& name, const QStringList& args) {
        const QString out = dir_.path() + "/" + name;
        QByteArray err;
        if (test::run_program(
                "ffmpeg", QStringList{"-v", "error", "-y", "-i", tone_} + args + QStringList{out},
                nullptr, &err) != 0) {
            return {};
        }
        return out;
    }

    QTemporaryDir dir_;
    QString tone_;
};

TEST_F(RealTags, Latin1WavTagReadAndLoudnessStillMeasured) {
    // An INFO title in Latin-1, as old tagging programs wrote it.
    const QString meta = dir_.path() + "/meta.txt";
    write_all(meta, ";FFMETADATA1\ntitle=Caf\xe9 \x93live\x94\n");
    const QString wav = convert("caf.wav", {"-i", meta, "-map_metadata", "1", "-c", "copy"});
    ASSERT_FALSE(wav.isEmpty());

    EXPECT_EQ(tag_value(probe(wav), "title"), QString::fromUtf16(u"Caf\u00e9 \u201clive\u201d"));

    // ffmpeg echoes the title's bytes on standard error, next to the summary.
    QByteArray err;
    test::run_program("ffmpeg", loudness_arguments(wav), nullptr, &err);
    ASSERT_TRUE(err.contains("Caf\xe9")) << err.constData();
    const Loudness loudness = read_loudness(err);
    EXPECT_EQ(loudness.kind, Loudness::Kind::Measured);
    bool ok = false;
    const double lufs = loudness.value.toDouble(&ok);
    EXPECT_TRUE(ok && lufs > -12.0 && lufs < -6.0) << loudness.value.toStdString();
    ASSERT_TRUE(loudness.loudness_range_lu);
    EXPECT_GE(*loudness.loudness_range_lu, 0.0);
}

// Joined MP3s and chained Ogg: ffmpeg measures each part on its own, so the last, quiet part
// alone would pass for the whole file.
TEST_F(RealTags, StreamWhoseRateChangesPartWayIsNotMeasuredByOnePart) {
    struct Case {
        const char* name;
        QStringList codec;
    };
    const Case cases[] = {
        {"joined.mp3", {"-c:a", "libmp3lame"}},
        {"chained.ogg", {"-c:a", "libvorbis"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString loud =
            convert(QStringLiteral("loud_%1").arg(c.name), c.codec + QStringList{"-ar", "48000"});
        const QString quiet =
            convert(QStringLiteral("quiet_%1").arg(c.name),
                    c.codec + QStringList{"-af", "volume=-27dB", "-ac", "2", "-ar", "44100"});
        ASSERT_FALSE(loud.isEmpty() || quiet.isEmpty());
        const QString joined = dir_.path() + "/" + c.name;
        write_all(joined, read_all(loud) + read_all(quiet));

        // Each part alone is measured; the two together are not, by either part.
        for (const QString& part : {loud, quiet}) {
            QByteArray err;
            test::run_program("ffmpeg", loudness_arguments(part), nullptr, &err);
            const Loudness loudness = read_loudness(err);
            EXPECT_EQ(loudness.kind, Loudness::Kind::Measured) << err.constData();
            EXPECT_EQ(loudness.summaries, 1);
        }
        QByteArray err;
        test::run_program("ffmpeg", loudness_arguments(joined), nullptr, &err);
        const Loudness loudness = read_loudness(err);
        EXPECT_GT(loudness.summaries, 1) << err.constData();
        EXPECT_EQ(loudness.kind, Loudness::Kind::CouldNotMeasure);
        EXPECT_TRUE(loudness.value.isEmpty());
        EXPECT_FALSE(loudness.loudness_range_lu);
    }
}

TEST_F(RealTags, OggKeepsItsTagsOnTheStream) {
    struct Case {
        const char* file;
        QStringList codec;
        const char* lyrics_tag;
    };
    const Case cases[] = {
        {"flac.ogg", {"-c:a", "flac"}, "lyrics"},
        {"vorbis.ogg", {"-c:a", "libvorbis"}, "LYRICS"},
        {"voice.opus", {"-c:a", "libopus"}, "lyrics-eng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = convert(
            c.file, c.codec + QStringList{"-metadata", "title=Song", "-metadata",
                                          QString::fromLatin1(c.lyrics_tag) + "=La la\nla"});
        if (file.isEmpty()) {
            std::cout << "ffmpeg cannot write " << c.file << " here; skipped\n";
            continue;
        }
        const std::string text = report_text(probe(file));
        EXPECT_NE(text.find("\nTitle: Song\n"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("\n\n=== Lyrics ===\nLa la\nla")) << text;
    }
}

// An ID3v2.3 frame: its id, its size as 4 big-endian bytes, two flag bytes, the body.
QByteArray id3_frame(const char* id, const QByteArray& body) {
    QByteArray frame(id);
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>(body.size() >> shift);
    return frame + QByteArray(2, '\0') + body;
}

TEST_F(RealTags, Mp3LyricsFrameIsTheLyrics) {
    const QString bare = convert("bare.mp3", {"-id3v2_version", "0", "-map_metadata", "-1"});
    if (bare.isEmpty()) GTEST_SKIP() << "ffmpeg cannot write MP3 here";
    // A title and an unsynchronised lyrics frame (Latin-1, English, no description).
    const QByteArray frames = id3_frame("TIT2", QByteArray("\0Song", 5)) +
                              id3_frame("USLT", QByteArray("\0eng\0", 5) + "First\nSecond");
    QByteArray header("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        header += static_cast<char>((frames.size() >> shift) & 0x7f);
    const QString mp3 = dir_.path() + "/lyrics.mp3";
    write_all(mp3, header + frames + read_all(bare));

    const ProbeInfo info = probe(mp3);
    EXPECT_EQ(tag_value(info, "lyrics-eng"), "First\nSecond");
    const std::string text = report_text(info);
    EXPECT_NE(text.find("\nTitle: Song\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Lyrics-Eng"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\n=== Lyrics ===\nFirst\nSecond")) << text;
}

}  // namespace
}  // namespace orv::pipeline
