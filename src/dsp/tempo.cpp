#include "dsp/tempo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "dsp/fft.h"
#include "dsp/frames.h"

namespace orv::dsp {
namespace {

// log1p(kScoreGain * autocorrelation): about the logarithm of the autocorrelation (so adding the
// log-prior multiplies by the prior) yet finite where the autocorrelation is zero.
constexpr double kScoreGain = 1e6;
// Beat tracking: the Gaussian that smooths the envelope has a standard deviation of
// period / kLocalScoreWidth frames (Ellis); it is cut at kGaussianCutSigmas deviations.
constexpr double kLocalScoreWidth = 32.0;
constexpr double kGaussianCutSigmas = 4.0;
// A frame can start the beat path only when its local score reaches this share of the largest.
constexpr double kFirstBeatShare = 0.01;
// Beats at either end whose local score is at most this share of the RMS of the beats' local
// scores are trimmed (the path runs on through fade-ins, fade-outs and silence at the ends).
constexpr double kTrimShare = 0.5;
// Intervals this far (relative) from the median interval are left out of the tempo.
constexpr double kIntervalTolerance = 0.25;
// Onset strength at a beat or half-way between two is the largest within this many seconds of it:
// a tracked beat may sit a frame or two off the onset, a swung eighth falls well outside.
constexpr double kAccentReachSeconds = 0.03;
// The low bands decide the level only when their onsets at the beats reach this share of the full
// band's; otherwise (clicks, hi-hats alone) the full band decides.
constexpr double kLowPresentShare = 0.03;
// A point half-way between beats carries a drum when its low-band onset reaches this share of the
// median onset at the beats.
constexpr double kOffBeatHitShare = 0.5;
// Lags where the window's own autocorrelation is below this are left out of the clarity.
constexpr float kMinTaper = 0.1f;
// An onset at a quarter point counts when it reaches this share of the median onset at the beats
// (hi-hats under kicks and snares).
constexpr double kQuarterHitShare = 0.25;
// Doubling on how the beat is divided (step 3) only up to this tempo, BPM (200 and a margin).
constexpr double kMaxDoubledBpm = 208.0;
// Off-beat and quarter-point shares from which the beat counts as divided in four, and the
// fastest tempo so reached, BPM: a beat divided in four at 93 to 105 is the sixteenth-note
// groove of much recorded music, and 186 to 210 would double it (drum and bass and breakbeats
// sit at 160 to 180, fast rock near 185).
constexpr double kMaxDividedBpm = 185.0;
// Off-beat and quarter-point shares from which the beat counts as divided in four.
constexpr double kDividedShare = 0.45;
// Shares and accent ratio from which the points between the beats sound as the beats do.
constexpr double kEvenShare = 0.95;
// Shares up to which the points between beats count as empty, and the slowest halved tempo.
constexpr double kEmptyShare = 0.1;
constexpr double kMinHalvedBpm = 50.0;
// How many times the first tempo may be doubled.
constexpr int kMaxLevelSteps = 2;
// Shuffled orders for the baseline of the pulse evidence: enough for a steady spread.
constexpr int kShuffles = 16;

constexpr std::size_t kMaxWindowFrames =
    static_cast<std::size_t>(kTempoWindowSeconds * kMaxFrameRateHz);

void check_rate(int sample_rate) {
    if (sample_rate <= 0) throw std::invalid_argument("tempo: sample rate must be > 0");
}

double frames_per_second(int sample_rate) {
    return static_cast<double>(sample_rate) / kHopSamples;
}

std::size_t window_frames(int sample_rate) {
    const double frames = std::round(kTempoWindowSeconds * frames_per_second(sample_rate));
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::min(frames, 1e9)), 4,
                                   kMaxWindowFrames);
}

