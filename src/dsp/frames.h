#pragma once
// The one pass over the signal's short-time Fourier transform: the spectrogram for the images and
// the per-frame measures for the report. No Qt; safe on any thread (nothing is shared).
//
// Framing (shared by every per-frame measure here):
// - kFftSize-sample frames every kHopSamples samples, centred: frame i is centred on sample
//   i * kHopSamples, i.e. it lies at i * kHopSamples / sample_rate seconds. The signal is padded
//   with kFftSize / 2 zeros on both sides ("constant" padding). Zeros rather than a reflection
//   because a reflection is undefined for signals shorter than half a frame and invents energy at
//   the edges; librosa's current default is the same.
// - A signal of n samples has 1 + n / kHopSamples frames (integer division), so a signal shorter
//   than one frame still has one frame, mostly padding.
//
// Each measure is an accumulator: add(frame) for every frame in order, then finish() once for its
// result. analyze_frames drives them all from one pass; each can be fed on its own in a test.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "common/scratch.h"
#include "dsp/mel.h"

namespace orv::dsp {
class RealFft;
}

namespace orv::dsp {

inline constexpr int kFftSize = 2048;        // samples; 46 ms at 44.1 kHz, the usual music STFT
inline constexpr int kHopSamples = 512;      // samples between frame centres (a quarter frame)
inline constexpr int kWindowSamples = 2048;  // samples of the periodic Hann window (= kFftSize)
inline constexpr int kSpectrumBins = kFftSize / 2 + 1;  // 0 Hz to Nyquist inclusive
// The spectrogram's decibel floor below its loudest bin: 80 dB covers what the colour map can show.
inline constexpr float kSpectrogramFloorDb = -80.f;
// The spectrogram folds its frames into at most this many columns, more than a figure 3600 pixels
// wide can show; a 60-minute file's spectrogram then stays as small as a 4-minute one's.
inline constexpr std::size_t kMaxSpectrogramColumns = 4096;
// The share of a frame's spectral magnitude below the roll-off frequency.
inline constexpr double kRolloffFraction = 0.85;
// Samples within this distance of zero count as zero (that is, positive) in the zero-crossing
// test: half the step of 16-bit audio (2^-16). Lossy decoders leave rounding noise below it in
// fade-outs (MP3 around 1e-5) and write -0.0 in digital silence (Vorbis), which a plain sign test
// counts as thousands of crossings a second that nobody hears. Measured on a tone fading out,
// encoded as MP3 and Ogg: with 2^-16 both read the WAV's crossings within 4 %; with librosa's
// default threshold, 1e-10, the MP3 read ten times as many. Real content below half a 16-bit step
// is -96 dBFS or quieter.
inline constexpr float kZeroCrossingThreshold = 1.0f / 65536.0f;
// Mel bands of the onset-strength envelope (Slaney mel scale, 0 Hz to Nyquist).
inline constexpr int kOnsetMelBands = 128;
// Log-mel values are clamped this far below the loudest level the signal could reach (a sinusoid
// at its peak amplitude), so changes in near-silence do not read as onsets.
inline constexpr double kOnsetRangeDb = 80.0;
// The low-band onset envelope (kick drum, snare body, bass): mel bands centred below this.
inline constexpr double kLowOnsetTopHz = 500.0;
// ... and it only sees levels within this range of the loudest possible level, so that the faint
// low-frequency spill of hi-hats and cymbals does not read as a low onset, while a noise-like hit
// still does (white noise spreads so thinly that it sits 40 dB down in a narrow low band; with a
// 40 dB range the noise-burst drums of the benchmark's music vanished there and 120 BPM read 60).
inline constexpr double kLowOnsetRangeDb = 60.0;

// One STFT frame as the accumulators see it.
struct Frame {
    std::size_t index = 0;  // frame number: centred on sample index * kHopSamples
    // kFftSize samples from index * kHopSamples - kFftSize / 2, zero beyond the signal's ends.
    std::span<const float> samples;
    // kSpectrumBins values |X_k|^2 of the Hann-windowed samples, scaled by headroom_scale
    // (levels.h) for a signal of a huge peak, so it never overflows: the measures that read it use
    // ratios.
    std::span<const float> power;
};

struct Spectrogram {                    // bin-major: db[bin * n_columns + column]
    int n_bins = kSpectrumBins;         // bin k is at k * sample_rate / kFftSize Hz
    std::size_t n_frames = 0;           // STFT frames of the whole signal
    std::size_t frames_per_column = 1;  // frames folded (max magnitude) into one column
    std::size_t n_columns = 0;          // ceil(n_frames / frames_per_column)
    // 20 log10(|X| / max |X|) with the maximum over the whole matrix: 0 dB = largest magnitude;
    // clamped at kSpectrogramFloorDb. A silent signal is all floor. Megabytes, in a pooled block
    // that the last figure's canvas takes over once the spectrograms are drawn.
    std::vector<float, ScratchAllocator<float>> db;

