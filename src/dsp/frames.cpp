#include "dsp/frames.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/stop.h"
#include "dsp/fast_math.h"
#include "dsp/fft.h"
#include "dsp/levels.h"

namespace orv::dsp {

std::size_t frame_count(std::size_t n_samples) {
    return 1 + n_samples / kHopSamples;
}

double frame_time_seconds(std::size_t frame, int sample_rate) {
    return static_cast<double>(frame) * kHopSamples / sample_rate;
}

double bin_frequency_hz(int bin, int sample_rate) {
    return static_cast<double>(bin) * sample_rate / kFftSize;
}

std::vector<float> periodic_hann(std::size_t n) {
    std::vector<float> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = static_cast<float>(0.5 -
                                  0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(n)));
    }
    return w;
}

namespace {

constexpr std::size_t kHalfFrame = kFftSize / 2;
// Frames between two looks at the stop token: about 1.5 s of audio at 44.1 kHz, a millisecond or
// two of work.
constexpr std::size_t kFramesBetweenStopLooks = 128;
constexpr std::size_t kBins = kSpectrumBins;
constexpr std::size_t kBlocks = kFftSize / kHopSamples;
static_assert(kBlocks * kHopSamples == kFftSize);
// The spectrogram floor as a power ratio (-80 dB is 1e-8 in power).
constexpr float kFloorPowerRatio = 1e-8f;
// Smallest power used as a floor, so silence gives finite logarithms.
constexpr double kTinyPower = 1e-30;

// The lowest bin at which the running sum of magnitudes reaches threshold (the last bin if it
// never does), found a block at a time so most of the sums vectorise.
std::size_t rolloff_bin(std::span<const float> magnitude, float threshold) {
    constexpr std::size_t kBlock = 32;
    float cumulative = 0.f;
    std::size_t k = 0;
    for (; k + kBlock <= magnitude.size(); k += kBlock) {
        float block = 0.f;
#pragma omp simd reduction(+ : block)
        for (std::size_t j = 0; j < kBlock; ++j) block += magnitude[k + j];
        if (cumulative + block >= threshold) break;
        cumulative += block;
    }
    for (; k + 1 < magnitude.size(); ++k) {
        cumulative += magnitude[k];
        if (cumulative >= threshold) break;
    }
    return k;
}

// 1 when x is negative beyond the zero-crossing threshold: the sign the crossing test compares.
inline int negative(float x) {
    return x < -kZeroCrossingThreshold ? 1 : 0;
}

}  // namespace

// --- RMS and zero crossings ----------------------------------------------------------------------

LevelAccumulator::LevelAccumulator(std::size_t expected_frames) {
    result_.rms.reserve(expected_frames);
}

LevelAccumulator::Block LevelAccumulator::block(std::span<const float> samples,
                                                std::size_t first) const {
    const float* p = samples.data() + first;
    Block b;
    double squares = 0.0;
#pragma omp simd reduction(+ : squares)
    for (std::size_t i = 0; i < kHopSamples; ++i) squares += static_cast<double>(p[i]) * p[i];
    b.squares = squares;
    int crossings = 0;
#pragma omp simd reduction(+ : crossings)
    for (std::size_t i = 1; i < kHopSamples; ++i) crossings += negative(p[i]) ^ negative(p[i - 1]);
    b.inner_crossings = crossings;
    b.link_crossing = first > 0 ? negative(p[0]) ^ negative(p[-1]) : 0;
    return b;
}

void LevelAccumulator::add(const Frame& frame) {
    if (frame.samples.size() != kFftSize) {
        throw std::invalid_argument("LevelAccumulator: a frame holds kFftSize samples");
    }
    if (started_ && frame.index == last_index_ + 1) {
        // The frame moved by one block: only its last block is new.
        std::rotate(blocks_, blocks_ + 1, blocks_ + kBlocks);
        blocks_[kBlocks - 1] = block(frame.samples, (kBlocks - 1) * kHopSamples);
    } else {
        for (std::size_t b = 0; b < kBlocks; ++b)
            blocks_[b] = block(frame.samples, b * kHopSamples);
    }
    started_ = true;
    last_index_ = frame.index;

    double squares = 0.0;
    int crossings = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
        squares += blocks_[b].squares;
        // The first block's link reaches before the frame: it belongs to an earlier one.
        crossings += blocks_[b].inner_crossings + (b > 0 ? blocks_[b].link_crossing : 0);
    }
    result_.rms.push_back(static_cast<float>(std::sqrt(squares / kFftSize)));
    zcr_sum_ += static_cast<double>(crossings) / kFftSize;
}

LevelAccumulator::Result LevelAccumulator::finish() {
    const std::size_t n = result_.rms.size();
    result_.mean_zcr = n > 0 ? zcr_sum_ / static_cast<double>(n) : 0.0;
    return std::move(result_);
}

// --- Centroid and roll-off -----------------------------------------------------------------------

