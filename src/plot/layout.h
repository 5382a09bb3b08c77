#pragma once
// One axes (and an optional colour bar) in a figure of fixed size: where everything goes, the
// data-to-pixel mapping, and the drawing of the frame, ticks and texts around the data.

#include <QFont>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <functional>
#include <vector>

#include "plot/ticks.h"

class QPainter;

namespace orv::plot {

// Sizes of the figure's furniture, in points (1/72 in), as a careful scientific plot has them.
inline constexpr double kTickFontPt = 10.0;
inline constexpr double kLabelFontPt = 10.0;
inline constexpr double kTitleFontPt = 12.0;
inline constexpr double kSpinePt = 0.8;
inline constexpr double kTickLengthPt = 3.5;
inline constexpr double kTickPadPt = 3.5;   // tick end to its label
inline constexpr double kLabelPadPt = 4.0;  // tick labels to the axis label
inline constexpr double kTitlePadPt = 6.0;  // title to the top of the frame
inline constexpr double kEdgePadPt = 8.0;   // outermost text to the image edge
inline constexpr double kColorbarGapPt = 24.0;
inline constexpr double kColorbarWidthPt = 18.0;

inline constexpr QRgb kPaper = 0xffffffff;
inline constexpr QRgb kInk = 0xff000000;

// Ticks for an axis drawn over length_px pixels.
using TickMaker = std::function<std::vector<Tick>(int length_px)>;

struct AxisDesign {
    double lo = 0, hi = 1;
    bool log = false;
    QString label;
    TickMaker ticks;
};

struct ColorbarDesign {
    double lo = -80, hi = 0;  // values at the bottom and the top
    QString label;
    TickMaker ticks;
};

struct FigureDesign {
    QSizeF inches;
    int dpi = 300;
    QString title;
    AxisDesign x, y;
    bool has_colorbar = false;
    ColorbarDesign colorbar;
};

class Figure {
  public:
    // Lays the figure out: measures every text and fits the margins around it.
    explicit Figure(FigureDesign figure);

    const FigureDesign& design() const { return design_; }
    QImage& image() { return image_; }
    QImage take_image() { return std::move(image_); }
    // Pixels the data fills; the frame lies just outside.
    QRect plot() const { return plot_; }
    QRect colorbar() const { return colorbar_; }

    double px(double pt) const { return pt * design_.dpi / 72.0; }

    // Position of a value along the axis: 0 at the left/bottom edge, 1 at the right/top edge.
    static double fraction(const AxisDesign& axis, double v);
    // Continuous pixel coordinates: pixel i spans [i, i + 1).
    double x_px(double x) const;
    double y_px(double y) const;

    // A painter on the image, antialiased, clipped to nothing.
    void draw_frame(QPainter& p) const;
    // Fills the colour bar's inside from lut (darkest first), bottom to top.
    void fill_colorbar(const QRgb* lut, int lut_size);

  private:
    int ipx(double pt) const;
    void layout();
    void draw_text(QPainter& p, const QFont& f, const QString& text, double x, double baseline,
                   double anchor) const;
    void draw_vertical_text(QPainter& p, const QFont& f, const QString& text, double left,
                            double centre_y) const;

    FigureDesign design_;
    QImage image_;
    QFont tick_font_, label_font_, title_font_;
    QRect plot_, colorbar_;
    std::vector<Tick> xticks_, yticks_, cticks_;
};

}  // namespace orv::plot
