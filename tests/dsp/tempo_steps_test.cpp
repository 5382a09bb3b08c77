// Each step of the tempo estimator on small envelopes built by hand, at a rate of exactly 100
// frames a second (lag L frames is 6000 / L BPM).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dsp/frames.h"
#include "dsp/tempo.h"
#include "dsp/tempo_steps.h"

namespace orv::dsp::tempo_steps {
namespace {

constexpr int kRate = 100 * kHopSamples;
constexpr double kFps = 100.0;

// An envelope of `seconds` with a hit of `strength` every `period` frames from frame `phase`.
std::vector<float> pulses(double seconds, double period, float strength = 10.f, double phase = 0.0,
                          std::vector<float> env = {}) {
    if (env.empty()) env.assign(static_cast<std::size_t>(seconds * kFps), 0.f);
    for (double t = phase; t < static_cast<double>(env.size()); t += period) {
        env[static_cast<std::size_t>(t)] += strength;
    }
    return env;
}

// Onsets of random strength in random frames, the same on every machine.
std::vector<float> scattered(double seconds, std::uint64_t seed) {
    std::vector<float> env(static_cast<std::size_t>(seconds * kFps), 0.f);
    std::uint64_t s = seed;
    for (float& v : env) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto r = static_cast<double>(s >> 11) / 9007199254740992.0;
        v = r < 0.3 ? static_cast<float>(20.0 * r) : 0.f;
    }
    return env;
}

TEST(TempoSteps, PeriodicityOfAPulseTrainPeaksAtItsPeriod) {
    const auto env = pulses(20.0, 50.0);  // 120 BPM
    const MeanAutocorrelation ac = mean_autocorrelation(env, kRate);
    ASSERT_FALSE(ac.empty());
    ASSERT_EQ(ac.even.size(), window_frames(kRate));
    EXPECT_NEAR(ac.even[50], 1.0, 0.05);
    EXPECT_LT(ac.even[25], 0.1);  // nothing half-way
    const TempoChooser chooser(kRate, ac.even.size());
    EXPECT_NEAR(chooser.clarity(ac.even), 1.0, 0.05);
    EXPECT_NEAR(chooser.bpm(50.0), 120.0, 1e-9);

    const Pulse p = pulse_of(gated(env), ac, kRate, true);
    EXPECT_TRUE(has_pulse(p));
    EXPECT_GT(p.evidence, kMinPulseEvidence);
}

TEST(TempoSteps, ScatteredOnsetsHaveNoPulse) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const auto env = scattered(20.0, seed);
        const Pulse p = pulse_of(gated(env), mean_autocorrelation(gated(env), kRate), kRate, true);
        EXPECT_FALSE(has_pulse(p)) << "seed " << seed << " clarity " << p.clarity << " evidence "
                                   << p.evidence << " z " << p.z;
        EXPECT_LT(p.evidence, kMinPulseEvidence);
    }
    EXPECT_TRUE(mean_autocorrelation(std::vector<float>(500, 0.f), kRate).empty());
}

TEST(TempoSteps, ShufflingKeepsTheFramesAndIsRepeatable) {
    const auto env = scattered(5.0, 7);
    auto a = shuffled(env, 1);
    EXPECT_EQ(a, shuffled(env, 1));
    EXPECT_NE(a, shuffled(env, 2));
    auto sorted_env = env;
    std::sort(a.begin(), a.end());
    std::sort(sorted_env.begin(), sorted_env.end());
    EXPECT_EQ(a, sorted_env);
}

TEST(TempoSteps, GatingDropsRisesBelowTheFloor) {
    const std::vector<float> env{0.f, 0.05f, kMinOnsetDb, 3.f};
    EXPECT_EQ(gated(env), (std::vector<float>{0.f, 0.f, kMinOnsetDb, 3.f}));
    EXPECT_FALSE(has_onsets(gated(std::vector<float>{0.01f, 0.09f})));
}

TEST(TempoSteps, FirstTempoIsThePulseTrainsTempo) {
    for (const double bpm : {75.0, 100.0, 120.0, 150.0}) {
        const auto first = first_tempo(pulses(20.0, 6000.0 / bpm), kRate);
        ASSERT_TRUE(first.has_value()) << bpm;
        EXPECT_NEAR(*first, bpm, 0.02 * bpm);
    }
    EXPECT_FALSE(first_tempo(scattered(20.0, 4), kRate).has_value());
    EXPECT_FALSE(first_tempo(std::vector<float>(2000, 0.f), kRate).has_value());
}

