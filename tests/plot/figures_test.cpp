// The figures checked the way a person looks at them: size, where the data shows, titles present,
// nothing cut off at the edges.

#include <gtest/gtest.h>

#include <QFontInfo>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "env/threads.h"
#include "plot/colormap.h"
#include "plot/plot.h"

namespace {

using namespace orv::plot;

bool is_paper(QRgb c) {
    return (c & 0xffffff) == 0xffffff;
}
bool is_dark(QRgb c) {
    return qRed(c) < 96 && qGreen(c) < 96 && qBlue(c) < 96;
}
// The curves' blue: clearly more blue than red.
bool is_curve(QRgb c) {
    return qBlue(c) > qRed(c) + 60;
}

int count(const QImage& img, const QRect& r, const std::function<bool(QRgb)>& pred) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) n += pred(img.pixel(x, y)) ? 1 : 0;
    }
    return n;
}

std::vector<float> sine(double hz, int n, int rate, double amplitude) {
    std::vector<float> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        s[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    }
    return s;
}

// A decibel matrix at floor level with chosen cells set.
struct Matrix {
    int rows;
    std::size_t cols;
    std::vector<float> db;
    Matrix(int r, std::size_t c, float fill)
        : rows(r), cols(c), db(static_cast<std::size_t>(r) * c, fill) {}
    MatrixView view(double column_seconds = 512.0 / 44100, double max_hz = 22050) const {
        MatrixView m;
        m.db = db.data();
        m.n_rows = rows;
        m.n_columns = cols;
        m.column_seconds = column_seconds;
        m.max_hz = max_hz;
        return m;
    }
    void set_row(int r, float v) {
        std::fill_n(db.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * cols),
                    cols, v);
    }
    void set_column(std::size_t c, float v) {
        for (int r = 0; r < rows; ++r) db[static_cast<std::size_t>(r) * cols + c] = v;
    }
};

// --- every figure: size, title, clean edges --------------------------------------------------

struct FigureCase {
    const char* name;
    std::function<QImage(QRect*)> render;  // fills in the plot area
    QSize size;
    bool has_title;
};

const std::vector<float> kTone = sine(440, 44100, 44100, 0.5);
const std::vector<float> kOne = {0.25f};
const std::vector<float> kWithNan = {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.3f, 0.2f};
const Matrix kTall(1025, 300, -40.f);
const Matrix kOneColumn(1025, 1, -10.f);
const Matrix kOneRow(1, 50, -10.f);

using Render = std::function<QImage(QRect*)>;

Render waveform(std::span<const float> s, int rate, const QString& title = "Waveform",
                QSizeF inches = kWideFigureInches) {
    return [=](QRect* r) {
        return render_waveform(s, rate, title, "Time (s)", "Amplitude", inches, r);
    };
}

Render spectrogram(const MatrixView& m, FreqScale scale, const QString& title = "Spectrogram") {
    return [=](QRect* r) { return render_spectrogram(m, scale, title, kTallFigureInches, r); };
}

Render line(std::span<const float> y, double step, const QString& title = "Dynamics") {
    return [=](QRect* r) {
        return render_line(y, step, title, "Time (s)", "Energy", kWideFigureInches, r);
    };
}

