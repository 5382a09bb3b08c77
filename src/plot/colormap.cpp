/*
 * Builds the magma table at compile time, packing colours given as fractions into opaque QRgb
 * values, and hands out one shared constant array.
 */
#include "plot/colormap.h"

namespace orv::plot {

namespace {

struct Rgb01 {
    double r, g, b;
};

constexpr Rgb01 kMagma01[kColormapSize] = {
#include "plot/magma_table.inc"
};

constexpr unsigned to_byte(double v) {
    const double clamped = v < 0 ? 0 : (v > 1 ? 1 : v);
    // Adding 0.5 rounds to nearest: 0.5 becomes 128, and 1 becomes 255.5, cut to 255.
    return static_cast<unsigned>(clamped * 255.0 + 0.5);
}

constexpr std::array<QRgb, kColormapSize> build() {
    std::array<QRgb, kColormapSize> out{};
    for (int i = 0; i < kColormapSize; ++i) {
        out[i] = 0xff000000u | (to_byte(kMagma01[i].r) << 16) | (to_byte(kMagma01[i].g) << 8) |
                 to_byte(kMagma01[i].b);
    }
    return out;
}

constexpr std::array<QRgb, kColormapSize> kMagma = build();

}  // namespace

const std::array<QRgb, kColormapSize>& magma() {
    return kMagma;
}

}  // namespace orv::plot
