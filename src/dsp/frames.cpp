#include "dsp/frames.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/fast_math.h"
#include "dsp/fft.h"
#include "dsp/levels.h"

namespace orv::dsp {

std::size_t frame_count(std::size_t n_samples) {
    return 1 + n_samples / kHopSamples;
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
      peak_(peak),
      floor_(power_floor(loudest_mel_power(peak, mel_), kOnsetRangeDb)),
      low_floor_(power_floor(loudest_mel_power(peak, mel_), kLowOnsetRangeDb)),
      waiting_capacity_(kOnsetLookaheadFrames),
      before_(static_cast<std::size_t>(mel_.bands()) * 2),
      levels_(static_cast<std::size_t>(mel_.bands())) {
    result_.full.reserve(expected_frames);
    result_.low.reserve(expected_frames);
    waiting_.reserve(std::min(expected_frames, waiting_capacity_) *
                     static_cast<std::size_t>(mel_.bands()));
}

void OnsetAccumulator::raise_peak(double peak) {
    if (!(peak > peak_)) return;
    peak_ = peak;
    floor_ = power_floor(loudest_mel_power(peak, mel_), kOnsetRangeDb);
    low_floor_ = power_floor(loudest_mel_power(peak, mel_), kLowOnsetRangeDb);
}

void OnsetAccumulator::rescale(float factor) {
    for (float& v : waiting_) v *= factor;
    // Levels are compared with the previous frame's: move those by the same amount.
    const float shift = fast_power_db(factor);
    for (float& v : before_) v += shift;
    const double peak = peak_ * std::sqrt(static_cast<double>(factor));
    peak_ = 0;
    raise_peak(peak);
}

void OnsetAccumulator::add(const Frame& frame) {
    if (waiting_count_ == waiting_capacity_) compute_oldest();
    const auto bands = static_cast<std::size_t>(mel_.bands());
    const std::size_t rows = waiting_.size() / bands;
    std::size_t slot = 0;
    if (rows < waiting_capacity_) {
        // Still filling: rows are in order from 0.
        slot = rows;
        waiting_.resize(waiting_.size() + bands);
    } else {
        slot = (waiting_first_ + waiting_count_) % rows;
    }
    mel_.apply(frame.power, std::span<float>(waiting_.data() + slot * bands, bands));
    ++waiting_count_;
}

void OnsetAccumulator::compute_oldest() {
    // before_ holds the previous frame's levels: the full-range ones, then the low-band ones.
    const auto bands = static_cast<std::size_t>(mel_.bands());
    const std::size_t rows = waiting_.size() / bands;
    const float* now = waiting_.data() + waiting_first_ * bands;
    waiting_first_ = (waiting_first_ + 1) % rows;
    --waiting_count_;
    const auto low = static_cast<std::size_t>(low_bands_);
    float* prev = before_.data();
    float* prev_low = before_.data() + bands;
    const float floor = floor_, low_floor = low_floor_;
    float* level = levels_.data();
    float rise = 0.f, low_rise = 0.f;
    // The levels vectorise; the rises are summed in band order, so the envelope does not depend on
    // the vector width.
#pragma omp simd
    for (std::size_t b = 0; b < low; ++b) level[b] = fast_power_db(max_of(now[b], low_floor));
    for (std::size_t b = 0; b < low; ++b) {
        low_rise += max_of(0.f, level[b] - prev_low[b]);
        prev_low[b] = level[b];
    }
#pragma omp simd
    for (std::size_t b = 0; b < bands; ++b) level[b] = fast_power_db(max_of(now[b], floor));
    for (std::size_t b = 0; b < bands; ++b) {
        rise += max_of(0.f, level[b] - prev[b]);
        prev[b] = level[b];
    }
    const bool first = result_.full.empty();
    result_.full.push_back(first ? 0.f : rise / static_cast<float>(bands));
    result_.low.push_back(first || low == 0 ? 0.f : low_rise / static_cast<float>(low));
}

OnsetAccumulator::Result OnsetAccumulator::finish() {
    while (waiting_count_ > 0) compute_oldest();
    return std::move(result_);
}

// --- Spectrogram ---------------------------------------------------------------------------------

SpectrogramAccumulator::SpectrogramAccumulator(std::size_t n_frames, std::size_t max_columns)
    : max_columns_(max_columns), column_(kBins, 0.f), block_(kBins * kBlockColumns) {
    if (n_frames == 0) throw std::invalid_argument("SpectrogramAccumulator: no frames");
    if (max_columns == 0) {
        throw std::invalid_argument("SpectrogramAccumulator: max_columns must be > 0");
    }
    sg_.frames_per_column = (n_frames + max_columns - 1) / max_columns;
    stride_ = (n_frames + sg_.frames_per_column - 1) / sg_.frames_per_column;
    // Holds powers until the loudest is known, then decibels in place.
    sg_.db.assign(kBins * stride_, 0.f);
}

void SpectrogramAccumulator::fold_pairs() {
    // More frames than expected: two columns become one, as if each had taken twice the frames.
    const std::size_t pairs = columns_ / 2;
    const bool odd = columns_ % 2 != 0;
    for (std::size_t k = 0; k < kBins; ++k) {
        float* row = sg_.db.data() + k * stride_;
        for (std::size_t c = 0; c < pairs; ++c) row[c] = max_of(row[2 * c], row[2 * c + 1]);
        // An odd column out comes before the open one, and the two make the next column.
        if (odd) column_[k] = max_of(column_[k], row[columns_ - 1]);
    }
    if (odd) open_frames_ += sg_.frames_per_column;
    columns_ = pairs;
    sg_.frames_per_column *= 2;
}

void SpectrogramAccumulator::flush_block() {
    // Column-major block to bin-major rows: each row gets a run of neighbours at once, where
    // writing a column at a time would touch a thousand pages per column.
    const std::size_t first = columns_ - block_columns_;
    for (std::size_t k = 0; k < kBins; ++k) {
        float* dst = sg_.db.data() + k * stride_ + first;
        for (std::size_t j = 0; j < block_columns_; ++j) dst[j] = block_[j * kBins + k];
    }
    block_columns_ = 0;
}

void SpectrogramAccumulator::make_room() {
    flush_block();
    if (stride_ >= max_columns_) {
        fold_pairs();
        return;
    }
    // More frames than expected, but room for more columns: rows move apart.
    const std::size_t stride = std::min(max_columns_, 2 * stride_);
    decltype(sg_.db) db(kBins * stride);
    for (std::size_t k = 0; k < kBins; ++k) {
        std::copy_n(sg_.db.data() + k * stride_, columns_, db.data() + k * stride);
    }
    sg_.db.swap(db);
    stride_ = stride;
}

void SpectrogramAccumulator::close_column() {
    if (columns_ == stride_) make_room();
    float* col = column_.data();
    float* dst = block_.data() + block_columns_ * kBins;
    float loudest = loudest_;
#pragma omp simd reduction(max : loudest)
    for (std::size_t k = 0; k < kBins; ++k) {
        dst[k] = col[k];
        loudest = col[k] > loudest ? col[k] : loudest;
        col[k] = 0.f;
    }
    loudest_ = loudest;
    ++columns_;
    open_frames_ = 0;
    if (++block_columns_ == kBlockColumns) flush_block();
}

void SpectrogramAccumulator::add(const Frame& frame) {
    const float* pw = frame.power.data();
    float* col = column_.data();
#pragma omp simd
    for (std::size_t k = 0; k < kBins; ++k) col[k] = max_of(col[k], pw[k]);
    ++frames_;
    if (++open_frames_ < sg_.frames_per_column) return;
    if (columns_ == stride_) {
        make_room();
        if (open_frames_ < sg_.frames_per_column) return;
    }
    close_column();
}

void SpectrogramAccumulator::rescale(float factor) {
    for (float& v : sg_.db) v *= factor;
    for (float& v : column_) v *= factor;
    for (float& v : block_) v *= factor;
    loudest_ *= factor;
}

Spectrogram SpectrogramAccumulator::finish() {
    if (open_frames_ > 0) close_column();  // the last column takes the frames that are left
    flush_block();
    sg_.n_frames = frames_;
    sg_.n_columns = columns_;
    if (columns_ < stride_) {
        // Fewer frames than expected: rows closer together, in place (each moves to the left).
        for (std::size_t k = 1; k < kBins; ++k) {
            std::copy_n(sg_.db.data() + k * stride_, columns_, sg_.db.data() + k * columns_);
        }
        sg_.db.resize(kBins * columns_);
    }
    // Powers to decibels relative to the loudest bin; 10 log10 of a power is 20 log10 of |X|.
    if (loudest_ > 0.f) {
        const float inv_loudest = 1.f / loudest_;
        float* db = sg_.db.data();
        const std::size_t size = sg_.db.size();
        // A block of ratios at a time: written over the matrix in one loop, GCC does not
        // vectorise the logarithm.
        constexpr std::size_t kBlock = 1024;
        alignas(64) float ratio[kBlock];
        for (std::size_t first = 0; first < size; first += kBlock) {
            const std::size_t n = std::min(kBlock, size - first);
            float* out = db + first;
            // Ratios below the floor are clamped before the logarithm so it sees normal floats.
#pragma omp simd
            for (std::size_t i = 0; i < n; ++i)
                ratio[i] = max_of(out[i] * inv_loudest, kFloorPowerRatio);
#pragma omp simd
            for (std::size_t i = 0; i < n; ++i)
                out[i] = max_of(kSpectrogramFloorDb, fast_power_db(ratio[i]));
        }
    } else {
        std::fill(sg_.db.begin(), sg_.db.end(), kSpectrogramFloorDb);
    }
    return std::move(sg_);
}

// --- The pass ------------------------------------------------------------------------------------

namespace {

std::size_t expected_frames(std::size_t expected_samples, std::size_t max_columns) {
    // Unknown: one frame a column to begin with, folded as the frames come.
    return expected_samples > 0 ? frame_count(expected_samples) : max_columns;
}

// Room for the per-frame values reserved up front: what the caller expects, but no more than
// 2^21 frames (6.6 hours at 44.1 kHz, 8 MiB a value), so a header that claims years reserves no
// gigabytes (which count against a Windows commit charge or an address-space limit at once);
// longer recordings grow as they come.
std::size_t frames_to_reserve(std::size_t expected_samples) {
    constexpr std::size_t kMostReservedFrames = std::size_t{1} << 21;
    return expected_samples > 0 ? std::min(frame_count(expected_samples), kMostReservedFrames) : 0;
}

int checked_rate(int sample_rate) {
    if (sample_rate <= 0) throw std::invalid_argument("analyze_frames: sample rate must be > 0");
    return sample_rate;
}

std::size_t checked_columns(std::size_t max_columns) {
    if (max_columns == 0) throw std::invalid_argument("analyze_frames: max_columns must be > 0");
    return max_columns;
}

}  // namespace

FrameStream::FrameStream(int sample_rate, std::size_t expected_samples, std::size_t max_columns)
    : sample_rate_(checked_rate(sample_rate)),
      window_(periodic_hann(kWindowSamples)),
      power_(kBins),
      fft_(std::make_unique<RealFft>(kFftSize)),
      pending_(kHalfFrame, 0.f),  // the zero padding before the first sample
      levels_(frames_to_reserve(expected_samples)),
      shape_(sample_rate),
      onsets_(sample_rate, 0.0, frames_to_reserve(expected_samples)),
      spectrogram_(expected_frames(expected_samples, checked_columns(max_columns)), max_columns) {}

FrameStream::~FrameStream() = default;

void FrameStream::analyze_frame(std::span<const float> samples) {
    Frame frame;
    frame.index = next_frame_++;
    frame.samples = samples;
    const float* src = samples.data();
    const float* w = window_.data();
    float* dst = fft_->input().data();
    if (scale_ == 1.f) {
#pragma omp simd
        for (std::size_t i = 0; i < kFftSize; ++i) dst[i] = w[i] * src[i];
    } else {
        const float scale = scale_;
#pragma omp simd
        for (std::size_t i = 0; i < kFftSize; ++i) dst[i] = w[i] * (src[i] * scale);
    }
    fft_->forward();
    const float* re_im = reinterpret_cast<const float*>(fft_->output().data());
    float* pw = power_.data();
#pragma omp simd
    for (std::size_t k = 0; k < kBins; ++k) {
        const float re = re_im[2 * k], im = re_im[2 * k + 1];
        pw[k] = re * re + im * im;
    }
    frame.power = power_;

    levels_.add(frame);
    shape_.add(frame);
    onsets_.add(frame);
    spectrogram_.add(frame);
}

void FrameStream::analyze_ready_frames(std::size_t available_end) {
    // Frame t covers [t * hop, t * hop + kFftSize) counted from the padding's start.
    for (;;) {
        const std::size_t begin = next_frame_ * kHopSamples;
        if (begin + kFftSize > available_end) break;
        analyze_frame(std::span<const float>(pending_).subspan(begin - pending_start_, kFftSize));
    }
    const std::size_t keep_from = next_frame_ * kHopSamples;
    if (keep_from > pending_start_) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(keep_from - pending_start_));
        pending_start_ = keep_from;
    }
}