double median(std::vector<double> v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

bool has_onsets(std::span<const float> env) {
    return std::any_of(env.begin(), env.end(), [](float v) { return v > 0.f; });
}

// The envelope with rises below kMinOnsetDb set to 0, for the periodicity measures.
std::vector<float> gated(std::span<const float> env) {
    std::vector<float> out(env.begin(), env.end());
    for (float& v : out) v = v >= kMinOnsetDb ? v : 0.f;
    return out;
}

// Autocorrelation of a segment of the envelope, its mean removed and Hann-windowed, through one
// FFT pair, normalised to its value at lag 0. Reused window after window.
// - raw: as it is; the window's taper weighs long lags down, which steers the choice of lag away
//   from bars and phrases (a pattern repeating every bar peaks at the bar's lag as well).
// - even: divided by the window's own autocorrelation, so a strictly periodic envelope reads 1
//   at its period whatever the lag: the measure of pulse clarity.
class WindowedAutocorrelation {
  public:
    explicit WindowedAutocorrelation(std::size_t window)
        : window_(window),
          hann_(periodic_hann(window)),
          forward_(static_cast<int>(next_power_of_two(2 * window))),
          inverse_(forward_.size()),
          taper_(window, 0.f) {
        // The window's own autocorrelation, by the same transform.
        const std::span<float> in = forward_.input();
        std::fill(in.begin(), in.end(), 0.f);
        std::copy(hann_.begin(), hann_.end(), in.begin());
        const auto ac = transform();
        for (std::size_t l = 0; l < window; ++l) taper_[l] = ac[l] / ac[0];
    }

    std::size_t window() const { return window_; }

    struct Lags {
        std::span<const float> raw, even;  // lags 0 .. window - 1
        bool empty() const { return raw.empty(); }
    };

    // segment_start may lie before 0 or run past the end: the envelope is zero there. Returns
    // empty spans when the segment does not vary (no onset).
    Lags compute(std::span<const float> env, std::ptrdiff_t segment_start) {
        const auto len = static_cast<std::ptrdiff_t>(env.size());
        const std::ptrdiff_t lo = std::clamp<std::ptrdiff_t>(segment_start, 0, len);
        const std::ptrdiff_t hi = std::clamp<std::ptrdiff_t>(
            segment_start + static_cast<std::ptrdiff_t>(window_), 0, len);
        if (hi <= lo) return {};
        // Onsets that the window's taper all but removes are no evidence: without this, a window
        // whose only onset sits at its edge reads the taper of its mean as a pulse.
        double mean = 0.0;
        float strongest = 0.f;
        for (std::ptrdiff_t s = lo; s < hi; ++s) {
            const float v = env[static_cast<std::size_t>(s)];
            mean += v;
            strongest = std::max(strongest, hann_[static_cast<std::size_t>(s - segment_start)] * v);
        }
        if (strongest < kMinOnsetDb) return {};
        mean /= static_cast<double>(hi - lo);

        const std::span<float> in = forward_.input();
        std::fill(in.begin(), in.end(), 0.f);
        for (std::ptrdiff_t s = lo; s < hi; ++s) {
            const auto i = static_cast<std::size_t>(s - segment_start);
            in[i] = hann_[i] * static_cast<float>(env[static_cast<std::size_t>(s)] - mean);
        }
        const auto ac = transform();
        if (!(ac[0] > 0.f)) return {};
        raw_.resize(window_);
        even_.resize(window_);
        const float scale = 1.f / ac[0];
        for (std::size_t l = 0; l < window_; ++l) {
            raw_[l] = std::max(0.f, ac[l] * scale);  // rounding can dip below zero
            // Far lags, where the window barely overlaps itself, carry no evidence.
            even_[l] = taper_[l] > kMinTaper ? raw_[l] / taper_[l] : 0.f;
        }
        return {raw_, even_};
    }

  private:
    std::span<const float> transform() {
        forward_.forward();
        const auto spectrum = forward_.output();
        const auto power = inverse_.input();
        for (std::size_t k = 0; k < spectrum.size(); ++k) power[k] = std::norm(spectrum[k]);
        inverse_.inverse();
        return inverse_.output().first(window_);
    }

    std::size_t window_;
    std::vector<float> hann_;
    RealFft forward_;
    InverseRealFft inverse_;
    std::vector<float> taper_;
    std::vector<float> raw_, even_;
};

double log_prior(double bpm) {
    const double octaves = std::log2(bpm / kPriorCentreBpm) / kPriorOctaves;
    return -0.5 * octaves * octaves;
}

// Choice of lag over an autocorrelation (lags 0 .. n-1) within the tempo range.
class TempoChooser {
  public:
    TempoChooser(int sample_rate, std::size_t lags) : fps_(frames_per_second(sample_rate)) {
        min_lag_ = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::ceil(60.0 * fps_ / kMaxTempoBpm)));
        const double max_lag = std::floor(60.0 * fps_ / kMinTempoBpm);
        end_lag_ =
            std::min<std::size_t>(lags, static_cast<std::size_t>(std::min(max_lag, 1e9)) + 1);
        log_prior_.resize(end_lag_, 0.0);
        for (std::size_t lag = min_lag_; lag < end_lag_; ++lag) {
            log_prior_[lag] = log_prior(bpm(static_cast<double>(lag)));
        }
    }

    // The largest autocorrelation in the tempo range: the pulse clarity.
    double clarity(std::span<const float> ac) const {
        double best = 0.0;
        for (std::size_t lag = min_lag_; lag < std::min(end_lag_, ac.size()); ++lag) {
            best = std::max(best, static_cast<double>(ac[lag]));
        }
        return best;
    }

    // The prior-weighted best lag as BPM, refined by a parabola through its neighbours' scores;
    // 0 when the range holds no lag. Scored on `ac` alone, or, with `even` given (the
    // taper-corrected autocorrelation), on its mean at a lag and at twice that lag (step 2).
    double choose(std::span<const float> ac, std::span<const float> even = {}) const {
        const std::size_t end = std::min(end_lag_, even.empty() ? ac.size() : even.size());
        if (end <= min_lag_) return 0.0;
        const auto periodicity = [&](std::size_t lag) {
            if (even.empty()) return static_cast<double>(ac[lag]);
            // The doubled lag may sit a frame off twice the lag: the larger of its neighbours.
            const std::size_t twice = 2 * lag;
            const float bar = twice + 1 < even.size()
                                  ? std::max({even[twice - 1], even[twice], even[twice + 1]})
                                  : 0.f;
            return 0.5 * (static_cast<double>(even[lag]) + static_cast<double>(bar));
        };
        auto score = [&](std::size_t lag) {
            return std::log1p(kScoreGain * periodicity(lag)) + log_prior_[lag];
        };
        std::size_t best = min_lag_;
        for (std::size_t lag = min_lag_ + 1; lag < end; ++lag) {
            if (score(lag) > score(best)) best = lag;
        }
        double lag = static_cast<double>(best);
        if (best > min_lag_ && best + 1 < end) {
            const double a = score(best - 1), b = score(best), c = score(best + 1);
            const double curvature = a - 2 * b + c;
            if (curvature < 0) lag += std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
        }
        return bpm(lag);
    }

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

