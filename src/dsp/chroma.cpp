#include "dsp/chroma.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "dsp/fft.h"
#include "dsp/frames.h"
#include "dsp/levels.h"

namespace orv::dsp {
namespace {

using cfloat = std::complex<float>;

// Constant Q of 36 bins per octave: each kernel is Q periods of its frequency long.
const double kQ = 1.0 / (std::exp2(1.0 / kCqtBinsPerOctave) - 1.0);
// The lowest rate the top octave (up to ~4.3 kHz with its kernel's main lobe) is computed at;
// each octave below needs half the rate of the one above it.
constexpr double kMinTopRateHz = 10000.0;
// A Hann kernel's main lobe reaches 2 / Q of its frequency either side; bins whose lobe passes
// Nyquist cannot be computed at that rate and are left out.
constexpr double kMainLobe = 2.0;
// Spectral kernel coefficients are dropped from the smallest up while their magnitudes sum to
// less than this share of the kernel's total (Brown & Puckette's sparse kernel).
constexpr double kSparsity = 0.01;
// Samples handled per chunk: the decimated signals exist only for one chunk at a time, so memory
// stays bounded however long the signal is (about 5 MB at this size, beside the signal's own
// hundreds on a long file); each chunk recomputes its margins, 16 % of it at 44.1 kHz.
constexpr std::size_t kChunkSamples = std::size_t{2048} * kHopSamples;
// Halvings stop at a factor of kHopSamples, so frame centres fall on whole samples at every rate
// for hops that are multiples of it.
constexpr int kMaxLevel = 9;
static_assert((1 << kMaxLevel) == kHopSamples);
static_assert(kChromaHopSamples % kHopSamples == 0);

// Half-band low-pass for halving the rate: a Kaiser-windowed sinc cut at a quarter of the rate,
// every even tap but the centre zero. Each halving keeps the band the octaves at and below the new
// rate read, clean of aliases: flat to pass_fraction of the input rate, kStopbandDb down from
// 1/2 - pass_fraction. The first halvings of a high rate keep a narrow band and get by with a few
// taps; the halvings between octaves keep up to 0.215 of their input and need 31 either side.
constexpr double kStopbandDb = 70.0;
constexpr int kMaxHalfbandHalfLength = 31;  // taps either side of the centre, at most

double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The non-zero taps at odd offsets 1, 3, 5, ... from the centre (whose tap is 1/2), for a filter
// flat to pass_fraction of its rate.
std::vector<float> halfband_taps(double pass_fraction) {
    const double transition = std::max(0.05, 0.5 - 2.0 * pass_fraction);
    const double length = (kStopbandDb - 8.0) / (2.285 * 2.0 * std::numbers::pi * transition);
    int half = std::min(kMaxHalfbandHalfLength, static_cast<int>(std::ceil(length / 2.0)));
    if (half % 2 == 0) ++half;  // the outermost non-zero taps sit at odd offsets
    const double beta = 0.1102 * (kStopbandDb - 8.7);
    std::vector<double> taps;
    double sum = 0.5;
    for (int m = 1; m <= half; m += 2) {
        const double sinc = std::sin(std::numbers::pi * m / 2.0) / (std::numbers::pi * m);
        const double r = static_cast<double>(m) / (half + 1);
        taps.push_back(sinc * bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta));
        sum += 2.0 * taps.back();
    }
    std::vector<float> out;
    for (double t : taps) out.push_back(static_cast<float>(t / sum));  // unit gain at 0 Hz
    return out;
}

// Samples of one rate for the current chunk: get(i) is sample i of the chunk (zero outside the
// signal). Level 0 reads the signal itself, shifted; other levels own their chunk buffer.
struct Level {
    const float* data = nullptr;
    std::ptrdiff_t shift = 0;  // index into data of chunk sample 0
    std::ptrdiff_t size = 0;   // valid entries of data
    // Megabytes for the first levels: pooled, like the window (ChromaStream::State).
    std::vector<float, ScratchAllocator<float>> own;

