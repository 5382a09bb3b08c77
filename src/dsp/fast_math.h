#pragma once
// Inner-loop helpers that the compiler can vectorise (internal to the DSP library).

#include <bit>
#include <cstdint>

namespace orv::dsp {

// log2 of a positive, normal, finite float to about 1e-7 relative: exponent plus the atanh series
// of the mantissa folded to [sqrt(1/2), sqrt(2)). Exact at powers of two. Branch-free, in integer
// steps where it folds (GCC does not turn a select into vector code here), so loops of it
// vectorise, unlike std::log10 which is a library call per value.
inline float fast_log2(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t mantissa = bits & 0x7fffffu;
    // 1 when the mantissa is above sqrt(2)'s: the value is halved, the exponent raised.
    const std::uint32_t high = (0x3504f3u - mantissa) >> 31;
    const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127 + static_cast<int>(high);
    const float m = std::bit_cast<float>(mantissa | (0x3f800000u - (high << 23)));
    const float t = (m - 1.f) / (m + 1.f);  // |t| <= 0.172
    const float t2 = t * t;
    // 2 / ln 2 * (t + t^3/3 + t^5/5 + t^7/7)
    constexpr float c1 = 2.8853900817779268f;
    constexpr float c3 = c1 / 3.f, c5 = c1 / 5.f, c7 = c1 / 7.f;
    return static_cast<float>(exponent) + t * (c1 + t2 * (c3 + t2 * (c5 + t2 * c7)));
}

// max by value: unlike std::max (which returns a reference) it vectorises as one instruction.
inline float max_of(float a, float b) {
    return a > b ? a : b;
}

inline constexpr float kLog10Of2 = 0.30102999566398120f;

// 10 log10(x) for the same inputs as fast_log2: decibels of a power ratio.
inline float fast_power_db(float x) {
    return 10.f * kLog10Of2 * fast_log2(x);
}

}  // namespace orv::dsp
