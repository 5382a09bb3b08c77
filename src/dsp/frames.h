#pragma once
// The one pass over the signal's short-time Fourier transform: the spectrogram for the images and
// the per-frame features for the report. No Qt; pure functions, safe on any thread.
//
// Framing (shared by every per-frame measure here):
// - kFftSize-sample frames every kHopSamples samples, centred: frame i is centred on sample
//   i * kHopSamples, i.e. it lies at i * kHopSamples / sample_rate seconds. The signal is padded
//   with kFftSize / 2 zeros on both sides ("constant" padding). Zeros rather than a reflection
//   because a reflection is undefined for signals shorter than half a frame and invents energy at
//   the edges; librosa's current default is the same.
// - A signal of n samples has 1 + n / kHopSamples frames (integer division), so a signal shorter
//   than one frame still has one frame, mostly padding.

#include <cstddef>
#include <span>
#include <vector>

namespace orv::dsp {

inline constexpr int kFftSize = 2048;        // samples; 46 ms at 44.1 kHz, the usual music STFT
inline constexpr int kHopSamples = 512;      // samples between frame centres (a quarter frame)
inline constexpr int kWindowSamples = 2048;  // samples of the periodic Hann window (= kFftSize)
inline constexpr int kSpectrumBins = kFftSize / 2 + 1;  // 0 Hz to Nyquist inclusive
// The spectrogram's decibel floor below its loudest bin: 80 dB covers what the colour map can show.
inline constexpr float kSpectrogramFloorDb = -80.f;
inline constexpr std::size_t kDefaultMaxColumns = 4096;  // a 3600-pixel-wide image needs fewer
// The share of a frame's spectral magnitude below the roll-off frequency.
inline constexpr double kRolloffFraction = 0.85;
// Mel bands of the onset-strength envelope (Slaney mel scale, 0 Hz to Nyquist).
inline constexpr int kOnsetMelBands = 128;
// Log-mel values are clamped this far below the loudest level the signal could reach (a sinusoid
// at its peak amplitude), so changes in near-silence do not read as onsets.
inline constexpr double kOnsetRangeDb = 80.0;

struct Spectrogram {                    // bin-major: db[bin * n_columns + column]
    int n_bins = kSpectrumBins;         // bin k is at k * sample_rate / kFftSize Hz
    std::size_t n_frames = 0;           // STFT frames of the whole signal
    std::size_t frames_per_column = 1;  // frames folded (max magnitude) into one column
    std::size_t n_columns = 0;          // ceil(n_frames / frames_per_column)
    // 20 log10(|X| / max |X|) with the maximum over the whole matrix: 0 dB = largest magnitude;
    // clamped at kSpectrogramFloorDb. A silent signal is all floor.
    std::vector<float> db;

    float at(int bin, std::size_t column) const {
        return db[static_cast<std::size_t>(bin) * n_columns + column];
    }
    // The first frame folded into a column; column c starts at first_frame(c) * hop / sr seconds.
    std::size_t first_frame(std::size_t column) const { return column * frames_per_column; }
};

struct FrameFeatures {
    // Root mean square of the (unwindowed) kFftSize samples of each frame, zero-padded at the
    // edges; one per frame, frame i at i * kHopSamples / sr s. 0 for silence.
    std::vector<float> rms;
    // Means over all frames. Centroid: the magnitude-weighted mean frequency, Hz. Roll-off: the
    // lowest bin frequency below which kRolloffFraction of the frame's magnitude lies, Hz.
    // ZCR: the share of adjacent sample pairs in the frame whose sign bits differ (0 counts as
    // positive), a fraction; a sine of f Hz gives about 2 f / sr. A silent frame contributes 0 to
    // each mean, so a silent signal has all three at 0.
    double mean_centroid_hz = 0, mean_rolloff_hz = 0, mean_zcr = 0;
    // Onset strength, one per frame: the mean over kOnsetMelBands mel bands of the positive rise
    // of the log-mel power (dB) from the previous frame (spectral flux). Frame 0 is 0; silence is
    // all 0.
    std::vector<float> onset_envelope;
};

struct FrameAnalysis {
    Spectrogram spectrogram;
    FrameFeatures features;
};

// Frames of a signal of n_samples samples: 1 + n_samples / kHopSamples.
std::size_t frame_count(std::size_t n_samples);

// Centre of frame i in seconds.
double frame_time_seconds(std::size_t frame, int sample_rate);

// Frequency of spectrum bin k in Hz.
double bin_frequency_hz(int bin, int sample_rate);

// One pass over the signal: a periodic Hann window, a kFftSize real FFT per frame (one av_tx
// context reused for every frame), the spectrogram and every per-frame feature.
// - signal: mono samples, full scale +-1; sample_rate: Hz, > 0.
// - max_columns (>= 1): bound on the spectrogram's columns. With more frames than that, frames
//   are folded into equal groups of frames_per_column = ceil(n_frames / max_columns) by their
//   largest magnitude per bin, so memory stays O(max_columns) however long the signal is.
// Throws std::invalid_argument on an empty signal, a sample_rate <= 0 or max_columns == 0.
FrameAnalysis analyze_frames(std::span<const float> signal, int sample_rate,
                             std::size_t max_columns = kDefaultMaxColumns);

}  // namespace orv::dsp
