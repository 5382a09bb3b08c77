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
//
// Before that, S may move by 3:2: the autocorrelation often prefers the dotted lag (a syncopated
// kick at drum and bass tempi, the quarter notes of a 6/8). S, 3 S / 2 and 2 S / 3 are each set
// as a grid (the beats tracked at that tempo, each interval divided in 2, 3 or 4, whichever fits
// best) against the envelope's onset peaks over the whole clip, in the manner of Percival and
// Tzanetakis's pulse trains: the share of the peaks' strength the grid explains beyond what a grid
// that fine explains by chance, how much stronger the onsets at the beats are than the explained
// onsets at large, and the prior. A rival replaces S only when it fits clearly better
// (kFamilyMargin) and explains most of the onsets itself (kMinExplained). Where S's grid splits
// in three and 3 S / 2's in two and both explain the onsets alike, an even stream of eighths, the
// grouping in two wins unless the autocorrelation clearly prefers S (kPeriodTie). The same grids
// move S by 3: to S / 3 where that grid, divided in three, explains the onsets and carries the
// accents (the eighth notes of a slow 6/8 or 12/8), and a slow S whose grid splits in three to 3 S
// where that fits clearly better (a waltz read at its bar).
//
// The quarter points (the second and third doubling rules) count only where the grid at S
// explains the onsets (kMinDividedExplained): in legato music every point sounds alike.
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
// The points between beats count as divided (kDividedShare, kDenseShare) only where the grid at
// that tempo explains at least this share of the onsets beyond chance: in legato strings and in
// dense recorded mixes no grid explains them (0.1 to 0.47 on the tuned side), every point sounds
// alike, and a sounding quarter point is no evidence. Grooves read right at the faster level
// explain 0.74 and up.
constexpr double kMinDividedExplained = 0.6;
// Shares up to which the points between beats count as empty, and the slowest halved tempo.
constexpr double kEmptyShare = 0.1;
constexpr double kMinHalvedBpm = 50.0;
// How many times the first tempo may be doubled.
constexpr int kMaxLevelSteps = 2;
// The 3:2 choice. Onset peaks count from this share of the 90th percentile of the envelope's
// local maxima: weaker ones are the ripple of sustained sound.
constexpr double kPeakShare = 0.2;
// The weight of the beats' accent (log of their onsets over the explained onsets) against the
// log of the share explained: accents decide between grids that explain about equally much, as
// S with its interval in three and 3 S / 2 in two do.
constexpr double kAccentWeight = 2.0;
// A 3:2 rival replaces S only with a score this much higher (log units) and when it explains at
// least kMinExplained of the onsets beyond chance. On the tuned side the rivals that were right
// won by 0.4 to 0.65 where their grid explained 0.9 to 1; the wrong ones won by up to 0.09, or
// explained 0.4 (a track whose onsets no grid explains).
constexpr double kFamilyMargin = 0.15;
constexpr double kMinExplained = 0.85;
// The beats tracked at a rival must keep to its tempo within this (relative) to stand for it: a
// rival 2 S / 3 whose beats drift to the half of a fast beat is a reading of that half instead.
constexpr double kRivalTolerance = 0.04;
// An even stream of eighth notes can be grouped in two or in three alike (punk's kick and snare
// alternating on every eighth): where S's grid splits in three, 3 S / 2's in two, both explain
// the onsets and the autocorrelation at 3 S / 2's period is within this share of that at S's, in
// the full band and the low bands, the grouping in two is taken, the more common metre. Punk at
// 180 read 120 on the tuned side, both bands at 0.99 and 0.97; the nearest other reading whose
// rival qualified, 0.96 and 0.89.
constexpr double kPeriodTie = 0.03;
// Compound metre: the first tempo counts the eighth notes of a 6/8 or 12/8 when the grid at a
// third of it, each beat divided in three, explains nearly all the onsets (kMinExplained) and its
// beats stand out this much above the explained onsets. On the tuned side, slow 6/8 read at its
// eighths gave 1.57; the strongest grid at a third of any other reading, a waltz at 132, 1.14.
constexpr double kCompoundAccent = 1.25;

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

// Local maxima of the envelope from kPeakShare of the 90th percentile of them: the onsets a grid
// should explain, the same for every candidate tempo.
std::vector<OnsetPeak> onset_peaks(std::span<const float> env) {
    std::vector<OnsetPeak> peaks;
    for (std::size_t i = 1; i + 1 < env.size(); ++i) {
        if (env[i] > 0.f && env[i] >= env[i - 1] && env[i] > env[i + 1]) {
            peaks.push_back({i, static_cast<double>(env[i])});
        }
    }
    if (peaks.empty()) return peaks;
    std::vector<double> strengths;
    strengths.reserve(peaks.size());
    for (const OnsetPeak& p : peaks) strengths.push_back(p.strength);
    const auto at = strengths.begin() +
                    static_cast<std::ptrdiff_t>(0.9 * static_cast<double>(strengths.size() - 1));
    std::nth_element(strengths.begin(), at, strengths.end());
    const double floor = kPeakShare * *at;
    std::erase_if(peaks, [&](const OnsetPeak& p) { return p.strength < floor; });
    return peaks;
}

}  // namespace