std::vector<FigureCase> figure_cases() {
    const QSize wide(3600, 1200), tall(3600, 1800);
    return {
        {"waveform", waveform(kTone, 44100), wide, true},
        {"waveform_empty", waveform({}, 44100), wide, true},
        {"waveform_one_sample", waveform(kOne, 44100), wide, true},
        {"waveform_bad_rate", waveform(kTone, 0), wide, true},
        {"waveform_untitled_small", waveform(kTone, 44100, "", QSizeF(4, 2)), {1200, 600}, false},
        {"linear_spectrogram", spectrogram(kTall.view(), FreqScale::Linear), tall, true},
        {"log_spectrogram", spectrogram(kTall.view(), FreqScale::Log), tall, true},
        {"spectrogram_one_column", spectrogram(kOneColumn.view(), FreqScale::Log), tall, true},
        {"spectrogram_one_row", spectrogram(kOneRow.view(), FreqScale::Log), tall, true},
        {"spectrogram_no_data", spectrogram(MatrixView{}, FreqScale::Linear), tall, true},
        {"spectrogram_low_rate", spectrogram(kTall.view(0.1, 30), FreqScale::Log), tall, true},
        {"line", line(kTone, 512.0 / 44100, "Dynamics Over Time (RMS Energy)"), wide, true},
        {"line_empty", line({}, 0.01), wide, true},
        {"line_one_point", line(kOne, 0.01), wide, true},
        {"line_with_nan", line(kWithNan, 0.01), wide, true},
    };
}

class EveryFigure : public testing::TestWithParam<FigureCase> {};

TEST_P(EveryFigure, HasExactSizeTitleAndCleanEdges) {
    const FigureCase& c = GetParam();
    QRect plot;
    const QImage img = c.render(&plot);
    ASSERT_EQ(img.size(), c.size);
    EXPECT_NEAR(img.dotsPerMeterX() * 0.0254, kFigureDpi, 0.5);
    ASSERT_TRUE(QRect(QPoint(0, 0), img.size()).contains(plot));
    EXPECT_GT(plot.width(), img.width() / 2);
    EXPECT_GT(plot.height(), img.height() / 2);

    // Nothing reaches the outer 8 pixels: no text is cut by the image edge.
    const int band = 8;
    const int w = img.width(), h = img.height();
    for (const QRect& edge : {QRect(0, 0, w, band), QRect(0, h - band, w, band),
                              QRect(0, 0, band, h), QRect(w - band, 0, band, h)}) {
        EXPECT_EQ(count(img, edge, [](QRgb p) { return !is_paper(p); }), 0)
            << "edge " << edge.x() << "," << edge.y();
    }
    // The title is written above the plot, over its middle.
    const QRect title_band(plot.left(), 0, plot.width(), plot.top() - 10);
    const int ink = count(img, title_band, is_dark);
    if (c.has_title) {
        EXPECT_GT(ink, 100);
    } else {
        EXPECT_EQ(ink, 0);
    }
    // Tick labels and axis labels: ink left of and below the frame.
    EXPECT_GT(count(img, QRect(band, plot.top(), plot.left() - band - 10, plot.height()), is_dark),
              500);
    EXPECT_GT(
        count(img,
              QRect(plot.left(), plot.bottom() + 10, plot.width(), h - plot.bottom() - 10 - band),
              is_dark),
        500);
}