    float at(int bin, std::size_t column) const {
        return db[static_cast<std::size_t>(bin) * n_columns + column];
    }
};

struct FrameFeatures {
    // Root mean square of the (unwindowed) kFftSize samples of each frame, zero-padded at the
    // edges; one per frame, frame i at i * kHopSamples / sr s. 0 for silence.
    std::vector<float> rms;
    // Means over all frames. Centroid: the magnitude-weighted mean frequency, Hz. Roll-off: the
    // lowest bin frequency below which kRolloffFraction of the frame's magnitude lies, Hz.
    // ZCR: the share of adjacent sample pairs in the frame whose signs differ, samples within
    // kZeroCrossingThreshold of zero counting as positive, a fraction; a sine of f Hz gives about
    // 2 f / sr. A silent frame contributes 0 to each mean, so a silent signal has all three at 0.
    double mean_centroid_hz = 0, mean_rolloff_hz = 0, mean_zcr = 0;
    // Onset strength, one per frame: the mean over kOnsetMelBands mel bands of the positive rise
    // of the log-mel power (dB) from the previous frame (spectral flux). Frame 0 is 0; silence is
    // all 0.
    std::vector<float> onset_envelope;
    // Whole-signal levels, as peak() and crest() of levels.h give them: with these the caller can
    // let the signal go once this pass (and the chroma) are done.
    double peak = 0, crest = 0;
    // The same over the mel bands below kLowOnsetTopHz, each clamped kLowOnsetRangeDb below the
    // loudest possible level: where kick and snare strike, without the hi-hats. Feeds the choice
    // between a tempo and its double or half (tempo.h).
    std::vector<float> low_onset_envelope;
};

struct FrameAnalysis {
    Spectrogram spectrogram;
    FrameFeatures features;
};

// Frames of a signal of n_samples samples: 1 + n_samples / kHopSamples.
std::size_t frame_count(std::size_t n_samples);

// The periodic Hann window of n samples: 0.5 - 0.5 cos(2 pi i / n).
std::vector<float> periodic_hann(std::size_t n);

// Per-frame RMS and the mean zero-crossing rate (FrameFeatures::rms, mean_zcr). Frames must come
// in order; consecutive frames share three quarters of their samples, and each quarter is summed
// once. Sums of squares are in double, so any finite sample gives a finite RMS.
class LevelAccumulator {
  public:
    struct Result {
        std::vector<float> rms;
        double mean_zcr = 0;  // 0 when no frame was added
    };
    explicit LevelAccumulator(std::size_t expected_frames = 0);
    void add(const Frame& frame);
    Result finish();

  private:
    struct Block {
        double squares = 0;
        int inner_crossings = 0;  // between samples of the block
        int link_crossing = 0;    // between the block's first sample and the one before it
    };
    Block block(std::span<const float> samples, std::size_t first) const;

    Result result_;
    double zcr_sum_ = 0;
    Block blocks_[kFftSize / kHopSamples];
    std::size_t last_index_ = 0;
    bool started_ = false;
};

// Mean spectral centroid and roll-off over the frames (FrameFeatures::mean_centroid_hz,
// mean_rolloff_hz), from the magnitudes sqrt(power). Accumulated in double.
class SpectralShapeAccumulator {
  public:
    struct Result {
        double mean_centroid_hz = 0, mean_rolloff_hz = 0;  // 0 when no frame was added
    };
    explicit SpectralShapeAccumulator(int sample_rate);
    void add(const Frame& frame);
    Result finish() const;

  private:
    double bin_hz_;
    std::vector<float> magnitude_;
    double centroid_sum_ = 0, rolloff_sum_ = 0;
    std::size_t frames_ = 0;
};

// The onset-strength envelopes (FrameFeatures::onset_envelope, low_onset_envelope).
// peak: the largest |sample| of the signal at the scale the frames' power has; it sets the loudest
// possible level that the decibel floors are measured from. A stream that learns its peak as it
// goes raises it with raise_peak: a frame's levels are floored when they are computed, which is up
// to kOnsetLookaheadFrames frames after the frame came, so the peak of all that lies that far
// ahead counts (the whole signal, for recordings of up to several minutes).
class OnsetAccumulator {
  public:
    struct Result {
        std::vector<float> full, low;
    };
    OnsetAccumulator(int sample_rate, double peak, std::size_t expected_frames = 0);
    void raise_peak(double peak);
    // Multiplies the power of frames not yet computed by factor (a power of two), for a stream
    // whose later frames come scaled down by it.
    void rescale(float factor);
    void add(const Frame& frame);
    Result finish();

