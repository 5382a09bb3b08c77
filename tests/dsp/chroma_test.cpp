// Constant-Q magnitudes where a sine lies, the key of tones of every pitch class, and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "dsp/chroma.h"
#include "dsp/frames.h"
#include "support/fixtures.h"

namespace orv::dsp {
namespace {

double cq_bin_hz(int bin) {
    return kCqtMinHz * std::exp2(static_cast<double>(bin) / kCqtBinsPerOctave);
}

struct BinCase {
    int bin;
    int sample_rate;
};

class ConstantQSine : public testing::TestWithParam<BinCase> {};

TEST_P(ConstantQSine, ReadsItsAmplitudeInItsOwnBin) {
    const auto [bin, sr] = GetParam();
    // Long enough for the lowest kernels (~1.6 s) to lie wholly inside the sine mid-way.
    const auto x = test::sine(cq_bin_hz(bin), 4.0, sr, 0.25);
    const auto cq = constant_q(x, sr);
    const std::size_t frames = frame_count(x.size());
    ASSERT_EQ(cq.size(), frames * kCqtBins);
    const float* mid = cq.data() + frames / 2 * kCqtBins;
    EXPECT_EQ(std::max_element(mid, mid + kCqtBins) - mid, bin);
    EXPECT_NEAR(mid[bin], 0.25, 0.25 * 0.03);
    // One octave away the sine is far outside the kernel's band.
    const int other = bin >= kCqtBinsPerOctave ? bin - kCqtBinsPerOctave : bin + kCqtBinsPerOctave;
    EXPECT_LT(mid[other], 0.25 * 0.01);
}

INSTANTIATE_TEST_SUITE_P(AcrossOctaves, ConstantQSine,
                         testing::Values(BinCase{0, 22050}, BinCase{40, 44100}, BinCase{95, 48000},
                                         BinCase{130, 22050}, BinCase{180, 8000},
                                         BinCase{215, 44100}, BinCase{251, 22050},
                                         BinCase{251, 96000}, BinCase{60, 192000},
                                         BinCase{120, 4000}));

// The transform by its definition, straight on the full-rate signal: a Hann-windowed complex
// sinusoid Q periods long centred on the frame, scaled so a sinusoid reads its amplitude.
double direct_cq(const std::vector<float>& x, int sr, std::size_t frame, int bin) {
    const double q = 1.0 / (std::exp2(1.0 / kCqtBinsPerOctave) - 1.0);
    const double f = cq_bin_hz(bin);
    const double length = q * sr / f;
    const auto half = static_cast<long>(std::floor(length / 2.0));
    const long centre = static_cast<long>(frame) * kHopSamples;
    double re = 0, im = 0, window_sum = 0;
    for (long t = -half; t <= half; ++t) {
        const double w = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * t / length);
        window_sum += w;
        const long i = centre + t;
        if (i < 0 || i >= static_cast<long>(x.size())) continue;
        re += w * x[static_cast<std::size_t>(i)] * std::cos(2 * std::numbers::pi * f * t / sr);
        im -= w * x[static_cast<std::size_t>(i)] * std::sin(2 * std::numbers::pi * f * t / sr);
    }
    return 2.0 * std::hypot(re, im) / window_sum;
}

TEST(ConstantQ, MatchesTheDirectSumOnAChangingSignal) {
    // Notes that start and stop, over noise: any error in where a frame's kernel sits in time
    // (decimation delay, moved kernels, chunk offsets) shows as a wrong magnitude.
    const int sr = 22050;
    std::vector<float> x(static_cast<std::size_t>(3 * sr));
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.f, 0.01f);
    for (float& v : x) v = noise(rng);
    const int notes[][3] = {
        {40, 0, 30000}, {100, 20000, 50000}, {175, 8000, 9000}, {230, 33000, 60000}};
    for (const auto& [bin, from, to] : notes) {
        for (int i = from; i < to; ++i) {
            x[static_cast<std::size_t>(i)] +=
                static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * cq_bin_hz(bin) * i / sr));
        }
    }
    const auto cq = constant_q(x, sr);
    double largest_error = 0;
    for (std::size_t frame = 0; frame < frame_count(x.size()); frame += 7) {
        for (int bin : {0, 40, 41, 100, 150, 175, 230, 251}) {
            const double want = direct_cq(x, sr, frame, bin);
            const double got = cq[frame * kCqtBins + static_cast<std::size_t>(bin)];
            largest_error = std::max(largest_error, std::abs(got - want));
        }
    }
    EXPECT_LT(largest_error, 0.2 * 0.02);  // 2 % of a note's amplitude
}

