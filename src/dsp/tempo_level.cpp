// Step 3 of the tempo estimator: the metrical level, from how the points between the beats
// tracked at the first tempo S are filled. Three measures: the share of half-way points whose
// onset in the low bands (kick and snare; the full band when the low bands are silent, as for
// clicks) reaches half the median onset at the beats; the full band's mean onset half-way over
// that at the beats; the share of quarter points holding a full-band onset of a quarter of that
// median (hi-hats). 2 S is the beat
// - when the half-way share times prior(2 S) / prior(S) reaches kLevelShare: a snare on every
//   off-beat, where syncopated kicks and off-beat bass notes leave many half-way points empty;
// - or, up to kMaxDividedBpm, when both the half-way and the quarter shares reach kDividedShare:
//   drums on many off-beats and every beat divided in four are eighth notes of the faster level;
// - or when the half-way share is nearly full (kDenseShare) and the quarter share reaches
//   kEvenShare: a drum on almost every half-way point and every quarter point sounding are the
//   eighth notes of the faster level whatever its tempo (fast punk at 196 to 210);
// - or, up to kMaxDoubledBpm, when the half-way share reaches kEvenShare and the off-beats are as
//   strong as the beats or the quarter share reaches it as well: an even pulse (clicks).
// S / 2 is the beat when S's half-way points are empty in both bands and the low bands sound on
// every other beat of S only (the eighth notes of a ballad or slow rock at S).
#include <algorithm>
#include <cmath>

#include "dsp/frames.h"
#include "dsp/tempo.h"
#include "dsp/tempo_steps.h"

namespace orv::dsp::tempo_steps {
namespace {

// Onset strength at a beat or half-way between two is the largest within this many seconds of it:
// a tracked beat may sit a frame or two off the onset, a swung eighth falls well outside.
constexpr double kAccentReachSeconds = 0.03;
// The low bands decide the level only when their onsets at the beats reach this share of the full
// band's; otherwise (clicks, hi-hats alone) the full band decides.
constexpr double kLowPresentShare = 0.03;
// A point half-way between beats carries a drum when its low-band onset reaches this share of the
// median onset at the beats.
constexpr double kOffBeatHitShare = 0.5;
// An onset at a quarter point counts when it reaches this share of the median onset at the beats
// (hi-hats under kicks and snares).
constexpr double kQuarterHitShare = 0.25;
// Off-beat and quarter-point shares from which the beat counts as divided in four, and the
// fastest tempo so reached, BPM: a beat divided in four at 93 to 105 is the sixteenth-note
// groove of much recorded music, and 186 to 210 would double it (drum and bass and breakbeats
// sit at 160 to 180, fast rock near 185).
constexpr double kMaxDividedBpm = 185.0;
// Off-beat and quarter-point shares from which the beat counts as divided in four.
constexpr double kDividedShare = 0.45;
// An even pulse doubles only up to this tempo, BPM (200 and a margin). The evidence cannot tell
// the two apart: clicks at 200 and a rendered march at 112 both sound on every half-way point as
// strongly as on the beats, with nothing between; and the prior, weighed in, lost the clicks.
constexpr double kMaxDoubledBpm = 208.0;
// Shares and accent ratio from which the points between the beats sound as the beats do.
constexpr double kEvenShare = 0.95;
// The half-way share from which, with every quarter point sounding (kEvenShare), the beat is
// divided densely enough to be the faster level: rendered punk reads 0.92, sixteenth-note grooves
// of recorded music 0.41 to 0.88 (with quarter shares up to 0.97).
constexpr double kDenseShare = 0.9;
// Shares up to which the points between beats count as empty, and the slowest halved tempo.
constexpr double kEmptyShare = 0.1;
constexpr double kMinHalvedBpm = 50.0;
// How many times the first tempo may be doubled.
constexpr int kMaxLevelSteps = 2;

// The strongest onset within kAccentReachSeconds of a frame: a hit a frame or two off the grid
// still counts as on it.
class Strongest {
  public:
    Strongest(std::span<const float> env, double fps)
        : env_(env),
          reach_(
              static_cast<std::ptrdiff_t>(std::max(1.0, std::round(kAccentReachSeconds * fps)))) {}

    double operator()(std::ptrdiff_t centre) const {
        const auto len = static_cast<std::ptrdiff_t>(env_.size());
        float best = 0.f;
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, centre - reach_);
             i <= std::min(len - 1, centre + reach_); ++i) {
            best = std::max(best, env_[static_cast<std::size_t>(i)]);
        }
        return static_cast<double>(best);
    }
    double operator()(std::size_t centre) const {
        return (*this)(static_cast<std::ptrdiff_t>(centre));
    }

    // The median of the strongest onsets at the beats: what a hit between them is measured by.
    double median_at(std::span<const std::size_t> beats) const {
        std::vector<double> on;
        on.reserve(beats.size());
        for (std::size_t b : beats) on.push_back((*this)(b));
        return median(on);
    }

  private:
    std::span<const float> env_;
    std::ptrdiff_t reach_;
};

// Mean onset strength at the beats and half-way between consecutive beats.
struct Accents {
    double on = 0.0, off = 0.0;
};

