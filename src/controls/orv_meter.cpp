/*
 * Draws a progress bar from pictures prepared in advance: a track with outline and gloss, and a
 * full-width gradient of which the fill shows the left part. A change of size or pixel density
 * renders both again, while a change of fraction only cuts a new fill from the gradient. The busy
 * animation is a single-shot timer that turns elapsed time into a fraction, passes it to the same
 * setter callers use, and arms itself again while the running flag holds. Painting just draws the
 * two finished pictures, track first.
 */
#include "controls/orv_meter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/device_pixels.h"

namespace orv::controls {

namespace {
constexpr int kMinWidth = 10;     // pixels
constexpr int kMinCycleMs = 300;  // shorter cycles would only flicker
constexpr int kTickMs = 16;       // about 60 frames a second
constexpr double kGradMid = 0.7;  // where the middle gradient colour sits, fraction of width
constexpr raster::Rgba kOutline{255, 255, 255, 28};
constexpr raster::Rgba kGradLighten{255, 255, 255, 40};

raster::Rgba rgba(const std::array<int, 4>& c) {
    auto u8 = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    return {u8(c[0]), u8(c[1]), u8(c[2]), u8(c[3])};
}
}  // namespace

OrvMeter::OrvMeter(QWidget* master, MeterOptions options)
    : QWidget(master), opts_(std::move(options)) {
    // A size of zero or less becomes one pixel, so the pictures are never empty.
    w_ = std::max(opts_.width, 1);
    h_ = std::max(opts_.height, 1);
    r_ = opts_.radius;
    setFixedSize(w_, h_);
    setFocusPolicy(Qt::NoFocus);
    detail::take_parent_background(this, master);

    tick_timer_.setSingleShot(true);
    tick_timer_.setTimerType(Qt::PreciseTimer);
    // One timer: a start soon after a stop restarts it instead of leaving two ticks in flight.
    connect(&tick_timer_, &QTimer::timeout, this, &OrvMeter::_tick);
    _render_all();
}

double OrvMeter::frac() const {
    return frac_;
}
bool OrvMeter::running() const {
    return running_;
}
int OrvMeter::cycle_ms() const {
    return duration_ms_;
}
int OrvMeter::bar_width() const {
    return w_;
}

// Smoothstep: slow at both ends, fastest in the middle. For example 0.25 gives 0.156 and 0.5 gives
// 0.5.
double OrvMeter::_ease(double t) {
    return t * t * (3.0 - 2.0 * t);
}

// With an odd height the lower half gets the extra row: 25 splits into 12 and 13. Pasting through
// the layer's own alpha scales the alpha channel too, so the default 32 ends up as 4 and 96 as 36;
// compositing instead would make the gloss much stronger.
raster::Image OrvMeter::_gloss_layer(int w, int h, const std::array<int, 4>& top,
                                     const std::array<int, 4>& bottom) {
    raster::Image layer = raster::transparent(w, h);
    const raster::Image upper = raster::solid(w, h / 2, rgba(top));
    const raster::Image lower = raster::solid(w, h - h / 2, rgba(bottom));
    raster::paste(layer, upper, 0, 0, raster::alpha(upper));
    raster::paste(layer, lower, 0, h / 2, raster::alpha(lower));
    return layer;
}

raster::Image OrvMeter::_render_bg(int w, int h, int r, const MeterOptions& o, int outline_width) {
    raster::Image img = raster::transparent(w, h);
    // The box reaches one pixel past the picture, so the bottom row of the shape and its outline
    // fall outside and are lost.
    const raster::Box box{0, 0, w, h};
    raster::rounded_rectangle(img, box, r, raster::from_qcolor(o.bg_color));
    // The ring is written over the track rather than blended with it, so its pixels take the
    // outline's low alpha and let the widget's background through.
    raster::rounded_rectangle(img, box, r, std::nullopt, kOutline, outline_width);
    raster::alpha_composite(img, _gloss_layer(w, h, o.gloss_top, o.gloss_bottom));
    return img;
}

raster::Image OrvMeter::_render_grad(int w, int h, const MeterOptions& o) {
    raster::Image img(w, h);
    const raster::Rgba a = raster::from_qcolor(o.grad_a);
    const raster::Rgba b = raster::from_qcolor(o.grad_b);
    const raster::Rgba c = raster::from_qcolor(o.grad_c);
    auto channel = [](int from, int to, double u) {
        return static_cast<std::uint8_t>(from + (to - from) * u);  // truncated
    };
    std::vector<std::uint8_t> column(static_cast<std::size_t>(w) * 4);
    for (int x = 0; x < w; ++x) {
        // A one-pixel bar has no span to divide by and takes the right-hand colour. With w = 11, x
        // = 7 gives t = 0.7, which is exactly the middle colour.
        const double t = w == 1 ? 1.0 : static_cast<double>(x) / (w - 1);
        raster::Rgba from = a, to = b;
        double u = t / kGradMid;
        if (t > kGradMid) {
            from = b;
            to = c;
            u = (t - kGradMid) / (1.0 - kGradMid);
        }
        column[x * 4 + 0] = channel(from.r, to.r, u);
        column[x * 4 + 1] = channel(from.g, to.g, u);
        column[x * 4 + 2] = channel(from.b, to.b, u);
        column[x * 4 + 3] = 255;
    }
    // The colour depends on x alone, so one computed row serves for the whole height.
    for (int y = 0; y < h; ++y) std::copy(column.begin(), column.end(), img.row(y));
    raster::alpha_composite(img, raster::solid(w, h, kGradLighten));
    return img;
}

void OrvMeter::_render_all() {
    // Stored first because set(), called at the end to cut the fill again at the current fraction,
    // scales by it.
    dpr_ = devicePixelRatioF();
    const int dw = detail::device_px(w_, dpr_), dh = detail::device_px(h_, dpr_);
    bg_ = _render_bg(dw, dh, detail::device_px(r_, dpr_), opts_, detail::outline_px(dpr_));
    bg_shown_ = raster::to_qimage_premultiplied(bg_);
    bg_shown_.setDevicePixelRatio(dpr_);
    grad_ = _render_grad(dw, dh, opts_);
    fill_ = {};
    fill_shown_ = {};
    ++renders_;
    set(frac_);
}

// NaN has to be caught separately, as clamp would let it through. A fraction too small for one
// whole logical pixel shows no fill: 0.001 of 680 truncates to 0. While the animation runs, the
// next tick replaces a value set here.
void OrvMeter::set(double frac) {
    frac_ = std::isnan(frac) ? 0.0 : std::clamp(frac, 0.0, 1.0);
    const int fw = static_cast<int>(w_ * frac_);
    fill_ = {};
    fill_shown_ = {};
    // Requested before the early return, so a bar that has just become empty is repainted as well.
    update();
    if (fw <= 0) return;

    // The fill uncovers the left part of the fixed full-width gradient.
    const int dw = std::min(detail::device_px(fw, dpr_), grad_.width());
    const int dh = grad_.height();
    raster::Image part = raster::crop(grad_, 0, 0, dw, dh);
    raster::Mask mask(dw, dh);
    raster::rounded_rectangle(mask, {0, 0, dw, dh}, detail::device_px(r_, dpr_), std::uint8_t{255});
    // The gradient is opaque, so replacing its alpha with the mask loses nothing and rounds the
    // fill's corners.
    raster::put_alpha(part, mask);
    fill_ = std::move(part);
    fill_shown_ = raster::to_qimage_premultiplied(fill_);
    fill_shown_.setDevicePixelRatio(dpr_);
}

void OrvMeter::resize(int width) {
    // Clamped before the comparison, so asking a 10-pixel bar for 4 does not render again.
    width = std::max(kMinWidth, width);
    if (width == w_) return;
    w_ = width;
    setFixedWidth(w_);
    _render_all();
}

// A second call while running is ignored together with its duration; stop first to change the
// cycle. The first step is shown at once, without waiting for the timer.
void OrvMeter::start(int duration_ms) {
    if (running_) return;
    running_ = true;
    t0_ = std::chrono::steady_clock::now();
    duration_ms_ = std::max(kMinCycleMs, duration_ms);
    _tick();
}

void OrvMeter::stop() {
    // A tick still scheduled ends by itself when it finds the animation stopped.
    running_ = false;
    set(0.0);
}

void OrvMeter::_tick() {
    if (!running_) return;
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
    // Position comes from the clock, not from counting ticks, so late ticks skip ahead instead of
    // slowing the cycle. At 2750 ms of a 2200 ms cycle t is 0.25; at each wrap the bar drops back
    // to empty.
    const double t = std::fmod(elapsed, duration_ms_) / duration_ms_;
    set(_ease(t));
    tick_timer_.start(kTickMs);
}

void OrvMeter::paintEvent(QPaintEvent*) {
    // Moved to a screen of another density: render again at the new resolution.
    if (devicePixelRatioF() != dpr_) _render_all();
    QPainter p(this);
    p.drawImage(QPointF(0, 0), bg_shown_);
    if (!fill_shown_.isNull()) p.drawImage(QPointF(0, 0), fill_shown_);
}

}  // namespace orv::controls
