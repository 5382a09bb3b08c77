/*
 * Turns a power spectrum into mel band levels by precomputed triangular weights. The constructor
 * spaces band edges evenly in mel, converts them to Hz and stores each band's nonzero weights as
 * one run in a shared array; apply then needs only a dot product per band, with no mel arithmetic
 * per frame.
 */
#include "dsp/mel.h"

#include <algorithm>
#include <cmath>

namespace orv::dsp {
namespace {
// Slaney's scale: 200/3 Hz per mel up to 1 kHz (15 mel), then a factor of 6.4 every 27 mel.
constexpr double kLinearHzPerMel = 200.0 / 3.0;
constexpr double kBreakHz = 1000.0;
// 15 mel, where both branches meet; 6400 Hz, for example, is 15 + 27 = 42 mel, and mel_to_hz(42)
// gives 6400 back.
constexpr double kBreakMel = kBreakHz / kLinearHzPerMel;
const double kLogStep = std::log(6.4) / 27.0;
}  // namespace

double hz_to_mel(double hz) {
    return hz < kBreakHz ? hz / kLinearHzPerMel : kBreakMel + std::log(hz / kBreakHz) / kLogStep;
}

double mel_to_hz(double mel) {
    return mel < kBreakMel ? mel * kLinearHzPerMel
                           : kBreakHz * std::exp(kLogStep * (mel - kBreakMel));
}

MelBank::MelBank(int n_bands, int fft_size, int sample_rate) {
    const int n_bins = fft_size / 2 + 1;
    const double top_mel = hz_to_mel(sample_rate / 2.0);
    // Band b spans edges b to b + 2 and peaks at b + 1, so neighbours overlap by half and n_bands
    // triangles need two extra edges.
    std::vector<double> edges(static_cast<std::size_t>(n_bands) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = mel_to_hz(top_mel * static_cast<double>(i) / static_cast<double>(n_bands + 1));
    }
    const double bin_hz = static_cast<double>(sample_rate) / fft_size;
    for (int b = 0; b < n_bands; ++b) {
        const double lo = edges[static_cast<std::size_t>(b)];
        const double mid = edges[static_cast<std::size_t>(b) + 1];
        const double hi = edges[static_cast<std::size_t>(b) + 2];
        centre_hz_.push_back(mid);
        first_bin_.push_back(0);
        offset_.push_back(static_cast<int>(weights_.size()));
        count_.push_back(0);
        for (int k = 0; k < n_bins; ++k) {
            const double f = k * bin_hz;
            // The lower of the rising and falling slopes, negative outside the triangle. With 128
            // bands, 2048 samples and 44.1 kHz, band 0 has edges 0, 31 and 62 Hz: bin 1 (21.5 Hz)
            // weighs 0.69, bin 2 (43.1 Hz) 0.61, and bin 3 is out.
            const double w = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
            if (w <= 0.0) continue;
            if (count_.back() == 0) first_bin_.back() = k;
            // Bins under one triangle are contiguous, so weights can be stored densely per band.
            const int expected = first_bin_.back() + count_.back();
            for (int gap = expected; gap < k; ++gap) {
                weights_.push_back(0.f);
                ++count_.back();
            }
            weights_.push_back(static_cast<float>(w));
            ++count_.back();
            max_weight_ = std::max(max_weight_, w);
        }
    }
}

int MelBank::bands_below(double hz) const {
    // The binary search relies on centres being stored in ascending order; a centre exactly at hz
    // is not counted.
    return static_cast<int>(std::lower_bound(centre_hz_.begin(), centre_hz_.end(), hz) -
                            centre_hz_.begin());
}

void MelBank::apply(std::span<const float> power, std::span<float> out) const {
    // Sizes are not checked: power must reach the highest bin stored. A band too narrow to hold a
    // bin has count 0 and yields 0.
    for (std::size_t b = 0; b < first_bin_.size(); ++b) {
        const float* w = weights_.data() + offset_[b];
        const float* p = power.data() + first_bin_[b];
        float sum = 0.f;
        for (int i = 0; i < count_[b]; ++i) sum += w[i] * p[i];
        out[b] = sum;
    }
}

}  // namespace orv::dsp