    float get(std::ptrdiff_t i) const {
        const std::ptrdiff_t j = i + shift;
        return j >= 0 && j < size ? data[j] : 0.f;
    }
    // out[i] = get(begin + 2 i).
    void copy_every_other(std::ptrdiff_t begin, std::span<float> out) const {
        const std::ptrdiff_t j = begin + shift;
        const auto n = static_cast<std::ptrdiff_t>(out.size());
        if (j >= 0 && j + 2 * (n - 1) < size) {
            const float* p = data + j;
            for (std::ptrdiff_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = p[2 * i];
        } else {
            for (std::ptrdiff_t i = 0; i < n; ++i)
                out[static_cast<std::size_t>(i)] = get(begin + 2 * i);
        }
    }
    // Copies chunk samples [begin, begin + out.size()) into out.
    void copy(std::ptrdiff_t begin, std::span<float> out) const {
        const std::ptrdiff_t j = begin + shift;
        const auto n = static_cast<std::ptrdiff_t>(out.size());
        if (j >= 0 && j + n <= size) {
            std::copy_n(data + j, out.size(), out.begin());
        } else {
            for (std::ptrdiff_t i = 0; i < n; ++i)
                out[static_cast<std::size_t>(i)] = get(begin + i);
        }
    }
};

// Halves the rate of src into dst (count samples): dst[i] is the low-passed src at 2 i.
class Halver {
  public:
    explicit Halver(double pass_fraction)
        : taps_(halfband_taps(pass_fraction)),
          odd_taps_(static_cast<std::ptrdiff_t>(taps_.size())) {}

    void run(const Level& src, std::vector<float, ScratchAllocator<float>>& dst,
             std::size_t count) {
        dst.resize(count);
        constexpr std::size_t kBlock = 4096;
        for (std::size_t i0 = 0; i0 < count; i0 += kBlock) {
            const std::size_t b = std::min(kBlock, count - i0);
            // even[i] = src[2(i0 + i)], odd[q] = src[2(i0 + q - odd_taps_) + 1].
            even_.resize(b);
            odd_.resize(b + 2 * static_cast<std::size_t>(odd_taps_));
            const auto base = static_cast<std::ptrdiff_t>(2 * i0);
            src.copy_every_other(base, even_);
            src.copy_every_other(base - 2 * odd_taps_ + 1, odd_);
            float* out = dst.data() + i0;
            for (std::size_t i = 0; i < b; ++i) out[i] = 0.5f * even_[i];
            // Odd offset m = 2q + 1 reads odd samples i + q (after) and i - q - 1 (before).
            for (std::ptrdiff_t q = 0; q < odd_taps_; ++q) {
                const float h = taps_[static_cast<std::size_t>(q)];
                const float* after = odd_.data() + odd_taps_ + q;
                const float* before = odd_.data() + odd_taps_ - q - 1;
                for (std::size_t i = 0; i < b; ++i) out[i] += h * (after[i] + before[i]);
            }
        }
    }