INSTANTIATE_TEST_SUITE_P(Figures, EveryFigure, testing::ValuesIn(figure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FigureFont, IsDejaVuSans) {
    EXPECT_EQ(QFontInfo(QFont(figure_font_family())).family(), "DejaVu Sans");
}

// The job thread renders; the pictures must not depend on which thread drew them. The program's
// own kind of thread: text drawn on a plain one corrupts the heap on Windows once it ends.
TEST(Figures, RenderTheSameOnAWorkerThread) {
    auto draw = [] {
        return std::pair(
            render_spectrogram(kTall.view(), FreqScale::Log, "Spectrogram (Log Scale)"),
            render_line(kTone, 0.01, "Dynamics", "Time (s)", "Energy"));
    };
    const auto here = draw();
    std::pair<QImage, QImage> there;
    orv::env::Thread worker([&](std::stop_token) { there = draw(); });
    worker.join();
    EXPECT_EQ(here.first, there.first);
    EXPECT_EQ(here.second, there.second);
}

// Figures share pooled pixel memory; a figure still held must keep its pixels when the next one of
// the same size is drawn.
TEST(Figures, KeepTheirPixelsWhileHeld) {
    Matrix quiet(1025, 100, -80.f);
    Matrix loud(1025, 100, 0.f);
    const QImage first = render_spectrogram(quiet.view(), FreqScale::Linear, "First");
    const QImage snapshot = first.copy();
    const QImage second = render_spectrogram(loud.view(), FreqScale::Linear, "Second");
    EXPECT_EQ(first, snapshot);
    EXPECT_NE(first, second);
}

// --- spectrogram: the data lands where the axes say ------------------------------------------

// Pixel row (image coordinates) where hz sits on the figure's frequency axis.
int row_of(const QRect& plot, const FreqAxis& axis, double hz) {
    return static_cast<int>(std::floor(plot.top() + plot.height() * (1 - axis.fraction(hz))));
}

struct ToneCase {
    FreqScale scale;
    double hz;
    int tolerance_px;  // half a bin's height on the axis, plus a pixel
};

class PureTone : public testing::TestWithParam<ToneCase> {};

TEST_P(PureTone, IsBrightestAtItsFrequency) {
    const ToneCase& c = GetParam();
    Matrix mx(1025, 400, -40.f);
    const int bin = static_cast<int>(std::lround(c.hz / (22050.0 / 1024)));
    mx.set_row(bin, 0.f);
    QRect plot;
    const QImage img = render_spectrogram(mx.view(), c.scale, "Tone", kTallFigureInches, &plot);
    const FreqAxis axis = freq_axis(mx.view(), c.scale);

    const int x = plot.center().x();
    int brightest = -1, best = -1;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        const QRgb p = img.pixel(x, y);
        const int level = qRed(p) + qGreen(p) + qBlue(p);
        if (level > best) best = level, brightest = y;
    }
    EXPECT_NEAR(brightest, row_of(plot, axis, bin * 22050.0 / 1024), c.tolerance_px);
    EXPECT_EQ(img.pixel(x, brightest), magma().back());  // 0 dB: the brightest colour
    // -40 dB is half way down the 80 dB the colours span.
    EXPECT_EQ(img.pixel(x, row_of(plot, axis, c.hz * 2.5)), magma()[128]);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, PureTone,
    testing::Values(ToneCase{FreqScale::Linear, 440, 2}, ToneCase{FreqScale::Linear, 5000, 2},
                    ToneCase{FreqScale::Log, 100, 25}, ToneCase{FreqScale::Log, 1000, 4},
                    ToneCase{FreqScale::Log, 8000, 2}),
    [](const auto& info) {
        return std::string(info.param.scale == FreqScale::Log ? "log_" : "linear_") +
               std::to_string(static_cast<int>(info.param.hz)) + "Hz";
    });

struct ClickCase {
    std::size_t columns;
    std::size_t click;  // the one loud column
};

class Click : public testing::TestWithParam<ClickCase> {};

// Time runs left to right, and a one-column event survives when many columns share a pixel.
TEST_P(Click, ShowsAtItsTime) {
    const ClickCase& c = GetParam();
    Matrix mx(64, c.columns, -80.f);
    mx.set_column(c.click, 0.f);
    QRect plot;
    const QImage img =
        render_spectrogram(mx.view(), FreqScale::Linear, "Click", kTallFigureInches, &plot);
    const int y = plot.center().y();
    std::vector<int> lit;
    for (int x = plot.left(); x <= plot.right(); ++x) {
        if (img.pixel(x, y) == magma().back()) lit.push_back(x - plot.left());
    }
    ASSERT_FALSE(lit.empty());
    const double expected = (c.click + 0.5) / static_cast<double>(c.columns) * plot.width();
    const double half_width = 0.5 * plot.width() / static_cast<double>(c.columns) + 1;
    EXPECT_NEAR(lit.front(), expected, half_width);
    EXPECT_NEAR(lit.back(), expected, half_width);
    EXPECT_EQ(img.pixel(plot.left() + 1, y), magma().front());
}