MeanAutocorrelation mean_autocorrelation(std::span<const float> env, int sample_rate) {
    WindowedAutocorrelation ac(window_frames(sample_rate));
    const std::size_t win = ac.window();
    const std::size_t hop = win / 2;
    std::vector<double> raw(win, 0.0), even(win, 0.0);
    std::size_t used = 0;
    for (std::size_t start = 0;; start += hop) {
        const auto r = ac.compute(env, static_cast<std::ptrdiff_t>(start));
        if (!r.empty()) {
            for (std::size_t l = 0; l < win; ++l) {
                raw[l] += r.raw[l];
                even[l] += r.even[l];
            }
            ++used;
        }
        if (start + win >= env.size()) break;
    }
    MeanAutocorrelation mean;
    if (used == 0) return mean;
    const auto n = static_cast<double>(used);
    for (std::size_t l = 0; l < win; ++l) {
        mean.raw.push_back(static_cast<float>(raw[l] / n));
        mean.even.push_back(static_cast<float>(even[l] / n));
    }
    return mean;
}

// The frames in a random order of blocks, the same on every machine (std::shuffle's order
// differs between standard libraries).
std::vector<float> shuffled(std::span<const float> env, std::uint64_t seed) {
    // Blocks of frames one analysis window long move as wholes: neighbouring frames share samples
    // and so their onsets correlate, which shuffling single frames would take away and then read
    // as periodicity in the signal.
    constexpr std::size_t block = kFftSize / kHopSamples;
    const std::size_t blocks = (env.size() + block - 1) / block;
    std::vector<std::size_t> order(blocks);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::uint64_t state = seed;
    for (std::size_t i = blocks; i > 1; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;  // Knuth's MMIX LCG
        std::swap(order[i - 1], order[static_cast<std::size_t>((state >> 33) % i)]);
    }
    std::vector<float> out;
    out.reserve(env.size());
    for (std::size_t b : order) {
        const std::size_t from = b * block, to = std::min(env.size(), from + block);
        out.insert(out.end(), env.begin() + static_cast<std::ptrdiff_t>(from),
                   env.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return out;
}

// The pulse clarity of an envelope whose frames were shuffled, over kShuffles orders: what the
// same onsets read without any order in time, and how far that reading scatters.
struct Baseline {
    double mean = 0.0, sd = 0.0;
};

Baseline shuffled_clarity(std::span<const float> env, int sample_rate) {
    double sum = 0.0, sum_sq = 0.0;
    for (int k = 0; k < kShuffles; ++k) {
        const MeanAutocorrelation ac =
            mean_autocorrelation(shuffled(env, static_cast<std::uint64_t>(k) + 1), sample_rate);
        const double c =
            ac.empty() ? 0.0 : TempoChooser(sample_rate, ac.even.size()).clarity(ac.even);
        sum += c;
        sum_sq += c * c;
    }
    Baseline b;
    b.mean = sum / kShuffles;
    b.sd = std::sqrt(std::max(0.0, (sum_sq - sum * b.mean) / (kShuffles - 1)));
    return b;
}

struct Pulse {
    double clarity = 0.0, evidence = 0.0, z = 0.0;
};

// Step 1 on a gated envelope. The shuffles are skipped when the clarity alone settles it.
Pulse pulse_of(std::span<const float> env, const MeanAutocorrelation& ac, int sample_rate,
               bool always_evidence) {
    Pulse p;
    if (ac.empty()) return p;
    p.clarity = TempoChooser(sample_rate, ac.even.size()).clarity(ac.even);
    if (!always_evidence && p.clarity >= kSurePulseClarity) {
        p.evidence = p.z = std::numeric_limits<double>::infinity();
        return p;
    }
    const Baseline baseline = shuffled_clarity(env, sample_rate);
    p.evidence = baseline.mean > 0.0 ? p.clarity / baseline.mean : 0.0;
    p.z = baseline.sd > 0.0
              ? (p.clarity - baseline.mean) / baseline.sd
              : (p.clarity > baseline.mean ? std::numeric_limits<double>::infinity() : 0.0);
    return p;
}

bool has_pulse(const Pulse& p) {
    return p.clarity >= kSurePulseClarity || (p.evidence >= kMinPulseEvidence && p.z >= kMinPulseZ);
}

// The first tempo (steps 1 and 2); nullopt when the envelope has no beat.
std::optional<double> first_tempo(std::span<const float> envelope, int sample_rate) {
    const std::vector<float> env = gated(envelope);
    if (!has_onsets(env)) return std::nullopt;
    const MeanAutocorrelation ac = mean_autocorrelation(env, sample_rate);
    if (ac.empty()) return std::nullopt;
    if (!has_pulse(pulse_of(env, ac, sample_rate, false))) return std::nullopt;
    const double bpm = TempoChooser(sample_rate, ac.raw.size()).choose(ac.raw, ac.even);
    if (!(bpm > 0.0)) return std::nullopt;
    return bpm;
}

// The envelope over its standard deviation, smoothed by a Gaussian about a beat's precision wide.
std::vector<double> local_score(std::span<const float> env, double period) {
    const double n = static_cast<double>(env.size());
    const double mean = std::accumulate(env.begin(), env.end(), 0.0) / n;
    double var = 0.0;
    for (float v : env) var += (v - mean) * (v - mean);
    const double sd = env.size() > 1 ? std::sqrt(var / (n - 1.0)) : 0.0;
    const double scale = sd > 0.0 ? 1.0 / sd : 1.0;

    const double sigma = period / kLocalScoreWidth;
    const auto half = static_cast<std::ptrdiff_t>(std::ceil(kGaussianCutSigmas * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * half + 1));
    for (std::ptrdiff_t k = -half; k <= half; ++k) {
        const double z = static_cast<double>(k) / sigma;
        kernel[static_cast<std::size_t>(k + half)] = std::exp(-0.5 * z * z);
    }
    std::vector<double> out(env.size(), 0.0);
    const auto len = static_cast<std::ptrdiff_t>(env.size());
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        double sum = 0.0;
        const std::ptrdiff_t k_lo = std::max(-half, i - len + 1), k_hi = std::min(half, i);
        for (std::ptrdiff_t k = k_lo; k <= k_hi; ++k) {
            sum +=
                kernel[static_cast<std::size_t>(k + half)] * env[static_cast<std::size_t>(i - k)];
        }
        out[static_cast<std::size_t>(i)] = sum * scale;
    }
    return out;
}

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

// How the points between the beats tracked at a tempo are filled (step 3).
struct Level {
    double off_hits = 0.0;      // share of half-way points with a drum (low bands, else full band)
    double off_accent = 0.0;    // full band: mean onset half-way over mean onset at the beats
    double quarter_hits = 0.0;  // full band: share of quarter points with an onset
};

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
    if (2.0 * slow_bpm > kMaxDoubledBpm) return false;
    // Drums on many off-beats and every beat divided in four: eighth notes of the faster level
    // (drum and bass, fast rock, breakbeats), not the sixteenths of a groove at the slower one.
    if (2.0 * slow_bpm <= kMaxDividedBpm && l.off_hits >= kDividedShare &&
        l.quarter_hits >= kDividedShare) {
        return true;
    }
    // Every off-beat sounding, and as strong as the beats or with every quarter point sounding as
    // well: an even pulse, whose every other note is a beat.
    return l.off_hits >= kEvenShare && (l.off_accent >= kEvenShare || l.quarter_hits >= kEvenShare);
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

}  // namespace

