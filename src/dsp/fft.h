#pragma once
// A real-to-complex FFT of one fixed size on libavutil's av_tx, with its aligned buffers, for use
// frame after frame: fill input(), call forward(), read output(). Not thread-safe: one per thread.

#include <complex>
#include <cstddef>
#include <span>

#include "audio/av_ptr.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace orv::dsp {

// The smallest power of two that is >= n and >= 2: a size for RealFft.
std::size_t next_power_of_two(std::size_t n);

// An av_malloc'ed array of T (aligned for SIMD as av_tx requires), zero-filled.
template <class T>
class AvBuffer {
  public:
    explicit AvBuffer(std::size_t n);
    T* data() const { return ptr_.get(); }
    std::size_t size() const { return n_; }
    std::span<T> span() const { return {ptr_.get(), n_}; }
    T& operator[](std::size_t i) const { return ptr_.get()[i]; }

  private:
    audio::AvPtr<T, av_free> ptr_;
    std::size_t n_;
};

class RealFft {
  public:
    // size: a power of two >= 2.
    explicit RealFft(int size);

    int size() const { return size_; }
    // size real samples, to be filled before forward().
    std::span<float> input() const { return in_.span(); }
    // size / 2 + 1 complex bins, 0 Hz to Nyquist; not scaled.
    std::span<const std::complex<float>> output() const { return out_.span(); }
    void forward();

  private:
    int size_;
    av_tx_fn fn_ = nullptr;  // set by the context's initialisation: declared first
    audio::AvPtr<AVTXContext, av_tx_uninit> ctx_;
    AvBuffer<float> in_;
    AvBuffer<std::complex<float>> out_;
};

// The complex-to-real inverse of RealFft (not normalised: a forward + inverse pair scales by size).
class InverseRealFft {
  public:
    explicit InverseRealFft(int size);
    int size() const { return size_; }
    // size / 2 + 1 bins to be filled before inverse(); overwritten by it.
    std::span<std::complex<float>> input() const { return in_.span(); }
    std::span<const float> output() const { return out_.span(); }
    void inverse();

  private:
    int size_;
    av_tx_fn fn_ = nullptr;  // set by the context's initialisation: declared first
    audio::AvPtr<AVTXContext, av_tx_uninit> ctx_;
    AvBuffer<std::complex<float>> in_;
    AvBuffer<float> out_;
};

}  // namespace orv::dsp
