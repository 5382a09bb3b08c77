/*
 * Computes where the parts of a figure go and paints everything around the data. The constructor
 * makes the image and the fonts, then calls layout, which sets the plot and colour bar rectangles
 * and the ticks. draw_frame and fill_colorbar only read those results, and x_px and y_px map data
 * values to pixels through the same plot rectangle. The margins are summed from the same point
 * sizes in layout and draw_frame, so a change to one needs the same change in the other.
 */
#include "plot/layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "plot/buffers.h"
#include "plot/plot.h"

namespace orv::plot {

namespace {

QFont figure_font(double pixels) {
    QFont f(figure_font_family());
    // Sized in pixels, not points, so that the figure's own dpi decides and not the screen's; Qt
    // rejects sizes below 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    // Unhinted, grey-scale outlines: the same glyph widths and pixels whatever the system's font
    // settings say (Linux's fontconfig hints; Qt's own FreeType setup on Windows hints otherwise),
    // so a figure's layout does not move by a pixel from one system to the next.
    f.setStyleStrategy(
        static_cast<QFont::StyleStrategy>(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double max_width(const QFontMetricsF& fm, const std::vector<Tick>& ticks) {
    double w = 0;
    for (const Tick& t : ticks) w = std::max(w, fm.horizontalAdvance(t.label));
    return w;
}

// The small allowance keeps rounding noise from adding a pixel: 12.0000000001 gives 12, not 13.
int ceil_px(double v) {
    return static_cast<int>(std::ceil(v - 1e-9));
}

}  // namespace

Figure::Figure(FigureDesign figure) : design_(std::move(figure)) {
    const int w = std::max(1, static_cast<int>(std::lround(design_.inches.width() * design_.dpi)));
    const int h = std::max(1, static_cast<int>(std::lround(design_.inches.height() * design_.dpi)));
    image_ = pooled_image(w, h);
    image_.fill(kPaper);
    // An inch is 0.0254 m, so 100 dpi becomes 3937 dots per metre.
    const int dots_per_meter = static_cast<int>(std::lround(design_.dpi / 0.0254));
    image_.setDotsPerMeterX(dots_per_meter);
    image_.setDotsPerMeterY(dots_per_meter);
    tick_font_ = figure_font(px(kTickFontPt));
    label_font_ = figure_font(px(kLabelFontPt));
    title_font_ = figure_font(px(kTitleFontPt));
    // Must come last, as it measures with the three fonts and reads the image's size.
    layout();
}

// At least one pixel, so thin lines and gaps do not vanish at a low dpi.
int Figure::ipx(double pt) const {
    return std::max(1, static_cast<int>(std::lround(px(pt))));
}

// Gives 0 at lo and 1 at hi, without clamping values outside. On a log axis from 1 to 100 the
// value 10 gives 0.5. An empty or reversed range gives 0, and the negated comparisons send NaN
// limits the same way.
double Figure::fraction(const AxisDesign& axis, double v) {
    if (axis.log) {
        if (!(axis.lo > 0) || !(axis.hi > axis.lo) || !(v > 0)) return 0;
        return std::log(v / axis.lo) / std::log(axis.hi / axis.lo);
    }
    if (!(axis.hi > axis.lo)) return 0;
    return (v - axis.lo) / (axis.hi - axis.lo);
}

double Figure::x_px(double x) const {
    return plot_.left() + fraction(design_.x, x) * plot_.width();
}

// Image rows count downwards, so lo lies at the bottom edge and hi at the top.
double Figure::y_px(double y) const {
    return plot_.top() + plot_.height() - fraction(design_.y, y) * plot_.height();
}

void Figure::layout() {
    const QFontMetricsF tick_fm(tick_font_), label_fm(label_font_), title_fm(title_font_);
    const int W = image_.width(), H = image_.height();
    const int pad = ipx(kEdgePadPt), spine = ipx(kSpinePt), tick_len = ipx(kTickLengthPt),
              tick_pad = ipx(kTickPadPt), label_pad = ipx(kLabelPadPt),
              title_pad = ipx(kTitlePadPt);
    const double cap = tick_fm.capHeight();
    const double label_h = label_fm.ascent() + label_fm.descent();
    const double title_h = title_fm.ascent() + title_fm.descent();

    // Heights first: they fix the plot's height, which fixes the y ticks and so the left margin.
    const int top =
        pad + spine + (design_.title.isEmpty() ? ceil_px(cap / 2) : ceil_px(title_h) + title_pad);
    const int bottom = pad + spine + tick_len + tick_pad + ceil_px(cap) +
                       (design_.x.label.isEmpty() ? 0 : label_pad + ceil_px(label_h));
    const int plot_h = std::max(1, H - top - bottom);
    // The tick functions get the axis length in pixels, so they can run only once that length is
    // known.
    if (design_.y.ticks) yticks_ = design_.y.ticks(plot_h);
    if (design_.has_colorbar && design_.colorbar.ticks) cticks_ = design_.colorbar.ticks(plot_h);

    int left = pad + spine + tick_len + tick_pad + ceil_px(max_width(tick_fm, yticks_)) +
               (design_.y.label.isEmpty() ? 0 : ceil_px(label_h) + label_pad);
    int right = pad + spine;
    const int gap = ipx(kColorbarGapPt), bar_w = ipx(kColorbarWidthPt);
    // From the plot outwards: the gap, the bar between its two frame lines, the tick marks, their
    // labels and the bar's own label.
    if (design_.has_colorbar) {
        right += gap + 2 * spine + bar_w + tick_len + tick_pad +
                 ceil_px(max_width(tick_fm, cticks_)) +
                 (design_.colorbar.label.isEmpty() ? 0 : label_pad + ceil_px(label_h));
    }

    // The x tick labels at the ends stick out by half their width; widen the margins until they
    // fit (a few rounds settle it: the ticks move little when the width changes a little).
    for (int round = 0; round < 3; ++round) {
        const int plot_w = std::max(1, W - left - right);
        // Set before the ticks are measured, because x_px reads plot_. The margins only grow from
        // round to round.
        plot_ = QRect(left, top, plot_w, plot_h);
        xticks_ = design_.x.ticks ? design_.x.ticks(plot_w) : std::vector<Tick>{};
        if (xticks_.empty()) break;
        const double first_half = tick_fm.horizontalAdvance(xticks_.front().label) / 2;
        const double last_half = tick_fm.horizontalAdvance(xticks_.back().label) / 2;
        const double first_at = x_px(xticks_.front().value);
        const double last_at = x_px(xticks_.back().value);
        // With a colour bar the last label may reach into the gap, but stops tick_pad short of the
        // bar's frame.
        const double right_limit =
            design_.has_colorbar ? left + plot_w + spine + gap - tick_pad : W - pad;
        // With pad 4, a first tick at 50 and a half width of 55, the label would start at -5, so
        // the margin grows by 9.
        const int grow_left = std::max(0, ceil_px(pad - (first_at - first_half)));
        const int grow_right = std::max(0, ceil_px(last_at + last_half - right_limit));
        if (grow_left == 0 && grow_right == 0) break;
        left += grow_left;
        right += grow_right;
    }
    if (design_.has_colorbar) {
        // QRect::right() is the last column inside, hence the + 1. The bar shares the plot's top
        // and height, which draw_frame relies on for its ticks.
        colorbar_ = QRect(plot_.right() + 1 + spine + gap + spine, top, bar_w, plot_h);
    }
}

void Figure::draw_text(QPainter& p, const QFont& f, const QString& text, double x, double baseline,
                       double anchor) const {
    // anchor is the part of the text's width left of x: 0 starts there, 0.5 centres, 1 ends there.
    const double w = QFontMetricsF(f).horizontalAdvance(text);
    p.setFont(f);
    p.drawText(QPointF(x - anchor * w, baseline), text);
}

void Figure::draw_vertical_text(QPainter& p, const QFont& f, const QString& text, double left,
                                double centre_y) const {
    // Reads bottom to top; the glyphs' tops face the left edge.
    const QFontMetricsF fm(f);
    p.save();
    // The origin moves to the middle of the baseline first; after the turn the text runs upwards
    // and its ascent fills the space back to left.
    p.translate(left + fm.ascent(), centre_y);
    p.rotate(-90);
    p.setFont(f);
    p.drawText(QPointF(-fm.horizontalAdvance(text) / 2, 0), text);
    p.restore();
}

void Figure::draw_frame(QPainter& p) const {
    const QFontMetricsF tick_fm(tick_font_), label_fm(label_font_), title_fm(title_font_);
    const int pad = ipx(kEdgePadPt), spine = ipx(kSpinePt), tick_len = ipx(kTickLengthPt),
              tick_pad = ipx(kTickPadPt), label_pad = ipx(kLabelPadPt);
    const double cap = tick_fm.capHeight();
    const QColor ink = QColor::fromRgb(kInk);
    const int x0 = plot_.left(), y0 = plot_.top();
    const int x1 = x0 + plot_.width(), y1 = y0 + plot_.height();
    // Centres a tick of the frame's thickness on its pixel: a thickness of 3 starts 1 pixel before
    // it.
    const int half = (spine - 1) / 2;

    // Integer rectangles keep the frame and the ticks crisp.
    auto frame = [&](const QRect& r) {
        const int rx0 = r.left(), ry0 = r.top(), rx1 = r.left() + r.width(),
                  ry1 = r.top() + r.height();
        // The upright sides include the corners and the level ones leave them out.
        p.fillRect(QRect(rx0 - spine, ry0 - spine, spine, r.height() + 2 * spine), ink);
        p.fillRect(QRect(rx1, ry0 - spine, spine, r.height() + 2 * spine), ink);
        p.fillRect(QRect(rx0, ry0 - spine, r.width(), spine), ink);
        p.fillRect(QRect(rx0, ry1, r.width(), spine), ink);
    };
    frame(plot_);
    p.setPen(ink);

    for (const Tick& t : xticks_) {
        // A value at hi maps to x1, one past the last column, so it is pulled back to x1 - 1. The
        // y ticks need the same at lo.
        const int at = std::clamp(static_cast<int>(std::floor(x_px(t.value))), x0, x1 - 1);
        p.fillRect(QRect(at - half, y1 + spine, spine, tick_len), ink);
        draw_text(p, tick_font_, t.label, at + 0.5, y1 + spine + tick_len + tick_pad + cap, 0.5);
    }
    for (const Tick& t : yticks_) {
        const int at = std::clamp(static_cast<int>(std::floor(y_px(t.value))), y0, y1 - 1);
        p.fillRect(QRect(x0 - spine - tick_len, at - half, tick_len, spine), ink);
        // Puts the baseline half a capital's height below the pixel's centre, so the digits sit
        // level with the tick.
        draw_text(p, tick_font_, t.label, x0 - spine - tick_len - tick_pad, at + 0.5 + cap / 2,
                  1.0);
    }
    if (!design_.x.label.isEmpty()) {
        const double baseline =
            y1 + spine + tick_len + tick_pad + std::ceil(cap) + label_pad + label_fm.ascent();
        draw_text(p, label_font_, design_.x.label, x0 + plot_.width() / 2.0, baseline, 0.5);
    }
    if (!design_.y.label.isEmpty()) {
        draw_vertical_text(p, label_font_, design_.y.label, pad, y0 + plot_.height() / 2.0);
    }
    if (!design_.title.isEmpty()) {
        draw_text(p, title_font_, design_.title, x0 + plot_.width() / 2.0, pad + title_fm.ascent(),
                  0.5);
    }

    if (!design_.has_colorbar) return;
    frame(colorbar_);
    const int cx1 = colorbar_.left() + colorbar_.width();
    const ColorbarDesign& cb = design_.colorbar;
    double widest = 0;
    for (const Tick& t : cticks_) {
        // Colour bar values are placed linearly, and an empty range puts them at the bottom.
        const double f = cb.hi > cb.lo ? (t.value - cb.lo) / (cb.hi - cb.lo) : 0;
        const int at =
            std::clamp(static_cast<int>(std::floor(y1 - f * plot_.height())), y0, y1 - 1);
        p.fillRect(QRect(cx1 + spine, at - half, tick_len, spine), ink);
        draw_text(p, tick_font_, t.label, cx1 + spine + tick_len + tick_pad, at + 0.5 + cap / 2, 0);
        widest = std::max(widest, tick_fm.horizontalAdvance(t.label));
    }
    if (!cb.label.isEmpty()) {
        draw_vertical_text(p, label_font_, cb.label,
                           cx1 + spine + tick_len + tick_pad + std::ceil(widest) + label_pad,
                           y0 + plot_.height() / 2.0);
    }
}

// Writes the pixels directly, so the image must have 32 bits per pixel. The top row gets the end
// of the table and the bottom row its start.
void Figure::fill_colorbar(const QRgb* lut, int lut_size) {
    if (!design_.has_colorbar || lut_size <= 0) return;
    const int h = colorbar_.height();
    for (int row = 0; row < h; ++row) {
        // Samples at the row's centre: with 100 rows and 256 colours the top row gives 254.72, so
        // entry 254, and the bottom row 1.28, so entry 1.
        const double from_bottom = (h - row - 0.5) / h;
        const int idx = std::min(lut_size - 1, static_cast<int>(from_bottom * lut_size));
        auto* line = reinterpret_cast<QRgb*>(image_.scanLine(colorbar_.top() + row));
        std::fill(line + colorbar_.left(), line + colorbar_.left() + colorbar_.width(), lut[idx]);
    }
}

}  // namespace orv::plot
