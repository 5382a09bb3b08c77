#include "dsp/tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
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

void check_rate(int sample_rate) {
    if (sample_rate <= 0) throw std::invalid_argument("tempo: sample rate must be > 0");
}

double frames_per_second(int sample_rate) {
    return static_cast<double>(sample_rate) / kHopSamples;
}

std::size_t window_frames(int sample_rate) {
    return std::max<std::size_t>(4, static_cast<std::size_t>(std::lround(
                                        kTempoWindowSeconds * frames_per_second(sample_rate))));
}

std::size_t next_pow2(std::size_t n) {
    std::size_t p = 2;
    while (p < n) p *= 2;
    return p;
}

// Autocorrelation of a Hann-windowed segment of the envelope through one FFT pair, normalised to
// its value at lag 0. Reused window after window.
class WindowedAutocorrelation {
  public:
    explicit WindowedAutocorrelation(std::size_t window)
        : window_(window),
          hann_(window),
          forward_(static_cast<int>(next_pow2(2 * window))),
          inverse_(forward_.size()) {
        for (std::size_t i = 0; i < window; ++i) {
            hann_[i] = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / window));
        }
    }

    // segment_start may lie before 0 or run past the end: the envelope is zero there.
    // Returns lags 0 .. window - 1, or an empty span when the segment holds no onset.
    std::span<const float> compute(std::span<const float> env, std::ptrdiff_t segment_start) {
        const std::span<float> in = forward_.input();
        std::fill(in.begin(), in.end(), 0.f);
        for (std::size_t i = 0; i < window_; ++i) {
            const std::ptrdiff_t s = segment_start + static_cast<std::ptrdiff_t>(i);
            if (s >= 0 && static_cast<std::size_t>(s) < env.size()) {
                in[i] = hann_[i] * env[static_cast<std::size_t>(s)];
            }
        }
        forward_.forward();
        const auto spectrum = forward_.output();
        const auto power = inverse_.input();
        for (std::size_t k = 0; k < spectrum.size(); ++k) power[k] = std::norm(spectrum[k]);
        inverse_.inverse();
        const auto ac = inverse_.output().first(window_);
        if (!(ac[0] > 0.f)) return {};
        result_.assign(ac.begin(), ac.end());
        const float scale = 1.f / ac[0];
        for (float& v : result_) v = std::max(0.f, v * scale);  // rounding can dip below zero
        return result_;
    }

  private:
    std::size_t window_;
    std::vector<float> hann_;
    RealFft forward_;
    InverseRealFft inverse_;
    std::vector<float> result_;
};

// Prior-weighted choice of lag over an autocorrelation (lags 0 .. n-1); returns BPM, refined by a
// parabola through the best score and its neighbours.
class TempoChooser {
  public:
    TempoChooser(int sample_rate, std::size_t lags) : fps_(frames_per_second(sample_rate)) {
        min_lag_ = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::ceil(60.0 * fps_ / kMaxTempoBpm)));
        log_prior_.resize(lags, 0.0);
        for (std::size_t lag = 1; lag < lags; ++lag) {
            const double octaves = std::log2(bpm(static_cast<double>(lag)) / kPriorCentreBpm);
            log_prior_[lag] = -0.5 * std::pow(octaves / kPriorOctaves, 2.0);
        }
    }

    double choose(std::span<const float> ac) const {
        if (ac.size() <= min_lag_) return 0.0;
        auto score = [&](std::size_t lag) {
            return std::log1p(kScoreGain * static_cast<double>(ac[lag])) + log_prior_[lag];
        };
        std::size_t best = min_lag_;
        for (std::size_t lag = min_lag_ + 1; lag < ac.size(); ++lag) {
            if (score(lag) > score(best)) best = lag;
        }
        double lag = static_cast<double>(best);
        if (best > min_lag_ && best + 1 < ac.size()) {
            const double a = score(best - 1), b = score(best), c = score(best + 1);
            const double curvature = a - 2 * b + c;
            if (curvature < 0) lag += std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
        }
        return bpm(lag);
    }

    double bpm(double lag) const { return 60.0 * fps_ / lag; }

  private:
    double fps_;
    std::size_t min_lag_ = 1;
    std::vector<double> log_prior_;
};