SpectralShapeAccumulator::SpectralShapeAccumulator(int sample_rate)
    : bin_hz_(static_cast<double>(sample_rate) / kFftSize), magnitude_(kBins) {}

void SpectralShapeAccumulator::add(const Frame& frame) {
    ++frames_;
    const float* pw = frame.power.data();
    float* mg = magnitude_.data();
    double mag_sum = 0.0, weighted = 0.0;
#pragma omp simd reduction(+ : mag_sum, weighted)
    for (std::size_t k = 0; k < kBins; ++k) {
        mg[k] = std::sqrt(pw[k]);
        mag_sum += mg[k];
        weighted += static_cast<double>(static_cast<int>(k)) * mg[k];
    }
    if (!(mag_sum > 0.0)) return;  // silence adds 0 to both means
    centroid_sum_ += bin_hz_ * weighted / mag_sum;
    rolloff_sum_ += bin_hz_ * static_cast<double>(rolloff_bin(
                                  magnitude_, static_cast<float>(kRolloffFraction * mag_sum)));
}

SpectralShapeAccumulator::Result SpectralShapeAccumulator::finish() const {
    if (frames_ == 0) return {};
    const auto n = static_cast<double>(frames_);
    return {centroid_sum_ / n, rolloff_sum_ / n};
}

// --- Onset strength ------------------------------------------------------------------------------

namespace {

// The loudest mel power a signal of this peak could produce: a sinusoid at the peak amplitude,
// whose bin reads amplitude * sum(window) / 2 (the periodic Hann window sums to kFftSize / 2).
double loudest_mel_power(double peak, const MelBank& mel) {
    const double bin = peak * (kWindowSamples / 2.0) / 2.0;
    return bin * bin * mel.max_weight();
}

float power_floor(double loudest, double range_db) {
    return static_cast<float>(std::max(loudest * std::pow(10.0, -range_db / 10.0), kTinyPower));
}

}  // namespace

OnsetAccumulator::OnsetAccumulator(int sample_rate, double peak, std::size_t expected_frames)
    : mel_(kOnsetMelBands, kFftSize, sample_rate),
      low_bands_(mel_.bands_below(kLowOnsetTopHz)),
      floor_(power_floor(loudest_mel_power(peak, mel_), kOnsetRangeDb)),
      low_floor_(power_floor(loudest_mel_power(peak, mel_), kLowOnsetRangeDb)),
      now_(static_cast<std::size_t>(mel_.bands())),
      before_(static_cast<std::size_t>(mel_.bands()) * 2) {
    result_.full.reserve(expected_frames);
    result_.low.reserve(expected_frames);
}

void OnsetAccumulator::add(const Frame& frame) {
    // before_ holds the previous frame's levels: the full-range ones, then the low-band ones.
    mel_.apply(frame.power, now_);
    const std::size_t bands = now_.size();
    const auto low = static_cast<std::size_t>(low_bands_);
    float* now = now_.data();
    float* prev = before_.data();
    float* prev_low = before_.data() + bands;
    float rise = 0.f, low_rise = 0.f;
#pragma omp simd reduction(+ : low_rise)
    for (std::size_t b = 0; b < low; ++b) {
        const float level = fast_power_db(max_of(now[b], low_floor_));
        low_rise += max_of(0.f, level - prev_low[b]);
        prev_low[b] = level;
    }
#pragma omp simd reduction(+ : rise)
    for (std::size_t b = 0; b < bands; ++b) {
        const float level = fast_power_db(max_of(now[b], floor_));
        rise += max_of(0.f, level - prev[b]);
        prev[b] = level;
    }
    const bool first = result_.full.empty();
    result_.full.push_back(first ? 0.f : rise / static_cast<float>(bands));
    result_.low.push_back(first || low == 0 ? 0.f : low_rise / static_cast<float>(low));
}

OnsetAccumulator::Result OnsetAccumulator::finish() {
    return std::move(result_);
}

// --- Spectrogram ---------------------------------------------------------------------------------

SpectrogramAccumulator::SpectrogramAccumulator(std::size_t n_frames, std::size_t max_columns)
    : column_(kBins, 0.f) {
    if (n_frames == 0) throw std::invalid_argument("SpectrogramAccumulator: no frames");
    if (max_columns == 0) {
        throw std::invalid_argument("SpectrogramAccumulator: max_columns must be > 0");
    }
    sg_.n_frames = n_frames;
    sg_.frames_per_column = (n_frames + max_columns - 1) / max_columns;
    sg_.n_columns = (n_frames + sg_.frames_per_column - 1) / sg_.frames_per_column;
    // Holds powers until the loudest is known, then decibels in place.
    sg_.db.assign(kBins * sg_.n_columns, 0.f);
}

