#include "pipeline/analyze.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "plot/axes.h"
#include "support/fixtures.h"

namespace orv::pipeline {
namespace {

constexpr int kRate = 22050;
const char* const kParts[] = {"waveform", "spectrogram_linear", "spectrogram_log", "dynamics"};

class Analyze : public testing::Test {
  protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    QString tone(const QString& name, double seconds = 1.5) {
        test::write_wav16(path(name), test::sine(440.0, seconds, kRate, 0.5), kRate, 1);
        return path(name);
    }

    static std::string failure_of(const QString& p) {
        try {
            analyze(p);
        } catch (...) {
            return orv::error_report(std::current_exception());
        }
        return {};
    }
};

TEST_F(Analyze, WritesFourExactSizeImagesAndReportsTwoStatusTexts) {
    const QString audio = tone("Song.live.wav");
    QStringList said;
    const AnalysisMetrics m = analyze(audio, [&](const QString& s) { said << s; });

    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0], "Audio: Song.live.wav");
    EXPECT_TRUE(said[1].startsWith(QString::fromUtf8("Tempo ≈ "))) << said[1].toStdString();
    EXPECT_TRUE(said[1].endsWith(" BPM"));

    const QSize sizes[] = {{3600, 1200}, {3600, 1800}, {3600, 1800}, {3600, 1200}};
    for (int i = 0; i < 4; ++i) {
        const QImage img(path(QString("Song.live_%1.png").arg(kParts[i])));
        EXPECT_EQ(img.size(), sizes[i]) << kParts[i];
    }
    EXPECT_NEAR(m.peak, 0.5, 0.01);
    EXPECT_NEAR(m.crest, std::sqrt(2.0), 0.05);
    ASSERT_TRUE(m.key.has_value());
    EXPECT_EQ(*m.key, "A");
    EXPECT_NEAR(m.avg_centroid, 440.0, 60.0);
}

TEST_F(Analyze, SilenceHasNoKeyAndFloorLevels) {
    test::write_wav16(path("quiet.wav"), std::vector<float>(kRate, 0.0f), kRate, 1);
    const AnalysisMetrics m = analyze(path("quiet.wav"));
    EXPECT_EQ(m.peak, 0.0);
    EXPECT_EQ(m.crest, 0.0);
    EXPECT_DOUBLE_EQ(m.avg_rms_db, -240.0);
    EXPECT_FALSE(m.key.has_value());
}

TEST_F(Analyze, SymlinkImagesLandBesideTheTargetNamedAfterIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "QFile::link makes a shell shortcut there, which paths do not pass through";
#endif
    QDir(dir.path()).mkpath("real");
    QDir(dir.path()).mkpath("links");
    const QString target = tone("real/Target.wav", 0.5);
    ASSERT_TRUE(QFile::link(target, path("links/Alias.wav")));
    analyze(path("links/Alias.wav"));
    EXPECT_TRUE(QFileInfo::exists(path("real/Target_waveform.png")));
    EXPECT_FALSE(QFileInfo::exists(path("links/Alias_waveform.png")));
}