double pulse_clarity(std::span<const float> onset_envelope, int sample_rate) {
    check_rate(sample_rate);
    const std::vector<float> env = gated(onset_envelope);
    if (!has_onsets(env)) return 0.0;
    const MeanAutocorrelation ac = mean_autocorrelation(env, sample_rate);
    if (ac.empty()) return 0.0;
    return TempoChooser(sample_rate, ac.even.size()).clarity(ac.even);
}

double pulse_evidence(std::span<const float> onset_envelope, int sample_rate) {
    check_rate(sample_rate);
    const std::vector<float> env = gated(onset_envelope);
    if (!has_onsets(env)) return 0.0;
    return pulse_of(env, mean_autocorrelation(env, sample_rate), sample_rate, true).evidence;
}

double estimate_tempo(std::span<const float> onset_envelope, int sample_rate) {
    check_rate(sample_rate);
    return first_tempo(onset_envelope, sample_rate).value_or(0.0);
}

std::vector<std::size_t> track_beats(std::span<const float> onset_envelope, int sample_rate,
                                     double tempo_bpm) {
    check_rate(sample_rate);
    if (!has_onsets(onset_envelope) || !(tempo_bpm >= kMinTempoBpm && tempo_bpm <= kMaxTempoBpm)) {
        return {};
    }
    const double period = 60.0 * frames_per_second(sample_rate) / tempo_bpm;
    // No two beats fit (also bounds every size below by the envelope's length).
    if (period >= static_cast<double>(onset_envelope.size())) return {};
    const std::vector<double> score = local_score(onset_envelope, period);
    const auto n = static_cast<std::ptrdiff_t>(score.size());

    // Predecessors lie between 2 periods and half a period back.
    const auto far = static_cast<std::ptrdiff_t>(std::lround(2.0 * period));
    const auto near = std::max<std::ptrdiff_t>(1, std::lround(period / 2.0));
    std::vector<double> penalty(static_cast<std::size_t>(far + 1), 0.0);
    for (std::ptrdiff_t d = near; d <= far; ++d) {
        const double stretch = std::log(static_cast<double>(d) / period);
        penalty[static_cast<std::size_t>(d)] = -kBeatTightness * stretch * stretch;
    }
    const double top = *std::max_element(score.begin(), score.end());
    std::vector<double> cumulative(score.size(), 0.0);
    std::vector<std::ptrdiff_t> back(score.size(), -1);
    bool first_beat = true;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // Reaching back before the start costs only the penalty (a beat may precede frame 0).
        double best = -std::numeric_limits<double>::infinity();
        std::ptrdiff_t best_from = -1;
        for (std::ptrdiff_t d = far; d >= near; --d) {
            const std::ptrdiff_t j = i - d;
            const double c = penalty[static_cast<std::size_t>(d)] +
                             (j >= 0 ? cumulative[static_cast<std::size_t>(j)] : 0.0);
            if (c > best) {
                best = c;
                best_from = j;
            }
        }
        const auto ui = static_cast<std::size_t>(i);
        cumulative[ui] = score[ui] + best;
        if (first_beat && score[ui] < kFirstBeatShare * top) {
            back[ui] = -1;
        } else {
            back[ui] = best_from;
            first_beat = false;
        }
    }

    // The last beat: the last local maximum of the cumulative score above half the median of
    // the local maxima (the score grows along the signal, so the end is where it is highest).
    std::vector<double> maxima;
    std::vector<std::size_t> maxima_at;
    for (std::size_t i = 0; i < cumulative.size(); ++i) {
        const bool left = i == 0 || cumulative[i] > cumulative[i - 1];
        const bool right = i + 1 == cumulative.size() || cumulative[i] >= cumulative[i + 1];
        if (left && right) {
            maxima.push_back(cumulative[i]);
            maxima_at.push_back(i);
        }
    }
    if (maxima.empty()) return {};
    const double typical = median(maxima);
    std::size_t last = maxima_at.front();
    for (std::size_t m = 0; m < maxima.size(); ++m) {
        if (2.0 * maxima[m] > typical) last = maxima_at[m];
    }

    std::vector<std::size_t> beats;
    for (std::ptrdiff_t b = static_cast<std::ptrdiff_t>(last); b >= 0;
         b = back[static_cast<std::size_t>(b)]) {
        beats.push_back(static_cast<std::size_t>(b));
    }
    std::reverse(beats.begin(), beats.end());

    // Trim weak beats at both ends.
    double sq = 0.0;
    for (std::size_t b : beats) sq += score[b] * score[b];
    const double threshold = kTrimShare * std::sqrt(sq / static_cast<double>(beats.size()));
    std::size_t lo = 0, hi = beats.size();
    while (lo < hi && score[beats[lo]] <= threshold) ++lo;
    while (hi > lo && score[beats[hi - 1]] <= threshold) --hi;
    return {beats.begin() + static_cast<std::ptrdiff_t>(lo),
            beats.begin() + static_cast<std::ptrdiff_t>(hi)};
}