  private:
    std::vector<float> taps_;
    std::ptrdiff_t odd_taps_;
    std::vector<float> even_, odd_;
};

// One constant-Q bin as a run of conjugated spectral coefficients, already scaled by 1 / N.
struct SparseKernel {
    int cq_bin = 0;
    int first = 0;
    std::vector<float> re, im;  // coefficients split, so loops over them vectorise
};

struct OctavePlan {
    int level = 0;  // rate = sample_rate / 2^level
    std::unique_ptr<RealFft> fft;
    std::vector<SparseKernel> kernels;
    // Frames up to group_half hops either side of a group's middle frame share its transform:
    // their kernels still lie wholly inside its buffer, and a kernel moved by s samples is the
    // same kernel with its spectrum turned by exp(2 pi i j s / N). twiddle_re/_im hold those
    // turns, row m + group_half for a move of m hops, one entry per spectrum bin.
    std::size_t group_half = 0;
    std::vector<float> twiddle_re, twiddle_im;
    // Spectrum bins [bin_lo, bin_hi) are the only ones any kernel of the octave reads.
    std::size_t bin_lo = 0, bin_hi = 0;
};

SparseKernel make_kernel(int cq_bin, double freq, double rate, int n_fft, RealFft& re_fft,
                         RealFft& im_fft) {
    const double length = kQ * rate / freq;
    const int centre = n_fft / 2;
    const auto half = static_cast<int>(std::floor(length / 2.0));
    std::vector<double> window(static_cast<std::size_t>(n_fft), 0.0);
    double window_sum = 0.0;
    for (int t = -half; t <= half; ++t) {
        const double w = 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * t / length);
        window[static_cast<std::size_t>(centre + t)] = w;
        window_sum += w;
    }
    // 2 / sum(w): a sinusoid of amplitude A at the bin's frequency reads A.
    const double gain = 2.0 / window_sum;
    const auto re = re_fft.input();
    const auto im = im_fft.input();
    for (int m = 0; m < n_fft; ++m) {
        const double phase = 2.0 * std::numbers::pi * freq * (m - centre) / rate;
        const double w = window[static_cast<std::size_t>(m)] * gain;
        re[static_cast<std::size_t>(m)] = static_cast<float>(w * std::cos(phase));
        im[static_cast<std::size_t>(m)] = static_cast<float>(w * std::sin(phase));
    }
    re_fft.forward();
    im_fft.forward();
    const auto a = re_fft.output();
    const auto b = im_fft.output();
    const std::size_t bins = a.size();
    std::vector<cfloat> spectrum(bins);
    std::vector<std::pair<float, std::size_t>> by_size(bins);
    double total = 0.0;
    for (std::size_t j = 0; j < bins; ++j) {
        // FFT of (re + i im) at a non-negative frequency j.
        spectrum[j] = a[j] + cfloat(0.f, 1.f) * b[j];
        by_size[j] = {std::abs(spectrum[j]), j};
        total += by_size[j].first;
    }
    std::sort(by_size.begin(), by_size.end());
    double dropped = 0.0;
    std::vector<bool> keep(bins, true);
    for (const auto& [mag, j] : by_size) {
        if (dropped + mag >= kSparsity * total) break;
        dropped += mag;
        keep[j] = false;
    }
    SparseKernel k;
    k.cq_bin = cq_bin;
    const auto first =
        static_cast<std::size_t>(std::find(keep.begin(), keep.end(), true) - keep.begin());
    std::size_t last = bins;
    while (last > first && !keep[last - 1]) --last;
    k.first = static_cast<int>(first);
    const float scale = 1.f / static_cast<float>(n_fft);
    for (std::size_t j = first; j < last; ++j) {
        const cfloat c = keep[j] ? std::conj(spectrum[j]) * scale : cfloat{};
        k.re.push_back(c.real());
        k.im.push_back(c.imag());
    }
    return k;
}

// The constant-Q transform, frame by frame: calls on_frame(frame, magnitudes of kCqtBins bins)
// in frame order, chunk by chunk.
class ConstantQ {
  public:
    // hop: samples between frame centres, a multiple of kHopSamples.
    ConstantQ(int sample_rate, std::size_t hop)
        : hop_(hop), chunk_frames_(std::max<std::size_t>(1, kChunkSamples / hop)) {
        for (int o = 0; o < kCqtOctaves; ++o) {
            OctavePlan plan;
            // The most halvings that leave the octave at least its share of kMinTopRateHz (half
            // of it per octave down); at a low sample rate the top octaves get none.
            const double min_rate = kMinTopRateHz / std::exp2(kCqtOctaves - 1 - o);
            while (plan.level < kMaxLevel && sample_rate / std::exp2(plan.level + 1) >= min_rate) {
                ++plan.level;
            }
            const double rate = sample_rate / std::exp2(plan.level);
            const double lowest = kCqtMinHz * std::exp2(o);
            const auto n_fft = static_cast<int>(
                next_power_of_two(static_cast<std::size_t>(std::ceil(kQ * rate / lowest + 1.0))));
            plan.fft = std::make_unique<RealFft>(n_fft);
            RealFft re(n_fft), im(n_fft);
            for (int j = 0; j < kCqtBinsPerOctave; ++j) {
                const int bin = o * kCqtBinsPerOctave + j;
                const double f =
                    kCqtMinHz * std::exp2(static_cast<double>(bin) / kCqtBinsPerOctave);
                if (f * (1.0 + kMainLobe / kQ) >= rate / 2.0) continue;
                plan.kernels.push_back(make_kernel(bin, f, rate, n_fft, re, im));
            }
            plan.bin_lo = static_cast<std::size_t>(n_fft);
            for (const SparseKernel& k : plan.kernels) {
                plan.bin_lo = std::min(plan.bin_lo, static_cast<std::size_t>(k.first));
                plan.bin_hi =
                    std::max(plan.bin_hi, static_cast<std::size_t>(k.first) + k.re.size());
            }
            plan.bin_lo = std::min(plan.bin_lo, plan.bin_hi);
            const auto longest_half =
                static_cast<std::ptrdiff_t>(std::floor(kQ * rate / lowest / 2.0));
            const std::ptrdiff_t room = n_fft / 2 - 1 - longest_half;  // samples a kernel may move
            const std::ptrdiff_t hop = static_cast<std::ptrdiff_t>(hop_) >> plan.level;
            plan.group_half = std::min<std::size_t>(
                static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, room / hop)),
                (kBlockFrames - 1) / 2);
            const std::size_t bins = static_cast<std::size_t>(n_fft / 2 + 1);
            for (std::ptrdiff_t m = -static_cast<std::ptrdiff_t>(plan.group_half);
                 m <= static_cast<std::ptrdiff_t>(plan.group_half); ++m) {
                for (std::size_t j = 0; j < bins; ++j) {
                    const double turn = 2.0 * std::numbers::pi * static_cast<double>(j) *
                                        static_cast<double>(m * hop) / n_fft;
                    plan.twiddle_re.push_back(static_cast<float>(std::cos(turn)));
                    plan.twiddle_im.push_back(static_cast<float>(std::sin(turn)));
                }
            }
            // Samples of the original signal this octave's frames reach beyond their centres,
            // through its transform and the chain of half-band filters.
            const std::ptrdiff_t scale = std::ptrdiff_t{1} << plan.level;
            margin_ = std::max(
                margin_, (n_fft / 2 + 1) * scale + kMaxHalfbandHalfLength * (scale - 1) + scale);
            max_level_ = std::max(max_level_, plan.level);
            octaves_.push_back(std::move(plan));
        }
        const auto hop_samples = static_cast<std::ptrdiff_t>(hop_);
        margin_ = (margin_ + hop_samples - 1) / hop_samples * hop_samples;
        levels_.resize(static_cast<std::size_t>(max_level_) + 1);
        for (int l = 1; l <= max_level_; ++l) {
            // The highest frequency any octave at level l or deeper reads, over the input rate.
            double needed_hz = 0.0;
            for (int o = 0; o < kCqtOctaves; ++o) {
                if (octaves_[static_cast<std::size_t>(o)].level >= l) {
                    needed_hz =
                        std::max(needed_hz, kCqtMinHz * std::exp2(o + 1) * (1.0 + kMainLobe / kQ));
                }
            }
            halvers_.emplace_back(needed_hz / (sample_rate / std::exp2(l - 1)));
        }
    }

    // Frames handled together: those whose centres lie in one chunk of samples.
    std::size_t chunk_frames() const { return chunk_frames_; }
    std::size_t hop() const { return hop_; }
    // Samples a chunk's frames reach beyond its first and last centres.
    std::size_t margin() const { return static_cast<std::size_t>(margin_); }

    // Frames [t0, t1) of a signal of which `window` holds the samples from first_sample on: all
    // those within margin() of the frames' centres, or up to the signal's end (zeros beyond).
    template <class OnFrame>
    void run_chunk(std::size_t t0, std::size_t t1, std::span<const float> window,
                   std::ptrdiff_t first_sample, OnFrame&& on_frame) {
        magnitudes_.resize(static_cast<std::size_t>(kCqtBins) * kBlockFrames);
        // Chunk sample 0 is original sample s0, a multiple of the hop, so every frame centre is a
        // whole sample at every level.
        const std::ptrdiff_t s0 = static_cast<std::ptrdiff_t>(t0 * hop_) - margin_;
        const std::ptrdiff_t len0 = static_cast<std::ptrdiff_t>((t1 - t0) * hop_) + 2 * margin_;
        Level& base = levels_[0];
        base.data = window.data();
        base.shift = s0 - first_sample;
        base.size = static_cast<std::ptrdiff_t>(window.size());
        for (int l = 1; l <= max_level_; ++l) {
            Level& lv = levels_[static_cast<std::size_t>(l)];
            halvers_[static_cast<std::size_t>(l) - 1].run(levels_[static_cast<std::size_t>(l) - 1],
                                                          lv.own,
                                                          static_cast<std::size_t>(len0 >> l));
            lv.data = lv.own.data();
            lv.shift = 0;
            lv.size = static_cast<std::ptrdiff_t>(lv.own.size());
        }
        // Every octave of a block of frames, then the block's frames are handed on: the
        // magnitudes stay in cache.
        for (std::size_t b0 = t0; b0 < t1; b0 += kBlockFrames) {
            const std::size_t count = std::min(kBlockFrames, t1 - b0);
            std::fill(magnitudes_.begin(), magnitudes_.end(), 0.f);
            for (const OctavePlan& plan : octaves_) {
                if (plan.kernels.empty()) continue;  // wholly above Nyquist
                transform_block(plan, levels_[static_cast<std::size_t>(plan.level)], s0, b0, count);
                apply_kernels(plan, count, magnitudes_.data());
            }
            for (std::size_t f = 0; f < count; ++f) {
                on_frame(b0 + f, std::span<const float>(magnitudes_.data() + f * kCqtBins,
                                                        static_cast<std::size_t>(kCqtBins)));
            }
        }
    }

    // Every frame of a whole signal.
    template <class OnFrame>
    void run(std::span<const float> signal, OnFrame&& on_frame) {
        const std::size_t n_frames = 1 + signal.size() / hop_;
        for (std::size_t t0 = 0; t0 < n_frames; t0 += chunk_frames_) {
            run_chunk(t0, std::min(n_frames, t0 + chunk_frames_), signal, 0, on_frame);
        }
    }

  private:
    // Spectra of kBlockFrames consecutive frames, stored bin-major (frames contiguous per bin) so
    // each kernel is applied to the whole block in one vectorised pass.
    static constexpr std::size_t kBlockFrames = 64;

    void transform_block(const OctavePlan& plan, const Level& lv, std::ptrdiff_t s0,
                         std::size_t first_frame, std::size_t count) {
        RealFft& fft = *plan.fft;
        const auto in = fft.input();
        const std::ptrdiff_t half = fft.size() / 2;
        const std::size_t bins = static_cast<std::size_t>(half) + 1;  // twiddle row length
        const std::size_t lo = plan.bin_lo, used = plan.bin_hi - plan.bin_lo;
        block_re_.resize(used * kBlockFrames);
        block_im_.resize(used * kBlockFrames);
        const std::size_t group = 2 * plan.group_half + 1;
        for (std::size_t g0 = 0; g0 < count; g0 += group) {
            const std::size_t members = std::min(group, count - g0);
            const std::size_t middle = g0 + members / 2;
            const std::size_t t = first_frame + middle;
            const std::ptrdiff_t centre =
                (static_cast<std::ptrdiff_t>(t * hop_) - s0) >> plan.level;
            lv.copy(centre - half, in);
            fft.forward();
            const float* x = reinterpret_cast<const float*>(fft.output().data() + lo);
            for (std::size_t f = g0; f < g0 + members; ++f) {
                const std::size_t row = f + plan.group_half - middle;  // move of f - middle hops
                const float* tr = plan.twiddle_re.data() + row * bins + lo;
                const float* ti = plan.twiddle_im.data() + row * bins + lo;
                float* out_re = block_re_.data() + f;
                float* out_im = block_im_.data() + f;
                for (std::size_t j = 0; j < used; ++j) {
                    const float re = x[2 * j], im = x[2 * j + 1];
                    out_re[j * kBlockFrames] = re * tr[j] - im * ti[j];
                    out_im[j * kBlockFrames] = re * ti[j] + im * tr[j];
                }
            }
        }
    }

    // magnitudes: frame-major rows of kCqtBins for the block's frames.
    void apply_kernels(const OctavePlan& plan, std::size_t count, float* magnitudes) {
        alignas(64) float acc_re[kBlockFrames];
        alignas(64) float acc_im[kBlockFrames];
        for (const SparseKernel& k : plan.kernels) {
            std::fill_n(acc_re, kBlockFrames, 0.f);
            std::fill_n(acc_im, kBlockFrames, 0.f);
            for (std::size_t j = 0; j < k.re.size(); ++j) {
                const float cr = k.re[j], ci = k.im[j];
                const std::size_t row = static_cast<std::size_t>(k.first) - plan.bin_lo + j;
                const float* xr = block_re_.data() + row * kBlockFrames;
                const float* xi = block_im_.data() + row * kBlockFrames;
#pragma omp simd
                for (std::size_t f = 0; f < kBlockFrames; ++f) {
                    acc_re[f] += xr[f] * cr - xi[f] * ci;
                    acc_im[f] += xr[f] * ci + xi[f] * cr;
                }
            }
            for (std::size_t f = 0; f < count; ++f) {
                magnitudes[f * kCqtBins + static_cast<std::size_t>(k.cq_bin)] =
                    std::sqrt(acc_re[f] * acc_re[f] + acc_im[f] * acc_im[f]);
            }
        }
    }

    std::vector<float> block_re_, block_im_, magnitudes_;
    std::size_t hop_, chunk_frames_;
    std::vector<OctavePlan> octaves_;
    std::ptrdiff_t margin_ = 0;
    int max_level_ = 0;
    std::vector<Level> levels_;
    std::vector<Halver> halvers_;  // halvers_[l - 1] makes level l
};

