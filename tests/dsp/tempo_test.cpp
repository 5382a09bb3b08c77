// Tempo of generated click tracks, drum patterns and songs at known tempos; no tempo where there is
// no beat; beat positions; the frame-wise fallback; sizes bounded whatever the sample rate.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>

#include "dsp/frames.h"
#include "dsp/tempo.h"
#include "synth.h"

namespace orv::dsp {
namespace {

using test::synth::kRate;

double tempo_of(const std::vector<float>& x, int rate = kRate) {
    const FrameFeatures f = analyze_frames(x, rate).features;
    return beat_track_tempo(f.onset_envelope, rate, f.low_onset_envelope);
}

double relative_error(double got, double want) {
    return std::abs(got / want - 1.0);
}

// Set ORV_TEMPO_TABLE=1 to print every case.
TEST(Tempo, GeneratedSetReadsTheBeatNotItsDoubleOrHalf) {
    const bool table = std::getenv("ORV_TEMPO_TABLE") != nullptr;
    const auto set = test::synth::rhythm_set();
    std::size_t exact = 0;
    for (const auto& c : set) {
        const double got = tempo_of(c.signal);
        const double error = relative_error(got, c.bpm);
        const double octave_error =
            std::min({error, relative_error(got, 2 * c.bpm), relative_error(got, c.bpm / 2)});
        EXPECT_LE(octave_error, 0.04) << c.name << " read " << got;
        exact += error <= 0.04;
        if (table || error > 0.04)
            std::printf("  %-24s %6.1f BPM read %6.1f\n", c.name.c_str(), c.bpm, got);
    }
    EXPECT_GE(static_cast<double>(exact), 0.95 * static_cast<double>(set.size()));
}

std::vector<float> sine(double hz, double seconds, int rate) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return x;
}

std::vector<float> noise(double seconds, bool brown, int rate = kRate, unsigned seed = 5) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.f, 0.2f);
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    float acc = 0.f;
    for (float& v : x) {
        acc = brown ? 0.99f * acc + 0.1f * n(rng) : n(rng);
        v = acc;
    }
    return x;
}

TEST(Tempo, NoBeatMeansNoTempo) {
    struct Case {
        const char* name;
        std::vector<float> signal;
        int rate;
    };
    const Case cases[] = {
        {"silence", std::vector<float>(4 * kRate, 0.f), kRate},
        {"steady 440 Hz sine", sine(440.0, 10.0, kRate), kRate},
        {"4 s steady 8 kHz tone", sine(8000.0, 4.0, 44100), 44100},
        {"white noise", noise(4.0, false), kRate},
        {"brown noise", noise(10.0, true), kRate},
        // A click every 3 s: 20 BPM is below any tempo, and its half-periods hold nothing.
        {"clicks at 20 BPM", test::synth::click_track(20.0, 12.0), kRate},
    };
    for (const Case& c : cases) {
        const FrameFeatures f = analyze_frames(c.signal, c.rate).features;
        EXPECT_LT(pulse_clarity(f.onset_envelope, c.rate), kSurePulseClarity) << c.name;
        EXPECT_LT(pulse_evidence(f.onset_envelope, c.rate), kMinPulseEvidence) << c.name;
        EXPECT_EQ(beat_track_tempo(f.onset_envelope, c.rate, f.low_onset_envelope), 0.0) << c.name;
        const auto framewise = framewise_tempo(f.onset_envelope, c.rate);
        ASSERT_EQ(framewise.size(), f.onset_envelope.size());
        EXPECT_EQ(framewise.front(), 0.0) << c.name;
    }
    EXPECT_TRUE(framewise_tempo({}, kRate).empty());
}

