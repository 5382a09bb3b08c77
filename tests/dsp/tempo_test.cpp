// Tempo of synthesized click and drum tracks, beat positions, and the fallback's behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "dsp/frames.h"
#include "dsp/tempo.h"

namespace orv::dsp {
namespace {

constexpr int kRate = 22050;
constexpr double kSeconds = 12.0;

enum class Kit { Click, Drums };

// Adds a decaying tone (Hz, seconds to decay by e) at time t.
void hit_tone(std::vector<float>& x, double t, double freq, double decay, double amp) {
    const auto start = static_cast<std::size_t>(t * kRate);
    const auto len = static_cast<std::size_t>(5 * decay * kRate);
    for (std::size_t i = 0; i < len && start + i < x.size(); ++i) {
        const double s = static_cast<double>(i) / kRate;
        x[start + i] += static_cast<float>(amp * std::exp(-s / decay) *
                                           std::sin(2 * std::numbers::pi * freq * s));
    }
}

void hit_noise(std::vector<float>& x, double t, double decay, double amp, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    const auto start = static_cast<std::size_t>(t * kRate);
    const auto len = static_cast<std::size_t>(5 * decay * kRate);
    for (std::size_t i = 0; i < len && start + i < x.size(); ++i) {
        x[start + i] +=
            static_cast<float>(amp * std::exp(-static_cast<double>(i) / kRate / decay)) * u(rng);
    }
}

// Bars of 4/4 at the given tempo over a quiet noise floor: clicks on every beat (the downbeat
// accented), or a kit with kick (a low thump with a beater click) on 1 and 3, snare on 2 and 4 and
// hi-hat on every eighth note, over a sustained chord.
std::vector<float> track(double bpm, Kit kit) {
    std::vector<float> x(static_cast<std::size_t>(kSeconds * kRate), 0.f);
    std::mt19937 rng(11);
    std::normal_distribution<float> floor_noise(0.f, 0.002f);
    for (float& v : x) v = floor_noise(rng);
    if (kit == Kit::Drums) {
        for (double f : {220.0, 277.2, 329.6}) {
            for (std::size_t i = 0; i < x.size(); ++i) {
                x[i] += static_cast<float>(
                    0.05 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / kRate));
            }
        }
    }
    const double beat = 60.0 / bpm;
    for (int b = 0; b * beat < kSeconds; ++b) {
        const double t = 0.1 + b * beat;
        if (kit == Kit::Click) {
            hit_tone(x, t, 1500.0, 0.01, b % 4 == 0 ? 0.8 : 0.5);
            continue;
        }
        if (b % 2 == 0) {
            hit_tone(x, t, 60.0, 0.08, 0.7);
            hit_noise(x, t, 0.004, 0.3, rng);
        } else {
            hit_noise(x, t, 0.05, 0.4, rng);
            hit_tone(x, t, 200.0, 0.03, 0.3);
        }
        hit_noise(x, t, 0.01, 0.12, rng);
        hit_noise(x, t + beat / 2, 0.01, 0.12, rng);
    }
    for (float& v : x) v = std::clamp(v, -1.f, 1.f);
    return x;
}

struct TempoCase {
    double bpm;
    Kit kit;
};

double octave_error(double got, double truth) {
    double best = std::abs(got / truth - 1.0);
    for (double f : {0.5, 2.0}) best = std::min(best, std::abs(got / (truth * f) - 1.0));
    return best;
}

TEST(Tempo, SynthesizedTracksFrom70To180Bpm) {
    std::vector<TempoCase> cases;
    for (double bpm : {70.0, 78.0, 90.0, 100.0, 112.0, 120.0, 128.0, 140.0, 155.0, 170.0, 180.0}) {
        cases.push_back({bpm, Kit::Click});
        cases.push_back({bpm, Kit::Drums});
    }
    int exact = 0;
    for (const auto& c : cases) {
        const auto env = analyze_frames(track(c.bpm, c.kit), kRate).features.onset_envelope;
        const double got = beat_track_tempo(env, kRate);
        const char* kit = c.kit == Kit::Click ? "click" : "drums";
        EXPECT_LE(octave_error(got, c.bpm), 0.04) << kit << " " << c.bpm << " BPM read " << got;
        if (std::abs(got / c.bpm - 1.0) <= 0.04) {
            ++exact;
        } else {
            std::printf("  %s at %.0f BPM read %.1f\n", kit, c.bpm, got);
        }
    }
    // Most tracks read at their own tempo, not only within an octave of it.
    EXPECT_GE(exact, static_cast<int>(cases.size()) * 8 / 10);
}

TEST(Tempo, BeatsLandOnTheClicks) {
    const double bpm = 100.0;
    const auto env = analyze_frames(track(bpm, Kit::Click), kRate).features.onset_envelope;
    const auto beats = track_beats(env, kRate, bpm);
    ASSERT_GE(beats.size(), 15u);
    const double fps = static_cast<double>(kRate) / kHopSamples;
    for (std::size_t b : beats) {
        // Beats sit on a click (within two frames), clicks at 0.1 s + k * 0.6 s.
        const double t = static_cast<double>(b) / fps - 0.1;
        const double phase = t / 0.6 - std::round(t / 0.6);
        EXPECT_LE(std::abs(phase * 0.6 * fps), 2.0) << b;
    }
}

TEST(Tempo, SilenceHasNoBeatsAndAZeroFramewiseTempo) {
    const std::vector<float> env(500, 0.f);
    EXPECT_EQ(estimate_tempo(env, kRate), 0.0);
    EXPECT_TRUE(track_beats(env, kRate, 120.0).empty());
    EXPECT_THROW(beat_track_tempo(env, kRate), std::runtime_error);
    const auto framewise = framewise_tempo(env, kRate);
    ASSERT_EQ(framewise.size(), env.size());
    EXPECT_EQ(framewise.front(), 0.0);
    EXPECT_TRUE(framewise_tempo({}, kRate).empty());
}

TEST(Tempo, FramewiseFollowsATempoChange) {
    // 8 s at 90 BPM then 8 s at 150 BPM: the first frame reads the first, the last the second.
    auto a = track(90.0, Kit::Click);
    auto b = track(150.0, Kit::Click);
    a.resize(static_cast<std::size_t>(8 * kRate));
    b.resize(static_cast<std::size_t>(8 * kRate));
    a.insert(a.end(), b.begin(), b.end());
    const auto env = analyze_frames(a, kRate).features.onset_envelope;
    const auto framewise = framewise_tempo(env, kRate);
    ASSERT_EQ(framewise.size(), env.size());
    EXPECT_NEAR(framewise.front(), 90.0, 0.04 * 90.0);
    EXPECT_NEAR(framewise.back(), 150.0, 0.04 * 150.0);
}

TEST(Tempo, RejectsABadSampleRate) {
    const std::vector<float> env(10, 1.f);
    EXPECT_THROW(beat_track_tempo(env, 0), std::invalid_argument);
    EXPECT_THROW(framewise_tempo(env, -1), std::invalid_argument);
}

}  // namespace
}  // namespace orv::dsp