double beat_track_tempo(std::span<const float> onset_envelope, int sample_rate,
                        std::span<const float> low_onset_envelope) {
    check_rate(sample_rate);
    if (!low_onset_envelope.empty() && low_onset_envelope.size() != onset_envelope.size()) {
        throw std::invalid_argument("beat_track_tempo: the envelopes differ in length");
    }
    const std::optional<double> first = first_tempo(onset_envelope, sample_rate);
    if (!first) return 0.0;
    const std::vector<float> env = gated(onset_envelope);
    const double level = metrical_level(env, low_onset_envelope, sample_rate, *first);
    const auto beats = track_beats(onset_envelope, sample_rate, level);
    if (beats.size() < 2) return 0.0;

    std::vector<double> intervals;
    for (std::size_t b = 1; b < beats.size(); ++b) {
        intervals.push_back(static_cast<double>(beats[b] - beats[b - 1]));
    }
    const double typical = median(intervals);
    double sum = 0.0;
    std::size_t kept = 0;
    for (double d : intervals) {
        if (std::abs(d - typical) <= kIntervalTolerance * typical) {
            sum += d;
            ++kept;
        }
    }
    const double bpm = 60.0 * frames_per_second(sample_rate) / (sum / static_cast<double>(kept));
    return bpm >= kMinTempoBpm && bpm <= kMaxTempoBpm ? bpm : 0.0;
}

