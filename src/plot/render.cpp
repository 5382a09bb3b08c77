#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include "plot/axes.h"
#include "plot/colormap.h"
#include "plot/layout.h"
#include "plot/plot.h"

namespace orv::plot {

namespace {

constexpr double kDataMarginFraction = 0.05;  // head room above and below a curve's extremes
constexpr double kWaveOpacity = 0.85;
constexpr double kWaveLinePt = 1.0;         // the waveform, drawn as a line or as its envelope
constexpr double kLineWidthPt = 1.2;        // the line plot
const QColor kCurveBlue(0x1f, 0x77, 0xb4);  // a calm blue that prints well
constexpr char kDbFormat[] = "%+2.0f dB";   // colour bar tick labels
constexpr char kTimeLabel[] = "Time (s)";
constexpr char kFreqLabel[] = "Hz";
constexpr char kColorbarLabel[] = "Intensity";

// Label spacing: at least three label heights apart along x (labels are wide), two along y.
constexpr double kMinXTickSpacingPt = 3 * kTickFontPt;
constexpr double kMinYTickSpacingPt = 2 * kTickFontPt;
constexpr int kMaxTickIntervals = 9;

int max_intervals(int length_px, double spacing_pt) {
    const double spacing_px = spacing_pt * kFigureDpi / 72.0;
    return std::clamp(static_cast<int>(length_px / spacing_px), 1, kMaxTickIntervals);
}

TickMaker linear_x_ticks(double lo, double hi) {
    return
        [lo, hi](int len) { return linear_ticks(lo, hi, max_intervals(len, kMinXTickSpacingPt)); };
}

TickMaker linear_y_ticks(double lo, double hi) {
    return
        [lo, hi](int len) { return linear_ticks(lo, hi, max_intervals(len, kMinYTickSpacingPt)); };
}

// The curve blue at kWaveOpacity over the white plot. Painting this colour opaquely gives the same
// pixels as painting with opacity (nothing but paper lies under the waveform) at a fraction of
// the cost: QPainter's opacity path is about 25 times slower on tall shapes.
QColor wave_colour() {
    auto mix = [](int c) {
        return static_cast<int>(std::lround(c * kWaveOpacity + 255 * (1 - kWaveOpacity)));
    };
    return QColor(mix(kCurveBlue.red()), mix(kCurveBlue.green()), mix(kCurveBlue.blue()));
}

// Strokes segments one by one with flat ends, then puts a dot of the line's width on every point,
// which gives round joins and caps. QPainter's own round caps and joins, or one long polyline, make
// its antialiased stroker orders of magnitude slower on jagged data (seconds per figure).
// A point with NaN x breaks the line.
void draw_segments(QPainter& p, const std::vector<QPointF>& points, const QColor& colour,
                   double width_px) {
    std::vector<QLineF> segments;
    segments.reserve(points.size());
    for (std::size_t k = 1; k < points.size(); ++k) {
        if (std::isnan(points[k - 1].x()) || std::isnan(points[k].x())) continue;
        segments.emplace_back(points[k - 1], points[k]);
    }
    p.setPen(QPen(colour, width_px, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawLines(segments.data(), static_cast<int>(segments.size()));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double r = width_px / 2;
    for (const QPointF& pt : points) {
        if (!std::isnan(pt.x())) p.drawEllipse(pt, r, r);
    }
}

struct Range {
    double lo, hi;
};

// Lowest and highest finite value; found() is false when there is none.
struct Extremes {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    bool found() const { return lo <= hi; }
};

Extremes extremes(std::span<const float> v) {
    // Comparisons skip NaN by themselves; as `omp simd` reductions they vectorise (the waveform
    // reads every sample). Infinities are rare enough to pay for a second pass.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    const float* x = v.data();
    const std::size_t n = v.size();
#pragma omp simd reduction(min : lo) reduction(max : hi)
    for (std::size_t i = 0; i < n; ++i) {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
    }
    Extremes e{lo, hi};
    if (std::isinf(e.lo) || std::isinf(e.hi)) {
        e = Extremes{};
        for (float x : v) {
            if (!std::isfinite(x)) continue;
            e.lo = std::min(e.lo, x);
            e.hi = std::max(e.hi, x);
        }
    }
    return e;
}

// Data range with head room; a flat series gets a window around its value.
Range padded(Extremes e) {
    if (!e.found()) return {-1, 1};
    double lo = e.lo, hi = e.hi;
    if (hi - lo <= 0) {
        const double half = lo == 0 ? 1.0 : std::abs(lo) * 0.1;
        lo -= half;
        hi += half;
    }
    const double margin = (hi - lo) * kDataMarginFraction;
    return {lo - margin, hi + margin};
}

FigureDesign figure_spec(QSizeF inches, const QString& title, AxisDesign x, AxisDesign y) {
    FigureDesign layout;
    layout.inches = inches;
    layout.dpi = kFigureDpi;
    layout.title = title;
    layout.x = std::move(x);
    layout.y = std::move(y);
    return layout;
}

// What the figure's x is in the axes text: every figure runs over time.
constexpr char kTimeQuantity[] = "time";
constexpr char kSecondsUnit[] = "s";

AxisInfo axis_info(const AxisDesign& a, const char* quantity, const char* unit) {
    return {quantity, unit, a.log ? AxisScale::Log : AxisScale::Linear, a.lo, a.hi};
}

// Frames the figure and writes its axes, as laid out, into the image's text.
void finish(Figure& fig, QPainter& p, QRect* plot_area, const char* y_quantity,
            const char* y_unit) {
    p.setClipping(false);
    fig.draw_frame(p);
    p.end();
    if (plot_area) *plot_area = fig.plot();
    const FigureDesign& design = fig.design();
    FigureAxes axes{fig.plot(), axis_info(design.x, kTimeQuantity, kSecondsUnit),
                    axis_info(design.y, y_quantity, y_unit), std::nullopt};
    if (design.has_colorbar) {
        axes.colorbar = ColorbarInfo{"level", "dB",         design.colorbar.lo, design.colorbar.hi,
                                     "magma", kColormapSize};
    }
    // The image is not shared here, so this touches its text alone, not its pixels.
    fig.image().setText(QString::fromLatin1(kAxesKeyword), QString::fromStdString(axes_text(axes)));
}

}  // namespace

// --- waveform ----------------------------------------------------------------------------------

namespace {

// The last finite sample of v, or NaN.
float last_finite(std::span<const float> v) {
    for (std::size_t i = v.size(); i > 0; --i) {
        if (std::isfinite(v[i - 1])) return v[i - 1];
    }
    return std::numeric_limits<float>::quiet_NaN();
}

// Per pixel column the lowest and highest sample; each column also reaches the previous column's
// last sample, so steep slopes stay connected.
std::vector<Extremes> columns_of(std::span<const float> signal, int w) {
    const std::size_t n = signal.size();
    std::vector<Extremes> cols(static_cast<std::size_t>(w));
    float carry = std::numeric_limits<float>::quiet_NaN();
    for (int x = 0; x < w; ++x) {
        const std::size_t a = n * static_cast<std::size_t>(x) / static_cast<std::size_t>(w);
        const std::size_t b = n * static_cast<std::size_t>(x + 1) / static_cast<std::size_t>(w);
        Extremes& col = cols[static_cast<std::size_t>(x)];
        col = extremes(signal.subspan(a, b - a));
        if (std::isfinite(carry)) {
            col.lo = std::min(col.lo, carry);
            col.hi = std::max(col.hi, carry);
        }
        if (const float last = last_finite(signal.subspan(a, b - a)); std::isfinite(last)) {
            carry = last;
        }
    }
    return cols;
}

// The figure from what is known of the signal: n samples, their extremes, the pixel columns' own
// extremes, and the samples themselves when there are no more than pixel columns.
QImage draw_waveform(std::size_t n, int sample_rate, Extremes e,
                     const std::function<std::vector<Extremes>(int)>& columns,
                     std::span<const float> samples, const QString& title, const QString& xlabel,
                     const QString& ylabel, QSizeF inches, QRect* plot_area) {
    const double rate = sample_rate > 0 ? sample_rate : 1.0;
    const double seconds = n > 0 ? static_cast<double>(n) / rate : 1.0;
    const double peak = e.found() ? std::max(std::abs(e.lo), std::abs(e.hi)) : 0.0;
    const double lim = peak > 0 ? peak * (1 + kDataMarginFraction) : 1.0;

    Figure fig(figure_spec(inches, title, {0, seconds, false, xlabel, linear_x_ticks(0, seconds)},
                           {-lim, lim, false, ylabel, linear_y_ticks(-lim, lim)}));
    const QRect plot = fig.plot();
    QPainter p(&fig.image());
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(plot);
    const QColor colour = wave_colour();
    const double line_px = fig.px(kWaveLinePt);
    const int w = plot.width();

    if (n > static_cast<std::size_t>(w) || samples.size() < n) {
        // The envelope of the signal drawn as a line kWaveLinePt wide: per pixel column the lowest
        // and highest sample, widened by half the line width on every side. Without the widening,
        // tones whose period spans a few columns look like loose hair.
        const std::vector<Extremes> cols = columns(w);
        const int reach = static_cast<int>(line_px / 2);
        std::vector<QRectF> bars;
        bars.reserve(static_cast<std::size_t>(w));
        for (int x = 0; x < w; ++x) {
            Extremes span;
            for (int k = std::max(0, x - reach); k <= std::min(w - 1, x + reach); ++k) {
                if (!cols[static_cast<std::size_t>(k)].found()) continue;
                span.lo = std::min(span.lo, cols[static_cast<std::size_t>(k)].lo);
                span.hi = std::max(span.hi, cols[static_cast<std::size_t>(k)].hi);
            }
            if (!span.found()) continue;
            const double top = fig.y_px(span.hi) - line_px / 2;
            const double bottom = fig.y_px(span.lo) + line_px / 2;
            bars.emplace_back(plot.left() + x, top, 1.0, bottom - top);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRects(bars.data(), static_cast<int>(bars.size()));
    } else {
        std::vector<QPointF> points;
        points.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            points.push_back(
                std::isfinite(samples[i])
                    ? QPointF(fig.x_px(static_cast<double>(i) / rate), fig.y_px(samples[i]))
                    : QPointF(std::numeric_limits<double>::quiet_NaN(), 0));
        }
        draw_segments(p, points, colour, line_px);
    }
    finish(fig, p, plot_area, "amplitude", "FS");
    return fig.take_image();
}

}  // namespace

QImage render_waveform(std::span<const float> signal, int sample_rate, const QString& title,
                       const QString& xlabel, const QString& ylabel, QSizeF inches,
                       QRect* plot_area) {
    return draw_waveform(
        signal.size(), sample_rate, extremes(signal),
        [signal](int w) { return columns_of(signal, w); }, signal, title, xlabel, ylabel, inches,
        plot_area);
}

WaveformEnvelope::WaveformEnvelope()
    : open_{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::quiet_NaN()},
      lo_(std::numeric_limits<float>::infinity()),
      hi_(-std::numeric_limits<float>::infinity()) {
    runs_.reserve(kWaveformRuns);
}

void WaveformEnvelope::fold() {
    // Twice the samples a run: pairs of runs become one.
    for (std::size_t i = 0; i < runs_.size() / 2; ++i) {
        const Run& a = runs_[2 * i];
        const Run& b = runs_[2 * i + 1];
        runs_[i] = {std::min(a.lo, b.lo), std::max(a.hi, b.hi),
                    std::isfinite(b.last) ? b.last : a.last};
    }
    runs_.resize(runs_.size() / 2);
    run_length_ *= 2;
}

void WaveformEnvelope::add(std::span<const float> samples) {
    const Extremes e = extremes(samples);
    lo_ = std::min(lo_, e.lo);
    hi_ = std::max(hi_, e.hi);
    if (kept_.size() < kWaveformKeptSamples) {
        const std::size_t take = std::min(samples.size(), kWaveformKeptSamples - kept_.size());
        kept_.insert(kept_.end(), samples.begin(),
                     samples.begin() + static_cast<std::ptrdiff_t>(take));
    }
    total_ += samples.size();
    while (!samples.empty()) {
        const std::size_t take = std::min(samples.size(), run_length_ - open_count_);
        const std::span<const float> piece = samples.first(take);
        const Extremes pe = extremes(piece);
        open_.lo = std::min(open_.lo, pe.lo);
        open_.hi = std::max(open_.hi, pe.hi);
        if (const float last = last_finite(piece); std::isfinite(last)) open_.last = last;
        open_count_ += take;
        samples = samples.subspan(take);
        if (open_count_ < run_length_) break;
        if (runs_.size() == kWaveformRuns) {
            fold();
            if (open_count_ < run_length_) continue;  // the open run is half of a longer one
        }
        runs_.push_back(open_);
        open_ = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::quiet_NaN()};
        open_count_ = 0;
    }
}

QImage render_waveform(const WaveformEnvelope& envelope, int sample_rate, const QString& title,
                       const QString& xlabel, const QString& ylabel, QSizeF inches,
                       QRect* plot_area) {
    const std::size_t n = envelope.total_;
    if (n <= envelope.kept_.size()) {
        return render_waveform(std::span<const float>(envelope.kept_), sample_rate, title, xlabel,
                               ylabel, inches, plot_area);
    }
    const auto columns = [&envelope, n](int w) {
        // Runs in order, the open one last; each pixel column takes those that start in it (or,
        // when runs are wider than columns, the one it starts in).
        const auto& done = envelope.runs_;
        const std::size_t count = done.size() + (envelope.open_count_ > 0 ? 1 : 0);
        const auto run = [&](std::size_t i) -> const WaveformEnvelope::Run& {
            return i < done.size() ? done[i] : envelope.open_;
        };
        const std::size_t length = envelope.run_length_;
        std::vector<Extremes> cols(static_cast<std::size_t>(w));
        float carry = std::numeric_limits<float>::quiet_NaN();
        std::size_t r = 0;
        for (int x = 0; x < w; ++x) {
            const std::size_t a = n * static_cast<std::size_t>(x) / static_cast<std::size_t>(w);
            const std::size_t b = n * static_cast<std::size_t>(x + 1) / static_cast<std::size_t>(w);
            Extremes& col = cols[static_cast<std::size_t>(x)];
            std::size_t first = (a + length - 1) / length, end = (b + length - 1) / length;
            if (first >= end) {
                first = std::min(a / length, count - 1);
                end = first + 1;
            }
            for (std::size_t i = first; i < end && i < count; ++i) {
                col.lo = std::min(col.lo, run(i).lo);
                col.hi = std::max(col.hi, run(i).hi);
            }
            // The carry: the last finite sample of the runs before this column's first.
            for (; r < first && r < count; ++r) {
                if (std::isfinite(run(r).last)) carry = run(r).last;
            }
            if (std::isfinite(carry)) {
                col.lo = std::min(col.lo, carry);
                col.hi = std::max(col.hi, carry);
            }
        }
        return cols;
    };
    return draw_waveform(n, sample_rate, Extremes{envelope.lo_, envelope.hi_}, columns, {}, title,
                         xlabel, ylabel, inches, plot_area);
}

// --- spectrogram -------------------------------------------------------------------------------

double FreqAxis::fraction(double hz) const {
    if (scale == FreqScale::Log) {
        if (!(hz > 0)) return -std::numeric_limits<double>::infinity();
        return std::log(hz / lo_hz) / std::log(hi_hz / lo_hz);
    }
    return (hz - lo_hz) / (hi_hz - lo_hz);
}

double FreqAxis::hz_at(double f) const {
    if (scale == FreqScale::Log) return lo_hz * std::pow(hi_hz / lo_hz, f);
    return lo_hz + f * (hi_hz - lo_hz);
}

FreqAxis freq_axis(const MatrixView& m, FreqScale scale) {
    FreqAxis a;
    a.scale = scale;
    a.hi_hz = m.max_hz > 0 && std::isfinite(m.max_hz) ? m.max_hz : 1.0;
    if (scale == FreqScale::Linear) {
        a.lo_hz = 0;
    } else if (a.hi_hz >= 4 * kLogAxisMinHz) {
        a.lo_hz = kLogAxisMinHz;
    } else {
        a.lo_hz = m.n_rows >= 2 ? a.hi_hz / (m.n_rows - 1) : a.hi_hz / 10;
        if (!(a.lo_hz < a.hi_hz)) a.lo_hz = a.hi_hz / 10;
    }
    return a;
}

namespace {

// Bins [begin, end) drawn in one pixel row: those whose centre frequency falls inside the row, or
// the nearest one when the row is thinner than a bin.
struct BinSpan {
    int begin, end;
};

BinSpan bins_of_row(const FreqAxis& axis, int row, int height, int n_rows, double max_hz) {
    if (n_rows <= 1) return {0, std::max(n_rows, 0)};
    const double bin_hz = max_hz / (n_rows - 1);
    const double lo = axis.hz_at(static_cast<double>(height - row - 1) / height) / bin_hz;
    const double hi = axis.hz_at(static_cast<double>(height - row) / height) / bin_hz;
    int begin = static_cast<int>(std::ceil(lo));
    int end = static_cast<int>(std::ceil(hi));
    begin = std::clamp(begin, 0, n_rows);
    end = std::clamp(end, 0, n_rows);
    if (end <= begin) {
        const int nearest = std::clamp(static_cast<int>(std::lround((lo + hi) / 2)), 0, n_rows - 1);
        return {nearest, nearest + 1};
    }
    return {begin, end};
}

TickMaker decibel_ticks(float floor_db) {
    return [floor_db](int len) {
        std::vector<Tick> ticks =
            linear_ticks(floor_db, 0.0, max_intervals(len, kMinYTickSpacingPt));
        char text[32];
        for (Tick& t : ticks) {
            std::snprintf(text, sizeof text, kDbFormat, t.value + 0.0);  // + 0.0: never "-0 dB"
            t.label = QString::fromLatin1(text);
        }
        return ticks;
    };
}

// Fills the plot's pixels straight from the bin-major matrix through the colour map. Each pixel
// column takes the loudest of its matrix columns (a click in one column of thousands stays
// visible), each pixel row the loudest of its bins, so the work follows the picture's size, not
// the recording's length. Rows that share their bins reuse the previous row's values.
void fill_spectrum(QImage& image, const QRect& plot, const MatrixView& m, const FreqAxis& axis,
                   float floor_db) {
    const auto& lut = magma();
    const int w = plot.width(), h = plot.height();
    // Matrix columns of each pixel column: every column lands in exactly one pixel column when
    // there are more columns than pixels; otherwise each pixel shows the column it starts in.
    const std::size_t n = m.n_columns;
    std::vector<std::size_t> col_begin(static_cast<std::size_t>(w) + 1);
    for (int x = 0; x <= w; ++x) col_begin[x] = n * static_cast<std::size_t>(x) / w;
    std::vector<float> acc(static_cast<std::size_t>(w));
    BinSpan cached{-1, -1};
    for (int row = 0; row < h; ++row) {
        const BinSpan bins = bins_of_row(axis, row, h, m.n_rows, axis.hi_hz);
        if (bins.begin != cached.begin || bins.end != cached.end) {
            std::fill(acc.begin(), acc.end(), -std::numeric_limits<float>::infinity());
            for (int k = bins.begin; k < bins.end; ++k) {
                const float* src = m.db + static_cast<std::size_t>(k) * n;
                for (int x = 0; x < w; ++x) {
                    const std::size_t a = col_begin[x];
                    const std::size_t b = std::max(col_begin[x + 1], a + 1);
                    float v = acc[x];
                    for (std::size_t c = a; c < b; ++c) v = src[c] > v ? src[c] : v;  // skips NaN
                    acc[x] = v;
                }
            }
            cached = bins;
        }
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(plot.top() + row)) + plot.left();
        for (int x = 0; x < w; ++x) line[x] = lut[colormap_index(acc[x], floor_db, 0.f)];
    }
}

}  // namespace

QImage render_spectrogram(const MatrixView& m, FreqScale scale, const QString& title, QSizeF inches,
                          QRect* plot_area) {
    const bool has_data = m.db != nullptr && m.n_rows > 0 && m.n_columns > 0;
    const double seconds = has_data && m.column_seconds > 0
                               ? static_cast<double>(m.n_columns) * m.column_seconds
                               : 1.0;
    const FreqAxis axis = freq_axis(m, scale);
    const float floor_db = m.floor_db < 0 ? m.floor_db : -80.f;

    AxisDesign y{axis.lo_hz, axis.hi_hz, scale == FreqScale::Log, kFreqLabel, {}};
    if (scale == FreqScale::Log) {
        y.ticks = [lo = axis.lo_hz, hi = axis.hi_hz](int len) {
            return octave_ticks(lo, hi, max_intervals(len, kMinYTickSpacingPt) + 1);
        };
    } else {
        y.ticks = linear_y_ticks(axis.lo_hz, axis.hi_hz);
    }
    FigureDesign layout = figure_spec(
        inches, title, {0, seconds, false, kTimeLabel, linear_x_ticks(0, seconds)}, std::move(y));
    layout.has_colorbar = true;
    layout.colorbar = {floor_db, 0.0, kColorbarLabel, decibel_ticks(floor_db)};
    Figure fig(std::move(layout));
    const auto& lut = magma();
    fig.fill_colorbar(lut.data(), kColormapSize);
    if (has_data) fill_spectrum(fig.image(), fig.plot(), m, axis, floor_db);
    QPainter p(&fig.image());
    p.setRenderHint(QPainter::Antialiasing);
    if (!has_data) p.fillRect(fig.plot(), QColor::fromRgb(lut[0]));
    finish(fig, p, plot_area, "frequency", "Hz");
    return fig.take_image();
}

// --- line plot ---------------------------------------------------------------------------------

QImage render_line(std::span<const float> y, double x_step_seconds, const QString& title,
                   const QString& xlabel, const QString& ylabel, QSizeF inches, QRect* plot_area,
                   const char* y_quantity, const char* y_unit) {
    const double step = x_step_seconds > 0 && std::isfinite(x_step_seconds) ? x_step_seconds : 1.0;
    const std::size_t n = y.size();
    const double x_hi = n >= 2 ? static_cast<double>(n - 1) * step : 1.0;
    const Range yr = padded(extremes(y));

    Figure fig(figure_spec(inches, title, {0, x_hi, false, xlabel, linear_x_ticks(0, x_hi)},
                           {yr.lo, yr.hi, false, ylabel, linear_y_ticks(yr.lo, yr.hi)}));
    const QRect plot = fig.plot();
    QPainter p(&fig.image());
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(plot);

    // Points to join, in order; a NaN point breaks the line.
    std::vector<QPointF> points;
    const int w = plot.width();
    auto point = [&](std::size_t i) {
        return QPointF(fig.x_px(static_cast<double>(i) * step), fig.y_px(y[i]));
    };
    if (n <= 2 * static_cast<std::size_t>(w)) {
        points.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            points.push_back(std::isfinite(y[i])
                                 ? point(i)
                                 : QPointF(std::numeric_limits<double>::quiet_NaN(), 0));
        }
    } else {
        // The first, lowest, highest and last point of each pixel column, in their order: joined,
        // they cover the same pixels as the whole series would, with a few points per column.
        points.reserve(4 * static_cast<std::size_t>(w));
        const double columns_per_index = static_cast<double>(w) / static_cast<double>(n - 1);
        auto column_of = [&](std::size_t i) {
            return std::min(w - 1, static_cast<int>(static_cast<double>(i) * columns_per_index));
        };
        for (std::size_t i = 0; i < n;) {
            const int column = column_of(i);
            std::size_t first = n, last = n, lo = n, hi = n;  // n: none yet
            for (; i < n && column_of(i) == column; ++i) {
                if (!std::isfinite(y[i])) continue;
                if (first == n) first = i;
                last = i;
                if (lo == n || y[i] < y[lo]) lo = i;
                if (hi == n || y[i] > y[hi]) hi = i;
            }
            if (first == n) continue;
            const std::size_t picks[4] = {first, std::min(lo, hi), std::max(lo, hi), last};
            for (int k = 0; k < 4; ++k) {
                if (k == 0 || picks[k] != picks[k - 1]) points.push_back(point(picks[k]));
            }
        }
    }
    draw_segments(p, points, kCurveBlue, fig.px(kLineWidthPt));
    finish(fig, p, plot_area, y_quantity, y_unit);
    return fig.take_image();
}

}  // namespace orv::plot