INSTANTIATE_TEST_SUITE_P(Clicks, Click,
                         testing::Values(ClickCase{100, 75},        // wider than a pixel
                                         ClickCase{20000, 15001},   // many columns per pixel
                                         ClickCase{20000, 19999}),  // the very last column
                         [](const auto& info) {
                             return "column_" + std::to_string(info.param.click) + "_of_" +
                                    std::to_string(info.param.columns);
                         });

// --- waveform and line plot ------------------------------------------------------------------

// Rows of plot holding the curve in column x, or {-1, -1}.
std::pair<int, int> curve_rows(const QImage& img, const QRect& plot, int x) {
    int top = -1, bottom = -1;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        if (!is_curve(img.pixel(x, y))) continue;
        if (top < 0) top = y;
        bottom = y;
    }
    return {top, bottom};
}

class FullScaleSine : public testing::TestWithParam<int> {};

// Drawn as an envelope (many samples per pixel column) or as a line (few samples).
TEST_P(FullScaleSine, ReachesTopAndBottomOfTheAxes) {
    const int samples = GetParam();
    const std::vector<float> s = sine(3, samples, samples, 1.0);  // three periods
    QRect plot;
    const QImage img =
        render_waveform(s, samples, "Waveform", "Time (s)", "Amplitude", kWideFigureInches, &plot);
    int top = plot.bottom(), bottom = plot.top();
    for (int x = plot.left(); x <= plot.right(); ++x) {
        const auto [t, b] = curve_rows(img, plot, x);
        if (t < 0) continue;
        top = std::min(top, t);
        bottom = std::max(bottom, b);
    }
    // The axis keeps 5 % head room above the peak.
    const double room = 0.05 / 1.05 * plot.height() / 2;
    EXPECT_NEAR(top - plot.top(), room, 6);
    EXPECT_NEAR(plot.bottom() - bottom, room, 6);
    // Zero crossing in the middle of the plot: the curve passes through the vertical centre.
    const auto [t, b] = curve_rows(img, plot, plot.left() + plot.width() / 2);
    EXPECT_LE(t, plot.center().y() + 4);
    EXPECT_GE(b, plot.center().y() - 4);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FullScaleSine, testing::Values(48000, 900));

class StepSeries : public testing::TestWithParam<int> {};

// A series that is 0 for its first half and 1 for its second, with one spike to 2 at three
// quarters: the line must be low on the left, high on the right, and reach the spike however
// many points share a pixel column.
TEST_P(StepSeries, IsDrawnAtItsValues) {
    const int n = GetParam();
    std::vector<float> y(static_cast<std::size_t>(n), 0.f);
    for (int i = n / 2; i < n; ++i) y[static_cast<std::size_t>(i)] = 1.f;
    y[static_cast<std::size_t>(3 * (n - 1) / 4)] = 2.f;
    QRect plot;
    const QImage img =
        render_line(y, 0.01, "Dynamics", "Time (s)", "Energy", kWideFigureInches, &plot);
    auto y_px = [&](double v) { return plot.top() + plot.height() * (1 - (v + 0.1) / 2.2); };
    const auto [low_t, low_b] = curve_rows(img, plot, plot.left() + plot.width() / 4);
    const auto [high_t, high_b] = curve_rows(img, plot, plot.left() + plot.width() * 5 / 8);
    EXPECT_NEAR((low_t + low_b) / 2.0, y_px(0), 3);
    EXPECT_NEAR((high_t + high_b) / 2.0, y_px(1), 3);
    int spike_top = plot.bottom();
    for (int x = plot.left() + plot.width() * 3 / 4 - 4;
         x <= plot.left() + plot.width() * 3 / 4 + 4; ++x) {
        const auto [t, b] = curve_rows(img, plot, x);
        if (t >= 0) spike_top = std::min(spike_top, t);
    }
    EXPECT_NEAR(spike_top, y_px(2), 5);
}

INSTANTIATE_TEST_SUITE_P(Lengths, StepSeries, testing::Values(101, 30001));

}  // namespace
