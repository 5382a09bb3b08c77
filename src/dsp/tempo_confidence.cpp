// How firmly the envelope supports the tempo read (the method is in tempo.h).
#include <algorithm>
#include <cmath>

#include "dsp/tempo.h"
#include "dsp/tempo_steps.h"

namespace orv::dsp::tempo_steps {
namespace {

double strongest_near(std::span<const float> env, std::size_t at, std::size_t reach) {
    float best = 0.f;
    for (std::size_t i = at > reach ? at - reach : 0; i <= std::min(env.size() - 1, at + reach);
         ++i) {
        best = std::max(best, env[i]);
    }
    return static_cast<double>(best);
}

}  // namespace

TempoSupport tempo_support(std::span<const float> env, int sample_rate,
                           std::span<const std::size_t> beats, double bpm) {
    TempoSupport s;
    if (env.empty() || beats.size() < 2 || !(bpm > 0.0)) return s;
    const MeanAutocorrelation ac = mean_autocorrelation(env, sample_rate);
    if (ac.empty()) return s;
    s.clarity = std::clamp(TempoChooser(sample_rate, ac.even.size()).clarity(ac.even), 0.0, 1.0);

    const double lag = 60.0 * frames_per_second(sample_rate) / bpm;
    const double at_beat = autocorrelation_near(ac.even, lag);
    const double rival = std::max(autocorrelation_near(ac.even, 1.5 * lag),
                                  autocorrelation_near(ac.even, lag / 1.5));
    s.family = at_beat + rival > 0.0 ? at_beat / (at_beat + rival) : 0.0;

    const auto reach =
        static_cast<std::size_t>(std::max(1.0, std::round(0.03 * frames_per_second(sample_rate))));
    double mean = 0.0;
    for (float v : env) mean += v;
    mean /= static_cast<double>(env.size());
    double on = 0.0, off = 0.0, parity[2] = {0.0, 0.0};
    for (std::size_t b = 0; b + 1 < beats.size(); ++b) {
        const double at = strongest_near(env, beats[b], reach);
        on += at;
        parity[b % 2] += at;
        off += strongest_near(env, (beats[b] + beats[b + 1]) / 2, reach);
    }
    const double hi = std::max(parity[0], parity[1]);
    s.alternation = hi > 0.0 ? std::min(parity[0], parity[1]) / hi : 0.0;
    const auto n = static_cast<double>(beats.size() - 1);
    on /= n;
    off /= n;
    const double ratio = mean > 0.0 ? on / mean : 0.0;
    s.salience = ratio / (1.0 + ratio);
    s.off_beat = on > 0.0 ? std::clamp(off / on, 0.0, 1.0) : 0.0;
    s.octaves = std::log2(bpm / kPriorCentreBpm);
    return s;
}

double confidence_of(const TempoSupport& s) {
    // A logistic model of whether the tempo is the notated or agreed beat (within 4 %), fitted on
    // the tuned side of bench/tempo (one soundfont's renders, one group of recorded packages) and
    // checked on the held-out side. Most wrong readings are a metrical level off, so the level's
    // signs weigh most: off-beats partly filled (eighth notes between beats) speak for the level,
    // a fast reading whose off-beats are empty is likely double a slow beat, and a machine-clear
    // pulse is no evidence of the right level.
    const double fast = std::max(0.0, s.octaves), slow = std::max(0.0, -s.octaves);
    const double off_shape = 4.0 * s.off_beat * (1.0 - s.off_beat);
    const double z = 0.48 - 0.94 * s.clarity + 0.38 * s.family + 0.72 * s.salience +
                     0.54 * s.off_beat + 2.02 * off_shape - 0.31 * fast + 0.45 * slow -
                     3.47 * fast * (1.0 - s.off_beat);
    return 1.0 / (1.0 + std::exp(-z));
}

}  // namespace orv::dsp::tempo_steps