// At low sample rates a frame is long, so a few seconds hold few frames, and their autocorrelation
// strays far more than the bulk of noise's does: such noise once read tempos.
TEST(Tempo, ShortNoiseAtLowRatesHasNoTempo) {
    for (const int rate : {8000, 11025, 16000}) {
        for (const double seconds : {3.0, 5.0, 10.0}) {
            for (const bool brown : {false, true}) {
                for (unsigned seed = 1; seed <= 3; ++seed) {
                    const auto x = noise(seconds, brown, rate, seed);
                    const FrameFeatures f = analyze_frames(x, rate).features;
                    EXPECT_EQ(beat_track_tempo(f.onset_envelope, rate, f.low_onset_envelope), 0.0)
                        << (brown ? "brown" : "white") << " noise, " << rate << " Hz, " << seconds
                        << " s, seed " << seed;
                }
            }
        }
    }
}

TEST(Tempo, ClicksFasterThanAnyTempoReadAtHalfTheirRate) {
    // 400 clicks a minute are not a tempo; every other click is one, at 200.
    EXPECT_NEAR(tempo_of(test::synth::click_track(400.0, 8.0)), 200.0, 0.04 * 200.0);
}

TEST(Tempo, BeatsLandOnTheClicks) {
    const double bpm = 100.0;
    const auto env =
        analyze_frames(test::synth::click_track(bpm, 12.0), kRate).features.onset_envelope;
    const auto beats = track_beats(env, kRate, bpm);
    ASSERT_GE(beats.size(), 15u);
    const double fps = static_cast<double>(kRate) / kHopSamples;
    for (std::size_t b : beats) {
        // Beats sit on a click (within two frames), clicks at 0.1 s + k * 0.6 s.
        const double t = static_cast<double>(b) / fps - 0.1;
        const double phase = t / 0.6 - std::round(t / 0.6);
        EXPECT_LE(std::abs(phase * 0.6 * fps), 2.0) << b;
    }
    EXPECT_TRUE(track_beats(env, kRate, 20.0).empty());  // not a tempo
    EXPECT_TRUE(track_beats(env, kRate, 400.0).empty());
}

TEST(Tempo, FramewiseFollowsATempoChange) {
    // 8 s at 90 BPM then 8 s at 150 BPM: the first frame reads the first, the last the second.
    auto a = test::synth::click_track(90.0, 8.0);
    const auto b = test::synth::click_track(150.0, 8.0);
    a.insert(a.end(), b.begin(), b.end());
    const auto env = analyze_frames(a, kRate).features.onset_envelope;
    const auto framewise = framewise_tempo(env, kRate);
    ASSERT_EQ(framewise.size(), env.size());
    EXPECT_NEAR(framewise.front(), 90.0, 0.04 * 90.0);
    EXPECT_NEAR(framewise.back(), 150.0, 0.04 * 150.0);
}

TEST(Tempo, AHeaderClaimingAHugeRateCostsLittle) {
    // A few hundred frames said to be at 2^31 - 1 Hz: every size derived from the rate must stay
    // bounded (unbounded, the autocorrelation alone would want gigabytes and minutes).
    std::vector<float> env(400, 0.f);
    for (std::size_t i = 0; i < env.size(); i += 20) env[i] = 5.f;
    EXPECT_EQ(beat_track_tempo(env, INT_MAX), 0.0);
    EXPECT_EQ(estimate_tempo(env, INT_MAX), 0.0);
    EXPECT_TRUE(track_beats(env, INT_MAX, 120.0).empty());
    for (double v : framewise_tempo(env, INT_MAX)) ASSERT_EQ(v, 0.0);
}

TEST(Tempo, RejectsABadSampleRateAndMismatchedEnvelopes) {
    const std::vector<float> env(10, 1.f), shorter(9, 1.f);
    EXPECT_THROW(beat_track_tempo(env, 0), std::invalid_argument);
    EXPECT_THROW(framewise_tempo(env, -1), std::invalid_argument);
    EXPECT_THROW(pulse_clarity(env, 0), std::invalid_argument);
    EXPECT_THROW(beat_track_tempo(env, kRate, shorter), std::invalid_argument);
}

}  // namespace
}  // namespace orv::dsp
