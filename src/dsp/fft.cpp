/*
 * Wraps libavutil's real-data transforms in two fixed-size classes, forward and inverse. Each
 * constructor builds a context through make_tx and allocates zeroed buffers, so a transform call
 * only runs the stored function over them.
 */
#include "dsp/fft.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace orv::dsp {

std::size_t next_power_of_two(std::size_t n) {
    // Starting at 2 makes n of 0 or 1 give 2; 1000 gives 1024.
    std::size_t p = 2;
    while (p < n) p *= 2;
    return p;
}

template <class T>
AvBuffer<T>::AvBuffer(std::size_t n) : ptr_(static_cast<T*>(av_mallocz(n * sizeof(T)))), n_(n) {
    if (!ptr_) throw std::bad_alloc();
}

// The constructor's body is visible only here, so another element type needs its own instantiation
// line.
template class AvBuffer<float>;
template class AvBuffer<std::complex<float>>;

namespace {

audio::AvPtr<AVTXContext, av_tx_uninit> make_tx(int size, bool inverse, av_tx_fn& fn) {
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8 and throws.
    if (size < 2 || (size & (size - 1)) != 0) {
        throw std::invalid_argument("FFT size must be a power of two, got " + std::to_string(size));
    }
    AVTXContext* raw = nullptr;
    const float scale = 1.0f;
    const int err = av_tx_init(&raw, &fn, AV_TX_FLOAT_RDFT, inverse ? 1 : 0, size, &scale, 0);
    // Owned before the check, so the throw below also releases the context.
    audio::AvPtr<AVTXContext, av_tx_uninit> ctx(raw);
    if (err < 0 || !ctx) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, text, sizeof text);
        throw std::runtime_error(std::string("av_tx_init() failed: ") + text);
    }
    return ctx;
}

}  // namespace

RealFft::RealFft(int size)
    : size_(size),
      ctx_(make_tx(size, false, fn_)),
      in_(static_cast<std::size_t>(size)),
      out_(static_cast<std::size_t>(size / 2 + 1)) {}

void RealFft::forward() {
    fn_(ctx_.get(), out_.data(), in_.data(), sizeof(float));
}

InverseRealFft::InverseRealFft(int size)
    : size_(size),
      ctx_(make_tx(size, true, fn_)),
      in_(static_cast<std::size_t>(size / 2 + 1)),
      out_(static_cast<std::size_t>(size)) {}

void InverseRealFft::inverse() {
    fn_(ctx_.get(), out_.data(), in_.data(), sizeof(float));
}

}  // namespace orv::dsp