TEST(ConstantQ, BinsAboveNyquistReadZeroAtALowRate) {
    const auto x = test::sine(1000.0, 1.0, 8000, 0.5);
    const auto cq = constant_q(x, 8000);
    const float* mid = cq.data() + frame_count(x.size()) / 2 * kCqtBins;
    EXPECT_EQ(mid[kCqtBins - 1], 0.f);  // ~4.1 kHz, above 4 kHz Nyquist
}

TEST(ConstantQ, StreamingInChunksLeavesNoSeam) {
    // Longer than one internal chunk of frames: a steady sine reads the same on either side.
    const int sr = 8000;
    const int bin = 120;
    const auto x = test::sine(cq_bin_hz(bin), 6000.0 * kHopSamples / sr, sr, 0.5);
    const auto cq = constant_q(x, sr);
    const std::size_t frames = frame_count(x.size());
    float lo = 1.f, hi = 0.f;
    for (std::size_t t = 200; t + 200 < frames; ++t) {
        lo = std::min(lo, cq[t * kCqtBins + bin]);
        hi = std::max(hi, cq[t * kCqtBins + bin]);
    }
    EXPECT_NEAR(lo, 0.5f, 0.015f);
    EXPECT_NEAR(hi, 0.5f, 0.015f);
}

TEST(Key, ATonePerPitchClassNamesIt) {
    const int sr = 22050;
    for (int pc = 0; pc < 12; ++pc) {
        // A note in octave 3 with its octave harmonic, as an instrument would play it.
        const double f = kCqtMinHz * std::exp2(2.0 + pc / 12.0);
        auto x = test::sine(f, 1.0, sr, 0.4);
        const auto h = test::sine(2 * f, 1.0, sr, 0.2);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];
        const auto key = estimate_key(x, sr);
        ASSERT_TRUE(key.has_value()) << kPitchClasses[static_cast<std::size_t>(pc)];
        EXPECT_STREQ(kPitchClasses[static_cast<std::size_t>(*key)],
                     kPitchClasses[static_cast<std::size_t>(pc)]);
    }
}

TEST(Key, AChordNamesItsRoot) {
    // A C major triad with the root doubled an octave below.
    const int sr = 22050;
    std::vector<float> x(static_cast<std::size_t>(sr), 0.f);
    for (double f : {130.81, 261.63, 329.63, 392.00}) {
        const auto s = test::sine(f, 1.0, sr, 0.2);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += s[i];
    }
    EXPECT_EQ(estimate_key(x, sr), 0);
}

TEST(Key, SilenceHasNoKey) {
    const std::vector<float> x(30000, 0.f);
    EXPECT_EQ(estimate_key(x, 44100), std::nullopt);
    for (double v : mean_chroma(x, 44100)) EXPECT_EQ(v, 0.0);
}

TEST(Key, ASignalShorterThanAFrameStillHasAKey) {
    const auto x = test::sine(440.0, 0.01, 44100, 0.5);
    EXPECT_EQ(estimate_key(x, 44100), 9);  // A
}

TEST(Key, RejectsEmptyInputAndABadRate) {
    const std::vector<float> x(100, 0.1f);
    EXPECT_THROW(estimate_key({}, 44100), std::invalid_argument);
    EXPECT_THROW(estimate_key(x, 0), std::invalid_argument);
}

}  // namespace
}  // namespace orv::dsp
