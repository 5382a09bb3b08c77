// Renders and encodes the four figures of a 4-minute music-like signal and reports median times and
// file sizes, with QImage::save's defaults measured in the same run as the floor to beat.
//
//   plot_bench [--runs N] [--out DIR] [--levels] [--deflate] [--audio FILE]
//     --out DIR     also writes the four PNGs to DIR (to look at them)
//     --levels      prints size and time of every zlib level for both filters
//     --deflate     times the compressors alone on each figure's filtered rows: libdeflate at
//                   levels 1 and 2 against the figures' own encoder (plot/fast_deflate.h)
//     --audio FILE  uses FILE (decoded to mono 44.1 kHz by the ffmpeg tool) instead of the
//                   synthetic signal
//
// The spectrum and the RMS come from the DSP library's one pass, as in the program.

#include <libdeflate.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/frames.h"
#include "plot/fast_deflate.h"
#include "plot/plot.h"

namespace {

using orv::plot::PngFilter;

// The synthetic signal is generated at this rate and ffmpeg resamples to it, so the time and
// frequency axes below can use one constant for either input.
constexpr int kRate = 44100;
constexpr double kSeconds = 240.0;

// --- a music-like signal: drums, bass line, melody, a chirp, and a quiet intro and outro ---------

std::vector<float> music_like() {
    // 240 s at 44100 Hz makes 10,584,000 samples.
    const auto n = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<float> s(n, 0.f);
    // The fixed seed gives the same noise and melody on each run with the same standard library,
    // so timings and file sizes can be compared between runs.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.f, 1.f);
    const double beat = 0.5;  // 120 BPM
    // Mixes a note into s by adding, so notes may overlap. The end is clamped to the signal's
    // length, and a note that starts beyond it adds nothing because the loop does not run.
    auto add_note = [&](double start, double length, double hz, double amp, int harmonics) {
        const auto a = static_cast<std::size_t>(start * kRate);
        const auto b = std::min(n, static_cast<std::size_t>((start + length) * kRate));
        for (std::size_t i = a; i < b; ++i) {
            const double t = static_cast<double>(i - a) / kRate;
            // A 10 ms linear attack avoids a click at the start; the decay reaches exp(-2.5),
            // about 0.08, at the end of the note whatever its length.
            const double env = std::min(1.0, t / 0.01) * std::exp(-2.5 * t / length);
            double v = 0;
            // Harmonic k has amplitude 1/k, and the series stops below half the sample rate, since
            // a higher partial would fold back as a false lower tone.
            for (int k = 1; k <= harmonics && k * hz < kRate / 2.0; ++k) {
                v += std::sin(2 * std::numbers::pi * k * hz * t) / k;
            }
            s[i] += static_cast<float>(amp * env * v);
        }
    };
    // Note 69 is 440 Hz and twelve steps double the frequency: 45 gives 440 * 2^-2 = 110 Hz.
    auto note_hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
    const int bass[] = {45, 41, 48, 43};
    const int scale[] = {57, 60, 62, 64, 67, 69, 72, 74, 76, 79};
    // Both ends are inclusive, so 0 to 9 matches the ten entries of scale; change the two
    // together.
    std::uniform_int_distribution<int> pick(0, 9);
    // The last beat starts at 231.5 s and the last bass note ends at 232 s, which leaves 8 s of
    // silence at the end.
    for (double t = 0; t < kSeconds - 8; t += beat) {
        const bool intro = t < 12;
        // Drums and melody are 1.6 times louder between 90 s and 150 s, which gives the dynamics
        // figure a visible step; the bass keeps its level.
        const double loud = (t > 90 && t < 150) ? 1.6 : 1.0;
        if (!intro) {
            // Kick: a falling sine with a fast decay.
            const auto a = static_cast<std::size_t>(t * kRate);
            for (std::size_t i = a; i < std::min(n, a + kRate / 4); ++i) {
                const double u = static_cast<double>(i - a) / kRate;
                // hz starts at 140 and sinks towards 50: after 0.1 s it is 50 + 90 * exp(-3),
                // about 54.5.
                const double hz = 50 + 90 * std::exp(-u * 30);
                s[i] += static_cast<float>(0.5 * loud * std::exp(-u * 18) *
                                           std::sin(2 * std::numbers::pi * hz * u));
            }
            // Hi-hat on the off-beat: differenced noise, a short burst.
            const auto h = static_cast<std::size_t>((t + beat / 2) * kRate);
            float prev = 0;
            for (std::size_t i = h; i < std::min(n, h + kRate / 20); ++i) {
                const float w = noise(rng);
                const double u = static_cast<double>(i - h) / kRate;
                // Subtracting the previous noise sample weakens the low frequencies and leaves a
                // bright hiss.
                s[i] += static_cast<float>(0.08 * loud * std::exp(-u * 60)) * (w - prev);
                prev = w;
            }
        }
        // True on every fourth beat. At t = 10 the index is 5 % 4 = 1, which picks note 41, about
        // 87 Hz.
        if (std::fmod(t, 2.0) < 1e-9) {
            add_note(t, 2.0, note_hz(bass[static_cast<int>(t / 2) % 4]), 0.25, 6);
        }
        // The intro has one melody note a second, then there is one on each beat. pick is drawn
        // only when a note is added, so changing this condition changes the melody that follows.
        if (!intro || std::fmod(t, 1.0) < 1e-9) {
            add_note(t, beat, note_hz(scale[pick(rng)]), 0.12 * loud, 10);
        }
    }
    // A slow chirp from 200 Hz to 8 kHz between 60 s and 80 s.
    double phase = 0;
    // The phase is summed sample by sample because the frequency changes all the time. The sweep
    // is exponential: halfway, at 70 s, it is at 200 * 40^0.5, about 1265 Hz.
    for (auto i = static_cast<std::size_t>(60.0 * kRate);
         i < static_cast<std::size_t>(80.0 * kRate); ++i) {
        const double u = (static_cast<double>(i) / kRate - 60.0) / 20.0;
        phase += 2 * std::numbers::pi * 200 * std::pow(40.0, u) / kRate;
        s[i] += static_cast<float>(0.1 * std::sin(phase));
    }
    float peak = 0;
    for (float v : s) peak = std::max(peak, std::abs(v));
    // Scales the mix so that its largest sample is 0.9, just inside full scale; the sum of the
    // parts has no fixed bound before this.
    for (float& v : s) v *= 0.9f / peak;
    return s;
}

// Runs ffmpeg to its end, without a time limit, and takes raw 32-bit floats from its standard
// output. A failure ends the whole program, as there is nothing to measure without a signal.
std::vector<float> decode(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", "-ac", "1", "-ar",
                            QString::number(kRate), "-"});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not decode %s\n", qPrintable(path));
        std::exit(1);
    }
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // The division drops an incomplete float at the end, and the copy uses the vector's size, so
    // it never reads past the bytes received.
    std::vector<float> s(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
    return s;
}