void check(std::span<const float> signal, int sample_rate) {
    if (signal.empty()) throw std::invalid_argument("chroma: the signal is empty");
    if (sample_rate <= 0) throw std::invalid_argument("chroma: sample rate must be > 0");
    if (sample_rate > kMaxChromaSampleRate) {
        throw std::invalid_argument("chroma: sample rates above " +
                                    std::to_string(kMaxChromaSampleRate) + " Hz are not analysed");
    }
}

// The signal itself, or when its peak is beyond kMaxUnscaledPeak a copy scaled by headroom_scale:
// the chroma divides every frame by its largest class, so scale does not matter.
std::span<const float> tamed(std::span<const float> signal, std::vector<float>& storage) {
    const float scale = headroom_scale(peak(signal));
    if (scale == 1.f) return signal;
    storage.assign(signal.begin(), signal.end());
    for (float& v : storage) v *= scale;
    return storage;
}

// The pitch class of constant-Q bin b: the three bins nearest each semitone (one third below, on,
// one third above), counted from C1.
constexpr int pitch_class_of(int cq_bin) {
    constexpr int per_class = kCqtBinsPerOctave / 12;
    return ((cq_bin + per_class / 2) / per_class) % 12;
}

}  // namespace

std::vector<float> constant_q(std::span<const float> signal, int sample_rate) {
    check(signal, sample_rate);
    std::vector<float> storage;
    signal = tamed(signal, storage);
    std::vector<float> out(frame_count(signal.size()) * static_cast<std::size_t>(kCqtBins));
    ConstantQ(sample_rate, kHopSamples).run(signal, [&](std::size_t t, std::span<const float> mag) {
        std::copy(mag.begin(), mag.end(), out.begin() + static_cast<std::ptrdiff_t>(t * kCqtBins));
    });
    return out;
}