void FrameStream::add(std::span<const float> samples) {
    if (samples.empty()) return;
    const double chunk_peak = peak(samples);
    if (chunk_peak > peak_) {
        peak_ = chunk_peak;
        const float scale = headroom_scale(peak_);
        if (scale != scale_) {
            // A sample beyond the headroom: what is stored so far shrinks with the frames to come.
            const float ratio = scale / scale_;
            onsets_.rescale(ratio * ratio);
            spectrogram_.rescale(ratio * ratio);
            scale_ = scale;
        }
        onsets_.raise_peak(peak_ * scale_);
    }
    const float* x = samples.data();
    const std::size_t n = samples.size();
    double squares = 0.0;
#pragma omp simd reduction(+ : squares)
    for (std::size_t i = 0; i < n; ++i) squares += static_cast<double>(x[i]) * x[i];
    sum_squares_ += squares;
    total_ += n;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    analyze_ready_frames(pending_start_ + pending_.size());
}

FrameAnalysis FrameStream::finish() {
    if (total_ == 0) throw std::invalid_argument("analyze_frames: the signal is empty");
    // The zero padding after the last sample, up to the end of the last frame.
    const std::size_t n_frames = frame_count(total_);
    const std::size_t end = (n_frames - 1) * kHopSamples + kFftSize;
    pending_.resize(end - pending_start_, 0.f);
    analyze_ready_frames(end);

    FrameAnalysis out;
    out.spectrogram = spectrogram_.finish();
    LevelAccumulator::Result level = levels_.finish();
    const SpectralShapeAccumulator::Result spectral = shape_.finish();
    OnsetAccumulator::Result onset = onsets_.finish();
    out.features.rms = std::move(level.rms);
    out.features.mean_zcr = level.mean_zcr;
    out.features.mean_centroid_hz = spectral.mean_centroid_hz;
    out.features.mean_rolloff_hz = spectral.mean_rolloff_hz;
    out.features.onset_envelope = std::move(onset.full);
    out.features.low_onset_envelope = std::move(onset.low);
    out.features.peak = peak_;
    const double rms = std::sqrt(sum_squares_ / static_cast<double>(total_));
    out.features.crest = peak_ > 0 ? peak_ / (rms + kLevelEpsilon) : 0.0;
    return out;
}

FrameAnalysis analyze_frames(std::span<const float> signal, int sample_rate,
                             std::size_t max_columns) {
    if (signal.empty()) throw std::invalid_argument("analyze_frames: the signal is empty");
    FrameStream stream(sample_rate, signal.size(), max_columns);
    stream.add(signal);
    return stream.finish();
}

}  // namespace orv::dsp
