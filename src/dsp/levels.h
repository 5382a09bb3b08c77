#pragma once
// Whole-signal levels. Pure functions; safe on any thread. Signals are full scale +-1.

#include <span>

namespace orv::dsp {

// Added to a root mean square before a division or a logarithm so silence gives finite numbers.
inline constexpr double kLevelEpsilon = 1e-12;

// Largest absolute sample value; 0 for silence and for an empty signal.
double peak(std::span<const float> signal);

// peak / (root mean square of all samples + kLevelEpsilon); 0 for silence and an empty signal.
double crest(std::span<const float> signal, double peak);

// 20 log10(mean of the per-frame RMS values + kLevelEpsilon), dB: -240 for silence and for an
// empty list.
double avg_rms_db(std::span<const float> rms);

// The largest peak the spectral measures take as it is: squares of transform bins of such a signal
// and their sums over a spectrum stay far inside float range, and its quietest audible parts far
// above float's smallest numbers.
inline constexpr double kMaxUnscaledPeak = 0x1p40;

// A power of two that brings a signal of this peak to at most kMaxUnscaledPeak (exactly: scaling
// by it changes no ratio), or 1 when it is there already. For a finite sample such as 1e20, which
// would overflow a float spectrum into inf and NaN.
float headroom_scale(double peak);

}  // namespace orv::dsp
