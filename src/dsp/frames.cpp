#include "dsp/frames.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "audio/huge_pages.h"
#include "dsp/fast_math.h"
#include "dsp/fft.h"
#include "dsp/levels.h"
#include "dsp/mel.h"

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

namespace {

constexpr std::size_t kHalfFrame = kFftSize / 2;
constexpr std::size_t kBins = kSpectrumBins;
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

std::vector<float> periodic_hann(int n) {
    std::vector<float> w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        w[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    }
    return w;
}

// Sums over kHopSamples-sample blocks: each block is summed once and shared by the four frames
// that cover it, instead of every frame passing over its kFftSize samples. A frame starts
// kHalfFrame before its centre, on a block boundary: frame t covers blocks t - 2 .. t + 1.
struct BlockSums {
    std::span<const float> x;

    // [begin, end) of block b clipped to the signal; empty before the start and past the end.
    std::pair<std::size_t, std::size_t> range(std::ptrdiff_t block) const {
        if (block < 0) return {0, 0};
        const std::size_t begin = std::min(static_cast<std::size_t>(block) * kHopSamples, x.size());
        return {begin, std::min(begin + kHopSamples, x.size())};
    }
    double squares(std::ptrdiff_t block) const {
        const auto [begin, end] = range(block);
        const float* p = x.data();
        double sum = 0.0;
#pragma omp simd reduction(+ : sum)
        for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(p[i]) * p[i];
        return sum;
    }
    // Crossings between sample i - 1 and i, for every i of the block with i >= 1: the sign bits
    // differ.
    int crossings(std::ptrdiff_t block) const {
        auto [begin, end] = range(block);
        begin = std::max<std::size_t>(begin, 1);
        const float* p = x.data();
        int count = 0;
#pragma omp simd reduction(+ : count)
        for (std::size_t i = begin; i < end; ++i) {
            count += static_cast<int>(
                (std::bit_cast<std::uint32_t>(p[i]) ^ std::bit_cast<std::uint32_t>(p[i - 1])) >>
                31);
        }
        return count;
    }
    int crossing_at(std::size_t i) const {
        return i > 0 && i < x.size() && std::signbit(x[i]) != std::signbit(x[i - 1]);
    }
};

}  // namespace

