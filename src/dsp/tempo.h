#pragma once
// Tempo from the onset-strength envelope (FrameFeatures::onset_envelope): an autocorrelation
// tempo estimate weighted by a prior around 120 BPM, and beat tracking by dynamic programming
// (Ellis, "Beat Tracking by Dynamic Programming", J. New Music Research 36(1), 2007).
// Pure functions; safe on any thread. Frames are kHopSamples apart at sample_rate.

#include <cstddef>
#include <span>
#include <vector>

namespace orv::dsp {

// Tempo prior: log-normal around kPriorCentreBpm with a standard deviation of kPriorOctaves
// octaves. 120 BPM is the most common tempo of popular music; one octave lets 60 and 240 BPM
// through at a weight of exp(-1/2).
inline constexpr double kPriorCentreBpm = 120.0;
inline constexpr double kPriorOctaves = 1.0;
inline constexpr double kMaxTempoBpm = 320.0;  // faster "tempos" are rhythm within the beat
// Autocorrelation windows: several bars of any usual tempo, so the period repeats many times.
inline constexpr double kTempoWindowSeconds = 8.0;
// Beat-tracker tightness: how strongly beat spacing is held to the estimated period (Ellis).
inline constexpr double kBeatTightness = 100.0;

// The tempo of the whole envelope, BPM: the autocorrelation of Hann-windowed kTempoWindowSeconds
// windows (half-overlapping; the envelope is zero-padded to one window when shorter), each
// normalised to its largest value and then averaged, weighted by the prior; the best lag is
// refined by parabolic interpolation. Returns 0 when the envelope holds no onset at all (silence).
// Throws std::invalid_argument on sample_rate <= 0.
double estimate_tempo(std::span<const float> onset_envelope, int sample_rate);

// Beat positions (frame indices, increasing) tracked at the given tempo by dynamic programming:
// the envelope (scaled by its standard deviation) is smoothed by a Gaussian the width of a beat,
// each frame's best predecessor lies 0.5 to 2 periods back with a log-squared penalty
// (kBeatTightness) for deviating from the period, and the path is traced back from the last strong
// frame. Weak beats at both ends are trimmed. Empty when the envelope holds no onset.
std::vector<std::size_t> track_beats(std::span<const float> onset_envelope, int sample_rate,
                                     double tempo_bpm);

// One tempo in BPM: estimate_tempo, then beat tracking at that tempo; the result is 60 s over the
// mean interval between the tracked beats (intervals more than 25 % from their median are left
// out), which is finer than the lag grid of the autocorrelation.
// Throws std::runtime_error when fewer than two beats are found (silence, or a clip too short for
// a beat), std::invalid_argument on sample_rate <= 0.
double beat_track_tempo(std::span<const float> onset_envelope, int sample_rate);

// One tempo estimate per frame, BPM: the prior-weighted autocorrelation of the Hann-windowed
// kTempoWindowSeconds window centred on that frame (the envelope zero-padded at its ends). A
// window with no onset gives 0. Empty input gives an empty result.
// Throws std::invalid_argument on sample_rate <= 0.
std::vector<double> framewise_tempo(std::span<const float> onset_envelope, int sample_rate);

}  // namespace orv::dsp
