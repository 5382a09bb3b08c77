// Step 4 of the tempo estimator: beats by dynamic programming (the method is in tempo.h).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "dsp/frames.h"
#include "dsp/tempo.h"
#include "dsp/tempo_steps.h"

namespace orv::dsp {
namespace tempo_steps {
namespace {

// Beat tracking: the Gaussian that smooths the envelope has a standard deviation of
// period / kLocalScoreWidth frames (Ellis); it is cut at kGaussianCutSigmas deviations.
constexpr double kLocalScoreWidth = 32.0;
constexpr double kGaussianCutSigmas = 4.0;
// A frame can start the beat path only when its local score reaches this share of the largest.
constexpr double kFirstBeatShare = 0.01;
// Beats at either end whose local score is at most this share of the RMS of the beats' local
// scores are trimmed (the path runs on through fade-ins, fade-outs and silence at the ends).
constexpr double kTrimShare = 0.5;

}  // namespace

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

}  // namespace tempo_steps

using namespace tempo_steps;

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

}  // namespace orv::dsp