// The view borrows sg's values without copying them, so the spectrogram must outlive it.
orv::plot::MatrixView view_of(const orv::dsp::Spectrogram& sg) {
    orv::plot::MatrixView m;
    m.db = sg.db.data();
    m.n_rows = sg.n_bins;
    m.n_columns = sg.n_columns;
    // A column may hold several folded frames, so its duration is that many hops. The cast to
    // double comes first, which keeps the fraction of a second.
    m.column_seconds = double(sg.frames_per_column) * orv::dsp::kHopSamples / kRate;
    m.max_hz = kRate / 2.0;
    m.floor_db = orv::dsp::kSpectrogramFloorDb;
    return m;
}

// --- timing --------------------------------------------------------------------------------------

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_of(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) * 1e-9;
}

// A figure's rows as the PNG writer filters them: a filter byte, then R, G, B a pixel.
std::vector<std::uint8_t> filtered_rows(const QImage& image, PngFilter filter) {
    // RGB32 stores each pixel as one 32-bit QRgb, which is what the row pointers below assume.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const auto w = static_cast<std::size_t>(img.width());
    std::vector<std::uint8_t> rows;
    rows.reserve((1 + 3 * w) * static_cast<std::size_t>(img.height()));
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        const auto* above =
            y > 0 ? reinterpret_cast<const QRgb*>(img.constScanLine(y - 1)) : nullptr;
        // The first row has no row above. PNG treats the missing one as zeros, so its bytes stay
        // as they are while its filter byte is still 2.
        const bool up = filter == PngFilter::Up && above;
        rows.push_back(filter == PngFilter::Up ? 2 : 0);
        for (std::size_t x = 0; x < w; ++x) {
            // The cast keeps the difference modulo 256, as PNG's filters require: 10 - 12 is
            // stored as 254, and a reader adding 12 gets 10 back.
            rows.push_back(static_cast<std::uint8_t>(qRed(row[x]) - (up ? qRed(above[x]) : 0)));
            rows.push_back(static_cast<std::uint8_t>(qGreen(row[x]) - (up ? qGreen(above[x]) : 0)));
            rows.push_back(static_cast<std::uint8_t>(qBlue(row[x]) - (up ? qBlue(above[x]) : 0)));
        }
    }
    return rows;
}