  private:
    void compute_oldest();

    MelBank mel_;
    int low_bands_;
    double peak_;
    float floor_, low_floor_;
    // Mel powers of the frames waiting for their levels, oldest at waiting_first_. Megabytes, in
    // a pooled block that a figure's canvas takes over once the analysis is done.
    std::vector<float, ScratchAllocator<float>> waiting_;
    std::size_t waiting_first_ = 0, waiting_count_ = 0, waiting_capacity_ = 0;
    std::vector<float> before_;
    std::vector<float> levels_;  // the oldest frame's levels, while they are compared
    Result result_;
};

// Frames an onset level waits for the peak to settle: 380 s at 44.1 kHz, 16 MiB of mel powers.
inline constexpr std::size_t kOnsetLookaheadFrames = std::size_t{1} << 15;

// The spectrogram (FrameAnalysis::spectrogram): frames folded max-wise into at most max_columns
// columns (frames_per_column = ceil(n_frames / max_columns)), then decibels below the loudest bin.
// n_frames is what the caller expects; when more frames come, there are more columns, and once
// there would be more than max_columns, neighbouring columns are folded together
// (frames_per_column doubles); when fewer come, there are fewer columns. Memory is O(max_columns)
// however long the signal. Throws std::invalid_argument on n_frames == 0 or max_columns == 0.
class SpectrogramAccumulator {
  public:
    SpectrogramAccumulator(std::size_t n_frames, std::size_t max_columns);
    void add(const Frame& frame);
    // Multiplies what is stored by factor (a power of two), for later frames scaled down by it.
    void rescale(float factor);
    Spectrogram finish();

  private:
    void fold_pairs();
    void make_room();
    void close_column();
    void flush_block();

    static constexpr std::size_t kBlockColumns = 16;  // columns gathered before they are stored
    std::size_t max_columns_;
    Spectrogram sg_;
    std::size_t stride_ = 0;  // room for columns per bin row while accumulating
    std::size_t frames_ = 0, columns_ = 0, open_frames_ = 0;
    std::vector<float> column_;
    std::vector<float> block_;  // complete columns not yet stored, one after another
    std::size_t block_columns_ = 0;
    float loudest_ = 0.f;
};

// The pass of analyze_frames fed a chunk of consecutive samples at a time, for a signal that is
// never held whole: frames are analysed as soon as their samples are in, and memory holds one frame
// of samples, the spectrogram's columns and the per-frame values.
// - expected_samples: the length the caller expects (a decoder's announced duration), 0 when
//   unknown. It sets the spectrogram's column width; when it is right, the result is exactly
//   analyze_frames' for the same samples.
// - The peak and the headroom scale are those of the samples so far (see OnsetAccumulator for the
//   onset floors); a signal whose peak passes kMaxUnscaledPeak late scales the later frames down.
// Throws std::invalid_argument on a sample_rate <= 0 or max_columns == 0, and from finish() when
// no sample was added.
class FrameStream {
  public:
    FrameStream(int sample_rate, std::size_t expected_samples,
                std::size_t max_columns = kMaxSpectrogramColumns);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;
    void add(std::span<const float> samples);
    FrameAnalysis finish();

  private:
    // One frame: windowed, transformed, and handed to every accumulator.
    void analyze_frame(std::span<const float> samples);
    void analyze_ready_frames(std::size_t available_end);

    int sample_rate_;
    std::vector<float> window_, power_;
    std::unique_ptr<RealFft> fft_;
    // Samples from pending_start_ on, counted from the signal's start minus kFftSize / 2 (the
    // first frame's start, in the zero padding).
    std::vector<float> pending_;
    std::size_t pending_start_ = 0, next_frame_ = 0, total_ = 0;
    double peak_ = 0, sum_squares_ = 0;
    float scale_ = 1.f;
    LevelAccumulator levels_;
    SpectralShapeAccumulator shape_;
    OnsetAccumulator onsets_;
    SpectrogramAccumulator spectrogram_;
};

// One pass over the signal: a periodic Hann window, a kFftSize real FFT per frame (one av_tx
// context reused for every frame), and every accumulator above.
// - signal: mono samples, full scale +-1, any finite values; sample_rate: Hz, > 0.
// - max_columns (>= 1): bound on the spectrogram's columns (see SpectrogramAccumulator).
// A signal whose peak is beyond kMaxUnscaledPeak (levels.h) is scaled down by a power of two before
// the transform, so no finite input overflows the spectrum; RMS and crossings read it unscaled.
// Throws std::invalid_argument on an empty signal, a sample_rate <= 0 or max_columns == 0.
FrameAnalysis analyze_frames(std::span<const float> signal, int sample_rate,
                             std::size_t max_columns = kMaxSpectrogramColumns);

}  // namespace orv::dsp
