#include "controls/raster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::controls::raster {

namespace {

// Coverage is kept in 8-bit steps, so an edge pixel that is all but covered counts as covered and
// the write-not-blend rule holds on it exactly.
constexpr int kFull = 255;

std::uint8_t clamp_u8(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Integer division rounded to nearest for non-negative operands.
std::int64_t div_round(std::int64_t num, std::int64_t den) {
    return (2 * num + den) / (2 * den);
}

// A rounded box or an ellipse in continuous coordinates, answering the signed distance of a point
// to its edge (negative inside).
struct Shape {
    bool empty = true;
    bool ellipse = false;
    double cx = 0, cy = 0;  // centre
    double hx = 0, hy = 0;  // half extents (ellipse: semi-axes)
    double rho = 0;         // corner radius of a rounded box

    double distance(double px, double py) const {
        const double dx = std::abs(px - cx);
        const double dy = std::abs(py - cy);
        if (ellipse) {
            // Distance estimate k0 (k0 - 1) / k1; exact for circles and close to the edge.
            const double k0 = std::hypot(dx / hx, dy / hy);
            const double k1 = std::hypot(dx / (hx * hx), dy / (hy * hy));
            if (k1 == 0.0) return -std::min(hx, hy);
            return k0 * (k0 - 1.0) / k1;
        }
        const double qx = dx - hx + rho;
        const double qy = dy - hy + rho;
        if (qx > 0.0 && qy > 0.0) return std::hypot(qx, qy) - rho;
        return std::max(qx, qy) - rho;
    }

    // Fraction of pixel (x, y) covered, 0..255.
    int coverage(int x, int y) const {
        if (empty) return 0;
        const double c = 0.5 - distance(x + 0.5, y + 0.5);
        if (c <= 0.0) return 0;
        if (c >= 1.0) return kFull;
        return static_cast<int>(std::lround(c * kFull));
    }

    // The same shape shrunk by n pixels on every side: the region inside an n-pixel outline.
    Shape inset(int n) const {
        Shape s = *this;
        s.hx -= n;
        s.hy -= n;
        s.rho = std::max(0.0, rho - n);
        s.empty = empty || s.hx <= 0.0 || s.hy <= 0.0;
        return s;
    }
};

Shape rounded_shape(Box b, int radius) {
    Shape s;
    if (b.x1 < b.x0 || b.y1 < b.y0) return s;
    s.empty = false;
    s.cx = (b.x0 + b.x1 + 1) / 2.0;
    s.cy = (b.y0 + b.y1 + 1) / 2.0;
    s.hx = (b.x1 - b.x0 + 1) / 2.0;
    s.hy = (b.y1 - b.y0 + 1) / 2.0;

    // The corner-meeting rule works on one diameter, adjusted first by the x extent and then, with
    // its new value, tested against the y extent.
    int d = 2 * std::max(radius, 0);
    const bool full_x = d >= b.x1 - b.x0 - 1;
    if (full_x) d = b.x1 - b.x0;
    const bool full_y = d >= b.y1 - b.y0 - 1;
    if (full_y) d = b.y1 - b.y0;
    if (full_x && full_y) {
        s.ellipse = true;
        return s;
    }
    // A corner of diameter d spans d + 1 pixels (both ends inclusive, like the box).
    s.rho = d > 0 ? (d + 1) / 2.0 : 0.0;
    return s;
}

// Pixel columns of row y whose centres lie within the straight part of a rounded box's width,
// where the coverage depends on the row alone. Empty (first > last) for an ellipse.
std::pair<int, int> straight_span(const Shape& s) {
    if (s.empty || s.ellipse) return {1, 0};
    const double half = s.hx - s.rho;
    return {static_cast<int>(std::ceil(s.cx - half - 0.5)),
            static_cast<int>(std::floor(s.cx + half - 0.5))};
}

// Calls fn(x, y, outer, inner) for every pixel of box inside a w x h picture, with the 0..255
// coverage of the shape and of the shape inside its outline. Where a run of pixels is fully
// covered alike, fn runs on the first only and repeat(y, x, last) copies that pixel over the rest.
template <typename Fn, typename Repeat>
void for_each_covered(int w, int h, Box box, int radius, bool need_inner, int outline_width,
                      Fn&& fn, Repeat&& repeat) {
    const Shape outer = rounded_shape(box, radius);
    if (outer.empty) return;
    const Shape inner = need_inner ? outer.inset(std::max(outline_width, 1)) : Shape{};
    const int xa = std::max(box.x0, 0), xb = std::min(box.x1, w - 1);
    const int ya = std::max(box.y0, 0), yb = std::min(box.y1, h - 1);

    // Between the corners every pixel of a row is covered alike; work out only the corners pixel
    // by pixel (the meter redraws a full-width mask 60 times a second).
    auto [sa, sb] = straight_span(outer);
    if (need_inner && !inner.empty) {
        const auto [ia, ib] = straight_span(inner);
        sa = std::max(sa, ia);
        sb = std::min(sb, ib);
    }
    sa = std::max(sa, xa);
    sb = std::min(sb, xb);

    auto pixel = [&](int x, int y) {
        const int co = outer.coverage(x, y);
        if (co == 0) return;
        fn(x, y, co, need_inner ? std::min(co, inner.coverage(x, y)) : co);
    };
    for (int y = ya; y <= yb; ++y) {
        if (sa > sb) {
            for (int x = xa; x <= xb; ++x) pixel(x, y);
            continue;
        }
        for (int x = xa; x < sa; ++x) pixel(x, y);
        const int co = outer.coverage(sa, y);
        if (co != 0) {
            const int ci = need_inner ? std::min(co, inner.coverage(sa, y)) : co;
            if (co == kFull) {
                // Fully covered: the result does not depend on what was there.
                fn(sa, y, co, ci);
                if (sb > sa) repeat(y, sa, sb);
            } else {
                for (int x = sa; x <= sb; ++x) fn(x, y, co, ci);
            }
        }
        for (int x = sb + 1; x <= xb; ++x) pixel(x, y);
    }
}

}  // namespace

// --- pictures ----------------------------------------------------------------------------------

Image::Image(int width, int height)
    : w_(std::max(width, 0)),
      h_(std::max(height, 0)),
      px_(static_cast<std::size_t>(w_) * h_ * 4, 0) {}

Rgba Image::pixel(int x, int y) const {
    const std::uint8_t* p = row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

void Image::set_pixel(int x, int y, Rgba c) {
    std::uint8_t* p = row(y) + x * 4;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

Mask::Mask(int width, int height, std::uint8_t value)
    : w_(std::max(width, 0)),
      h_(std::max(height, 0)),
      v_(static_cast<std::size_t>(w_) * h_, value) {}

Image transparent(int width, int height) {
    return Image(width, height);
}

Image solid(int width, int height, Rgba colour) {
    Image img(width, height);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.set_pixel(x, y, colour);
    return img;
}

// --- shapes ------------------------------------------------------------------------------------

void rounded_rectangle(Image& img, Box box, int radius, std::optional<Rgba> fill,
                       std::optional<Rgba> outline, int outline_width) {
    if (!fill && !outline) return;
    const Rgba f = fill.value_or(Rgba{});
    const Rgba o = outline.value_or(Rgba{});
    for_each_covered(
        img.width(), img.height(), box, radius, outline.has_value(), outline_width,
        [&](int x, int y, int co, int ci) {
            // Fill takes the part inside the outline, the outline the ring around it.
            const std::int64_t wf = fill ? ci : 0;
            const std::int64_t wo = outline ? co - ci : 0;
            const std::int64_t keep = kFull - wf - wo;
            if (wf + wo == 0) return;
            std::uint8_t* p = img.row(y) + x * 4;
            const std::int64_t pa = p[3];
            const std::int64_t a_num = pa * keep + f.a * wf + o.a * wo;  // alpha, scaled by 255
            const std::uint8_t fc[3] = {f.r, f.g, f.b};
            const std::uint8_t oc[3] = {o.r, o.g, o.b};
            for (int k = 0; k < 3; ++k) {
                if (a_num > 0) {
                    const std::int64_t num = p[k] * pa * keep + fc[k] * f.a * wf + oc[k] * o.a * wo;
                    p[k] = static_cast<std::uint8_t>(div_round(num, a_num));
                } else {
                    // Nothing opaque anywhere: keep the colours' own mix so a write stays a write.
                    p[k] = static_cast<std::uint8_t>(
                        div_round(p[k] * keep + fc[k] * wf + oc[k] * wo, kFull));
                }
            }
            p[3] = static_cast<std::uint8_t>(div_round(a_num, kFull));
        },
        [&](int y, int x, int last) {
            std::uint8_t* r = img.row(y);
            for (int i = x + 1; i <= last; ++i) std::copy_n(r + x * 4, 4, r + i * 4);
        });
}

void rounded_rectangle(Mask& mask, Box box, int radius, std::optional<std::uint8_t> fill,
                       std::optional<std::uint8_t> outline, int outline_width) {
    if (!fill && !outline) return;
    const std::int64_t f = fill.value_or(0);
    const std::int64_t o = outline.value_or(0);
    for_each_covered(
        mask.width(), mask.height(), box, radius, outline.has_value(), outline_width,
        [&](int x, int y, int co, int ci) {
            const std::int64_t wf = fill ? ci : 0;
            const std::int64_t wo = outline ? co - ci : 0;
            if (wf + wo == 0) return;
            std::uint8_t& m = mask.row(y)[x];
            m = static_cast<std::uint8_t>(
                div_round(m * (kFull - wf - wo) + f * wf + o * wo, kFull));
        },
        [&](int y, int x, int last) {
            std::uint8_t* r = mask.row(y);
            std::fill(r + x + 1, r + last + 1, r[x]);
        });
}

// --- combining pictures ------------------------------------------------------------------------

void paste(Image& dst, const Image& src, int x, int y, const Mask& mask) {
    const int sw = std::min(src.width(), mask.width()), sh = std::min(src.height(), mask.height());
    const int xa = std::max(x, 0), xb = std::min(x + sw, dst.width());
    const int ya = std::max(y, 0), yb = std::min(y + sh, dst.height());
    for (int dy = ya; dy < yb; ++dy) {
        std::uint8_t* d = dst.row(dy);
        const std::uint8_t* s = src.row(dy - y);
        const std::uint8_t* m = mask.row(dy - y);
        for (int dx = xa; dx < xb; ++dx) {
            const int sx = dx - x;
            const int mv = m[sx];
            for (int k = 0; k < 4; ++k) {
                const int v = s[sx * 4 + k] * mv + d[dx * 4 + k] * (255 - mv);
                d[dx * 4 + k] = static_cast<std::uint8_t>((v + 127) / 255);
            }
        }
    }
}

void alpha_composite(Image& dst, const Image& layer, int x, int y) {
    const int xa = std::max(x, 0), xb = std::min(x + layer.width(), dst.width());
    const int ya = std::max(y, 0), yb = std::min(y + layer.height(), dst.height());
    for (int dy = ya; dy < yb; ++dy) {
        std::uint8_t* d = dst.row(dy);
        const std::uint8_t* s = layer.row(dy - y);
        for (int dx = xa; dx < xb; ++dx) {
            std::uint8_t* dp = d + dx * 4;
            const std::uint8_t* sp = s + (dx - x) * 4;
            const std::int64_t as = sp[3], ad = dp[3];
            // Everything scaled by 255 * 255 to stay in integers.
            const std::int64_t a_num = as * 255 + ad * (255 - as);
            if (a_num == 0) {
                dp[0] = dp[1] = dp[2] = dp[3] = 0;
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const std::int64_t num = sp[k] * as * 255 + dp[k] * ad * (255 - as);
                dp[k] = static_cast<std::uint8_t>(div_round(num, a_num));
            }
            dp[3] = static_cast<std::uint8_t>(div_round(a_num, 255));
        }
    }
}

Image crop(const Image& src, int x, int y, int width, int height) {
    Image out(width, height);
    const int xa = std::max(x, 0), xb = std::min(x + out.width(), src.width());
    const int ya = std::max(y, 0), yb = std::min(y + out.height(), src.height());
    if (xa >= xb) return out;
    for (int sy = ya; sy < yb; ++sy)
        std::copy_n(src.row(sy) + xa * 4, (xb - xa) * 4, out.row(sy - y) + (xa - x) * 4);
    return out;
}

Mask alpha(const Image& img) {
    Mask m(img.width(), img.height());
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        std::uint8_t* q = m.row(y);
        for (int x = 0; x < img.width(); ++x) q[x] = p[x * 4 + 3];
    }
    return m;
}

void put_alpha(Image& img, const Mask& mask) {
    const int w = std::min(img.width(), mask.width());
    const int h = std::min(img.height(), mask.height());
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = img.row(y);
        const std::uint8_t* q = mask.row(y);
        for (int x = 0; x < w; ++x) p[x * 4 + 3] = q[x];
    }
}

// --- Lanczos -----------------------------------------------------------------------------------

double lanczos3(double x) {
    constexpr double kLobes = 3.0;
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

namespace {

// For each output index: the first contributing input index and the normalised weights.
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

Taps lanczos_taps(int in, int out) {
    constexpr double kLobes = 3.0;
    Taps t;
    t.first.resize(out);
    t.weights.resize(out);
    const double scale = static_cast<double>(in) / out;
    const double filter_scale = std::max(scale, 1.0);  // widen the kernel when shrinking
    const double support = kLobes * filter_scale;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(in, static_cast<int>(std::ceil(centre + support)));
        std::vector<double> w;
        double sum = 0;
        for (int j = lo; j < hi; ++j) {
            w.push_back(lanczos3((j + 0.5 - centre) / filter_scale));
            sum += w.back();
        }
        if (sum != 0.0)
            for (double& v : w) v /= sum;
        t.first[i] = lo;
        t.weights[i] = std::move(w);
    }
    return t;
}

}  // namespace

Image resize_lanczos(const Image& src, int width, int height) {
    if (src.empty() || width <= 0 || height <= 0) return {};
    const int sw = src.width(), sh = src.height();

    // Premultiplied floats, 4 per pixel.
    std::vector<double> pre(static_cast<std::size_t>(sw) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* p = src.row(y);
        for (int x = 0; x < sw; ++x) {
            const double a = p[x * 4 + 3] / 255.0;
            double* q = &pre[(static_cast<std::size_t>(y) * sw + x) * 4];
            for (int k = 0; k < 3; ++k) q[k] = p[x * 4 + k] * a;
            q[3] = p[x * 4 + 3];
        }
    }

    const Taps tx = lanczos_taps(sw, width);
    std::vector<double> horiz(static_cast<std::size_t>(width) * sh * 4, 0.0);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < width; ++x) {
            double* q = &horiz[(static_cast<std::size_t>(y) * width + x) * 4];
            const auto& w = tx.weights[x];
            for (std::size_t j = 0; j < w.size(); ++j) {
                const double* s = &pre[(static_cast<std::size_t>(y) * sw + tx.first[x] + j) * 4];
                for (int k = 0; k < 4; ++k) q[k] += w[j] * s[k];
            }
        }
    }

    const Taps ty = lanczos_taps(sh, height);
    Image out(width, height);
    for (int y = 0; y < height; ++y) {
        const auto& w = ty.weights[y];
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t j = 0; j < w.size(); ++j) {
                const double* s = &horiz[((ty.first[y] + j) * width + x) * 4];
                for (int k = 0; k < 4; ++k) acc[k] += w[j] * s[k];
            }
            const std::uint8_t a = clamp_u8(acc[3]);
            o[x * 4 + 3] = a;
            for (int k = 0; k < 3; ++k)
                o[x * 4 + k] = a == 0 ? 0 : clamp_u8(acc[k] * 255.0 / acc[3]);
        }
    }
    return out;
}

// --- Qt conversions ----------------------------------------------------------------------------

Rgba from_qcolor(const QColor& c) {
    const QColor rgb = c.toRgb();
    return {static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
            static_cast<std::uint8_t>(rgb.blue()), static_cast<std::uint8_t>(rgb.alpha())};
}

QImage to_qimage(const Image& img) {
    QImage out(img.width(), img.height(), QImage::Format_RGBA8888);
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(img.row(y), img.width() * 4, out.scanLine(y));
    return out;
}

QImage to_qimage_premultiplied(const Image& img) {
    QImage out(img.width(), img.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        auto* q = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < img.width(); ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) {
                q[x] = 0xff000000u | (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
            } else {
                const auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
                q[x] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
            }
        }
    }
    return out;
}

Image from_qimage(const QImage& img) {
    if (img.isNull()) return {};
    const QImage src = img.convertToFormat(QImage::Format_RGBA8888);
    Image out(src.width(), src.height());
    for (int y = 0; y < src.height(); ++y)
        std::copy_n(src.constScanLine(y), src.width() * 4, out.row(y));
    return out;
}

}  // namespace orv::controls::raster