Accents accents(std::span<const float> env, std::span<const std::size_t> beats, double fps) {
    const Strongest strongest(env, fps);
    Accents a;
    if (beats.size() < 2) return a;
    for (std::size_t b = 0; b + 1 < beats.size(); ++b) {
        a.on += strongest(beats[b]);
        a.off += strongest((beats[b] + beats[b + 1]) / 2);
    }
    const auto n = static_cast<double>(beats.size() - 1);
    a.on /= n;
    a.off /= n;
    return a;
}

// The share of the points half-way between consecutive beats whose onset reaches kOffBeatHitShare
// of the median onset at the beats.
double off_beat_hits(std::span<const float> env, std::span<const std::size_t> beats, double fps) {
    if (beats.size() < 3) return 0.0;
    const Strongest strongest(env, fps);
    const double typical = strongest.median_at(beats);
    if (!(typical > 0.0)) return 0.0;
    std::size_t hits = 0;
    for (std::size_t b = 0; b + 1 < beats.size(); ++b) {
        hits += strongest((beats[b] + beats[b + 1]) / 2) >= kOffBeatHitShare * typical ? 1 : 0;
    }
    return static_cast<double>(hits) / static_cast<double>(beats.size() - 1);
}

// The share of the quarter points of the intervals between consecutive beats (a quarter and three
// quarters of the way) whose onset reaches kQuarterHitShare of the median onset at the beats: how
// fully the beat is divided in four.
double quarter_hits(std::span<const float> env, std::span<const std::size_t> beats, double fps) {
    if (beats.size() < 3) return 0.0;
    const Strongest strongest(env, fps);
    const double typical = strongest.median_at(beats);
    if (!(typical > 0.0)) return 0.0;
    std::size_t hits = 0;
    for (std::size_t b = 0; b + 1 < beats.size(); ++b) {
        const auto from = static_cast<double>(beats[b]);
        const auto span = static_cast<double>(beats[b + 1]) - from;
        for (double at : {0.25, 0.75}) {
            const auto point = static_cast<std::ptrdiff_t>(std::lround(from + at * span));
            hits += strongest(point) >= kQuarterHitShare * typical ? 1 : 0;
        }
    }
    return static_cast<double>(hits) / static_cast<double>(2 * (beats.size() - 1));
}

}  // namespace

Level level_at(std::span<const float> env, std::span<const float> low, int sample_rate,
               double bpm) {
    const auto beats = track_beats(env, sample_rate, bpm);
    const double fps = frames_per_second(sample_rate);
    std::span<const float> drums = env;
    const Accents full = accents(env, beats, fps);
    if (!low.empty() && accents(low, beats, fps).on >= kLowPresentShare * full.on) drums = low;
    Level l;
    l.off_hits = off_beat_hits(drums, beats, fps);
    l.off_accent = full.on > 0.0 ? full.off / full.on : 0.0;
    l.quarter_hits = quarter_hits(env, beats, fps);
    return l;
}

// Whether twice `slow_bpm` is the beat rather than slow_bpm itself (step 3).
bool faster_level_wins(const Level& l, double slow_bpm) {
    if (l.off_hits * std::exp(log_prior(2.0 * slow_bpm) - log_prior(slow_bpm)) >= kLevelShare) {
        return true;
    }
    if (l.off_hits >= kDenseShare && l.quarter_hits >= kEvenShare) return true;
    // Drums on many off-beats and every beat divided in four: eighth notes of the faster level
    // (drum and bass, fast rock, breakbeats), not the sixteenths of a groove at the slower one.
    if (2.0 * slow_bpm <= kMaxDividedBpm && l.off_hits >= kDividedShare &&
        l.quarter_hits >= kDividedShare) {
        return true;
    }
    // Every off-beat sounding, and as strong as the beats or with every quarter point sounding as
    // well: an even pulse, whose every other note is a beat.
    return 2.0 * slow_bpm <= kMaxDoubledBpm && l.off_hits >= kEvenShare &&
           (l.off_accent >= kEvenShare || l.quarter_hits >= kEvenShare);
}

double metrical_level(std::span<const float> env, std::span<const float> low, int sample_rate,
                      double first) {
    const Level at_first = level_at(env, low, sample_rate, first);
    // Nothing between the beats and drums on every other beat only: the first tempo counts the
    // eighth notes of a slow beat (a ballad, slow rock).
    if (first / 2.0 >= kMinHalvedBpm && at_first.off_hits <= kEmptyShare &&
        at_first.off_accent <= kEmptyShare &&
        level_at(env, low, sample_rate, first / 2.0).off_hits <= kEmptyShare) {
        return first / 2.0;
    }
    double bpm = first;
    Level l = at_first;
    for (int step = 0; step < kMaxLevelSteps && bpm * 2.0 <= kMaxTempoBpm; ++step) {
        if (step > 0) l = level_at(env, low, sample_rate, bpm);
        if (!faster_level_wins(l, bpm)) break;
        bpm *= 2.0;
    }
    return bpm;
}

}  // namespace orv::dsp::tempo_steps