TEST_F(Analyze, RunningTwiceReplacesTheImages) {
    const QString audio = tone("again.wav", 0.5);
    for (const char* part : kParts) {
        QFile f(path(QString("again_%1.png").arg(part)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("stale");
    }
    analyze(audio);
    for (const char* part : kParts)
        EXPECT_FALSE(QImage(path(QString("again_%1.png").arg(part))).isNull()) << part;
}

TEST_F(Analyze, TildeMeansTheHomeFolder) {
#if defined(_WIN32)
    GTEST_SKIP() << "the home folder comes from the user's profile there, not from a variable";
#endif
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", dir.path().toLocal8Bit());
    tone("home.wav", 0.5);
    std::string failure;
    try {
        analyze("~/home.wav");
    } catch (const std::exception& e) {
        failure = e.what();
    }
    qputenv("HOME", old_home);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(QFileInfo::exists(path("home_dynamics.png")));
}

TEST_F(Analyze, FailuresNameTheirCause) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: nothing is created; "/": a folder
        const char* expect_tail;
        bool tip;
    };
    const Case cases[] = {
        {"missing.wav", nullptr, "Not found: No such file or directory:", false},
        {"folder.wav", "/",
         "Not decodable: Could not read audio: folder.wav\n\nThis is a folder, not a file.", false},
        {"Song.MP3", "not audio at all, just words",
         "Not decodable: Could not read audio: Song.MP3\n\nThis file is not audio, or it is "
         "damaged.\n\nTip: ",
         true},
        {"Song.wav", "not audio at all, just words",
         "Not decodable: Could not read audio: Song.wav\n\nThis file is not audio, or it is "
         "damaged.",
         false},
        {".mp3", "garbage",
         "Not decodable: Could not read audio: .mp3\n\nThis file is not audio, or it is damaged.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content && std::string(c.content) == "/") {
            QDir(dir.path()).mkpath(c.name);
        } else if (c.content) {
            QFile f(path(c.name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        const std::string report = failure_of(path(c.name));
        const auto at = report.rfind(c.expect_tail);
        ASSERT_NE(at, std::string::npos) << report;
        const bool has_tip = report.find(
                                 "Tip: MP3 reading may require FFmpeg in PATH.\n"
                                 "Install FFmpeg and restart the app.") != std::string::npos;
        EXPECT_EQ(has_tip, c.tip) << report;
        if (c.content == nullptr) {
            EXPECT_NE(report.find(c.name), std::string::npos);
        }
        // The decoder's own words follow the stage's, and are not told a second time.
        if (std::string(c.expect_tail).starts_with("Not decodable")) {
            EXPECT_EQ(report.find("Not decodable: Could not read audio"), 0u) << report;
            EXPECT_EQ(report.find("This led to"), std::string::npos) << report;
        }
        EXPECT_FALSE(
            QFileInfo::exists(path(QString(c.name).section('.', 0, -2) + "_waveform.png")));
    }
}

// FLAC's header counts the samples; a damaged or doctored one may claim any number. The decoder
// reads every frame regardless, and the job must draw and measure what it decoded.
void claim_samples(const QString& flac, std::uint64_t samples) {
    QFile f(flac);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // "fLaC", the block header, then STREAMINFO: the sample count is the low 36 bits of the
    // 8 bytes at offset 18.
    ASSERT_GE(bytes.size(), 26);
    ASSERT_EQ(bytes.left(4), QByteArray("fLaC"));
    std::uint64_t field = 0;
    for (int i = 18; i < 26; ++i) field = field << 8 | static_cast<std::uint8_t>(bytes[i]);
    constexpr std::uint64_t kCountMask = (std::uint64_t{1} << 36) - 1;
    field = (field & ~kCountMask) | (samples & kCountMask);
    for (int i = 25; i >= 18; --i, field >>= 8) bytes[i] = static_cast<char>(field & 0xff);
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

qsizetype paper_pixels(const QImage& image) {
    qsizetype count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) count += qRgb(255, 255, 255) == line[x] ? 1 : 0;
    }
    return count;
}

TEST_F(Analyze, AHeaderClaimingTheWrongLengthChangesNeitherImagesNorMeasures) {
    // Long enough that the waveform is drawn from runs of samples rather than from the samples.
    constexpr double kSeconds = 14.0;
    constexpr int kFlacRate = 44100;
    std::vector<float> x = test::sine(220.0, kSeconds, kFlacRate, 0.3);
    for (std::size_t i = 0; i < x.size(); i += kFlacRate / 2) {
        for (std::size_t j = i; j < std::min(x.size(), i + 400); ++j) x[j] += 0.5f;  // clicks
    }
    const auto n = static_cast<std::uint64_t>(x.size());
    test::write_wav16(path("source.wav"), x, kFlacRate, 1);
    struct Case {
        const char* name;
        std::uint64_t claimed;
    } const cases[] = {{"truth", n},
                       {"shorter", n / 5},
                       {"longer", n * 4},
                       // The most the header can hold, 2^36 - 1 samples (18 days): one column
                       // would have stretched the axis to 380 s.
                       {"years", (std::uint64_t{1} << 36) - 1}};
    std::vector<AnalysisMetrics> measured;
    for (const Case& c : cases) {
        const QString flac = path(QString("%1.flac").arg(c.name));
        ASSERT_TRUE(test::ffmpeg_convert(path("source.wav"), flac));
        claim_samples(flac, c.claimed);
        measured.push_back(analyze(flac));
    }
    for (std::size_t i = 1; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(measured[i].peak, measured[0].peak);
        EXPECT_EQ(measured[i].crest, measured[0].crest);
        EXPECT_EQ(measured[i].tempo, measured[0].tempo);
        EXPECT_EQ(measured[i].avg_rms_db, measured[0].avg_rms_db);
        EXPECT_EQ(measured[i].avg_centroid, measured[0].avg_centroid);
        EXPECT_EQ(measured[i].rolloff, measured[0].rolloff);
        EXPECT_EQ(measured[i].zcr, measured[0].zcr);
        EXPECT_EQ(measured[i].key_estimate, measured[0].key_estimate);
        // Every sample is drawn, on an axis as long as the audio. The spectrogram's columns are
        // cut by the claimed length: a longer claim gives wider columns (a few hundred here), so
        // the colours differ there, but not the frame, the axes or the filled area.
        for (const char* part : kParts) {
            const QImage truth(path(QString("truth_%1.png").arg(part)));
            const QImage other(path(QString("%1_%2.png").arg(cases[i].name, part)));
            ASSERT_FALSE(truth.isNull());
            // The axes text says so too: the time axis spans what decoded, whatever the claim
            // (the dynamics line ends at its last frame, a hop before the end).
            const auto axes =
                plot::read_figure_axes(path(QString("%1_%2.png").arg(cases[i].name, part)));
            ASSERT_TRUE(axes.has_value()) << part;
            EXPECT_NEAR(axes->x.hi, kSeconds, 0.02) << part;
            if (std::string_view(cases[i].name) != "shorter" &&
                std::string_view(part).starts_with("spectrogram")) {
                EXPECT_EQ(paper_pixels(other), paper_pixels(truth)) << part;
            } else {
                EXPECT_TRUE(other == truth) << part;
            }
        }
    }
}

// The figures of a real job carry their axes, and a reader of the PNG alone finds the tone, its
// time and the silence where they are: a 1 kHz tone from 0.5 s to 1.0 s in 2 s of silence.
TEST_F(Analyze, FiguresTellTheValuesUnderTheirPixels) {
    constexpr double kHz = 1000, kStart = 0.5, kEnd = 1.0, kSeconds = 2.0;
    std::vector<float> x(static_cast<std::size_t>(kSeconds * kRate), 0.f);
    const std::vector<float> tone = test::sine(kHz, kEnd - kStart, kRate, 0.5);
    std::copy(tone.begin(), tone.end(), x.begin() + static_cast<std::ptrdiff_t>(kStart * kRate));
    test::write_wav16(path("burst.wav"), x, kRate, 1);
    analyze(path("burst.wav"));

    const struct {
        const char* part;
        const char* y;
        plot::AxisScale scale;
        bool colorbar;
    } parts[] = {{"waveform", "amplitude", plot::AxisScale::Linear, false},
                 {"spectrogram_linear", "frequency", plot::AxisScale::Linear, true},
                 {"spectrogram_log", "frequency", plot::AxisScale::Log, true},
                 {"dynamics", "rms", plot::AxisScale::Linear, false}};
    const double bin_hz = kRate / 2.0 / 1024;
    const double column_seconds = 512.0 / kRate;
    for (const auto& p : parts) {
        SCOPED_TRACE(p.part);
        const QString file = path(QString("burst_%1.png").arg(p.part));
        const auto axes = plot::read_figure_axes(file);
        ASSERT_TRUE(axes.has_value());
        EXPECT_EQ(axes->x.quantity, "time");
        EXPECT_EQ(axes->y.quantity, p.y);
        EXPECT_EQ(axes->y.scale, p.scale);
        EXPECT_EQ(axes->colorbar.has_value(), p.colorbar);
        if (!p.colorbar) continue;

        const QImage img(file);
        ASSERT_FALSE(img.isNull());
        const QRect& plot = axes->plot;
        const auto level = [&](int px, int py) { return *axes->level_of(img.pixel(px, py)); };
        // The brightest rows in the middle of the tone read 1 kHz within one bin.
        const int middle = plot.left() + static_cast<int>(plot.width() * 0.375);
        double loudest = -1e9;
        std::vector<int> rows;
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            const double l = level(middle, y);
            if (l > loudest) rows.clear();
            if (l >= loudest) rows.push_back(y);
            loudest = std::max(loudest, l);
        }
        ASSERT_FALSE(rows.empty());
        const int tone_row = rows[rows.size() / 2];
        EXPECT_NEAR(axes->y_at(tone_row), kHz, bin_hz);
        // Along that row the tone's columns lie around its middle: the window spreads it the same
        // way on both sides, so the midpoint of the lit columns reads 0.75 s within one column.
        int first = -1, last = -1;
        for (int px = plot.left(); px <= plot.right(); ++px) {
            if (level(px, tone_row) > -60) {
                if (first < 0) first = px;
                last = px;
            }
        }
        ASSERT_GE(first, 0);
        EXPECT_NEAR((axes->x_at(first) + axes->x_at(last)) / 2, (kStart + kEnd) / 2,
                    column_seconds);
        // Over the silence the colour reads the colour bar's floor.
        const int quiet = plot.left() + static_cast<int>(plot.width() * 0.8);
        EXPECT_EQ(level(quiet, tone_row), axes->colorbar->lo);
        EXPECT_EQ(axes->colorbar->lo, -80.0);
    }
}

}  // namespace
}  // namespace orv::pipeline
