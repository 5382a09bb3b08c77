// Decoding every container and sample format into one mono channel, and every way a file can fail.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>
#include <random>

#include "audio/decode.h"
#include "common/errors.h"
#include "support/fixtures.h"

namespace orv::audio {
namespace {

constexpr double kSeconds = 0.5;
constexpr double kFreq = 440.0;
// Left 0.5 sin, right 0.3 sin: the mean is 0.4 sin, which neither channel alone nor their sum is.
constexpr double kLeft = 0.5, kRight = 0.3, kMean = 0.4;

std::vector<float> stereo_sine(int sample_rate) {
    const auto n = static_cast<std::size_t>(kSeconds * sample_rate);
    std::vector<float> x(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double s =
            std::sin(2 * std::numbers::pi * kFreq * static_cast<double>(i) / sample_rate);
        x[2 * i] = static_cast<float>(kLeft * s);
        x[2 * i + 1] = static_cast<float>(kRight * s);
    }
    return x;
}

std::string path_of(const QTemporaryDir& dir, const char* name) {
    return QDir(dir.path()).filePath(name).toStdString();
}

struct FormatCase {
    const char* name;
    const char* file;  // the extension picks the container
    QStringList args;  // ffmpeg output options
    int source_rate;
    int decoded_rate;
    double tolerance;  // largest sample error of a lossless format; < 0: lossy
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, DecodesToTheMeanOfTheChannelsAtTheFileRate) {
    const FormatCase c = GetParam();
    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath("source.wav");
    test::write_wav_float(source, stereo_sine(c.source_rate), c.source_rate, 2);
    const QString target = QDir(dir.path()).filePath(c.file);
    test::ffmpeg_convert(source, target, c.args);

    const DecodedAudio a = decode_file(target.toStdString());
    EXPECT_EQ(a.sample_rate, c.decoded_rate);
    EXPECT_EQ(a.channels, 2);
    const auto expected_n = static_cast<std::size_t>(kSeconds * c.decoded_rate);
    auto expected = [&](std::size_t i) {
        return kMean *
               std::sin(2 * std::numbers::pi * kFreq * static_cast<double>(i) / c.decoded_rate);
    };
    if (c.tolerance >= 0) {
        ASSERT_EQ(a.samples.size(), expected_n);
        double worst = 0;
        for (std::size_t i = 0; i < expected_n; ++i) {
            worst = std::max(worst, std::abs(a.samples[i] - expected(i)));
        }
        EXPECT_LE(worst, c.tolerance);
        return;
    }
    // Lossy: the same length within a codec frame, the same level and the same pitch.
    EXPECT_NEAR(static_cast<double>(a.samples.size()), static_cast<double>(expected_n),
                0.05 * c.decoded_rate);
    const std::size_t lo = a.samples.size() / 4, hi = 3 * a.samples.size() / 4;
    double squares = 0;
    int crossings = 0;
    for (std::size_t i = lo; i < hi; ++i) {
        squares += a.samples[i] * a.samples[i];
        crossings += (a.samples[i] < 0) != (a.samples[i - 1] < 0);
    }
    EXPECT_NEAR(std::sqrt(squares / static_cast<double>(hi - lo)), kMean / std::sqrt(2.0),
                0.1 * kMean);
    const double expected_crossings = 2.0 * kFreq * static_cast<double>(hi - lo) / c.decoded_rate;
    EXPECT_NEAR(crossings, expected_crossings, 0.03 * expected_crossings);
}

// Quantisation steps: unsigned 8-bit 1/128, signed n-bit 1/2^(n-1); the mean of two channels
// can be half a step off at most on either, so one step bounds it.
INSTANTIATE_TEST_SUITE_P(
    Containers, Formats,
    testing::Values(
        FormatCase{"WavU8", "a.wav", {"-c:a", "pcm_u8"}, 8000, 8000, 1.0 / 128},
        FormatCase{"WavS16", "a.wav", {"-c:a", "pcm_s16le"}, 22050, 22050, 1.0 / 32768},
        FormatCase{"WavS24", "a.wav", {"-c:a", "pcm_s24le"}, 44100, 44100, 1.0 / 8388608},
        FormatCase{"WavS32", "a.wav", {"-c:a", "pcm_s32le"}, 48000, 48000, 1e-7},
        FormatCase{"WavF32", "a.wav", {"-c:a", "pcm_f32le"}, 44100, 44100, 1e-7},
        FormatCase{"WavF64", "a.wav", {"-c:a", "pcm_f64le"}, 96000, 96000, 1e-7},
        FormatCase{"Flac", "a.flac", {"-c:a", "flac"}, 44100, 44100, 1.0 / 32768},
        FormatCase{"Aiff", "a.aiff", {"-c:a", "pcm_s16be"}, 32000, 32000, 1.0 / 32768},
        FormatCase{"AifcFloat", "a.aifc", {"-c:a", "pcm_f32be"}, 44100, 44100, 1e-7},
        FormatCase{"Mp3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 44100, -1},
        FormatCase{"OggVorbis", "a.ogg", {"-c:a", "libvorbis"}, 44100, 44100, -1},
        FormatCase{"Opus", "a.opus", {"-c:a", "libopus", "-ar", "48000"}, 44100, 48000, -1},
        FormatCase{"M4aAac", "a.m4a", {"-c:a", "aac"}, 44100, 44100, -1}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(Decode, SixChannelsAreAveraged) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("six.wav");
    std::vector<float> x;
    for (int i = 0; i < 1000; ++i) {
        for (int c = 0; c < 6; ++c) x.push_back(0.1f * static_cast<float>(c + 1));  // mean 0.35
    }
    test::write_wav_float(path, x, 8000, 6);
    const DecodedAudio a = decode_file(path.toStdString());
    ASSERT_EQ(a.samples.size(), 1000u);
    EXPECT_EQ(a.channels, 6);
    for (float v : a.samples) ASSERT_NEAR(v, 0.35f, 1e-6f);
}

TEST(Decode, MoreChannelsThanTheResamplerTakesAreAveraged) {
    QTemporaryDir dir;
    struct Case {
        int channels;
        bool float_samples;
    };
    for (const Case c : {Case{65, false}, Case{128, false}, Case{255, false}, Case{255, true}}) {
        SCOPED_TRACE(testing::Message() << c.channels << (c.float_samples ? " float" : " s16"));
        const QString path =
            QDir(dir.path()).filePath(QStringLiteral("wide%1.wav").arg(c.channels));
        std::vector<float> x;
        double mean = 0.0;
        for (int ch = 0; ch < c.channels; ++ch) mean += 0.05 * (ch % 8 + 1) / c.channels;
        for (int i = 0; i < 500; ++i) {
            for (int ch = 0; ch < c.channels; ++ch)
                x.push_back(0.05f * static_cast<float>(ch % 8 + 1));
        }
        if (c.float_samples) {
            test::write_wav_float(path, x, 8000, c.channels);
        } else {
            test::write_wav16(path, x, 8000, c.channels);
        }
        const DecodedAudio a = decode_file(path.toStdString());
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_EQ(a.sample_rate, 8000);
        ASSERT_EQ(a.samples.size(), 500u);
        for (float v : a.samples) ASSERT_NEAR(v, mean, 1e-4);
    }
}

TEST(Decode, NonFiniteFloatSamplesBecomeZero) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("nan.wav");
    test::write_wav_float(path, {0.5f, NAN, INFINITY, -0.25f}, 8000, 1);
    const DecodedAudio a = decode_file(path.toStdString());
    EXPECT_EQ(a.samples, (std::vector<float>{0.5f, 0.f, 0.f, -0.25f}));
}

TEST(Decode, PartialDamageKeepsWhatCanBeDecoded) {
    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath("s.wav");
    const QString mp3 = QDir(dir.path()).filePath("s.mp3");
    test::write_wav_float(source, stereo_sine(44100), 44100, 2);
    test::ffmpeg_convert(source, mp3, {"-c:a", "libmp3lame"});
    QFile f(mp3);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    const std::size_t full = decode_file(mp3.toStdString()).samples.size();

    struct Damage {
        const char* name;
        QByteArray bytes;
    };
    QByteArray scrambled = whole;
    std::mt19937 rng(3);
    for (qsizetype i = whole.size() / 3; i < whole.size() / 2; ++i)
        scrambled[i] = static_cast<char>(rng());
    for (const Damage& d : {Damage{"truncated", whole.left(whole.size() * 2 / 3)},
                            Damage{"scrambled middle", scrambled}}) {
        const QString path = QDir(dir.path()).filePath(QString("%1.mp3").arg(d.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(d.bytes);
        out.close();
        const DecodedAudio a = decode_file(path.toStdString());
        EXPECT_GT(a.samples.size(), full / 3) << d.name;
        EXPECT_LE(a.samples.size(), full) << d.name;
    }
}

void write_bytes(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("write");
}

// A 3-second MP3 whose Xing header claims 2^31 - 1 frames (almost two years): buffers sized by
// that claim would ask for tens of gigabytes, so the claim counts only as far as the file's bytes
// could hold it.
TEST(Decode, AHeaderClaimingYearsIsBoundedByTheFileSize) {
    QTemporaryDir dir;
    const QString wav = QDir(dir.path()).filePath("tone.wav");
    const QString mp3 = QDir(dir.path()).filePath("years.mp3");
    test::write_wav16(wav, test::sine(kFreq, 3.0, 44100), 44100, 1);
    ASSERT_TRUE(test::ffmpeg_convert(wav, mp3, {"-c:a", "libmp3lame"}));
    QFile f(mp3);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    qsizetype tag = bytes.indexOf("Xing");
    if (tag < 0) tag = bytes.indexOf("Info");
    ASSERT_GE(tag, 0);
    ASSERT_TRUE(bytes[tag + 7] & 1);  // the frame count is there
    for (int i = 0; i < 4; ++i) bytes[tag + 8 + i] = i == 0 ? '\x7f' : '\xff';
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();

    StreamInfo info;
    std::size_t decoded = 0;
    decode_stream(
        mp3.toStdString(), [&](const StreamInfo& i) { info = i; },
        [&](std::span<const float> chunk) { decoded += chunk.size(); });
    ASSERT_GT(info.file_bytes, 0);
    EXPECT_GT(info.announced_samples, 3u * 44100u);
    EXPECT_LE(info.announced_samples, static_cast<std::size_t>(info.file_bytes) * 4096u);
    EXPECT_NEAR(static_cast<double>(decoded) / 44100.0, 3.0, 0.1);
}

// Two files of the same 440 Hz tone, at 44.1 and then 22.05 kHz, joined byte for byte (as MP3
// joiners do; Ogg chains its streams so): the second part must keep its length and its pitch,
// not play at twice the speed as samples of the first rate.
TEST(Decode, AStreamWhoseRateChangesKeepsItsTimeAndPitch) {
    struct Join {
        const char* file;
        QStringList args;
    };
    for (const Join& j :
         {Join{"joined.mp3", {"-c:a", "libmp3lame"}}, Join{"chained.ogg", {"-c:a", "libvorbis"}}}) {
        QTemporaryDir dir;
        QByteArray joined;
        for (const int rate : {44100, 22050}) {
            const QString wav = QDir(dir.path()).filePath(QString("%1.wav").arg(rate));
            const QString part = QDir(dir.path()).filePath(QString("%1-%2").arg(rate).arg(j.file));
            test::write_wav_float(wav, test::sine(kFreq, 1.0, rate), rate, 1);
            ASSERT_TRUE(test::ffmpeg_convert(wav, part, j.args));
            QFile f(part);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            joined += f.readAll();
        }
        const std::string path = path_of(dir, j.file);
        write_bytes(path, joined);

        // Whichever rate the container gives the stream, both parts come at it.
        const DecodedAudio a = decode_file(path);
        ASSERT_TRUE(a.sample_rate == 44100 || a.sample_rate == 22050) << j.file;
        const double rate = a.sample_rate;
        // Encoder priming and padding add a few hundredths of a second to each part.
        EXPECT_NEAR(static_cast<double>(a.samples.size()) / rate, 2.0, 0.1) << j.file;
        // The tone at both ends: two sign changes a cycle over 0.4 s of each part.
        const auto changes = [&](double from_s) {
            const auto from = static_cast<std::size_t>(from_s * rate);
            const auto to = from + static_cast<std::size_t>(0.4 * rate);
            int n = 0;
            for (std::size_t i = from + 1; i < to && i < a.samples.size(); ++i) {
                n += (a.samples[i - 1] < 0.f) != (a.samples[i] < 0.f);
            }
            return n;
        };
        const double end = static_cast<double>(a.samples.size()) / rate;
        EXPECT_NEAR(changes(0.3), 2 * kFreq * 0.4, 10) << j.file;
        EXPECT_NEAR(changes(end - 0.5), 2 * kFreq * 0.4, 10) << j.file;
    }
}

struct FailureCase {
    const char* name;
    // Makes the path to decode inside dir.
    std::function<std::string(const QTemporaryDir&)> make;
    const char* message;  // how the error message starts
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ThrowADecodeErrorInAUsersWords) {
    const FailureCase c = GetParam();
    QTemporaryDir dir;
    const std::string path = c.make(dir);
    try {
        const DecodedAudio a = decode_file(path);
        FAIL() << "decoded " << a.samples.size() << " samples";
    } catch (const orv::Error& e) {
        EXPECT_EQ(e.kind(), orv::ErrorKind::NotDecodable);
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Failures,
    testing::Values(
        FailureCase{"Missing", [](const QTemporaryDir& d) { return path_of(d, "none.wav"); },
                    "There is no such file."},
        FailureCase{"Folder", [](const QTemporaryDir& d) { return d.path().toStdString(); },
                    "This is a folder, not a file."},
        FailureCase{"Empty",
                    [](const QTemporaryDir& d) {
                        write_bytes(path_of(d, "empty.wav"), {});
                        return path_of(d, "empty.wav");
                    },
                    "This file is not audio, or it is damaged."},
        FailureCase{"Text",
                    [](const QTemporaryDir& d) {
                        write_bytes(path_of(d, "notes.mp3"), "these are not the sounds you want\n");
                        return path_of(d, "notes.mp3");
                    },
                    "This file is not audio, or it is damaged."},
        FailureCase {
            "ImageWithoutAudio",
                [](const QTemporaryDir& d) {
                    const QString png = QDir(d.path()).filePath("red.png");
                    test::run_program("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                 "color=c=red:s=16x16", "-frames:v", "1", png});
                    return png.toStdString();
                },
#if defined(_WIN32)
                // The FFmpeg shipped for Windows has audio demuxers only.
                "This file is not audio, or it is damaged."
        },
#else
                "This file holds no audio."
        },
#endif
        FailureCase{"HeaderWithoutSamples",
                    [](const QTemporaryDir& d) {
                        test::write_wav16(QDir(d.path()).filePath("none.wav"), {}, 44100, 2);
                        return path_of(d, "none.wav");
                    },
                    "No sound could be decoded from this file; it may be damaged."},
        FailureCase{"AllFramesGarbage",
                    [](const QTemporaryDir& d) {
                        const QString src = QDir(d.path()).filePath("s.wav");
                        const QString flac = QDir(d.path()).filePath("s.flac");
                        test::write_wav16(src, test::sine(440, 0.5, 44100), 44100, 1);
                        test::ffmpeg_convert(src, flac);
                        QFile f(flac);
                        f.open(QIODevice::ReadOnly);
                        QByteArray bytes = f.readAll();
                        std::mt19937 rng(5);
                        for (qsizetype i = 200; i < bytes.size(); ++i)
                            bytes[i] = static_cast<char>(rng());
                        write_bytes(path_of(d, "garbage.flac"), bytes);
                        return path_of(d, "garbage.flac");
                    },
                    "No sound could be decoded from this file; it may be damaged."},
        // Paths are always local files: a URL is a file name that does not exist.
        FailureCase{"UrlIsALocalName",
                    [](const QTemporaryDir&) { return std::string("http://127.0.0.1:9/song.wav"); },
                    "There is no such file."},
        // A playlist may not reach beyond local files.
        FailureCase{"PlaylistToTheNetwork",
                    [](const QTemporaryDir& d) {
                        write_bytes(path_of(d, "list.m3u8"),
                                    "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                    "http://127.0.0.1:9/seg.ts\n#EXT-X-ENDLIST\n");
                        return path_of(d, "list.m3u8");
                    },
                    "This file is not audio, or it is damaged."}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(Decode, APathThatLooksLikeAProtocolIsReadAsALocalFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "':' and '|' cannot be part of a Windows file name";
#endif
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("concat:a.wav|b.wav");
    test::write_wav16(path, test::sine(440, 0.1, 8000), 8000, 1);
    EXPECT_EQ(decode_file(path.toStdString()).samples.size(), 800u);
}

}  // namespace
}  // namespace orv::audio