TEST(TempoSteps, TheLevelDoublesOnlyOnFullyFilledOffBeats) {
    // A drum on every beat at 60 BPM, and on every off-beat too as loud: an even pulse at 120.
    const auto even = pulses(20.0, 50.0);
    const Level at_60 = level_at(even, {}, kRate, 60.0);
    EXPECT_GT(at_60.off_hits, 0.9);
    EXPECT_TRUE(faster_level_wins(at_60, 60.0));
    EXPECT_NEAR(metrical_level(even, {}, kRate, 60.0), 120.0, 1e-9);

    // Weak off-beats, below half the beats: 60 stays.
    const auto weak = pulses(20.0, 100.0, 10.f, 0.0, pulses(20.0, 100.0, 2.f, 50.0));
    const Level l = level_at(weak, {}, kRate, 60.0);
    EXPECT_LT(l.off_hits, 0.1);
    EXPECT_FALSE(faster_level_wins(l, 60.0));
}

TEST(TempoSteps, TheFasterLevelNeedsABeatDividedThroughout) {
    // Level measures at the slower reading S, and whether 2 S is the beat.
    struct Case {
        const char* what;
        Level level;
        double slow_bpm;
        bool doubles;
    };
    const Case cases[] = {
        // A drum on nearly every half-way point and every quarter point sounding: eighth notes
        // of the faster level, at any tempo (punk at 196 and 210 once read 98 and 105).
        {"dense punk at 98", {0.92, 0.95, 1.0}, 98.0, true},
        {"dense punk at 105", {0.92, 0.87, 1.0}, 105.0, true},
        // Every off-beat as strong as the beat but the beat not divided further: an even pulse,
        // read at its faster level up to kMaxDoubledBpm (a march at 112 stays).
        {"even march at 112", {0.96, 0.97, 0.25}, 112.0, false},
        {"even clicks at 100", {1.0, 1.0, 0.0}, 100.0, true},
        // A sixteenth-note groove: many half-way points, nearly every quarter point.
        {"groove at 110", {0.72, 0.79, 0.97}, 110.0, false},
        // Every point sounding where no grid explains the onsets (legato strings at 88 once read
        // 176, dense recorded mixes at 120 read 240): no evidence of a divided beat.
        {"legato strings at 88", {0.77, 0.69, 1.0, 0.1}, 88.0, false},
        {"unexplained dense mix at 120", {0.99, 0.70, 1.0, 0.09}, 120.0, false},
        {"drum and bass at 87", {0.5, 0.63, 1.0, 0.97}, 87.0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(faster_level_wins(c.level, c.slow_bpm), c.doubles) << c.what;
    }
}

// Accented hits every `beat` frames with weaker ones every `beat / per_beat` frames between.
std::vector<float> accented(double beat, int per_beat) {
    return pulses(30.0, beat, 8.f, 0.0, pulses(30.0, beat / per_beat, 3.f));
}

TEST(TempoSteps, AGridExplainsTheOnsetsOfItsOwnTempo) {
    const auto env = gated(accented(50.0, 2));  // 120 BPM in eighth notes
    BeatMemo memo(env, kRate);
    std::vector<OnsetPeak> peaks;
    for (std::size_t i = 0; i < env.size(); i += 25) peaks.push_back({i, env[i]});
    const GridFit beat = grid_fit(memo, peaks, 120.0), dotted = grid_fit(memo, peaks, 80.0);
    EXPECT_GT(beat.explained, 0.95);
    EXPECT_GT(beat.accent, 1.0);  // the beats carry the accents
    EXPECT_GT(beat.score, dotted.score);
    EXPECT_EQ(memo.at(120.0), track_beats(env, kRate, 120.0));  // tracked once, kept
    EXPECT_EQ(grid_fit(memo, {}, 120.0).division, 0);           // nothing to explain
}

TEST(TempoSteps, TheFirstTempoMovesByThreeHalvesWhereThatGridFitsClearlyBetter) {
    struct Case {
        const char* what;
        double beat;  // frames
        int per_beat;
        double first, want;  // BPM
    };
    const Case cases[] = {
        // Quarter notes of a 6/8 read where the dotted quarter is the beat (6/8 at 64 once read
        // 96).
        {"six-eight read at its quarter notes", 60.0, 3, 150.0, 100.0},
        // The dotted lag of fast music (drum and bass at 168 once read 112).
        {"fast beat read at its dotted lag", 30.0, 2, 133.3, 200.0},
        {"beat read right stays", 50.0, 2, 120.0, 120.0},
    };
    for (const Case& c : cases) {
        const auto env = gated(accented(c.beat, c.per_beat));
        BeatMemo memo(env, kRate);
        EXPECT_NEAR(three_two_choice(memo, c.first), c.want, 0.02 * c.want) << c.what;
    }
}

TEST(TempoSteps, AnEvenStreamOfEighthsIsGroupedInTwo) {
    // Eighth notes every 20 frames, read at 100 BPM (three eighths) where 150 (two) explains them
    // as well: punk's kick and snare alternating on every eighth (punk at 180 once read 120).
    const auto even = gated(pulses(30.0, 20.0));
    const auto kicks = gated(pulses(30.0, 40.0));  // the low bands: the kick on every other eighth
    {
        BeatMemo memo(even, kRate);
        EXPECT_NEAR(three_two_choice(memo, 100.0), 150.0, 3.0);
        EXPECT_NEAR(three_two_choice(memo, 100.0, kicks), 150.0, 3.0);
    }
    // An accent on every third eighth: the periodicity says three, and 100 stays.
    const auto twelve_eight = gated(pulses(30.0, 60.0, 10.f, 0.0, pulses(30.0, 20.0, 4.f)));
    BeatMemo memo(twelve_eight, kRate);
    EXPECT_NEAR(three_two_choice(memo, 100.0), 100.0, 2.0);
    // The kick every third eighth in the low bands says three as well.
    BeatMemo even_memo(even, kRate);
    EXPECT_NEAR(three_two_choice(even_memo, 100.0, gated(pulses(30.0, 60.0))), 100.0, 2.0);
}

TEST(TempoSteps, CompoundMetreAndWaltzBarsReadAtTheirBeat) {
    struct Case {
        const char* what;
        std::vector<float> env;
        double first, want;  // BPM
    };
    const Case cases[] = {
        // A slow 6/8 whose eighth notes were read as beats (6/8 at 56 once read 168).
        {"six-eight at 56 read at its eighths", accented(6000.0 / 56.0, 3), 168.0, 56.0},
        // Even eighths without an accent every third: nothing says compound metre.
        {"even pulse at 168", pulses(30.0, 6000.0 / 168.0), 168.0, 168.0},
        // A waltz at 150 whose bar is accented but whose beat is divided in two as well: the bar's
        // grid in three leaves the eighths unexplained.
        {"waltz at 150 with eighths",
         pulses(30.0, 120.0, 8.f, 0.0, pulses(30.0, 40.0, 6.f, 20.0, pulses(30.0, 40.0, 8.f))),
         150.0, 150.0},
        // A third below the slowest halved tempo is not tried.
        {"eighths at 120", accented(150.0, 3), 120.0, 120.0},
        // A waltz at 168 with eighth notes between its beats, read at its bar (once read 56):
        // the bar's grid splits in three, and the beats' grid explains the eighths as well.
        {"waltz at 168 read at its bar",
         pulses(
             30.0, 6000.0 / 56.0, 4.f, 0.0,
             pulses(30.0, 6000.0 / 168.0, 5.f, 3000.0 / 168.0, pulses(30.0, 6000.0 / 168.0, 6.f))),
         56.0, 168.0},
        // The same bar with its beats undivided is a slow compound beat and stays.
        {"six-eight at 56 read right", accented(6000.0 / 56.0, 3), 56.0, 56.0},
    };
    for (const Case& c : cases) {
        const auto env = gated(c.env);
        BeatMemo memo(env, kRate);
        EXPECT_NEAR(compound_choice(memo, c.first), c.want, 0.02 * c.want) << c.what;
    }
}

TEST(TempoSteps, BeatsFollowAPulseTrainAndSkipItsSilentEnds) {
    // 4 s of silence, 12 s of a pulse at 120 BPM, 4 s of silence.
    std::vector<float> env(2000, 0.f);
    for (std::size_t i = 400; i < 1600; i += 50) env[i] = 10.f;
    const auto beats = track_beats(env, kRate, 120.0);
    ASSERT_GE(beats.size(), 20u);
    for (std::size_t b : beats) {
        EXPECT_GE(b, 399u);
        EXPECT_LE(b, 1600u);
        EXPECT_LE(std::min(b % 50, 50 - b % 50), 1u) << b;
    }
    // The local score of one hit is a bell around it, highest on it.
    std::vector<float> one(200, 0.f);
    one[100] = 5.f;
    const auto score = local_score(one, 50.0);
    EXPECT_EQ(std::max_element(score.begin(), score.end()) - score.begin(), 100);
    EXPECT_GT(score[101], 0.0);
    EXPECT_EQ(score[0], 0.0);
}

TEST(TempoSteps, SupportFallsWhereThePeriodIsThreeHalvesOfTheBeat) {
    // Hits every 50 frames (120 BPM): the beat's own period is supported, 80 BPM (the dotted
    // lag) is not, and neither is a tempo 3/2 of the beat.
    const auto env = gated(pulses(20.0, 50.0));
    const auto at = [&](double bpm) {
        return tempo_support(env, kRate, track_beats(env, kRate, bpm), bpm);
    };
    const TempoSupport right = at(120.0), dotted = at(80.0), fast = at(180.0);
    EXPECT_GT(right.family, 0.9);
    EXPECT_LT(dotted.family, 0.6);
    EXPECT_LT(fast.family, 0.6);
    EXPECT_GT(right.salience, dotted.salience);
    for (const TempoSupport& s : {right, dotted, fast}) {
        EXPECT_GE(confidence_of(s), 0.0);
        EXPECT_LE(confidence_of(s), 1.0);
    }
    EXPECT_GT(confidence_of(right), confidence_of(dotted));
    EXPECT_EQ(tempo_support(env, kRate, {}, 120.0).family, 0.0);

    const TempoEstimate none = estimate_beat_tempo(scattered(20.0, 4), kRate);
    EXPECT_EQ(none.bpm, 0.0);
    EXPECT_EQ(none.confidence, 0.0);
    const TempoEstimate beat = estimate_beat_tempo(pulses(20.0, 50.0), kRate);
    EXPECT_NEAR(beat.bpm, 120.0, 2.0);
    EXPECT_GT(beat.confidence, 0.5);
}

TEST(TempoSteps, ConfidenceFallsAtTheLevelOffTheBeat) {
    // The support of a reading, off_hits filled as the estimator fills it.
    const auto at = [](const std::vector<float>& raw, double bpm) {
        const auto env = gated(raw);
        BeatMemo memo(env, kRate);
        TempoSupport s = tempo_support(env, kRate, memo.at(bpm), bpm);
        s.off_hits = off_hits_at(memo, {}, bpm);
        return confidence_of(s);
    };
    // A kick every 84 frames (71 BPM), nothing between: read at 143 every other beat is empty, the
    // reading counts a slow beat twice.
    const auto slow = pulses(24.0, 84.0);
    EXPECT_GT(at(slow, 6000.0 / 84.0), 0.5);
    EXPECT_LT(at(slow, 6000.0 / 42.0), 0.2);
    // The same kick with a snare on every off-beat as strong: read at 71, every half-way point
    // sounds, so half a fast beat is as likely.
    const auto even = pulses(24.0, 84.0, 10.f, 42.0, slow);
    EXPECT_LT(at(even, 6000.0 / 84.0), at(even, 6000.0 / 42.0));
    // A steady click is rated high at any usual tempo: nothing marks a slower beat in it.
    for (double period : {100.0, 50.0, 30.0}) {
        const TempoEstimate e = estimate_beat_tempo(pulses(24.0, period), kRate);
        EXPECT_NEAR(e.bpm, 6000.0 / period, 2.0) << period;
        EXPECT_GT(e.confidence, 0.8) << period;
    }
}

}  // namespace
}  // namespace orv::dsp::tempo_steps
