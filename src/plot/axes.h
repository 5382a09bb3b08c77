#pragma once
// What a figure's pixels mean: its data rectangle, its axes and its colour bar, written into the
// PNG as a tEXt chunk (keyword kAxesKeyword) and read back from any PNG, so that a viewer or
// another tool can tell the time, frequency, amplitude or level under a pixel.
//
// The text is one line of `key=value;` pairs in ASCII (the README's "What it writes" lists them):
//
//   v=1;plot=266,120,2883,1517;x=time;x_unit=s;x_scale=linear;x_lo=0;x_hi=10.00780045351474;
//   y=frequency;y_unit=Hz;y_scale=log;y_lo=20;y_hi=22050;c=level;c_unit=dB;c_lo=-80;c_hi=0;
//   c_map=magma;c_entries=256;
//
// Readers ignore keys they do not know; a change of meaning comes with a new `v`.
//
// Threads: everything here is pure and may run on any thread; no QGuiApplication is needed.

#include <QRect>
#include <QRgb>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::plot {

// The tEXt chunk's keyword and the format's version.
inline constexpr char kAxesKeyword[] = "orv:axes";
inline constexpr int kAxesVersion = 1;

// Bounds a reader keeps to, whatever the file says: the text's length, and how many chunks before
// the image data it looks through.
inline constexpr std::size_t kMaxAxesTextBytes = 4096;
inline constexpr int kMaxChunksBeforeImage = 64;

enum class AxisScale { Linear, Log };

struct AxisInfo {
    std::string quantity;  // "time", "amplitude", "frequency", "rms"
    std::string unit;      // "s", "FS" (1 = digital full scale), "Hz"
    AxisScale scale = AxisScale::Linear;
    double lo = 0, hi = 1;  // values at the left/bottom and right/top edges of the data rectangle

    // The value at a fraction of the axis (0 left/bottom, 1 right/top), not clamped:
    // linear lo + f (hi - lo), log lo (hi / lo)^f.
    double value_at(double fraction) const;
    // Inverse of value_at (NaN for a value a log axis cannot place).
    double fraction_of(double value) const;
};

// How colours stand for levels: the map's `entries` colours, darkest first, split lo..hi into equal
// steps; a level L is drawn with entry floor((L - lo) entries / (hi - lo)), clamped to the map.
struct ColorbarInfo {
    std::string quantity;  // "level"
    std::string unit;      // "dB"
    double lo = -80, hi = 0;
    std::string map;  // "magma"
    int entries = 256;
};

struct FigureAxes {
    QRect plot;  // the data rectangle in image pixels; pixel i spans [i, i + 1)
    AxisInfo x, y;
    std::optional<ColorbarInfo> colorbar;

    bool contains(int px, int py) const { return plot.contains(px, py); }
    // The value at the centre of pixel column px / pixel row py (rows count down from the top).
    double x_at(int px) const;
    double y_at(int py) const;
    // The level a colour stands for: the nearest entry of the colour map (by squared RGB
    // distance), read as the bottom of its step, lo + k (hi - lo) / entries. Entry 0 reads lo, the
    // colour bar's floor (it also stands for everything below). nullopt without a colour bar or
    // for a map this program does not know.
    std::optional<double> level_of(QRgb colour) const;
};

// The chunk's text for axes, and back. parse_axes_text gives nullopt for anything malformed: a
// missing or repeated key, a number that is not finite, an empty or inverted range, a log axis
// that does not start above zero, another version.
std::string axes_text(const FigureAxes& axes);
std::optional<FigureAxes> parse_axes_text(std::string_view text);

// The axes of a PNG, from its bytes or its file. Looks only at the chunks before the image data
// (where this program writes them), checks every chunk's CRC it reads, and gives nullopt for a PNG
// without the chunk, with two of them, with a plot outside the image, or for anything that is not
// a whole PNG header and chunk table. Never reads more than the chunk table before the image data.
std::optional<FigureAxes> read_figure_axes(std::span<const std::uint8_t> png);
std::optional<FigureAxes> read_figure_axes(const QString& path);

}  // namespace orv::plot
