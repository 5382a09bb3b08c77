#pragma once
// The steps of the tempo estimator (tempo.h), one file each, shared between them and open to
// direct tests. Not part of the DSP library's interface: the analysis stage calls tempo.h only.
// - tempo_periodicity.cpp: the envelope's autocorrelation and the pulse gate (step 1);
// - tempo_first.cpp: the first tempo over the whole envelope, and the frame-wise fallback (step 2);
// - tempo_level.cpp: the metrical level (step 3);
// - tempo_beats.cpp: beats by dynamic programming (step 4);
// - tempo_confidence.cpp: how well the result is supported;
// - tempo.cpp: the steps in order.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "dsp/fft.h"

namespace orv::dsp::tempo_steps {

// Throws std::invalid_argument on sample_rate <= 0.
void check_rate(int sample_rate);
double frames_per_second(int sample_rate);
// Frames in an autocorrelation window: kTempoWindowSeconds, bounded by kMaxFrameRateHz.
std::size_t window_frames(int sample_rate);
// The upper median (the middle value, or the larger of the two middle ones); v not empty.
double median(std::vector<double> v);
bool has_onsets(std::span<const float> env);
// The envelope with rises below kMinOnsetDb set to 0, for the periodicity measures.
std::vector<float> gated(std::span<const float> env);
// The log of the tempo prior (log-normal around kPriorCentreBpm), 0 at its centre.
double log_prior(double bpm);

// --- Step 1: periodicity and the pulse gate (tempo_periodicity.cpp). ---

// Autocorrelation of a segment of the envelope, its mean removed and Hann-windowed, through one
// FFT pair, normalised to its value at lag 0. Reused window after window.
// - raw: as it is; the window's taper weighs long lags down, which steers the choice of lag away
//   from bars and phrases (a pattern repeating every bar peaks at the bar's lag as well).
// - even: divided by the window's own autocorrelation, so a strictly periodic envelope reads 1
//   at its period whatever the lag: the measure of pulse clarity.
class WindowedAutocorrelation {
  public:
    explicit WindowedAutocorrelation(std::size_t window);

    std::size_t window() const { return window_; }

    struct Lags {
        std::span<const float> raw, even;  // lags 0 .. window - 1
        bool empty() const { return raw.empty(); }
    };

    // segment_start may lie before 0 or run past the end: the envelope is zero there. Returns
    // empty spans when the segment does not vary (no onset).
    Lags compute(std::span<const float> env, std::ptrdiff_t segment_start);

  private:
    std::span<const float> transform();

    std::size_t window_;
    std::vector<float> hann_;
    RealFft forward_;
    InverseRealFft inverse_;
    std::vector<float> taper_;
    std::vector<float> raw_, even_;
};

// Choice of lag over an autocorrelation (lags 0 .. n-1) within the tempo range.
class TempoChooser {
  public:
    TempoChooser(int sample_rate, std::size_t lags);

    // The largest autocorrelation in the tempo range: the pulse clarity.
    double clarity(std::span<const float> ac) const;

    // The prior-weighted best lag as BPM, refined by a parabola through its neighbours' scores;
    // 0 when the range holds no lag. Scored on `ac` alone, or, with `even` given (the
    // taper-corrected autocorrelation), on its mean at a lag and at twice that lag (step 2).
    double choose(std::span<const float> ac, std::span<const float> even = {}) const;

    double bpm(double lag) const { return 60.0 * fps_ / lag; }

  private:
    double fps_;
    std::size_t min_lag_ = 1, end_lag_ = 1;
    std::vector<double> log_prior_;
};

// Both autocorrelations averaged over half-overlapping windows of the whole envelope (windows
// without onsets left out); empty when no window has any.
struct MeanAutocorrelation {
    std::vector<float> raw, even;
    bool empty() const { return raw.empty(); }
};

MeanAutocorrelation mean_autocorrelation(std::span<const float> env, int sample_rate);
// The autocorrelation near a (fractional) lag: the largest of the lags around it, as a period
// read off beats may sit a frame off the autocorrelation's peak; 0 outside it.
double autocorrelation_near(std::span<const float> ac, double lag);

// The frames in a random order of blocks one analysis window long, the same on every machine.
std::vector<float> shuffled(std::span<const float> env, std::uint64_t seed);

struct Pulse {
    double clarity = 0.0, evidence = 0.0, z = 0.0;
};

// Step 1 on a gated envelope. The shuffles are skipped when the clarity alone settles it, unless
// always_evidence.
Pulse pulse_of(std::span<const float> env, const MeanAutocorrelation& ac, int sample_rate,
               bool always_evidence);
bool has_pulse(const Pulse& p);

// --- Step 2: the first tempo (tempo_first.cpp). ---

// The first tempo of an (ungated) envelope; nullopt when it has no beat.
std::optional<double> first_tempo(std::span<const float> envelope, int sample_rate);

// --- Step 3: the metrical level (tempo_level.cpp). ---

// An onset peak of the envelope: frame and strength.
struct OnsetPeak {
    std::size_t at = 0;
    double strength = 0.0;
};

// Beats tracked on one envelope, kept by tempo: steps 3 and 4 ask for the same tempo more than
// once, and tracking is most of the estimator's time. Its onset peaks are kept as well. The
// envelope must outlive it.
class BeatMemo {
  public:
    BeatMemo(std::span<const float> env, int sample_rate) : env_(env), sample_rate_(sample_rate) {}
    std::span<const float> envelope() const { return env_; }
    int sample_rate() const { return sample_rate_; }
    // track_beats(envelope(), sample_rate(), bpm), tracked once.
    const std::vector<std::size_t>& at(double bpm);
    // The envelope's onset peaks that a grid should explain, found once.
    const std::vector<OnsetPeak>& peaks();

