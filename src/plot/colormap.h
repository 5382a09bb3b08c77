#pragma once
// The 256-entry "magma" colour map, darkest first.

#include <QRgb>
#include <array>

namespace orv::plot {

inline constexpr int kColormapSize = 256;

// Opaque QRgb values; the table is built at compile time.
const std::array<QRgb, kColormapSize>& magma();

// Index of value in a map spanning lo (index 0) to hi (last index), the way a normalised value v in
// 0..1 picks entry floor(v * 256), clamped. NaN picks index 0.
inline int colormap_index(float value, float lo, float hi) {
    const float scaled = (value - lo) * (static_cast<float>(kColormapSize) / (hi - lo));
    if (!(scaled > 0.f)) return 0;  // also NaN
    if (scaled >= static_cast<float>(kColormapSize - 1)) return kColormapSize - 1;
    return static_cast<int>(scaled);
}

}  // namespace orv::plot