FrameAnalysis analyze_frames(std::span<const float> signal, int sample_rate,
                             std::size_t max_columns) {
    if (signal.empty()) throw std::invalid_argument("analyze_frames: the signal is empty");
    if (sample_rate <= 0) throw std::invalid_argument("analyze_frames: sample rate must be > 0");
    if (max_columns == 0) throw std::invalid_argument("analyze_frames: max_columns must be > 0");

    const std::size_t n = signal.size();
    const std::size_t n_frames = frame_count(n);
    FrameAnalysis out;
    Spectrogram& sg = out.spectrogram;
    sg.n_frames = n_frames;
    sg.frames_per_column = (n_frames + max_columns - 1) / max_columns;
    sg.n_columns = (n_frames + sg.frames_per_column - 1) / sg.frames_per_column;
    // Holds powers until the loudest is known, then decibels in place.
    audio::reserve_huge(sg.db, kBins * sg.n_columns);
    sg.db.assign(kBins * sg.n_columns, 0.f);
    FrameFeatures& feat = out.features;
    feat.rms.resize(n_frames);
    feat.onset_envelope.resize(n_frames);

    const std::vector<float> window = periodic_hann(kWindowSamples);
    RealFft fft(kFftSize);
    const MelBank mel(kOnsetMelBands, kFftSize, sample_rate);

    // The loudest mel power the signal could produce: a sinusoid at its peak amplitude, whose bin
    // reads amplitude * sum(window) / 2.
    double window_sum = 0.0;
    for (float w : window) window_sum += w;
    const double reference = std::pow(peak(signal) * window_sum / 2.0, 2.0) * mel.max_weight();
    const float mel_floor =
        static_cast<float>(std::max(reference * std::pow(10.0, -kOnsetRangeDb / 10.0), kTinyPower));

    std::vector<float> power(kBins), magnitude(kBins), column(kBins, 0.f);
    std::vector<float> mel_db(static_cast<std::size_t>(kOnsetMelBands));
    std::vector<float> prev_mel_db(static_cast<std::size_t>(kOnsetMelBands));
    const BlockSums blocks{signal};
    double block_sq[4] = {0, 0, 0, 0};
    int block_zc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 3; ++j) {  // blocks -2, -1, 0 ahead of frame 0
        block_sq[j + 1] = blocks.squares(j - 2);
        block_zc[j + 1] = blocks.crossings(j - 2);
    }

    double centroid_sum = 0.0, rolloff_sum = 0.0, zcr_sum = 0.0;
    float loudest = 0.f;
    const std::span<float> in = fft.input();
    const double bin_hz = static_cast<double>(sample_rate) / kFftSize;

    for (std::size_t t = 0; t < n_frames; ++t) {
        // Time-domain measures from the four blocks of this frame.
        const auto next = static_cast<std::ptrdiff_t>(t) + 1;
        std::rotate(block_sq, block_sq + 1, block_sq + 4);
        std::rotate(block_zc, block_zc + 1, block_zc + 4);
        block_sq[3] = blocks.squares(next);
        block_zc[3] = blocks.crossings(next);
        const double sq = block_sq[0] + block_sq[1] + block_sq[2] + block_sq[3];
        feat.rms[t] = static_cast<float>(std::sqrt(std::max(sq, 0.0) / kFftSize));
        // The first pair of a frame straddles its start; it belongs to the frame before.
        const std::ptrdiff_t start =
            static_cast<std::ptrdiff_t>(t * kHopSamples) - static_cast<std::ptrdiff_t>(kHalfFrame);
        int zc = block_zc[0] + block_zc[1] + block_zc[2] + block_zc[3];
        if (start >= 0) zc -= blocks.crossing_at(static_cast<std::size_t>(start));
        zcr_sum += static_cast<double>(zc) / kFftSize;

        // Windowed frame, zero outside the signal.
        if (start >= 0 && static_cast<std::size_t>(start) + kFftSize <= n) {
            const float* src = signal.data() + start;
            for (std::size_t i = 0; i < kFftSize; ++i) in[i] = window[i] * src[i];
        } else {
            for (std::size_t i = 0; i < kFftSize; ++i) {
                const std::ptrdiff_t s = start + static_cast<std::ptrdiff_t>(i);
                in[i] = s >= 0 && static_cast<std::size_t>(s) < n
                            ? window[i] * signal[static_cast<std::size_t>(s)]
                            : 0.f;
            }
        }
        fft.forward();
        const auto bins = fft.output();

        const float* re_im = reinterpret_cast<const float*>(bins.data());
        float* pw = power.data();
        float* mg = magnitude.data();
        float* col = column.data();
#pragma omp simd
        for (std::size_t k = 0; k < kBins; ++k) {
            const float re = re_im[2 * k], im = re_im[2 * k + 1];
            const float p = re * re + im * im;
            pw[k] = p;
            col[k] = max_of(col[k], p);
            mg[k] = std::sqrt(p);
        }
        float mag_sum = 0.f, weighted = 0.f;
#pragma omp simd reduction(+ : mag_sum, weighted)
        for (std::size_t k = 0; k < kBins; ++k) {
            mag_sum += mg[k];
            weighted += static_cast<float>(static_cast<int>(k)) * mg[k];
        }
        if (mag_sum > 0.f) {
            centroid_sum += bin_hz * weighted / mag_sum;
            rolloff_sum += bin_hz * static_cast<double>(rolloff_bin(
                                        magnitude, static_cast<float>(kRolloffFraction) * mag_sum));
        }

        // Onset strength: mean positive rise of the log-mel power.
        mel.apply(power, mel_db);
        float rise = 0.f;
        float* now = mel_db.data();
        const float* before = prev_mel_db.data();
        const std::size_t bands = mel_db.size();
#pragma omp simd reduction(+ : rise)
        for (std::size_t b = 0; b < bands; ++b) {
            now[b] = fast_power_db(max_of(now[b], mel_floor));
            rise += max_of(0.f, now[b] - before[b]);
        }
        feat.onset_envelope[t] = t > 0 ? rise / static_cast<float>(bands) : 0.f;
        std::swap(mel_db, prev_mel_db);

        // Fold the frame into its spectrogram column (bin-major storage).
        const std::size_t c = t / sg.frames_per_column;
        if ((t + 1) % sg.frames_per_column == 0 || t + 1 == n_frames) {
            float* dst = sg.db.data() + c;
            for (std::size_t k = 0; k < kBins; ++k) {
                dst[k * sg.n_columns] = column[k];
                loudest = std::max(loudest, column[k]);
                column[k] = 0.f;
            }
        }
    }

    feat.mean_centroid_hz = centroid_sum / static_cast<double>(n_frames);
    feat.mean_rolloff_hz = rolloff_sum / static_cast<double>(n_frames);
    feat.mean_zcr = zcr_sum / static_cast<double>(n_frames);

    // Powers to decibels relative to the loudest bin; 10 log10 of a power is 20 log10 of |X|.
    if (loudest > 0.f) {
        const float inv_loudest = 1.f / loudest;
        float* db = sg.db.data();
        const std::size_t size = sg.db.size();
#pragma omp simd
        for (std::size_t i = 0; i < size; ++i) {
            // Ratios below the floor are clamped before the logarithm so it sees normal floats.
            const float ratio = max_of(db[i] * inv_loudest, kFloorPowerRatio);
            db[i] = max_of(kSpectrogramFloorDb, fast_power_db(ratio));
        }
    } else {
        std::fill(sg.db.begin(), sg.db.end(), kSpectrogramFloorDb);
    }
    return out;
}

}  // namespace orv::dsp