  private:
    std::span<const float> env_;
    int sample_rate_;
    std::map<double, std::vector<std::size_t>> kept_;
    std::optional<std::vector<OnsetPeak>> peaks_;
};

// How the points between the beats tracked at a tempo are filled.
struct Level {
    double off_hits = 0.0;      // share of half-way points with a drum (low bands, else full band)
    double off_accent = 0.0;    // full band: mean onset half-way over mean onset at the beats
    double quarter_hits = 0.0;  // full band: share of quarter points with an onset
    double explained = 1.0;     // the onsets the grid at this tempo explains (GridFit::explained)
};

Level level_at(BeatMemo& beats, std::span<const float> low, double bpm);
// Level::off_hits alone (what the confidence reads), without the grid's fit.
double off_hits_at(BeatMemo& beats, std::span<const float> low, double bpm);
Level level_at(std::span<const float> env, std::span<const float> low, int sample_rate, double bpm);
// Whether twice `slow_bpm` is the beat rather than slow_bpm itself.
bool faster_level_wins(const Level& l, double slow_bpm);

// How well the beats tracked at a tempo, each interval divided in `division` (2, 3 or 4, the best
// fitting), explain the onset peaks: the share of their strength within reach of the grid beyond
// the share a grid that fine holds by chance (1 all, 0 no better than chance), the mean onset at
// the beats over the mean onset at the explained peaks, and the score the 3:2 choice compares
// (log of the share, plus the weighted log of the accent, plus the log prior). Without beats or
// peaks: score -infinity, division 0.
struct GridFit {
    double explained = 0.0, accent = 0.0, score = -std::numeric_limits<double>::infinity();
    double tracked_bpm = 0.0;  // the tempo of the beats tracked (their mean interval)
    int division = 0;
};

GridFit grid_fit(BeatMemo& beats, std::span<const OnsetPeak> peaks, double bpm);
// The first tempo, or 3/2 or 2/3 of it where that grid fits clearly better, or 3/2 of it where
// its grid splits in three, the rival's in two, and the envelopes' periodicity cannot tell them
// apart (tempo_level.cpp). `low`: the low bands' envelope, or empty.
double three_two_choice(BeatMemo& beats, double first, std::span<const float> low = {});
// A third of `first` where that grid, each beat divided in three, explains the onsets and its
// beats carry the accents (the eighth notes of a slow 6/8 or 12/8 read as beats); three times a
// slow `first` whose grid splits in three where that grid fits clearly better (a waltz read at
// its bar); else `first`.
double compound_choice(BeatMemo& beats, double first);
// The tempo at the metrical level, from the first tempo (moved by 3:2 where that fits better, or
// to a third of it in compound metre, then doubled or halved), on the gated envelope's beats and
// the low bands' envelope (or empty).
double metrical_level(BeatMemo& beats, std::span<const float> low, double first);
double metrical_level(std::span<const float> env, std::span<const float> low, int sample_rate,
                      double first);

// --- Step 4: beats (tempo_beats.cpp; track_beats itself is in tempo.h). ---

// The envelope over its standard deviation, smoothed by a Gaussian about a beat's precision wide.
std::vector<double> local_score(std::span<const float> env, double period);

// --- The confidence of a result (tempo_confidence.cpp). ---

// What a tempo rests on, each 0 to 1 but the octaves.
struct TempoSupport {
    double clarity = 0.0;      // the pulse clarity of the whole envelope
    double family = 0.0;       // autocorrelation at the beat's lag over that and at the 3:2 rivals'
    double salience = 0.0;     // onsets at the beats against onsets anywhere, s / (1 + s)
    double off_beat = 0.0;     // mean onset half-way between beats over that at the beats
    double alternation = 0.0;  // the weaker of odd and even beats' mean onsets over the stronger
    double octaves = 0.0;      // log2 of the tempo over kPriorCentreBpm
    double off_hits = 0.0;     // share of half-way points with a drum (Level::off_hits)
};

// The support of `bpm`, whose beats were tracked on the (gated) envelope; off_hits is left 0
// (the level step measures it: off_hits_at).
TempoSupport tempo_support(std::span<const float> env, int sample_rate,
                           std::span<const std::size_t> beats, double bpm);
// The confidence, 0 to 1, that a tempo with this support is the beat.
double confidence_of(const TempoSupport& s);

}  // namespace orv::dsp::tempo_steps
