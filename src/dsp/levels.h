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

}  // namespace orv::dsp
