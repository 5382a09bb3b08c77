// Physics of the STFT pass: where a sine's energy lands, what noise and silence read, framing;
// each accumulator on hand-made frames; zero crossings of decoded fade-outs; huge samples.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include "audio/decode.h"
#include "dsp/fast_math.h"
#include "dsp/frames.h"
#include "dsp/levels.h"
#include "support/fixtures.h"

namespace orv::dsp {
namespace {

std::vector<float> white_noise(std::size_t n, float amplitude, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    return x;
}

// The bin with the largest value in a spectrogram column.
int loudest_bin(const Spectrogram& s, std::size_t column) {
    int best = 0;
    for (int k = 1; k < s.n_bins; ++k) {
        if (s.at(k, column) > s.at(best, column)) best = k;
    }
    return best;
}

struct SineCase {
    double freq_hz;
    int sample_rate;
};

class SineFeatures : public testing::TestWithParam<SineCase> {};

TEST_P(SineFeatures, EnergyLandsAtTheFrequency) {
    const auto [f, sr] = GetParam();
    // 400 frames, so the two half-padded edge frames (a sine switched on: energy everywhere)
    // weigh little in the means.
    const auto x = test::sine(f, 400.0 * kHopSamples / sr, sr, 0.5);
    const FrameAnalysis a = analyze_frames(x, sr);
    const double bin_hz = static_cast<double>(sr) / kFftSize;

    const Spectrogram& s = a.spectrogram;
    EXPECT_EQ(loudest_bin(s, s.n_columns / 2), static_cast<int>(std::lround(f / bin_hz)));
    EXPECT_NEAR(a.features.mean_centroid_hz, f, 0.02 * f);
    EXPECT_GE(a.features.mean_rolloff_hz, f - bin_hz);
    EXPECT_LE(a.features.mean_rolloff_hz, f + std::max(3 * bin_hz, 0.02 * f));
    EXPECT_NEAR(a.features.mean_zcr, 2.0 * f / sr, 0.02 * 2.0 * f / sr);
    // Interior frames see the whole sine: RMS of a sine is its amplitude over sqrt(2).
    EXPECT_NEAR(a.features.rms[a.features.rms.size() / 2], 0.5 / std::sqrt(2.0), 1e-3);
    // Whole-signal levels come with the pass, exactly as the functions of levels.h give them.
    EXPECT_EQ(a.features.peak, peak(x));
    EXPECT_EQ(a.features.crest, crest(x, peak(x)));
    EXPECT_NEAR(a.features.crest, std::sqrt(2.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Sines, SineFeatures,
                         testing::Values(SineCase{440.0, 22050}, SineCase{1000.0, 44100},
                                         SineCase{3000.0, 48000}, SineCase{6000.0, 44100},
                                         SineCase{250.0, 8000}));

TEST(Frames, WhiteNoiseCentroidIsAQuarterOfTheRate) {
    const int sr = 22050;
    const auto x = white_noise(static_cast<std::size_t>(sr), 0.5f);
    const FrameAnalysis a = analyze_frames(x, sr);
    EXPECT_NEAR(a.features.mean_centroid_hz, sr / 4.0, 0.05 * sr / 4.0);
    EXPECT_NEAR(a.features.mean_rolloff_hz, kRolloffFraction * sr / 2.0, 0.05 * sr / 2.0);
    EXPECT_NEAR(a.features.mean_zcr, 0.5, 0.05);
}

TEST(Frames, SilenceReadsZeroEverywhereAndTheFloorInTheSpectrogram) {
    const std::vector<float> x(5000, 0.f);
    const FrameAnalysis a = analyze_frames(x, 44100);
    for (float v : a.spectrogram.db) ASSERT_EQ(v, kSpectrogramFloorDb);
    for (float v : a.features.rms) ASSERT_EQ(v, 0.f);
    for (float v : a.features.onset_envelope) ASSERT_EQ(v, 0.f);
    EXPECT_EQ(a.features.mean_centroid_hz, 0.0);
    EXPECT_EQ(a.features.mean_rolloff_hz, 0.0);
    EXPECT_EQ(a.features.mean_zcr, 0.0);
    EXPECT_EQ(peak(x), 0.0);
    EXPECT_EQ(crest(x, peak(x)), 0.0);
    EXPECT_DOUBLE_EQ(avg_rms_db(a.features.rms), -240.0);
}

struct FramingCase {
    std::size_t samples, max_columns;
    std::size_t frames, frames_per_column, columns;
};

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, CentredFramesFoldIntoBoundedColumns) {
    const FramingCase c = GetParam();
    const auto x = white_noise(c.samples, 0.1f);
    const FrameAnalysis a = analyze_frames(x, 8000, c.max_columns);
    EXPECT_EQ(a.spectrogram.n_frames, c.frames);
    EXPECT_EQ(a.spectrogram.frames_per_column, c.frames_per_column);
    EXPECT_EQ(a.spectrogram.n_columns, c.columns);
    EXPECT_EQ(a.spectrogram.db.size(), c.columns * static_cast<std::size_t>(kSpectrumBins));
    EXPECT_EQ(a.features.rms.size(), c.frames);
    EXPECT_EQ(a.features.onset_envelope.size(), c.frames);
    EXPECT_EQ(*std::max_element(a.spectrogram.db.begin(), a.spectrogram.db.end()), 0.f);
    EXPECT_GE(*std::min_element(a.spectrogram.db.begin(), a.spectrogram.db.end()),
              kSpectrogramFloorDb);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Framing,
    testing::Values(FramingCase{1, 4096, 1, 1, 1},           // shorter than a frame: one frame
                    FramingCase{511, 4096, 1, 1, 1},         //
                    FramingCase{512, 4096, 2, 1, 2},         //
                    FramingCase{10 * 512 + 3, 4, 11, 3, 4},  // the last column holds 2 frames
                    FramingCase{100 * 512, 10, 101, 11, 10}));

TEST(Frames, RmsOfEdgeFramesCountsThePaddingAsZeros) {
    const std::vector<float> x(8 * kHopSamples, 0.5f);
    const FrameAnalysis a = analyze_frames(x, 8000);
    EXPECT_NEAR(a.features.rms[0], 0.5 * std::sqrt(0.5), 1e-6);  // half of frame 0 is padding
    EXPECT_NEAR(a.features.rms[1], 0.5 * std::sqrt(0.75), 1e-6);
    EXPECT_NEAR(a.features.rms[4], 0.5, 1e-6);
    EXPECT_NEAR(a.features.rms[8], 0.5 * std::sqrt(0.5), 1e-6);
}

TEST(Frames, ColumnsKeepTheLoudestFrameOfTheirGroup) {
    // A click in one frame of an otherwise quiet signal: folded or not, its column is at 0 dB.
    const int sr = 8000;
    std::vector<float> x(64 * kHopSamples, 0.f);
    x[40 * kHopSamples] = 1.f;
    for (std::size_t max_columns : {std::size_t{4096}, std::size_t{7}}) {
        const FrameAnalysis a = analyze_frames(x, sr, max_columns);
        const Spectrogram& s = a.spectrogram;
        const std::size_t column = 40 / s.frames_per_column;
        EXPECT_EQ(s.at(100, column), 0.f) << max_columns;  // a click is flat across bins
        EXPECT_EQ(s.at(100, 0), kSpectrogramFloorDb) << max_columns;
    }
}

TEST(Frames, OnsetEnvelopePeaksAtAClick) {
    const int sr = 22050;
    std::vector<float> x = white_noise(static_cast<std::size_t>(sr), 0.001f);
    const std::size_t click_frame = 20;
    for (int i = 0; i < 64; ++i) x[click_frame * kHopSamples + static_cast<std::size_t>(i)] += 0.8f;
    const FrameAnalysis a = analyze_frames(x, sr);
    const auto& env = a.features.onset_envelope;
    const auto top =
        static_cast<std::size_t>(std::max_element(env.begin(), env.end()) - env.begin());
    // The click enters the frames 2 hops before its centre frame (frames are 4 hops long).
    EXPECT_GE(top + 3, click_frame);
    EXPECT_LE(top, click_frame);
    EXPECT_EQ(env[0], 0.f);
}

// --- Each accumulator alone ----------------------------------------------------------------------

// Frames of a signal exactly as the pass cuts them (zero-padded at the edges).
std::vector<std::vector<float>> frames_of(const std::vector<float>& x) {
    std::vector<std::vector<float>> out;
    for (std::size_t t = 0; t < frame_count(x.size()); ++t) {
        std::vector<float> f(kFftSize, 0.f);
        for (std::size_t i = 0; i < kFftSize; ++i) {
            const auto s = static_cast<std::ptrdiff_t>(t * kHopSamples + i) - kFftSize / 2;
            if (s >= 0 && static_cast<std::size_t>(s) < x.size())
                f[i] = x[static_cast<std::size_t>(s)];
        }
        out.push_back(std::move(f));
    }
    return out;
}

// The decibels of every level and every spectrogram cell: exact at powers of two, and within its
// stated accuracy of the library's log2 over the whole normal range, on both sides of the fold of
// the mantissa at sqrt(2).
TEST(FastLog2, ExactAtPowersOfTwoAndCloseToLog2Elsewhere) {
    for (int e = -126; e <= 127; ++e) {
        ASSERT_EQ(fast_log2(std::ldexp(1.f, e)), static_cast<float>(e)) << "2^" << e;
    }
    std::vector<float> xs;
    for (std::uint32_t bits = 0x00800000u; bits < 0x7f800000u; bits += 7919) {
        xs.push_back(std::bit_cast<float>(bits));
    }
    for (int e : {-100, -1, 0, 1, 60}) {
        for (float m : {1.41421350f, 1.41421353f, 1.41421356f, 1.41421360f, 1.99999988f}) {
            xs.push_back(std::ldexp(m, e));
        }
    }
    for (float x : xs) {
        const double exact = std::log2(static_cast<double>(x));
        ASSERT_NEAR(fast_log2(x), exact, 2e-7 * std::max(1.0, std::abs(exact))) << x;
    }
}

TEST(LevelAccumulator, MatchesTheDefinitionFrameByFrame) {
    // Noise whose level changes: consecutive frames reuse shared quarters, a jump starts afresh;
    // both must give each frame's own RMS and crossings.
    auto x = white_noise(20 * kHopSamples, 0.5f);
    for (std::size_t i = 8 * kHopSamples; i < x.size(); ++i) x[i] *= 0.1f;
    const auto frames = frames_of(x);
    for (const bool skip : {false, true}) {
        LevelAccumulator acc;
        double zcr_sum = 0;
        std::vector<float> want;
        for (std::size_t t = 0; t < frames.size(); t += skip ? 3 : 1) {
            const auto& f = frames[t];
            double sq = 0;
            int zc = 0;
            for (std::size_t i = 0; i < f.size(); ++i) {
                sq += double(f[i]) * f[i];
                if (i > 0)
                    zc += (f[i] < -kZeroCrossingThreshold) != (f[i - 1] < -kZeroCrossingThreshold);
            }
            want.push_back(static_cast<float>(std::sqrt(sq / kFftSize)));
            zcr_sum += double(zc) / kFftSize;
            acc.add({.index = t, .samples = f, .power = {}});
        }
        const auto got = acc.finish();
        ASSERT_EQ(got.rms.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got.rms[i], want[i], 1e-6) << i;
        EXPECT_NEAR(got.mean_zcr, zcr_sum / double(want.size()), 1e-12) << skip;
    }
}

TEST(LevelAccumulator, SamplesNearZeroCountAsPositive) {
    struct Case {
        const char* name;
        float a, b;  // the frame alternates a, b, a, b, ...
        double zcr;
    };
    const Case cases[] = {
        {"negative and positive zero", -0.f, 0.f, 0.0},
        {"rounding noise below the threshold", -1e-6f, 1e-6f, 0.0},
        {"just inside the threshold", -kZeroCrossingThreshold, 0.5f, 0.0},
        {"a real signal, however quiet", -1e-4f, 1e-4f, 2047.0 / 2048.0},
        {"just beyond the threshold", -2 * kZeroCrossingThreshold, 0.f, 2047.0 / 2048.0},
    };
    for (const Case& c : cases) {
        std::vector<float> f(kFftSize);
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = i % 2 ? c.b : c.a;
        LevelAccumulator acc;
        acc.add({.index = 0, .samples = f, .power = {}});
        EXPECT_DOUBLE_EQ(acc.finish().mean_zcr, c.zcr) << c.name;
    }
}

TEST(SpectralShapeAccumulator, CentroidAndRolloffOfKnownSpectra) {
    const int sr = 8192;  // 4 Hz per bin
    std::vector<float> one(kSpectrumBins, 0.f), flat(kSpectrumBins, 1.f),
        silent(kSpectrumBins, 0.f);
    one[100] = 9.f;  // magnitude 3 at 400 Hz
    SpectralShapeAccumulator acc(sr);
    acc.add({.index = 0, .samples = {}, .power = one});
    acc.add({.index = 1, .samples = {}, .power = flat});
    acc.add({.index = 2, .samples = {}, .power = silent});
    const auto r = acc.finish();
    // Frame means: 400 Hz and the flat spectrum's middle (2048 Hz), silence adding 0.
    EXPECT_NEAR(r.mean_centroid_hz, (400.0 + 2048.0 + 0.0) / 3.0, 1e-6);
    // Roll-off: 400 Hz, and the first bin by which the flat spectrum has summed 85 % of its 1025
    // bins (871.25): bin 871, 3484 Hz.
    EXPECT_NEAR(r.mean_rolloff_hz, (400.0 + 4.0 * 871 + 0.0) / 3.0, 1e-6);
    EXPECT_EQ(SpectralShapeAccumulator(sr).finish().mean_centroid_hz, 0.0);
}

TEST(OnsetAccumulator, RisesCountLowOnesAlsoInTheLowEnvelope) {
    const int sr = 22050;
    std::vector<float> quiet(kSpectrumBins, 0.f), low(kSpectrumBins, 0.f), high(kSpectrumBins, 0.f);
    for (int k = 5; k < 40; ++k) low[static_cast<std::size_t>(k)] = 1e6f;      // ~50-430 Hz
    for (int k = 400; k < 900; ++k) high[static_cast<std::size_t>(k)] = 1e6f;  // ~4.3-9.7 kHz
    OnsetAccumulator acc(sr, 1.0);
    for (const auto* p : {&quiet, &low, &low, &quiet, &high}) {
        acc.add({.index = 0, .samples = {}, .power = *p});
    }
    const auto r = acc.finish();
    ASSERT_EQ(r.full.size(), 5u);
    EXPECT_EQ(r.full[0], 0.f);  // nothing to rise from
    EXPECT_GT(r.full[1], 0.f);  // the low sound starts
    EXPECT_GT(r.low[1], 0.f);
    EXPECT_EQ(r.full[2], 0.f);  // steady
    EXPECT_EQ(r.full[3], 0.f);  // falling is no onset
    EXPECT_GT(r.full[4], 0.f);  // the high sound starts...
    EXPECT_EQ(r.low[4], 0.f);   // ...where the low bands do not hear it
}

TEST(SpectrogramAccumulator, FoldsFramesByTheirLoudestBin) {
    std::vector<float> a(kSpectrumBins, 1.f), b(kSpectrumBins, 1.f), c(kSpectrumBins, 1.f);
    b[7] = 100.f;                      // 20 dB above the rest
    c[9] = 1e4f;                       // the loudest bin: 0 dB
    SpectrogramAccumulator acc(3, 2);  // 3 frames in 2 columns: 2 + 1
    for (std::size_t t = 0; t < 3; ++t)
        acc.add({.index = t, .samples = {}, .power = t == 0 ? a : t == 1 ? b : c});
    const Spectrogram s = acc.finish();
    ASSERT_EQ(s.n_columns, 2u);
    EXPECT_EQ(s.at(9, 1), 0.f);
    EXPECT_NEAR(s.at(7, 0), -20.f, 1e-3);
    EXPECT_NEAR(s.at(0, 0), -40.f, 1e-3);
    EXPECT_THROW(SpectrogramAccumulator(0, 4), std::invalid_argument);
    EXPECT_THROW(SpectrogramAccumulator(4, 0), std::invalid_argument);
}

// --- Streaming --------------------------------------------------------------------------------

// A stream fed in uneven chunks, expecting any length, gives what the whole signal gives; only the
// spectrogram's column width follows the expectation, and its columns still cover every frame.
TEST(FrameStream, ChunksAndAWrongExpectedLengthChangeNoMeasure) {
    const int sr = 8000;
    std::vector<float> x = white_noise(3 * sr, 0.2f);
    for (std::size_t i = 0; i < x.size(); i += sr / 3) x[i] += 0.9f;  // a peak that comes late
    const std::size_t n = x.size(), max_columns = 16;
    const FrameAnalysis whole = analyze_frames(x, sr, max_columns);
    const FrameAnalysis per_frame = analyze_frames(x, sr, n);  // one column a frame
    for (const std::size_t expected : {std::size_t{0}, n / 10, n / 3, n, 3 * n}) {
        SCOPED_TRACE(expected);
        FrameStream stream(sr, expected, max_columns);
        for (std::size_t at = 0, step = 1; at < n; at += step, step = step * 3 % 1999 + 1)
            stream.add(std::span<const float>(x).subspan(at, std::min(step, n - at)));
        const FrameAnalysis got = stream.finish();
        EXPECT_EQ(got.features.rms, whole.features.rms);
        EXPECT_EQ(got.features.onset_envelope, whole.features.onset_envelope);
        EXPECT_EQ(got.features.low_onset_envelope, whole.features.low_onset_envelope);
        EXPECT_EQ(got.features.mean_centroid_hz, whole.features.mean_centroid_hz);
        EXPECT_EQ(got.features.mean_rolloff_hz, whole.features.mean_rolloff_hz);
        EXPECT_EQ(got.features.mean_zcr, whole.features.mean_zcr);
        EXPECT_EQ(got.features.peak, whole.features.peak);
        EXPECT_NEAR(got.features.crest, whole.features.crest, 1e-9 * whole.features.crest);

        const Spectrogram& sg = got.spectrogram;
        ASSERT_EQ(sg.n_frames, whole.spectrogram.n_frames);
        ASSERT_LE(sg.n_columns, max_columns);
        ASSERT_GE(sg.n_columns * sg.frames_per_column, sg.n_frames);
        ASSERT_LT((sg.n_columns - 1) * sg.frames_per_column, sg.n_frames);
        if (expected == n) {
            EXPECT_EQ(sg.db, whole.spectrogram.db);
        }
        for (std::size_t c = 0; c < sg.n_columns; ++c) {
            for (int k = 0; k < sg.n_bins; k += 97) {
                float loudest = kSpectrogramFloorDb;
                const std::size_t end = std::min(sg.n_frames, (c + 1) * sg.frames_per_column);
                for (std::size_t t = c * sg.frames_per_column; t < end; ++t)
                    loudest = std::max(loudest, per_frame.spectrogram.at(k, t));
                ASSERT_NEAR(sg.at(k, c), loudest, 1e-4) << "column " << c << ", bin " << k;
            }
        }
    }
}

// --- Decoded fade-outs and huge samples
// -----------------------------------------------------------

TEST(Frames, FadeOutsThroughLossyCodecsKeepTheirZeroCrossingRate) {
    // A 440 Hz tone fading out over 3 s, then 3 s of digital silence. Lossy decoders leave noise
    // around zero in the fade and write -0.0 in the silence; neither may count as crossings.
    const int sr = 44100;
    std::vector<float> x(static_cast<std::size_t>(6 * sr), 0.f);
    for (std::size_t i = 0; i < x.size() / 2; ++i) {
        const double t = static_cast<double>(i) / sr;
        x[i] = static_cast<float>(0.5 * std::exp(-3.0 * t) *
                                  std::sin(2 * std::numbers::pi * 440.0 * t));
    }
    QTemporaryDir dir;
    const QString wav = QDir(dir.path()).filePath("fade.wav");
    test::write_wav16(wav, x, sr, 1);
    const auto zcr_of = [&](const QString& path) {
        const auto a = audio::decode_file(path.toStdString());
        return analyze_frames(a.samples, a.sample_rate).features.mean_zcr;
    };
    const double reference = zcr_of(wav);
    EXPECT_GT(reference, 0.0);
    for (const char* name : {"fade.mp3", "fade.ogg"}) {
        const QString coded = QDir(dir.path()).filePath(name);
        ASSERT_TRUE(test::ffmpeg_convert(wav, coded));
        EXPECT_NEAR(zcr_of(coded), reference, 0.05 * reference) << name;
    }
}

TEST(Frames, EveryMeasureIsFiniteForAHugeFiniteSample) {
    // One float sample of 1e20 (finite) in a quiet tone used to overflow the spectrum into
    // inf and NaN, and the report read "-nan Hz".
    const int sr = 22050;
    auto x = test::sine(440.0, 2.0, sr, 0.1);
    x[x.size() / 2] = 1e20f;
    x[x.size() / 3] = -3e38f;
    const FrameAnalysis a = analyze_frames(x, sr);
    const FrameFeatures& f = a.features;
    EXPECT_TRUE(std::isfinite(f.mean_centroid_hz));
    EXPECT_GT(f.mean_centroid_hz, 0.0);
    EXPECT_TRUE(std::isfinite(f.mean_rolloff_hz));
    EXPECT_TRUE(std::isfinite(f.mean_zcr));
    for (float v : f.rms) ASSERT_TRUE(std::isfinite(v));
    for (float v : f.onset_envelope) ASSERT_TRUE(std::isfinite(v));
    for (float v : f.low_onset_envelope) ASSERT_TRUE(std::isfinite(v));
    for (float v : a.spectrogram.db) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(avg_rms_db(f.rms)));
    EXPECT_TRUE(std::isfinite(crest(x, peak(x))));
    EXPECT_EQ(peak(x), 3e38f);
    // The tone's own frames are unchanged by the scaling: the middle of the first quarter reads
    // the sine's RMS.
    EXPECT_NEAR(f.rms[f.rms.size() / 8], 0.1 / std::sqrt(2.0), 1e-3);
}

TEST(Frames, RejectsEmptyInputAndBadParameters) {
    const std::vector<float> x(100, 0.1f);
    EXPECT_THROW(analyze_frames({}, 8000), std::invalid_argument);
    EXPECT_THROW(analyze_frames(x, 0), std::invalid_argument);
    EXPECT_THROW(analyze_frames(x, 8000, 0), std::invalid_argument);
}

}  // namespace
}  // namespace orv::dsp