struct ChromaStream::State {
    explicit State(int sample_rate) : cq(sample_rate, kChromaHopSamples) {}

    void add_frame(std::span<const float> mag) {
        std::array<float, 12> chroma{};
        for (int b = 0; b < kCqtBins; ++b)
            chroma[static_cast<std::size_t>(pitch_class_of(b))] += mag[static_cast<std::size_t>(b)];
        const float top = *std::max_element(chroma.begin(), chroma.end());
        if (top > 0.f) {
            for (std::size_t c = 0; c < 12; ++c) sum[c] += chroma[c] / top;
        }
        ++frames;
    }

    void run_chunk(std::size_t t1) {
        cq.run_chunk(next_frame, t1, window, window_start,
                     [this](std::size_t, std::span<const float> mag) { add_frame(mag); });
        next_frame = t1;
    }

    ConstantQ cq;
    // Samples from window_start on: those the next chunk of frames reaches, and the newest.
    // Megabytes, in a pooled block (reserved once, so it never moves) that a figure's canvas takes
    // over once the analysis is done.
    std::vector<float, ScratchAllocator<float>> window;
    std::ptrdiff_t window_start = 0;
    std::size_t total = 0, next_frame = 0, frames = 0;
    double peak = 0;
    float scale = 1.f;
    std::array<double, 12> sum{};
};