// The same in this process's CPU time, which a busy machine disturbs less.
double cpu_seconds_of(const std::function<void()>& f) {
    const std::clock_t start = std::clock();
    f();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// render holds references to main's locals, so a Figure must not outlive them. image keeps the
// latest picture, which the timed writers and the two optional tables then encode without
// rendering again.
struct Figure {
    const char* name;
    PngFilter filter;
    std::function<QImage()> render;
    QImage image;
};

}  // namespace

int main(int argc, char** argv) {
    // Line buffering lets each finished row appear at once even when the output goes to a pipe or
    // a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must come before the QGuiApplication, which chooses its platform as it is constructed.
    // Offscreen lets the benchmark run without a display, while a platform set by the caller is
    // kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    int runs = 5;
    QString out_dir;
    bool levels = false;
    bool deflate = false;
    QString audio;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // atoi returns 0 for text that is no number, and the maximum turns that into 1, so the
        // medians have a value to work on. An option given last without its value falls through to
        // the usage message.
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--out" && i + 1 < argc)
            out_dir = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--levels")
            levels = true;
        else if (a == "--deflate")
            deflate = true;
        else if (a == "--audio" && i + 1 < argc)
            audio = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(
                stderr,
                "usage: plot_bench [--runs N] [--out DIR] [--levels] [--deflate] [--audio FILE]\n");
            return 2;
        }
    }

    const std::vector<float> signal = audio.isEmpty() ? music_like() : decode(audio);
    std::printf("input: %.1f s %s at %d Hz\n", double(signal.size()) / kRate,
                audio.isEmpty() ? "music-like signal" : qPrintable(audio), kRate);
    const orv::dsp::FrameAnalysis frames =
        orv::dsp::analyze_frames(signal, kRate, orv::dsp::kMaxSpectrogramColumns);
    const orv::dsp::Spectrogram& sg = frames.spectrogram;
    const std::vector<float>& rms = frames.features.rms;
    std::printf("spectrum: %d bins x %zu columns (%zu frames per column)\n\n", sg.n_bins,
                sg.n_columns, sg.frames_per_column);
    // m points into sg, which is part of frames, so frames must live until the last render.
    const orv::plot::MatrixView m = view_of(sg);
    (void)orv::plot::figure_font_family();

    // The lambdas capture signal, m and rms by reference and run later, inside the timing loops.
    // Each filter matches its kind of figure: Up for the two line figures, None for the two
    // spectrograms. The levels table groups by that.
    std::vector<Figure> figures = {
        {"waveform",
         PngFilter::Up,
         [&] {
             return orv::plot::render_waveform(signal, kRate, "Waveform", "Time (s)", "Amplitude");
         },
         {}},
        {"spectrogram_linear",
         PngFilter::None,
         [&] {
             return orv::plot::render_spectrogram(m, orv::plot::FreqScale::Linear,
                                                  "Spectrogram (Linear Hz)");
         },
         {}},
        {"spectrogram_log",
         PngFilter::None,
         [&] {
             return orv::plot::render_spectrogram(m, orv::plot::FreqScale::Log,
                                                  "Spectrogram (Log Scale)");
         },
         {}},
        {"dynamics",
         PngFilter::Up,
         [&] {
             // Each RMS value stands one hop after the last, so the step between points is the hop
             // in seconds.
             return orv::plot::render_line(rms, double(orv::dsp::kHopSamples) / kRate,
                                           "Dynamics Over Time (RMS Energy)", "Time (s)", "Energy");
         },
         {}},
    };

    // Both writers write real files, as the program does.
    QTemporaryDir scratch;
    std::printf("%-20s %10s %10s %10s %10s %9s %9s\n", "figure", "render s", "write s", "Qt save s",
                "ours/Qt", "ours MB", "Qt MB");
    double total_render = 0, total_encode = 0, total_qt = 0, total_size = 0, total_qt_size = 0;
    double first_render = 0, first_encode = 0;  // the first pass touches fresh memory
    for (Figure& f : figures) {
        std::vector<double> render_t, encode_t, qt_t;
        const QString ours = scratch.filePath(QString(f.name) + ".png");
        const QString theirs = scratch.filePath(QString(f.name) + "_qt.png");
        for (int r = 0; r < runs; ++r) {
            // The picture is stored in the figure, and both writers below then encode that same
            // picture, so their times and sizes compare like with like.
            render_t.push_back(seconds_of([&] { f.image = f.render(); }));
            encode_t.push_back(seconds_of([&] { orv::plot::write_png(f.image, ours, f.filter); }));
            qt_t.push_back(seconds_of([&] { f.image.save(theirs, "PNG"); }));
        }
        const double rt = median(render_t), et = median(encode_t), qt = median(qt_t);
        // Each run overwrites the same two files, so these are the sizes left by the last one. MB
        // means a million bytes.
        const double mb = QFileInfo(ours).size() / 1e6, qt_mb = QFileInfo(theirs).size() / 1e6;
        std::printf("%-20s %10.4f %10.4f %10.4f %10.2f %9.2f %9.2f\n", f.name, rt, et, qt, et / qt,
                    mb, qt_mb);
        // front() is the first run, since median sorted only its own copy. These sums show the
        // cost of a single pass, which the medians hide.
        first_render += render_t.front();
        first_encode += encode_t.front();
        total_render += rt;
        total_encode += et;
        total_qt += qt;
        total_size += mb;
        total_qt_size += qt_mb;
        if (!out_dir.isEmpty()) {
            QDir().mkpath(out_dir);
            // Written outside the timed calls, so --out does not change the reported times.
            orv::plot::write_png(f.image, out_dir + "/" + f.name + ".png", f.filter);
        }
    }
    // The ratio here is that of the summed times, so slow figures weigh more than in an average of
    // the four ratios. Below 1 the program's own writer is the faster one.
    std::printf("%-20s %10.4f %10.4f %10.4f %10.2f %9.2f %9.2f\n", "total", total_render,
                total_encode, total_qt, total_encode / total_qt, total_size, total_qt_size);
    std::printf("%-20s %10.4f %10.4f\n", "first pass", first_render, first_encode);

    // Drawing cost must follow the picture, not the length: the same spectrogram without folding
    // (every frame a column) against the folded one.
    {
        // A column limit equal to the number of frames leaves nothing to fold. The block keeps
        // this large matrix alive only for the comparison, since u points into it.
        const orv::dsp::FrameAnalysis unfolded =
            orv::dsp::analyze_frames(signal, kRate, orv::dsp::frame_count(signal.size()));
        const orv::plot::MatrixView u = view_of(unfolded.spectrogram);
        std::vector<double> folded_t, full_t;
        // The two renders alternate, so a slow spell of the machine affects both series alike
        // instead of one of them.
        for (int r = 0; r < runs; ++r) {
            folded_t.push_back(seconds_of(
                [&] { (void)orv::plot::render_spectrogram(m, orv::plot::FreqScale::Log, "x"); }));
            full_t.push_back(seconds_of(
                [&] { (void)orv::plot::render_spectrogram(u, orv::plot::FreqScale::Log, "x"); }));
        }
        std::printf(
            "\nlog spectrogram render: %zu columns %.4f s, %zu columns %.4f s (ratio %.2f)\n",
            m.n_columns, median(folded_t), u.n_columns, median(full_t),
            median(full_t) / median(folded_t));
    }

    if (deflate) {
        std::printf(
            "\ncompressors alone on the filtered rows: median CPU seconds and MB; fixed: "
            "the pixel to the left and the one above only; fast: also where the bytes "
            "were last seen, as the PNG writer has it\n%-20s %8s",
            "figure", "raw MB");
        const char* names[] = {"level 1", "level 2", "fixed", "fast"};
        for (const char* n : names) std::printf(" %9s s %6s MB", n, "");
        std::printf("\n");
        for (const Figure& f : figures) {
            // Uses the picture left by the last timed render. Filtering happens once per figure
            // and outside the timing, which leaves the compressors alone in the measurement.
            const std::vector<std::uint8_t> rows = filtered_rows(f.image, f.filter);
            // One filter byte plus three bytes a pixel, so a picture 1000 pixels wide has a stride
            // of 3001. The same byte of the row above lies exactly that far back.
            const std::size_t stride = 1 + 3 * static_cast<std::size_t>(f.image.width());
            std::printf("%-20s %8.2f", f.name, rows.size() / 1e6);
            // The sum of both bounds is enough for either compressor, so one buffer serves all
            // four and its allocation stays out of the timings.
            std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(nullptr, rows.size()) +
                                          orv::plot::fast_zlib_bound(rows.size(), {}));
            // k follows the order of names: 0 and 1 are libdeflate at levels 1 and 2, while 2 and
            // 3 are the figures' own encoder without and with repeats_anywhere.
            for (int k = 0; k < 4; ++k) {
                std::vector<double> ts;
                std::size_t size = 0;
                // A null compressor also selects the figures' own encoder in the timed lambda.
                // Allocation and release stay outside it.
                libdeflate_compressor* c = k < 2 ? libdeflate_alloc_compressor(k + 1) : nullptr;
                orv::plot::FastDeflateOptions options;
                options.row_stride = stride;
                options.repeats_anywhere = k == 3;
                for (int r = 0; r < runs; ++r) {
                    ts.push_back(cpu_seconds_of([&] {
                        size = c ? libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(),
                                                            out.size())
                                 : orv::plot::fast_zlib_compress(rows, out, options);
                    }));
                }
                if (c) libdeflate_free_compressor(c);
                std::printf(" %11.4f %9.3f", median(ts), size / 1e6);
            }
            std::printf("\n");
        }
    }

    if (levels) {
        std::printf(
            "\nzlib level: seconds and MB for the two spectrograms (filter none) and the two "
            "line figures (filter up)\n%6s %10s %8s %10s %8s\n",
            "level", "sg s", "sg MB", "line s", "line MB");
        // The fast level gets the first row, labelled as such below, and the loop ends at 12,
        // libdeflate's highest level.
        for (int level = orv::plot::kPngFastLevel; level <= 12; ++level) {
            double t[2] = {0, 0}, mb[2] = {0, 0};
            for (const Figure& f : figures) {
                // Index 0 collects the spectrograms and 1 the line figures, so each printed time
                // is the sum of two medians and each size the sum of two files.
                const int kind = f.filter == PngFilter::None ? 0 : 1;
                std::vector<double> ts;
                QByteArray bytes;
                // Capped at three runs because the high levels are slow and the table covers each
                // level for all four figures.
                for (int r = 0; r < std::min(runs, 3); ++r) {
                    ts.push_back(seconds_of(
                        [&] { bytes = orv::plot::encode_png(f.image, f.filter, level); }));
                }
                t[kind] += median(ts);
                mb[kind] += bytes.size() / 1e6;
            }
            // The string made by to_string lives until the end of this whole statement, so its
            // c_str() is still valid while printf reads it.
            std::printf("%6s %10.4f %8.2f %10.4f %8.2f\n",
                        level == orv::plot::kPngFastLevel ? "fast" : std::to_string(level).c_str(),
                        t[0], mb[0], t[1], mb[1]);
        }
    }
    return 0;
}
