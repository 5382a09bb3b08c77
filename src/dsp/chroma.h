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
// frames.h (every kChromaHopSamples for the mean chroma), with zero padding; a signal shorter than
// one frame has one frame. Tuning is not estimated: A4 is taken to be 440 Hz.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::dsp {

inline constexpr double kCqtMinHz = 32.703195662574829;  // C1, so bin 0 is the pitch class C
// Three bins per semitone; a pitch class takes all three, so notes up to half a semitone out of
// tune still count to it.
inline constexpr int kCqtBinsPerOctave = 36;
inline constexpr int kCqtOctaves = 7;  // C1 (32.7 Hz) to B7 (~3.95 kHz)
inline constexpr int kCqtBins = kCqtBinsPerOctave * kCqtOctaves;

// Rates above this are refused (std::invalid_argument): the deepest octave is computed at
// sample_rate / 512, and its kernels would grow with the rate. Twice the highest rate the program
// accepts for analysis.
inline constexpr int kMaxChromaSampleRate = 1'536'000;

inline constexpr std::array<const char*, 12> kPitchClasses{"C",  "C#", "D",  "D#", "E",  "F",
                                                           "F#", "G",  "G#", "A",  "A#", "B"};

// Constant-Q magnitudes, frame-major: out[frame * kCqtBins + bin], frames as in frames.h, bin b
// at kCqtMinHz * 2^(b / kCqtBinsPerOctave) Hz. Each kernel is Hann-windowed, Q periods of its
// frequency long (Q = 1 / (2^(1/36) - 1), about 51), and normalised so a sinusoid of amplitude A
// at a bin's centre reads A whatever the octave. Bins whose kernel would reach past the Nyquist
// frequency (the top octave at rates below ~8.6 kHz) read 0. Memory grows with the signal: meant
// for inspection and tests; mean_chroma streams instead.
// Throws std::invalid_argument on an empty signal, sample_rate <= 0 or above kMaxChromaSampleRate.
std::vector<float> constant_q(std::span<const float> signal, int sample_rate);

// The mean chroma's frames are centred every kChromaHopSamples samples (46 ms at 44.1 kHz): a mean
// over minutes needs no finer steps, and the constant-Q's kernels are applied to a quarter of the
// frames of constant_q, which halves the chroma's cost.
inline constexpr std::size_t kChromaHopSamples = 2048;

// The chroma averaged over time: for every frame, the constant-Q magnitudes are summed into 12
// pitch classes (each class takes the three bins nearest its semitone in every octave), the frame
// is divided by its largest class (a frame without energy stays 0), and the frames are averaged.
// Index 0 is C. A silent signal gives all zeros. Any finite samples give finite values (a signal
// whose peak is beyond kMaxUnscaledPeak, levels.h, is analysed scaled down, in a copy).
// Throws std::invalid_argument on an empty signal, sample_rate <= 0 or above kMaxChromaSampleRate.
std::array<double, 12> mean_chroma(std::span<const float> signal, int sample_rate);

// mean_chroma fed a chunk of consecutive samples at a time, for a signal never held whole: the
// same result however the signal is cut (unless its peak is beyond kMaxUnscaledPeak: then each
// chunk is scaled by what the peak so far asks for). Memory does not grow with the signal.
// Not thread-safe; one stream per signal.
class ChromaStream {
  public:
    // Throws std::invalid_argument on sample_rate <= 0 or above kMaxChromaSampleRate.
    explicit ChromaStream(int sample_rate);
    ~ChromaStream();
    ChromaStream(ChromaStream&&) noexcept;
    ChromaStream& operator=(ChromaStream&&) noexcept;

    void add(std::span<const float> samples);
    // The mean chroma of everything added. Throws std::invalid_argument when nothing was.
    std::array<double, 12> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The strongest pitch class of mean_chroma (0 = C ... 11 = B; a tie goes to the lowest index), or
// nullopt when the chroma holds no energy at all (silence). Throws as mean_chroma.
std::optional<int> estimate_key(std::span<const float> signal, int sample_rate);

// Key profiles of Krumhansl and Kessler ("Tracing the dynamic changes in perceived tonal
// organization in a spatial representation of musical keys", Psychological Review 89, 1982):
// how well each pitch class fits a major or minor key whose tonic is index 0, from listeners'
// ratings: the classic pair of the Krumhansl-Schmuckler method. Temperley's profiles ("What's key
// for key?", Music Perception 17, 1999) gave the same keys on every cadence of the tests.
inline constexpr std::array<double, 12> kMajorKeyProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                         2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr std::array<double, 12> kMinorKeyProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                         2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

struct KeyEstimate {
    // The strongest pitch class, as estimate_key; nullopt on silence.
    std::optional<int> strongest;
    // The key whose profile correlates best with the chroma (Pearson, over the 24 keys; the
    // Krumhansl-Schmuckler key-finding method): tonic pitch class and mode. Meaningful only when
    // has_key.
    bool has_key = false;
    int tonic = 0;
    bool minor = false;
    // 0 to 1: by how much the best key beats the runner-up, as a share of what separates the
    // runner-up from a perfect fit: (r1 - r2) / (1 - r2). 0 when two keys fit equally well (or
    // none fits, r1 <= 0), near 1 when one key fits well and no other comes close.
    double confidence = 0.0;

    // "A minor", "C# major"; empty without a key.
    std::string name() const;
};

// Below this spread of a mean chroma's twelve classes (their standard deviation over their mean)
// a signal has no key: noise. Measured: white, pink, brown, blue, violet and velvet noise (FFmpeg's
// and SoX's generators, 2 to 30 s, 8 to 48 kHz, WAV, MP3 and Vorbis) spread 0.009 to 0.099; music
// 0.154 and up (45 rendered MIDI pieces of 15 styles, 25 recorded game tracks, the latter held
// out). Pink noise at 22.05 kHz otherwise reads as C minor with a confidence of 0.25.
inline constexpr double kMinKeyChromaSpread = 0.125;

// The key of a mean chroma (index 0 = C). No key for a chroma without energy or whose classes
// spread less than kMinKeyChromaSpread (noise): no profile fits it better than chance.
KeyEstimate key_from_chroma(const std::array<double, 12>& chroma);

// key_from_chroma of mean_chroma: the strongest class and the key from one constant-Q pass.
// Throws as mean_chroma.
KeyEstimate analyze_key(std::span<const float> signal, int sample_rate);

}  // namespace orv::dsp
