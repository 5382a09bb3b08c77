// Step 2 of the tempo estimator: the first tempo, from the envelope's autocorrelation weighed by
// the prior; and the frame-wise tempo the analysis falls back on (the method is in tempo.h).
#include <algorithm>
#include <cmath>
#include <optional>

#include "dsp/frames.h"
#include "dsp/tempo.h"
#include "dsp/tempo_steps.h"

namespace orv::dsp {
namespace tempo_steps {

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

}  // namespace tempo_steps

using namespace tempo_steps;

double estimate_tempo(std::span<const float> onset_envelope, int sample_rate) {
    check_rate(sample_rate);
    return first_tempo(onset_envelope, sample_rate).value_or(0.0);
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