// Kept beyond the margin on either side of a chunk, so the half-band filters' edge samples read
// the same values as with the whole signal at hand.
constexpr std::size_t kWindowSlack = 4 * kMaxHalfbandHalfLength;

ChromaStream::ChromaStream(int sample_rate) {
    if (sample_rate <= 0) throw std::invalid_argument("chroma: sample rate must be > 0");
    if (sample_rate > kMaxChromaSampleRate) {
        throw std::invalid_argument("chroma: sample rates above " +
                                    std::to_string(kMaxChromaSampleRate) + " Hz are not analysed");
    }
    state_ = std::make_unique<State>(sample_rate);
}

ChromaStream::~ChromaStream() = default;
ChromaStream::ChromaStream(ChromaStream&&) noexcept = default;
ChromaStream& ChromaStream::operator=(ChromaStream&&) noexcept = default;

void ChromaStream::add(std::span<const float> samples) {
    State& s = *state_;
    if (const double p = peak(samples); p > s.peak) {
        s.peak = p;
        s.scale = headroom_scale(p);
    }
    const std::size_t hop = s.cq.hop(), margin = s.cq.margin();
    const std::size_t old = s.window.size();
    if (old + samples.size() > s.window.capacity()) {
        // What a chunk's frames reach, with the slack, and the samples that come before it runs.
        s.window.reserve(std::max(2 * s.window.capacity(), s.cq.chunk_frames() * hop + 2 * margin +
                                                               2 * kWindowSlack + samples.size()));
    }
    s.window.insert(s.window.end(), samples.begin(), samples.end());
    if (s.scale != 1.f) {
        for (std::size_t i = old; i < s.window.size(); ++i) s.window[i] *= s.scale;
    }
    s.total += samples.size();
    for (;;) {
        const std::size_t t1 = s.next_frame + s.cq.chunk_frames();
        if (s.total < t1 * hop + margin + kWindowSlack) break;
        s.run_chunk(t1);
    }
    // Samples no later chunk reaches go.
    const auto keep_from = static_cast<std::ptrdiff_t>(s.next_frame * hop) -
                           static_cast<std::ptrdiff_t>(margin + kWindowSlack);
    if (keep_from > s.window_start) {
        s.window.erase(s.window.begin(), s.window.begin() + (keep_from - s.window_start));
        s.window_start = keep_from;
    }
}