void SpectrogramAccumulator::add(const Frame& frame) {
    const float* pw = frame.power.data();
    float* col = column_.data();
#pragma omp simd
    for (std::size_t k = 0; k < kBins; ++k) col[k] = max_of(col[k], pw[k]);
    const std::size_t t = frame.index;
    if ((t + 1) % sg_.frames_per_column != 0 && t + 1 != sg_.n_frames) return;
    float* dst = sg_.db.data() + t / sg_.frames_per_column;
    for (std::size_t k = 0; k < kBins; ++k) {
        dst[k * sg_.n_columns] = col[k];
        loudest_ = std::max(loudest_, col[k]);
        col[k] = 0.f;
    }
}

Spectrogram SpectrogramAccumulator::finish() {
    // Powers to decibels relative to the loudest bin; 10 log10 of a power is 20 log10 of |X|.
    if (loudest_ > 0.f) {
        const float inv_loudest = 1.f / loudest_;
        float* db = sg_.db.data();
        const std::size_t size = sg_.db.size();
#pragma omp simd
        for (std::size_t i = 0; i < size; ++i) {
            // Ratios below the floor are clamped before the logarithm so it sees normal floats.
            const float ratio = max_of(db[i] * inv_loudest, kFloorPowerRatio);
            db[i] = max_of(kSpectrogramFloorDb, fast_power_db(ratio));
        }
    } else {
        std::fill(sg_.db.begin(), sg_.db.end(), kSpectrogramFloorDb);
    }
    return std::move(sg_);
}

// --- The pass ------------------------------------------------------------------------------------

FrameAnalysis analyze_frames(std::span<const float> signal, int sample_rate,
                             std::size_t max_columns, std::stop_token stop) {
    if (signal.empty()) throw std::invalid_argument("analyze_frames: the signal is empty");
    if (sample_rate <= 0) throw std::invalid_argument("analyze_frames: sample rate must be > 0");
    if (max_columns == 0) throw std::invalid_argument("analyze_frames: max_columns must be > 0");

    const std::size_t n = signal.size();
    const std::size_t n_frames = frame_count(n);
    const double signal_peak = peak(signal);
    const float scale = headroom_scale(signal_peak);

    LevelAccumulator levels(n_frames);
    SpectralShapeAccumulator shape(sample_rate);
    OnsetAccumulator onsets(sample_rate, signal_peak * scale, n_frames);
    SpectrogramAccumulator spectrogram(n_frames, max_columns);

    const std::vector<float> window = periodic_hann(kWindowSamples);
    RealFft fft(kFftSize);
    std::vector<float> padded(kFftSize), power(kBins);
    const std::span<float> in = fft.input();

    for (std::size_t t = 0; t < n_frames; ++t) {
        if (t % kFramesBetweenStopLooks == 0) throw_if_stopped(stop);
        const std::ptrdiff_t start =
            static_cast<std::ptrdiff_t>(t * kHopSamples) - static_cast<std::ptrdiff_t>(kHalfFrame);
        Frame frame;
        frame.index = t;
        if (start >= 0 && static_cast<std::size_t>(start) + kFftSize <= n) {
            frame.samples = signal.subspan(static_cast<std::size_t>(start), kFftSize);
        } else {
            for (std::size_t i = 0; i < kFftSize; ++i) {
                const std::ptrdiff_t s = start + static_cast<std::ptrdiff_t>(i);
                padded[i] = s >= 0 && static_cast<std::size_t>(s) < n
                                ? signal[static_cast<std::size_t>(s)]
                                : 0.f;
            }
            frame.samples = padded;
        }
        const float* src = frame.samples.data();
        const float* w = window.data();
        float* dst = in.data();
        if (scale == 1.f) {
#pragma omp simd
            for (std::size_t i = 0; i < kFftSize; ++i) dst[i] = w[i] * src[i];
        } else {
#pragma omp simd
            for (std::size_t i = 0; i < kFftSize; ++i) dst[i] = w[i] * (src[i] * scale);
        }
        fft.forward();
        const float* re_im = reinterpret_cast<const float*>(fft.output().data());
        float* pw = power.data();
#pragma omp simd
        for (std::size_t k = 0; k < kBins; ++k) {
            const float re = re_im[2 * k], im = re_im[2 * k + 1];
            pw[k] = re * re + im * im;
        }
        frame.power = power;

        levels.add(frame);
        shape.add(frame);
        onsets.add(frame);
        spectrogram.add(frame);
    }

    FrameAnalysis out;
    out.spectrogram = spectrogram.finish();
    LevelAccumulator::Result level = levels.finish();
    const SpectralShapeAccumulator::Result spectral = shape.finish();
    OnsetAccumulator::Result onset = onsets.finish();
    out.features.rms = std::move(level.rms);
    out.features.mean_zcr = level.mean_zcr;
    out.features.mean_centroid_hz = spectral.mean_centroid_hz;
    out.features.mean_rolloff_hz = spectral.mean_rolloff_hz;
    out.features.onset_envelope = std::move(onset.full);
    out.features.low_onset_envelope = std::move(onset.low);
    out.features.peak = signal_peak;
    out.features.crest = crest(signal, signal_peak);
    return out;
}

}  // namespace orv::dsp
