#pragma once
// The words under the pointer in the results window: what a figure's pixel stands for, in the
// figure's own units, read from the axes its PNG carries (plot/axes.h). Pure; UI thread or any.

#include <QImage>
#include <QPoint>
#include <QString>

#include "plot/axes.h"

namespace orv::app {

// "mm:ss.mmm", rounded to the millisecond; minutes go past 59 ("75:00.000"). Negative or
// non-finite times read "--:--.---".
QString format_time(double seconds);

// The nearest equal-tempered note (A4 = 440 Hz, sharps) and how far off it is in cents, rounded:
// "A4 +0", "B5 -14". Empty below C-1 (8.18 Hz) or for a value that is not a frequency.
QString note_name(double hz);

// "1000 Hz" from 100 Hz up, "55.3 Hz" below, where a pixel row of the log axis is a fraction of
// a hertz.
QString format_frequency(double hz);

// The readout at an image pixel of a figure, whose full-size pixels are `image`:
//   "Time 00:01.500   Frequency 1000 Hz (B5 +2)   Level -12.5 dB"   (spectrograms)
//   "Time 00:01.500   Amplitude -0.250"                                (waveform)
//   "Time 00:01.500   RMS 0.125 (-18.1 dBFS)"                          (dynamics)
// The level is read from the pixel's colour through the colour map; colour 0 also stands for
// everything quieter, so it reads "-80.0 dB (floor)". Empty for a pixel outside the plot.
QString readout_at(const plot::FigureAxes& axes, const QImage& image, QPoint pixel);

}  // namespace orv::app