std::array<double, 12> ChromaStream::finish() {
    State& s = *state_;
    if (s.total == 0) throw std::invalid_argument("chroma: the signal is empty");
    const std::size_t n_frames = 1 + s.total / s.cq.hop();
    while (s.next_frame < n_frames)
        s.run_chunk(std::min(n_frames, s.next_frame + s.cq.chunk_frames()));
    std::array<double, 12> mean = s.sum;
    for (double& v : mean) v /= static_cast<double>(s.frames);
    return mean;
}

std::array<double, 12> mean_chroma(std::span<const float> signal, int sample_rate) {
    check(signal, sample_rate);
    ChromaStream stream(sample_rate);
    stream.add(signal);
    return stream.finish();
}

namespace {

// The coefficient of variation of the twelve classes: their standard deviation over their mean.
double chroma_spread(const std::array<double, 12>& chroma) {
    double mean = 0.0;
    for (const double v : chroma) mean += v / 12.0;
    if (!(mean > 0.0)) return 0.0;
    double variance = 0.0;
    for (const double v : chroma) variance += (v - mean) * (v - mean) / 12.0;
    return std::sqrt(variance) / mean;
}

std::optional<int> strongest_class(const std::array<double, 12>& chroma) {
    int best = 0;
    for (int c = 1; c < 12; ++c) {
        if (chroma[static_cast<std::size_t>(c)] > chroma[static_cast<std::size_t>(best)]) best = c;
    }
    if (!(chroma[static_cast<std::size_t>(best)] > 0.0)) return std::nullopt;
    return best;
}

// Pearson correlation of the chroma with a profile turned to the given tonic; nullopt when the
// chroma does not vary.
std::optional<double> correlation(const std::array<double, 12>& chroma,
                                  const std::array<double, 12>& profile, int tonic) {
    double mc = 0.0, mp = 0.0;
    for (std::size_t i = 0; i < 12; ++i) {
        mc += chroma[i];
        mp += profile[i];
    }
    mc /= 12.0;
    mp /= 12.0;
    double cov = 0.0, vc = 0.0, vp = 0.0;
    for (std::size_t i = 0; i < 12; ++i) {
        const double c = chroma[i] - mc;
        const double p = profile[(i + 12 - static_cast<std::size_t>(tonic)) % 12] - mp;
        cov += c * p;
        vc += c * c;
        vp += p * p;
    }
    // Equal classes up to rounding: a flat chroma has no key.
    if (!(vc > 1e-12 * mc * mc * 12.0) || !(vc > 0.0)) return std::nullopt;
    return cov / std::sqrt(vc * vp);
}

}  // namespace

