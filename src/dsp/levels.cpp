#include "dsp/levels.h"

#include <algorithm>
#include <cmath>

namespace orv::dsp {

// Both loops read tens of megabytes: written as reductions the compiler vectorises (std::max on
// references does not), they run at memory speed.
double peak(std::span<const float> signal) {
    const float* x = signal.data();
    const std::size_t n = signal.size();
    float largest = 0.f;
#pragma omp simd reduction(max : largest)
    for (std::size_t i = 0; i < n; ++i) {
        const float a = std::fabs(x[i]);
        largest = a > largest ? a : largest;  // NaN, were there any, is passed over
    }
    return largest;
}

double crest(std::span<const float> signal, double peak) {
    if (signal.empty()) return 0.0;
    const float* x = signal.data();
    const std::size_t n = signal.size();
    double sum_squares = 0.0;
#pragma omp simd reduction(+ : sum_squares)
    for (std::size_t i = 0; i < n; ++i) sum_squares += static_cast<double>(x[i]) * x[i];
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