bool has_onsets(std::span<const float> env) {
    return std::any_of(env.begin(), env.end(), [](float v) { return v > 0.f; });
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
        kernel[static_cast<std::size_t>(k + half)] = std::exp(-0.5 * std::pow(k / sigma, 2.0));
    }
    std::vector<double> out(env.size(), 0.0);
    const auto len = static_cast<std::ptrdiff_t>(env.size());
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        double sum = 0.0;
        for (std::ptrdiff_t k = -half; k <= half; ++k) {
            const std::ptrdiff_t j = i - k;
            if (j >= 0 && j < len)
                sum +=
                    kernel[static_cast<std::size_t>(k + half)] * env[static_cast<std::size_t>(j)];
        }
        out[static_cast<std::size_t>(i)] = sum * scale;
    }
    return out;
}

}  // namespace

double estimate_tempo(std::span<const float> onset_envelope, int sample_rate) {
    check_rate(sample_rate);
    if (!has_onsets(onset_envelope)) return 0.0;
    const std::size_t win = window_frames(sample_rate);
    const std::size_t hop = win / 2;
    WindowedAutocorrelation ac(win);
    std::vector<double> sum(win, 0.0);
    std::size_t used = 0;
    for (std::size_t start = 0;; start += hop) {
        const auto r = ac.compute(onset_envelope, static_cast<std::ptrdiff_t>(start));
        if (!r.empty()) {
            for (std::size_t l = 0; l < win; ++l) sum[l] += r[l];
            ++used;
        }
        if (start + win >= onset_envelope.size()) break;
    }
    if (used == 0) return 0.0;
    std::vector<float> mean(win);
    for (std::size_t l = 0; l < win; ++l)
        mean[l] = static_cast<float>(sum[l] / static_cast<double>(used));
    return TempoChooser(sample_rate, win).choose(mean);
}

std::vector<std::size_t> track_beats(std::span<const float> onset_envelope, int sample_rate,
                                     double tempo_bpm) {
    check_rate(sample_rate);
    if (!has_onsets(onset_envelope) || !(tempo_bpm > 0.0)) return {};
    const double period = 60.0 * frames_per_second(sample_rate) / tempo_bpm;
    const std::vector<double> score = local_score(onset_envelope, period);
    const auto n = static_cast<std::ptrdiff_t>(score.size());

    // Predecessors lie between 2 periods and half a period back.
    const auto far = static_cast<std::ptrdiff_t>(std::lround(2.0 * period));
    const auto near = std::max<std::ptrdiff_t>(1, std::lround(period / 2.0));
    std::vector<double> penalty(static_cast<std::size_t>(far + 1), 0.0);
    for (std::ptrdiff_t d = near; d <= far; ++d) {
        penalty[static_cast<std::size_t>(d)] =
            -kBeatTightness * std::pow(std::log(static_cast<double>(d) / period), 2.0);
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
    std::vector<double> sorted = maxima;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::size_t last = maxima_at.front();
    for (std::size_t m = 0; m < maxima.size(); ++m) {
        if (2.0 * maxima[m] > median) last = maxima_at[m];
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

double beat_track_tempo(std::span<const float> onset_envelope, int sample_rate) {
    check_rate(sample_rate);
    const double estimate = estimate_tempo(onset_envelope, sample_rate);
    if (!(estimate > 0.0)) throw std::runtime_error("beat tracking: the signal has no onsets");
    const auto beats = track_beats(onset_envelope, sample_rate, estimate);
    if (beats.size() < 2) throw std::runtime_error("beat tracking: fewer than two beats found");

    std::vector<double> intervals;
    for (std::size_t b = 1; b < beats.size(); ++b) {
        intervals.push_back(static_cast<double>(beats[b] - beats[b - 1]));
    }
    std::vector<double> sorted = intervals;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    std::size_t kept = 0;
    for (double d : intervals) {
        if (std::abs(d - median) <= kIntervalTolerance * median) {
            sum += d;
            ++kept;
        }
    }
    return 60.0 * frames_per_second(sample_rate) / (sum / static_cast<double>(kept));
}

std::vector<double> framewise_tempo(std::span<const float> onset_envelope, int sample_rate) {
    check_rate(sample_rate);
    std::vector<double> out(onset_envelope.size(), 0.0);
    if (onset_envelope.empty()) return out;
    const std::size_t win = window_frames(sample_rate);
    // Running count of onsets, so windows without any are skipped without a transform.
    std::vector<std::size_t> active(onset_envelope.size() + 1, 0);
    for (std::size_t i = 0; i < onset_envelope.size(); ++i) {
        active[i + 1] = active[i] + (onset_envelope[i] > 0.f);
    }
    WindowedAutocorrelation ac(win);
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
        if (!r.empty()) out[static_cast<std::size_t>(t)] = chooser.choose(r);
    }
    return out;
}

}  // namespace orv::dsp
