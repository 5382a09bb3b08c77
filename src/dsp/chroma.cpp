#include "dsp/chroma.h"

#include <stdexcept>

namespace orv::dsp {

std::array<double, 12> mean_chroma(std::span<const float> signal, int sample_rate) {
    if (signal.empty() || sample_rate <= 0) {
        throw std::invalid_argument("mean_chroma: empty signal or bad sample rate");
    }
    return {};
}

std::optional<int> estimate_key(std::span<const float> signal, int sample_rate) {
    const auto chroma = mean_chroma(signal, sample_rate);
    int best = 0;
    for (int c = 1; c < 12; ++c) {
        if (chroma[c] > chroma[best]) best = c;
    }
    if (!(chroma[best] > 0.0)) return std::nullopt;
    return best;
}

}  // namespace orv::dsp
