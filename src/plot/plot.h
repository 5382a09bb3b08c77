#pragma once
// Figures of the analysis drawn into QImage: waveform, spectrogram with colour bar, line plot, and
// a fast PNG writer for them.
//
// Threads: every function may run on any thread (the job thread renders and writes the images), as
// long as a QGuiApplication exists in the process (on the offscreen platform when there is no
// display). Calls share no mutable state apart from the once-only font loading.

#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "common/scratch.h"

namespace orv::plot {

inline constexpr int kFigureDpi = 300;

// Figure sizes in inches; at kFigureDpi they are 3600 x 1200 and 3600 x 1800 pixels.
inline constexpr QSizeF kWideFigureInches{12.0, 4.0};
inline constexpr QSizeF kTallFigureInches{12.0, 6.0};

// Loads DejaVu Sans (regular and bold) from the resource directory once, falling back to the
// system's copy; thread-safe. Returns the family name to use. Throws orv::Error Internal when no
// QGuiApplication exists.
QString figure_font_family();

// A bin-major decibel matrix, not owned.
struct MatrixView {
    const float* db = nullptr;  // db[row * n_columns + col], row 0 = 0 Hz
    int n_rows = 0;             // frequency bins (n_fft/2 + 1)
    std::size_t n_columns = 0;
    double column_seconds = 0;  // duration one column covers (frames_per_column * 512 / sr)
    double max_hz = 0;          // frequency of the last row (sr / 2)
    float floor_db = -80.f;     // colours span floor_db (darkest) to 0 dB (brightest)
};

enum class FreqScale { Linear, Log };

// Frequency axis of a spectrogram: which frequencies the plot's height spans and how.
// Linear: 0 Hz to max_hz. Log: kLogAxisMinHz to max_hz (0 Hz has no place on a log axis; 20 Hz is
// the bottom of human hearing and sits just below the first FFT bin at common rates). When max_hz
// is too low for that (under 4 x 20 Hz), the log axis starts at the first bin's frequency instead.
inline constexpr double kLogAxisMinHz = 20.0;
struct FreqAxis {
    FreqScale scale = FreqScale::Linear;
    double lo_hz = 0;
    double hi_hz = 1;
    // Position of hz on the axis: 0 at the bottom, 1 at the top (not clamped).
    double fraction(double hz) const;
    // Inverse of fraction().
    double hz_at(double fraction) const;
};
FreqAxis freq_axis(const MatrixView& m, FreqScale scale);

// Each render returns an RGB32 image of the figure size at kFigureDpi. When plot_area is given it
// receives the pixel rectangle the data fills (inside the axes' frame), for callers that check or
// annotate the picture. The image's text kAxesKeyword (plot/axes.h) describes that rectangle and
// the axes as drawn; encode_png writes it into the file.

// Amplitude against seconds, drawn as a per-pixel-column min/max envelope when the signal has more
// samples than the plot has pixel columns, as a line otherwise. The y axis is symmetric about zero.
QImage render_waveform(std::span<const float> signal, int sample_rate, const QString& title,
                       const QString& xlabel, const QString& ylabel,
                       QSizeF inches = kWideFigureInches, QRect* plot_area = nullptr);

// What render_waveform needs of a signal that is never held whole, gathered a chunk at a time:
// its extremes, its first samples, and the lowest and highest sample of each of up to
// kWaveformRuns equal runs of samples (their length doubles as the signal grows, so the file's
// announced duration, which may be wrong, plays no part). Memory stays under a few MB however long
// the signal. A signal of up to kWaveformKeptSamples samples is drawn exactly as from the whole
// signal; a longer one takes each pixel column from the runs that start in it, which can differ
// from the exact envelope only at the columns' edges, by less than a run (at least 18 runs make a
// column of a 3600-pixel figure): a bar's end may move by a pixel where a column's extreme lies
// right at its edge.
class WaveformEnvelope {
  public:
    WaveformEnvelope();
    void add(std::span<const float> samples);
    std::size_t samples() const { return total_; }

  private:
    friend QImage render_waveform(const WaveformEnvelope&, int, const QString&, const QString&,
                                  const QString&, QSizeF, QRect*);
    struct Run {
        float lo, hi;  // finite extremes; lo > hi when the run has no finite sample
        float last;    // its last finite sample (NaN when none)
    };
    void fold();

