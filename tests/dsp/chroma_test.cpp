// Constant-Q magnitudes where a sine lies, the strongest pitch class of tones, key and mode of
// cadences in every key, silence and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "dsp/chroma.h"
#include "dsp/frames.h"
#include "support/fixtures.h"
#include "synth.h"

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
    // A header may claim any rate; the kernels would grow with it.
    EXPECT_THROW(analyze_key(x, INT_MAX), std::invalid_argument);
}

// Every major and minor key, the minor ones both harmonic (their V has the raised seventh) and
// natural (the very pitch classes of the relative major: only the weight of the tonic tells them
// apart). Set ORV_KEY_TABLE=1 to print the confusion table.
TEST(KeyEstimate, CadencesInEveryKeyNameTheirTonicAndMode) {
    using test::synth::Scale;
    const std::pair<Scale, const char*> scales[] = {{Scale::Major, "major"},
                                                    {Scale::HarmonicMinor, "harmonic minor"},
                                                    {Scale::NaturalMinor, "natural minor"}};
    std::map<std::string, std::map<std::string, int>> confusion;  // truth -> estimate -> count
    for (const auto& [scale, scale_name] : scales) {
        const bool minor = scale != Scale::Major;
        for (int tonic = 0; tonic < 12; ++tonic) {
            const auto x = test::synth::cadence(tonic, scale, 0.75);
            const KeyEstimate k = analyze_key(x, test::synth::kRate);
            const std::string truth =
                std::string(kPitchClasses[static_cast<std::size_t>(tonic)]) + " " + scale_name;
            ASSERT_TRUE(k.has_key) << truth;
            EXPECT_EQ(k.tonic, tonic) << truth << " read " << k.name();
            EXPECT_EQ(k.minor, minor) << truth << " read " << k.name();
            EXPECT_GT(k.confidence, 0.1) << truth;
            EXPECT_LE(k.confidence, 1.0) << truth;
            // The report's key keeps its own rule: the strongest class, here the tonic.
            EXPECT_EQ(k.strongest, estimate_key(x, test::synth::kRate)) << truth;
            ++confusion[std::string(minor ? "minor" : "major") + " " + scale_name]
                       [k.tonic == tonic ? (k.minor ? "minor, right tonic" : "major, right tonic")
                                         : k.name()];
        }
    }
    if (std::getenv("ORV_KEY_TABLE")) {
        for (const auto& [truth, row] : confusion) {
            for (const auto& [estimate, count] : row) {
                std::printf("  %-28s -> %-20s %d\n", truth.c_str(), estimate.c_str(), count);
            }
        }
    }
}

TEST(KeyEstimate, FromChromaByProfileCorrelation) {
    // A chroma shaped exactly like a key's profile is that key, beyond doubt.
    std::array<double, 12> d_minor{};
    for (std::size_t i = 0; i < 12; ++i) d_minor[(i + 2) % 12] = kMinorKeyProfile[i];
    const KeyEstimate k = key_from_chroma(d_minor);
    ASSERT_TRUE(k.has_key);
    EXPECT_EQ(k.name(), "D minor");
    EXPECT_NEAR(k.confidence, 1.0, 1e-9);
    EXPECT_EQ(k.strongest, 2);

    // No energy, or every class equal (noise): no key, and no confidence.
    for (const double level : {0.0, 0.7}) {
        std::array<double, 12> flat{};
        flat.fill(level);
        const KeyEstimate none = key_from_chroma(flat);
        EXPECT_FALSE(none.has_key) << level;
        EXPECT_EQ(none.confidence, 0.0);
        EXPECT_EQ(none.name(), "");
    }
}

TEST(KeyEstimate, AHugeSampleStillGivesAKey) {
    // One finite sample of 1e20 used to overflow the magnitudes and drop the key. Its click is
    // some 400 dB above the tone, so it may well decide the key; what matters is that there is
    // one, from finite numbers, and the same as for a click of 1e10 (scaling is exact).
    auto x = test::sine(440.0, 2.0, 22050, 0.4);
    auto y = x;
    x[x.size() / 2] = 1e20f;
    y[y.size() / 2] = 1e10f;
    const KeyEstimate k = analyze_key(x, 22050);
    ASSERT_TRUE(k.strongest.has_value());
    EXPECT_TRUE(k.has_key);
    EXPECT_TRUE(std::isfinite(k.confidence));
    EXPECT_EQ(k.name(), analyze_key(y, 22050).name());
    for (double v : mean_chroma(x, 22050)) EXPECT_TRUE(std::isfinite(v));
}

// Pink noise read as "C minor" (confidence 0.25) although noise has no key; white and brown
// noise neither. Pink by Paul Kellet's filter over white noise, brown by integrating it.
TEST(KeyEstimate, NoiseOfAnyColourHasNoKey) {
    for (const int sr : {22050, 44100}) {
        for (const char* colour : {"white", "pink", "brown"}) {
            SCOPED_TRACE(testing::Message() << colour << " at " << sr);
            std::mt19937 rng(7);
            std::uniform_real_distribution<double> white(-1.0, 1.0);
            std::vector<float> x(static_cast<std::size_t>(sr) * 5);
            double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, brown = 0;
            for (float& v : x) {
                const double w = white(rng);
                b0 = 0.99886 * b0 + w * 0.0555179;
                b1 = 0.99332 * b1 + w * 0.0750759;
                b2 = 0.96900 * b2 + w * 0.1538520;
                b3 = 0.86650 * b3 + w * 0.3104856;
                b4 = 0.55000 * b4 + w * 0.5329522;
                b5 = -0.7616 * b5 - w * 0.0168980;
                const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
                b6 = w * 0.115926;
                brown = 0.998 * brown + 0.02 * w;
                const std::string_view c(colour);
                v = static_cast<float>(c == "white" ? 0.3 * w : c == "pink" ? 0.05 * pink : brown);
            }
            const KeyEstimate k = analyze_key(x, sr);
            EXPECT_TRUE(k.strongest.has_value());  // the report's strongest class stays
            EXPECT_FALSE(k.has_key) << k.name() << " " << k.confidence;
            EXPECT_EQ(k.confidence, 0.0);
        }
    }
}

// The key of a recording never held whole: chunk by chunk, across the transform's own chunks of
// a million samples, the mean chroma is the whole signal's.
TEST(ChromaStream, ChunksGiveTheWholeSignalsChroma) {
    const int sr = 8000;
    std::vector<float> x(std::size_t{1} << 21);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / sr;
        // A pitch that changes every few seconds, so that misplaced samples would show.
        const double f = 220.0 * std::exp2(static_cast<double>((i / (3 * sr)) % 5) / 12.0);
        x[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * f * t)) + noise(rng);
    }
    const std::array<double, 12> whole = mean_chroma(x, sr);
    ChromaStream stream(sr);
    for (std::size_t at = 0, step = 70001; at < x.size(); at += step)
        stream.add(std::span<const float>(x).subspan(at, std::min(step, x.size() - at)));
    EXPECT_EQ(stream.finish(), whole);
    EXPECT_THROW(ChromaStream(sr).finish(), std::invalid_argument);
}

}  // namespace
}  // namespace orv::dsp