const std::vector<OnsetPeak>& BeatMemo::peaks() {
    if (!peaks_) peaks_ = onset_peaks(env_);
    return *peaks_;
}

const std::vector<std::size_t>& BeatMemo::at(double bpm) {
    const auto kept = kept_.find(bpm);
    if (kept != kept_.end()) return kept->second;
    return kept_.emplace(bpm, track_beats(env_, sample_rate_, bpm)).first->second;
}

GridFit grid_fit(BeatMemo& memo, std::span<const OnsetPeak> peaks, double bpm) {
    GridFit best;
    const std::span<const float> env = memo.envelope();
    const auto& beats = memo.at(bpm);
    if (beats.size() < 3 || peaks.empty()) return best;
    const double fps = frames_per_second(memo.sample_rate());
    const double reach = std::max(1.0, std::round(kAccentReachSeconds * fps));
    const Strongest strongest(env, fps);
    double at_beats = 0.0;
    for (std::size_t b = 0; b + 1 < beats.size(); ++b) at_beats += strongest(beats[b]);
    at_beats /= static_cast<double>(beats.size() - 1);
    const double period =
        static_cast<double>(beats.back() - beats.front()) / static_cast<double>(beats.size() - 1);
    for (const int division : {2, 3, 4}) {
        // Peaks from the first beat to the last, and those within reach of a grid point.
        double total = 0.0, near = 0.0, near_onsets = 0.0;
        std::size_t near_count = 0, p = 0;
        const auto first = static_cast<double>(beats.front());
        while (p < peaks.size() && static_cast<double>(peaks[p].at) < first - reach) ++p;
        for (std::size_t b = 0; b + 1 < beats.size(); ++b) {
            const auto from = static_cast<double>(beats[b]);
            const double step = (static_cast<double>(beats[b + 1]) - from) / division;
            const double to = static_cast<double>(beats[b + 1]) - reach;
            for (; p < peaks.size() && static_cast<double>(peaks[p].at) < to; ++p) {
                const double x = (static_cast<double>(peaks[p].at) - from) / step;
                total += peaks[p].strength;
                if (std::abs(x - std::round(x)) * step <= reach) {
                    near += peaks[p].strength;
                    near_onsets += strongest(peaks[p].at);
                    ++near_count;
                }
            }
        }
        if (!(total > 0.0) || near_count == 0 || !(near_onsets > 0.0)) continue;
        // A grid this fine holds this share of the frames within reach: what it explains by chance.
        const double chance = std::min(0.99, division * (2.0 * reach + 1.0) / period);
        GridFit f;
        f.tracked_bpm = 60.0 * fps / period;
        f.division = division;
        f.explained = (near / total - chance) / (1.0 - chance);
        f.accent = at_beats / (near_onsets / static_cast<double>(near_count));
        constexpr double kLeast = 1e-3;  // keeps the logarithms finite
        f.score = std::log(std::max(f.explained, kLeast)) +
                  kAccentWeight * std::log(std::max(f.accent, kLeast)) + log_prior(bpm);
        if (f.score > best.score) best = f;
    }
    return best;
}

namespace {

// Whether the envelope's autocorrelation at the lag of `rival` reaches that at the lag of `bpm`
// within kPeriodTie.
bool periodicity_ties(std::span<const float> env, int sample_rate, double bpm, double rival) {
    const MeanAutocorrelation ac = mean_autocorrelation(env, sample_rate);
    if (ac.empty()) return false;
    const double fps = frames_per_second(sample_rate);
    const double at = autocorrelation_near(ac.even, 60.0 * fps / bpm);
    return autocorrelation_near(ac.even, 60.0 * fps / rival) >= (1.0 - kPeriodTie) * at;
}

}  // namespace

double three_two_choice(BeatMemo& memo, double first, std::span<const float> low) {
    const auto& peaks = memo.peaks();
    const GridFit at_first = grid_fit(memo, peaks, first);
    double best = first, best_score = at_first.score + kFamilyMargin;
    for (const double rival : {1.5 * first, first / 1.5}) {
        if (!(rival >= kMinTempoBpm && rival <= kMaxTempoBpm)) continue;
        const GridFit f = grid_fit(memo, peaks, rival);
        const bool followed = std::abs(f.tracked_bpm / rival - 1.0) <= kRivalTolerance;
        if (followed && f.score > best_score && f.explained >= kMinExplained) {
            best = rival;
            best_score = f.score;
        }
    }
    const double duple = 1.5 * first;
    if (best != first || at_first.division != 3 || duple > kMaxTempoBpm) return best;
    const GridFit f = grid_fit(memo, peaks, duple);
    if (f.division != 2 || f.explained < kMinExplained ||
        std::abs(f.tracked_bpm / duple - 1.0) > kRivalTolerance) {
        return best;
    }
    const int rate = memo.sample_rate();
    const bool ties = periodicity_ties(memo.envelope(), rate, first, duple) &&
                      (low.empty() || periodicity_ties(gated(low), rate, first, duple));
    return ties ? duple : best;
}

