#pragma once
// Tick placement and labels for the figures' axes.

#include <QString>
#include <vector>

namespace orv::plot {

struct Tick {
    double value;
    QString label;
};

// The smallest step of the form {1, 2, 2.5, 5} x 10^n that cuts span into at most max_intervals
// pieces. span <= 0 or not finite gives 1.
double nice_step(double span, int max_intervals);

// Decimals needed to write multiples of step exactly (0.25 -> 2, 2.5 -> 1, 50 -> 0).
int step_decimals(double step);

// value with the given decimals and a true minus sign (U+2212), never "-0".
QString format_tick(double value, int decimals);

// Multiples of nice_step(hi - lo, max_intervals) within [lo, hi].
std::vector<Tick> linear_ticks(double lo, double hi, int max_intervals);

// Powers of two within [lo, hi] (32, 64, ... 16384 on an audio axis), keeping every second, third
// ... one when there would be more than max_ticks. Falls back to linear_ticks when the range holds
// fewer than two powers of two.
std::vector<Tick> octave_ticks(double lo, double hi, int max_ticks);

}  // namespace orv::plot
