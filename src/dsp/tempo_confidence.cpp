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
    // the tuned side of bench/tempo (one soundfont's renders, one group of recorded packages; the
    // inputs and the regularisation chosen by cross-validation there) and checked on the held-out
    // side. The wrong readings left are a metrical level off, so each input is a sign of one:
    // - doubled: a fast reading whose off-beats are empty and whose every other beat is weaker
    //   counts the beats and backbeats of a slow one (a steady click has no weaker beats);
    // - halved: a slow reading whose every off-beat has a drum is half a fast beat.
    const double fast = std::max(0.0, s.octaves), slow = std::max(0.0, -s.octaves);
    const double doubled = fast * (1.0 - s.off_beat) * (1.0 - s.alternation);
    const double halved = slow * s.off_hits;
    // Where a period 3:2 from the beat's is more than twice as periodic as the beat's own, the
    // reading is likely 3:2 off. Set by hand: no reading of the benchmark comes near it, so it
    // was not fitted.
    const double dotted = std::max(0.0, 1.0 / 3.0 - s.family);
    const double z = 3.864 - 47.41 * doubled - 6.045 * halved - 12.0 * dotted;
    return 1.0 / (1.0 + std::exp(-z));
}

}  // namespace orv::dsp::tempo_steps
