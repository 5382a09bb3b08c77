#pragma once
// Pitch-class profile from a constant-Q transform, and the key named by its strongest class.
// Pure functions; safe on any thread.
//
// The constant-Q transform (Brown 1991; spectral kernels after Brown & Puckette 1992) is computed
// octave by octave on the signal low-passed and halved in rate once per octave below the top (to
// about 10 kHz for the top octave), so each octave's longest kernel fits a 512-point FFT; kernels
// are sparse in frequency, and neighbouring frames share one FFT with their kernels turned in
// phase. The decimated signals exist for a few thousand frames at a time, so memory does not grow
// with the signal. Frames are centred every kHopSamples samples of the original signal, as in
// frames.h, with zero padding; a signal shorter than one frame has one frame. Tuning is not
// estimated: A4 is taken to be 440 Hz.

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace orv::dsp {

inline constexpr double kCqtMinHz = 32.703195662574829;  // C1, so bin 0 is the pitch class C
// Three bins per semitone; a pitch class takes all three, so notes up to half a semitone out of
// tune still count to it.
inline constexpr int kCqtBinsPerOctave = 36;
inline constexpr int kCqtOctaves = 7;  // C1 (32.7 Hz) to B7 (~3.95 kHz)
inline constexpr int kCqtBins = kCqtBinsPerOctave * kCqtOctaves;

inline constexpr std::array<const char*, 12> kPitchClasses{"C",  "C#", "D",  "D#", "E",  "F",
                                                           "F#", "G",  "G#", "A",  "A#", "B"};

// Constant-Q magnitudes, frame-major: out[frame * kCqtBins + bin], frames as in frames.h, bin b
// at kCqtMinHz * 2^(b / kCqtBinsPerOctave) Hz. Each kernel is Hann-windowed, Q periods of its
// frequency long (Q = 1 / (2^(1/36) - 1), about 51), and normalised so a sinusoid of amplitude A
// at a bin's centre reads A whatever the octave. Bins whose kernel would reach past the Nyquist
// frequency (the top octave at rates below ~8.6 kHz) read 0. Memory grows with the signal: meant
// for inspection and tests; mean_chroma streams instead.
// Throws std::invalid_argument on an empty signal or sample_rate <= 0.
std::vector<float> constant_q(std::span<const float> signal, int sample_rate);

// The chroma averaged over time: for every frame, the constant-Q magnitudes are summed into 12
// pitch classes (each class takes the three bins nearest its semitone in every octave), the frame
// is divided by its largest class (a frame without energy stays 0), and the frames are averaged.
// Index 0 is C. A silent signal gives all zeros. Throws std::invalid_argument on an empty signal
// or sample_rate <= 0.
std::array<double, 12> mean_chroma(std::span<const float> signal, int sample_rate);

// The strongest pitch class of mean_chroma (0 = C ... 11 = B; a tie goes to the lowest index), or
// nullopt when the chroma holds no energy at all (silence). Throws as mean_chroma.
std::optional<int> estimate_key(std::span<const float> signal, int sample_rate);

}  // namespace orv::dsp
