/*
 * Turns a point on a figure into the line of text shown for it. readout_at rejects a pixel outside
 * the plot, converts its column and row to axis values, then picks the wording by the name of the
 * axis quantity, with a generic form for one it does not know. The formatters keep no state; an
 * empty string from note_name or readout_at means there is nothing to show.
 */
#include "app/readout.h"

#include <array>
#include <cmath>

namespace orv::app {

namespace {

constexpr double kA4Hz = 440.0;
constexpr int kA4Midi = 69;
constexpr int kLowestMidi = 0;  // C-1, 8.18 Hz: below it no note is named
constexpr double kOneDecimalBelowHz = 100.0;
const QString kGap = QStringLiteral("   ");

QString signed_number(double v, int decimals) {
    // No "-0.000": a value that rounds to zero is shown unsigned.
    const double scale = std::pow(10.0, decimals);
    // With 3 decimals, -0.0004 scales to -0.4 and rounds to a zero that equals 0.0, so a plain 0.0
    // replaces it.
    if (std::round(v * scale) == 0.0) v = 0.0;
    return QString::number(v, 'f', decimals);
}

QString level_text(double db, const plot::ColorbarInfo& bar) {
    const QString value =
        QString::number(db, 'f', 1) + QLatin1Char(' ') + QString::fromStdString(bar.unit);
    return db <= bar.lo ? value + QStringLiteral(" (floor)") : value;
}

}  // namespace

QString format_time(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return QStringLiteral("--:--.---");
    // Rounding once, before the split, lets the carry reach the minutes: 59.9996 s becomes 60000
    // ms and reads 01:00.000, not 00:60.000.
    const long long ms = std::llround(seconds * 1000.0);
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString note_name(double hz) {
    if (!std::isfinite(hz) || !(hz > 0)) return {};
    static const std::array<const char*, 12> kNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                       "F#", "G",  "G#", "A",  "A#", "B"};
    // 450 Hz gives 69.39: nearest note 69, 39 cents above it, name index 69 % 12 = 9, octave 69 /
    // 12 - 1 = 4, so "A4 +39".
    const double midi = kA4Midi + 12.0 * std::log2(hz / kA4Hz);
    const long nearest = std::lround(midi);
    // Tested after rounding, so 8.0 Hz (-0.38) still counts as note 0 and reads "C-1 -38". Past
    // this line nearest is not negative, which the index nearest % 12 needs.
    if (nearest < kLowestMidi) return {};
    const long cents = std::lround(100.0 * (midi - static_cast<double>(nearest)));
    const long octave = nearest / 12 - 1;
    return QStringLiteral("%1%2 %3%4")
        .arg(QString::fromLatin1(kNames[static_cast<std::size_t>(nearest % 12)]))
        .arg(octave)
        .arg(cents < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(std::labs(cents));
}

QString format_frequency(double hz) {
    const int decimals = std::abs(hz) < kOneDecimalBelowHz ? 1 : 0;
    return QString::number(hz, 'f', decimals) + QStringLiteral(" Hz");
}

QString readout_at(const plot::FigureAxes& axes, const QImage& image, QPoint pixel) {
    if (!axes.contains(pixel.x(), pixel.y())) return {};
    QStringList parts;
    const double x = axes.x_at(pixel.x());
    if (axes.x.quantity == "time") {
        parts << QStringLiteral("Time ") + format_time(x);
    } else {
        parts << QString::fromStdString(axes.x.quantity) + QLatin1Char(' ') +
                     QString::number(x, 'g', 6);
    }
    const double y = axes.y_at(pixel.y());
    const std::string& q = axes.y.quantity;
    if (q == "frequency") {
        QString text = QStringLiteral("Frequency ") + format_frequency(y);
        if (const QString note = note_name(y); !note.isEmpty()) text += " (" + note + ")";
        parts << text;
    } else if (q == "amplitude") {
        parts << QStringLiteral("Amplitude ") + signed_number(y, 3);
    } else if (q == "rms") {
        QString text = QStringLiteral("RMS ") + signed_number(y, 3);
        if (y > 0) text += QStringLiteral(" (%1 dBFS)").arg(20.0 * std::log10(y), 0, 'f', 1);
        parts << text;
    } else {
        parts << QString::fromStdString(q) + QLatin1Char(' ') + QString::number(y, 'g', 6) +
                     (axes.y.unit.empty() ? QString()
                                          : QLatin1Char(' ') + QString::fromStdString(axes.y.unit));
    }
    // The plot box comes from the axes, not from the image, and QImage::pixel needs a position
    // inside the image. When level_of returns nothing, the level is left out.
    if (axes.colorbar && image.valid(pixel)) {
        if (const auto level = axes.level_of(image.pixel(pixel))) {
            parts << QStringLiteral("Level ") + level_text(*level, *axes.colorbar);
        }
    }
    return parts.join(kGap);
}

}  // namespace orv::app
