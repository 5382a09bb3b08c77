#include "dsp/levels.h"

#include <algorithm>
#include <cmath>

namespace orv::dsp {

double peak(std::span<const float> signal) {
    float largest = 0.f;
    for (float s : signal) largest = std::max(largest, std::abs(s));
    return largest;
}

double crest(std::span<const float> signal, double peak) {
    if (signal.empty()) return 0.0;
    double sum_squares = 0.0;
    for (float s : signal) sum_squares += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum_squares / static_cast<double>(signal.size()));
    return peak / (rms + kLevelEpsilon);
}

float headroom_scale(double peak) {
    if (!(peak > kMaxUnscaledPeak)) return 1.f;
    return std::ldexp(1.f, static_cast<int>(std::log2(kMaxUnscaledPeak)) -
                               static_cast<int>(std::ceil(std::log2(peak))));
}

double avg_rms_db(std::span<const float> rms) {
    double sum = 0.0;
    for (float r : rms) sum += r;
    const double mean = rms.empty() ? 0.0 : sum / static_cast<double>(rms.size());
    return 20.0 * std::log10(mean + kLevelEpsilon);
}

}  // namespace orv::dsp
