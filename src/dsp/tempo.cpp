#include "dsp/tempo.h"

#include <stdexcept>

namespace orv::dsp {

double estimate_tempo(std::span<const float>, int) { return 0.0; }

std::vector<std::size_t> track_beats(std::span<const float>, int, double) { return {}; }

double beat_track_tempo(std::span<const float>, int) {
    throw std::runtime_error("beat tracking is not available yet");
}

std::vector<double> framewise_tempo(std::span<const float> onset_envelope, int) {
    return std::vector<double>(onset_envelope.size(), 0.0);
}

}  // namespace orv::dsp
