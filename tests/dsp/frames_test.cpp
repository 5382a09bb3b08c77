// Physics of the STFT pass: where a sine's energy lands, what noise and silence read, framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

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

TEST(Frames, RejectsEmptyInputAndBadParameters) {
    const std::vector<float> x(100, 0.1f);
    EXPECT_THROW(analyze_frames({}, 8000), std::invalid_argument);
    EXPECT_THROW(analyze_frames(x, 0), std::invalid_argument);
    EXPECT_THROW(analyze_frames(x, 8000, 0), std::invalid_argument);
}

}  // namespace
}  // namespace orv::dsp