    // The first samples, up to kWaveformKeptSamples, and the complete runs of run_length_
    // samples: a megabyte or two each, pooled (common/scratch.h).
    std::vector<float, ScratchAllocator<float>> kept_;
    std::vector<Run, ScratchAllocator<Run>> runs_;
    Run open_;  // the run being filled, open_count_ samples so far
    std::size_t run_length_ = 1, open_count_ = 0, total_ = 0;
    float lo_, hi_;
};

inline constexpr std::size_t kWaveformKeptSamples = std::size_t{1} << 18;
inline constexpr std::size_t kWaveformRuns = std::size_t{1} << 17;

QImage render_waveform(const WaveformEnvelope& envelope, int sample_rate, const QString& title,
                       const QString& xlabel, const QString& ylabel,
                       QSizeF inches = kWideFigureInches, QRect* plot_area = nullptr);

// The matrix through the "magma" colour map, time on x (column c covers c * column_seconds to
// (c + 1) * column_seconds), frequency on y, with a colour bar labelled "Intensity". Columns are
// reduced to pixel columns by their maximum, so the cost depends on the picture, not the length.
QImage render_spectrogram(const MatrixView& m, FreqScale scale, const QString& title,
                          QSizeF inches = kTallFigureInches, QRect* plot_area = nullptr);

// y[i] at i * x_step_seconds, as a 1.2 pt line. Series longer than twice the plot's width are drawn
// from each pixel column's first, lowest, highest and last points, which gives the same picture.
// y_quantity and y_unit name y in the axes text (plot/axes.h); the defaults are the dynamics
// figure's RMS in full-scale units.
QImage render_line(std::span<const float> y, double x_step_seconds, const QString& title,
                   const QString& xlabel, const QString& ylabel, QSizeF inches = kWideFigureInches,
                   QRect* plot_area = nullptr, const char* y_quantity = "rms",
                   const char* y_unit = "FS");

enum class PngFilter { None, Up };

// In place of a zlib level (0 to 12, libdeflate's): the encoder made for these figures
// (plot/fast_deflate.h).
inline constexpr int kPngFastLevel = -1;
// What write_png uses; see png.cpp for the measurements behind it.
inline constexpr int kPngCompressionLevel = kPngFastLevel;

// The PNG file's bytes: 8-bit RGB (alpha is dropped), one filter for every row, a pHYs chunk
// carrying the image's own resolution (kFigureDpi for the figures above), and the image's text
// (QImage::text) as tEXt chunks before the image data: the figures above carry their axes there
// (plot/axes.h).
QByteArray encode_png(const QImage& image, PngFilter filter,
                      int compression_level = kPngCompressionLevel);

// Writes encode_png's bytes to path, replacing the file only when all of it was written.
// Throws orv::Error CannotWrite naming the path and the reason when it cannot write.
void write_png(const QImage& image, const QString& path, PngFilter filter);
// The same, consuming the image: when nothing else shares its pixels they are filtered in place,
// which saves a buffer the size of the image (the figures are written once and dropped).
void write_png(QImage&& image, const QString& path, PngFilter filter);

// Writes PNG files on a thread of its own, in the order given, so that the next figure can be
// drawn while the last one is encoded (the encoding is about as costly as the drawing).
// - write() hands an image over and returns once the writer has started on it, that is once the
//   image before is written: the image being encoded and the one the caller draws next are the
//   only two alive.
// - After a write fails, later images are not written: the files appear one after another, and a
//   failure leaves the earlier ones in place. finish() rethrows that failure.
// - The destructor writes what is queued and waits; it never throws (call finish() to hear of a
//   failure).
// - on_written, when given, is called with each path once its file is complete, on the writer's
//   thread, one call at a time; all calls are over when finish() or the destructor returns.
// - Once `stop` is requested, images not yet started are dropped; the one being encoded is
//   finished (a fraction of a second), so a stop never leaves half a file.
// Threads: one owner thread calls write() and finish(); the writer's own thread does the rest.
class PngWriter {
  public:
    explicit PngWriter(std::function<void(const QString&)> on_written = {},
                       std::stop_token stop = {});
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    void write(QImage image, const QString& path, PngFilter filter);
    // Waits until every image handed over is written; throws the first failure (write_png's).
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orv::plot
