// Step 1 of the tempo estimator: the envelope's autocorrelation, and whether it shows a pulse at
// all, against the same onsets in shuffled orders (the method is in tempo.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "dsp/frames.h"
#include "dsp/tempo.h"
#include "dsp/tempo_steps.h"

namespace orv::dsp {
namespace tempo_steps {
namespace {

// log1p(kScoreGain * autocorrelation): about the logarithm of the autocorrelation (so adding the
// log-prior multiplies by the prior) yet finite where the autocorrelation is zero.
constexpr double kScoreGain = 1e6;
// Lags where the window's own autocorrelation is below this are left out of the clarity.
constexpr float kMinTaper = 0.1f;
// Shuffled orders for the baseline of the pulse evidence: enough for a steady spread.
constexpr int kShuffles = 16;

constexpr std::size_t kMaxWindowFrames =
    static_cast<std::size_t>(kTempoWindowSeconds * kMaxFrameRateHz);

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

}  // namespace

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

std::vector<float> gated(std::span<const float> env) {
    std::vector<float> out(env.begin(), env.end());
    for (float& v : out) v = v >= kMinOnsetDb ? v : 0.f;
    return out;
}

double log_prior(double bpm) {
    const double octaves = std::log2(bpm / kPriorCentreBpm) / kPriorOctaves;
    return -0.5 * octaves * octaves;
}

WindowedAutocorrelation::WindowedAutocorrelation(std::size_t window)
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

WindowedAutocorrelation::Lags WindowedAutocorrelation::compute(std::span<const float> env,
                                                               std::ptrdiff_t segment_start) {
    const auto len = static_cast<std::ptrdiff_t>(env.size());
    const std::ptrdiff_t lo = std::clamp<std::ptrdiff_t>(segment_start, 0, len);
    const std::ptrdiff_t hi =
        std::clamp<std::ptrdiff_t>(segment_start + static_cast<std::ptrdiff_t>(window_), 0, len);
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

std::span<const float> WindowedAutocorrelation::transform() {
    forward_.forward();
    const auto spectrum = forward_.output();
    const auto power = inverse_.input();
    for (std::size_t k = 0; k < spectrum.size(); ++k) power[k] = std::norm(spectrum[k]);
    inverse_.inverse();
    return inverse_.output().first(window_);
}

TempoChooser::TempoChooser(int sample_rate, std::size_t lags)
    : fps_(frames_per_second(sample_rate)) {
    min_lag_ =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(60.0 * fps_ / kMaxTempoBpm)));
    const double max_lag = std::floor(60.0 * fps_ / kMinTempoBpm);
    end_lag_ = std::min<std::size_t>(lags, static_cast<std::size_t>(std::min(max_lag, 1e9)) + 1);
    log_prior_.resize(end_lag_, 0.0);
    for (std::size_t lag = min_lag_; lag < end_lag_; ++lag) {
        log_prior_[lag] = log_prior(bpm(static_cast<double>(lag)));
    }
}

double TempoChooser::clarity(std::span<const float> ac) const {
    double best = 0.0;
    for (std::size_t lag = min_lag_; lag < std::min(end_lag_, ac.size()); ++lag) {
        best = std::max(best, static_cast<double>(ac[lag]));
    }
    return best;
}

double TempoChooser::choose(std::span<const float> ac, std::span<const float> even) const {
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

double autocorrelation_near(std::span<const float> ac, double lag) {
    const auto lo = static_cast<std::ptrdiff_t>(std::floor(lag)) - 1;
    const auto hi = static_cast<std::ptrdiff_t>(std::ceil(lag)) + 1;
    double best = 0.0;
    for (std::ptrdiff_t l = std::max<std::ptrdiff_t>(1, lo);
         l <= std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(ac.size()) - 1, hi); ++l) {
        best = std::max(best, static_cast<double>(ac[static_cast<std::size_t>(l)]));
    }
    return best;
}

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

}  // namespace tempo_steps

using namespace tempo_steps;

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

}  // namespace orv::dsp
