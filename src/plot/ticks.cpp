/*
 * Picks round tick positions for an axis range and writes their labels. linear_ticks takes its
 * step from nice_step and the decimals from step_decimals, so all labels from one call share the
 * same precision. octave_ticks places ticks on powers of two instead and hands unsuitable ranges
 * to linear_ticks.
 */
#include "plot/ticks.h"

#include <cmath>

namespace orv::plot {

double nice_step(double span, int max_intervals) {
    if (!(span > 0) || !std::isfinite(span)) return 1.0;
    if (max_intervals < 1) max_intervals = 1;
    const double raw = span / max_intervals;
    double decade = std::pow(10.0, std::floor(std::log10(raw)));
    // Guard the decade against rounding in log10 (raw = 1000 may give 999.99...).
    if (decade > raw) decade /= 10;
    // Span 10 in 9 pieces gives raw 1.11 and decade 1, so 2 wins; raw 7 passes 5 and takes 10 from
    // the next decade.
    for (;;) {
        for (double m : {1.0, 2.0, 2.5, 5.0}) {
            const double step = m * decade;
            if (step >= raw * (1 - 1e-12)) return step;
        }
        decade *= 10;
    }
}

int step_decimals(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0;
    for (int d = 0; d < 15; ++d) {
        const double scaled = step * std::pow(10.0, d);
        // The tolerance scales with the value, so a tiny step such as 1e-7 isn't mistaken for the
        // integer 0.
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) return d;
    }
    return 15;
}

QString format_tick(double value, int decimals) {
    const double unit = std::pow(10.0, -decimals);
    if (std::abs(value) < unit / 2) value = 0;  // no "-0"
    QString s = QString::number(value, 'f', decimals);
    if (s.startsWith(u'-')) s[0] = QChar(0x2212);
    return s;
}

std::vector<Tick> linear_ticks(double lo, double hi, int max_intervals) {
    std::vector<Tick> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return ticks;
    const double step = nice_step(hi - lo, max_intervals);
    const int decimals = step_decimals(step);
    // Keeps a tick at either end when rounding puts its multiple just outside the range.
    const double tolerance = step * 1e-9;
    // Integer multiples keep values exact (no accumulated 0.1 + 0.1 + ... drift).
    const auto first = static_cast<long long>(std::ceil((lo - tolerance) / step));
    const auto last = static_cast<long long>(std::floor((hi + tolerance) / step));
    for (long long k = first; k <= last; ++k) {
        const double v = static_cast<double>(k) * step;
        ticks.push_back({v, format_tick(v, decimals)});
    }
    return ticks;
}

std::vector<Tick> octave_ticks(double lo, double hi, int max_ticks) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo > 0) || !(hi > lo)) {
        return linear_ticks(lo, hi, max_ticks);
    }
    const double tolerance = 1e-9;
    const int first = static_cast<int>(std::ceil(std::log2(lo) - tolerance));
    const int last = static_cast<int>(std::floor(std::log2(hi) + tolerance));
    const int count = last - first + 1;
    if (count < 2) return linear_ticks(lo, hi, max_ticks);
    // Rounds up: 10 powers with max_ticks 4 give stride 3.
    const int stride = max_ticks > 0 ? (count + max_ticks - 1) / max_ticks : count;
    std::vector<Tick> ticks;
    for (int k = first; k <= last; ++k) {
        // Testing the exponent itself, not its distance from first, keeps the same powers for a
        // given stride wherever lo lies.
        if (((k % stride) + stride) % stride != 0) continue;
        const double v = std::ldexp(1.0, k);
        // 2^-k has exactly k decimals, as in 2^-3 = 0.125.
        ticks.push_back({v, format_tick(v, k < 0 ? -k : 0)});
    }
    return ticks;
}

}  // namespace orv::plot
