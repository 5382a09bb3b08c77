#pragma once
// A mel filterbank over the bins of a real FFT (internal to the DSP library).
// Slaney's mel scale (linear below 1 kHz, logarithmic above), triangles of peak weight 1 between
// 0 Hz and Nyquist, stored sparsely: each band touches only the bins under its triangle.

#include <span>
#include <vector>

namespace orv::dsp {

// Hz to mel and back on Slaney's scale (as in the Auditory Toolbox).
double hz_to_mel(double hz);
double mel_to_hz(double mel);

class MelBank {
  public:
    MelBank(int n_bands, int fft_size, int sample_rate);

    int bands() const { return static_cast<int>(first_bin_.size()); }
    // The largest weight of any band on any bin (<= 1).
    double max_weight() const { return max_weight_; }
    // How many bands (the lowest ones) have their centre below hz.
    int bands_below(double hz) const;
    // out[b] = sum over the band's bins of weight * power[bin]; out has bands() entries.
    void apply(std::span<const float> power, std::span<float> out) const;

  private:
    std::vector<int> first_bin_, offset_, count_;
    std::vector<double> centre_hz_;
    std::vector<float> weights_;
    double max_weight_ = 0.0;
};

}  // namespace orv::dsp
