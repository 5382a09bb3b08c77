// The tempo estimator's steps in order (tempo.h); each step is in a tempo_*.cpp of its own.
#include "dsp/tempo.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "dsp/tempo_steps.h"

namespace orv::dsp {
namespace {

// Intervals this far (relative) from the median interval are left out of the tempo.
constexpr double kIntervalTolerance = 0.25;

}  // namespace

using namespace tempo_steps;

// Each stage can end the estimate early with {}, meaning 0 BPM and 0 confidence. The level choice,
// the final beats and the off-beat check share one memo, so they all work from the same gated
// envelope and rate.
TempoEstimate estimate_beat_tempo(std::span<const float> onset_envelope, int sample_rate,
                                  std::span<const float> low_onset_envelope) {
    check_rate(sample_rate);
    if (!low_onset_envelope.empty() && low_onset_envelope.size() != onset_envelope.size()) {
        throw std::invalid_argument("beat_track_tempo: the envelopes differ in length");
    }
    const std::optional<double> first = first_tempo(onset_envelope, sample_rate);
    if (!first) return {};
    const std::vector<float> env = gated(onset_envelope);
    BeatMemo memo(env, sample_rate);
    const double level = metrical_level(memo, low_onset_envelope, *first);
    const auto& beats = memo.at(level);
    // One interval is the least a tempo can be computed from.
    if (beats.size() < 2) return {};

    std::vector<double> intervals;
    for (std::size_t b = 1; b < beats.size(); ++b) {
        intervals.push_back(static_cast<double>(beats[b] - beats[b - 1]));
    }
    // The median sets the reference so that a missed or extra beat cannot shift it much: for
    // intervals 43, 43, 44, 43 and 86 it is 43, the 86 is dropped, and the mean is 43.25 frames.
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
    // Written as a negation so that NaN is rejected too: were no interval near the median, sum and
    // kept would both be 0 and their quotient NaN.
    if (!(bpm >= kMinTempoBpm && bpm <= kMaxTempoBpm)) return {};
    TempoSupport support = tempo_support(env, sample_rate, beats, bpm);
    // Filled in separately because tempo_support is not given the low-band envelope; it must be
    // set before confidence_of reads support.
    support.off_hits = off_hits_at(memo, low_onset_envelope, level);
    return {bpm, confidence_of(support)};
}

double beat_track_tempo(std::span<const float> onset_envelope, int sample_rate,
                        std::span<const float> low_onset_envelope) {
    return estimate_beat_tempo(onset_envelope, sample_rate, low_onset_envelope).bpm;
}

}  // namespace orv::dsp