double compound_choice(BeatMemo& memo, double first) {
    const auto& peaks = memo.peaks();
    const auto follows = [](const GridFit& f, double bpm) {
        return std::abs(f.tracked_bpm / bpm - 1.0) <= kRivalTolerance;
    };
    const double beat = first / 3.0;
    if (beat >= kMinHalvedBpm) {
        const GridFit f = grid_fit(memo, peaks, beat);
        if (follows(f, beat) && f.division == 3 && f.explained >= kMinExplained &&
            f.accent >= kCompoundAccent) {
            return beat;
        }
    }
    // A slow reading whose grid splits in three may be the bar of a waltz instead: its beats, at
    // three times the tempo, then fit clearly better.
    if (2.0 * first < kPriorCentreBpm) {
        const GridFit bar = grid_fit(memo, peaks, first);
        const double beats = 3.0 * first;
        if (bar.division == 3) {
            const GridFit f = grid_fit(memo, peaks, beats);
            if (follows(f, beats) && f.score >= bar.score + kFamilyMargin) return beats;
        }
    }
    return first;
}

Level level_at(std::span<const float> env, std::span<const float> low, int sample_rate,
               double bpm) {
    BeatMemo memo(env, sample_rate);
    return level_at(memo, low, bpm);
}

namespace {

// The low bands where they carry drums at the beats, else the full band.
std::span<const float> drums_of(std::span<const float> env, std::span<const float> low,
                                std::span<const std::size_t> beats, double fps,
                                const Accents& full) {
    if (!low.empty() && accents(low, beats, fps).on >= kLowPresentShare * full.on) return low;
    return env;
}

}  // namespace

double off_hits_at(BeatMemo& memo, std::span<const float> low, double bpm) {
    const std::span<const float> env = memo.envelope();
    const auto& beats = memo.at(bpm);
    const double fps = frames_per_second(memo.sample_rate());
    return off_beat_hits(drums_of(env, low, beats, fps, accents(env, beats, fps)), beats, fps);
}

Level level_at(BeatMemo& memo, std::span<const float> low, double bpm) {
    const std::span<const float> env = memo.envelope();
    const auto& beats = memo.at(bpm);
    const double fps = frames_per_second(memo.sample_rate());
    const Accents full = accents(env, beats, fps);
    Level l;
    l.off_hits = off_beat_hits(drums_of(env, low, beats, fps, full), beats, fps);
    l.off_accent = full.on > 0.0 ? full.off / full.on : 0.0;
    l.quarter_hits = quarter_hits(env, beats, fps);
    l.explained = grid_fit(memo, memo.peaks(), bpm).explained;
    return l;
}

// Whether twice `slow_bpm` is the beat rather than slow_bpm itself (step 3).
bool faster_level_wins(const Level& l, double slow_bpm) {
    if (l.off_hits * std::exp(log_prior(2.0 * slow_bpm) - log_prior(slow_bpm)) >= kLevelShare) {
        return true;
    }
    const bool divided = l.explained >= kMinDividedExplained;
    if (divided && l.off_hits >= kDenseShare && l.quarter_hits >= kEvenShare) return true;
    // Drums on many off-beats and every beat divided in four: eighth notes of the faster level
    // (drum and bass, fast rock, breakbeats), not the sixteenths of a groove at the slower one.
    if (divided && 2.0 * slow_bpm <= kMaxDividedBpm && l.off_hits >= kDividedShare &&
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
    BeatMemo memo(env, sample_rate);
    return metrical_level(memo, low, first);
}

double metrical_level(BeatMemo& memo, std::span<const float> low, double first_tempo) {
    const double first = compound_choice(memo, three_two_choice(memo, first_tempo, low));
    const Level at_first = level_at(memo, low, first);
    // Nothing between the beats and drums on every other beat only: the first tempo counts the
    // eighth notes of a slow beat (a ballad, slow rock).
    if (first / 2.0 >= kMinHalvedBpm && at_first.off_hits <= kEmptyShare &&
        at_first.off_accent <= kEmptyShare &&
        level_at(memo, low, first / 2.0).off_hits <= kEmptyShare) {
        return first / 2.0;
    }
    double bpm = first;
    Level l = at_first;
    for (int step = 0; step < kMaxLevelSteps && bpm * 2.0 <= kMaxTempoBpm; ++step) {
        if (step > 0) l = level_at(memo, low, bpm);
        if (!faster_level_wins(l, bpm)) break;
        bpm *= 2.0;
    }
    return bpm;
}

}  // namespace orv::dsp::tempo_steps
