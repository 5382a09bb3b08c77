#pragma once
// Plain-buffer picture operations behind the owner-drawn controls: 8-bit RGBA with straight (not
// premultiplied) alpha, and single-channel masks. Nothing here needs a display; only the
// conversions at the bottom know about QImage. Safe on any thread (no shared state).
//
// Shapes and anti-aliasing. A pixel (x, y) is the unit square [x, x+1) x [y, y+1). A shape covers
// a fraction c of each pixel (analytic coverage from the distance of the pixel centre to the
// shape's edge, so straight edges on whole pixels give exactly 0 or 1). Drawing *replaces* the
// covered fraction of the pixel: with c = 1 the shape's colour, alpha included, is written as is,
// nothing is blended; with c = 0 the pixel is untouched; in between the pixel keeps (1 - c) of its
// old content and takes c of the new (weighted by alpha, so edges over transparency keep their
// colour instead of darkening). Shapes therefore look smooth at their rounded edges while every
// fully covered pixel follows the write-not-blend rule exactly.

#include <QColor>
#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

namespace orv::controls::raster {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// A rectangle given by two corners, both inclusive: (x0, y0) to (x1, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// RGBA picture, rows top to bottom, 4 bytes per pixel, no row padding. Starts fully transparent.
class Image {
  public:
    Image() = default;
    Image(int width, int height);

    int width() const { return w_; }
    int height() const { return h_; }
    bool empty() const { return w_ <= 0 || h_ <= 0; }

    Rgba pixel(int x, int y) const;
    void set_pixel(int x, int y, Rgba c);
    std::uint8_t* row(int y) { return px_.data() + static_cast<std::size_t>(y) * w_ * 4; }
    const std::uint8_t* row(int y) const {
        return px_.data() + static_cast<std::size_t>(y) * w_ * 4;
    }
    std::uint8_t* data() { return px_.data(); }
    const std::uint8_t* data() const { return px_.data(); }

  private:
    int w_ = 0, h_ = 0;
    std::vector<std::uint8_t> px_;
};

// Single-channel 8-bit picture (a mask or an alpha channel). Starts all 0.
class Mask {
  public:
    Mask() = default;
    Mask(int width, int height, std::uint8_t value = 0);

    int width() const { return w_; }
    int height() const { return h_; }
    bool empty() const { return w_ <= 0 || h_ <= 0; }

    std::uint8_t value(int x, int y) const { return v_[index(x, y)]; }
    void set_value(int x, int y, std::uint8_t v) { v_[index(x, y)] = v; }
    std::uint8_t* row(int y) { return v_.data() + static_cast<std::size_t>(y) * w_; }
    const std::uint8_t* row(int y) const { return v_.data() + static_cast<std::size_t>(y) * w_; }

  private:
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * w_ + x; }
    int w_ = 0, h_ = 0;
    std::vector<std::uint8_t> v_;
};

// A fully transparent w x h picture.
Image transparent(int width, int height);
// A w x h picture of one colour.
Image solid(int width, int height, Rgba colour);

// Rounded rectangle in box (corners inclusive) with corner radius `radius`. With 2r >= x1-x0-1 the
// left and right corners meet and the corner diameter becomes x1-x0; then, with that diameter,
// 2r >= y1-y0-1 likewise makes the top and bottom corners meet with diameter y1-y0; when both meet
// the shape is the ellipse inscribed in the box. The outline is 1 pixel wide, inside the box, and
// is drawn over the fill. Pixels of the box outside the picture are lost. An empty box (x1 < x0 or
// y1 < y0) draws nothing. outline_width (pixels, at least 1) lets a picture drawn at twice the
// resolution keep the outline's look.
void rounded_rectangle(Image& img, Box box, int radius, std::optional<Rgba> fill,
                       std::optional<Rgba> outline = std::nullopt, int outline_width = 1);
void rounded_rectangle(Mask& mask, Box box, int radius, std::optional<std::uint8_t> fill,
                       std::optional<std::uint8_t> outline = std::nullopt, int outline_width = 1);

// Pastes src with its top-left corner at (x, y) through mask (same size as src): every channel,
// alpha included, becomes (src*m + dst*(255-m)) / 255 rounded to nearest. Parts outside dst are
// lost.
void paste(Image& dst, const Image& src, int x, int y, const Mask& mask);

// Source-over with straight alpha: layer (top-left at x, y) composited onto dst.
// out_a = as + ad(1-as); out_c = (cs*as + cd*ad*(1-as)) / out_a; results rounded to nearest,
// fully transparent results are (0, 0, 0, 0).
void alpha_composite(Image& dst, const Image& layer, int x = 0, int y = 0);

// The w x h region with top-left (x, y); parts outside src come out fully transparent.
Image crop(const Image& src, int x, int y, int width, int height);

// The alpha channel as a mask, and its replacement (mask must have the picture's size).
Mask alpha(const Image& img);
void put_alpha(Image& img, const Mask& mask);

// Separable Lanczos-3 resampling to width x height, done on premultiplied values so transparent
// pixels lend no colour to their neighbours. When shrinking, the kernel is widened by the scale
// factor so every source pixel contributes. A 0-sized target or source gives an empty picture.
Image resize_lanczos(const Image& src, int width, int height);
// The Lanczos-3 kernel: sinc(x) * sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

// --- Qt conversions ----------------------------------------------------------------------------

Rgba from_qcolor(const QColor& c);
// Exact copy as QImage::Format_RGBA8888 (straight alpha).
QImage to_qimage(const Image& img);
// The same picture premultiplied (Format_ARGB32_Premultiplied): what a painter draws fastest.
QImage to_qimage_premultiplied(const Image& img);
// Any QImage as a straight-alpha RGBA picture (a null image gives an empty picture).
Image from_qimage(const QImage& img);

}  // namespace orv::controls::raster