std::optional<int> estimate_key(std::span<const float> signal, int sample_rate) {
    return strongest_class(mean_chroma(signal, sample_rate));
}

std::string KeyEstimate::name() const {
    if (!has_key) return {};
    return std::string(kPitchClasses[static_cast<std::size_t>(tonic)]) +
           (minor ? " minor" : " major");
}

KeyEstimate key_from_chroma(const std::array<double, 12>& chroma) {
    KeyEstimate k;
    k.strongest = strongest_class(chroma);
    if (!k.strongest || chroma_spread(chroma) < kMinKeyChromaSpread) return k;
    double best = -2.0, second = -2.0;
    for (const bool minor : {false, true}) {
        for (int tonic = 0; tonic < 12; ++tonic) {
            const auto r = correlation(chroma, minor ? kMinorKeyProfile : kMajorKeyProfile, tonic);
            if (!r) return k;
            if (*r > best) {
                second = best;
                best = *r;
                k.tonic = tonic;
                k.minor = minor;
            } else if (*r > second) {
                second = *r;
            }
        }
    }
    k.has_key = true;
    k.confidence = best > 0.0 ? std::clamp((best - second) / (1.0 - second), 0.0, 1.0) : 0.0;
    return k;
}

KeyEstimate analyze_key(std::span<const float> signal, int sample_rate) {
    return key_from_chroma(mean_chroma(signal, sample_rate));
}

}  // namespace orv::dsp