std::vector<double> framewise_tempo(std::span<const float> envelope, int sample_rate) {
    check_rate(sample_rate);
    std::vector<double> out(envelope.size(), 0.0);
    if (envelope.empty()) return out;
    const std::vector<float> onset_envelope = gated(envelope);
    WindowedAutocorrelation ac(window_frames(sample_rate));
    const std::size_t win = ac.window();
    // Running count of onsets, so windows without any are skipped without a transform.
    std::vector<std::size_t> active(onset_envelope.size() + 1, 0);
    for (std::size_t i = 0; i < onset_envelope.size(); ++i) {
        active[i + 1] = active[i] + (onset_envelope[i] > 0.f);
    }
    const TempoChooser chooser(sample_rate, win);
    const auto half = static_cast<std::ptrdiff_t>(win / 2);
    const auto len = static_cast<std::ptrdiff_t>(onset_envelope.size());
    for (std::ptrdiff_t t = 0; t < len; ++t) {
        const std::ptrdiff_t start = t - half;
        const auto lo = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(start, 0, len));
        const auto hi = static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(start + static_cast<std::ptrdiff_t>(win), 0, len));
        if (active[hi] == active[lo]) continue;
        const auto r = ac.compute(onset_envelope, start);
        if (!r.empty() && chooser.clarity(r.even) >= kSurePulseClarity) {
            out[static_cast<std::size_t>(t)] = chooser.choose(r.raw);
        }
    }
    return out;
}

}  // namespace orv::dsp
