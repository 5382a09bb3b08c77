/*
 * Checks PNG output by letting Qt decode it and comparing pixels with the source image. Images
 * come from generators with fixed seeds, so each run sees the same pixels, or from the figure
 * renderers. The in-memory tests pass them through encode_png across filters, pixel formats and
 * levels. The file tests use a temporary directory to check replacement, error reporting, pixel
 * ownership and the order in which the background writer works through its queue.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "plot/plot.h"

namespace {

using orv::plot::PngFilter;

// Noise compresses badly, so the stream spans several IDAT chunks; the gradient rows make "up"
// differ from "none".
QImage test_pattern(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto r = static_cast<int>(rng() & 0xff);
            // Red is noise, while green and blue are ramps that wrap at 256. From one row to the
            // next green grows by 1 and blue by 3, so the differences from the row above are
            // constant in two of the three channels.
            img.setPixel(x, y, qRgb(r, (x * 7 + y) & 0xff, (y * 3) & 0xff));
        }
    }
    // PNG stores resolution per metre: 300 / 0.0254 = 11811.02, rounded to a whole number. The
    // round trip expects exactly this value back.
    img.setDotsPerMeterX(11811);  // 300 dpi
    img.setDotsPerMeterY(11811);
    return img;
}

// One encoder setting to try. The format is what the source is converted to before encoding, so
// the encoder meets both three-byte and four-byte pixels.
struct RoundTripCase {
    const char* name;
    PngFilter filter;
    QImage::Format format;
    int level;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, QtReadsBackTheSamePixels) {
    const RoundTripCase& c = GetParam();
    const QImage source = test_pattern(700, 600).convertToFormat(c.format);
    const QByteArray png = orv::plot::encode_png(source, c.filter, c.level);
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    // Holds for the ARGB32 sources too: the pattern is fully opaque, so leaving alpha out of the
    // file loses nothing.
    EXPECT_FALSE(back.hasAlphaChannel());
    EXPECT_EQ(back.dotsPerMeterX(), 11811);
    EXPECT_EQ(back.dotsPerMeterY(), 11811);
    // Both sides are brought to one format first, because QImages of different formats compare
    // unequal even when they show the same colours.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32),
              source.convertToFormat(QImage::Format_RGB32));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, RoundTrip,
    testing::Values(
        RoundTripCase{"none", PngFilter::None, QImage::Format_RGB32, 2},
        RoundTripCase{"up", PngFilter::Up, QImage::Format_RGB32, 2},
        RoundTripCase{"up_stored", PngFilter::Up, QImage::Format_RGB32, 0},
        RoundTripCase{"none_from_rgb888", PngFilter::None, QImage::Format_RGB888, 2},
        RoundTripCase{"up_from_argb", PngFilter::Up, QImage::Format_ARGB32, 2},
        RoundTripCase{"none_fast", PngFilter::None, QImage::Format_RGB32, orv::plot::kPngFastLevel},
        RoundTripCase{"up_fast", PngFilter::Up, QImage::Format_RGB32, orv::plot::kPngFastLevel},
        RoundTripCase{"up_fast_from_argb", PngFilter::Up, QImage::Format_ARGB32,
                      orv::plot::kPngFastLevel}),
    [](const auto& info) { return std::string(info.param.name); });

// The figures' own encoder on the shapes where a scanline's distance or a block's codes are at an
// edge, and on the four figures themselves; Qt's decoder must give back every pixel.
struct ShapeCase {
    // The image is a function, so the picture is made inside the running test and not while the
    // list of cases is built.
    const char* name;
    std::function<QImage()> image;
};

QImage filled(int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

QImage noise_image(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y) {
        // The OR sets the top byte to 0xff, which Format_RGB32 expects; the other 24 bits stay
        // random.
        for (int x = 0; x < w; ++x) img.setPixel(x, y, rng() | 0xff000000u);
    }
    return img;
}

// A few colours in runs, rows often repeating the one above: a stream of many short matches at
// both distances and literals between them, long enough for several Huffman blocks.
QImage blocky(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(12);
    const QRgb colours[] = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(31, 119, 180),
                            qRgb(200, 40, 90)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Away from the top and left edges, a pixel copies the one above with chance 2/3, the
            // one to its left with 1/3 x 1/2 = 1/6, and keeps this fresh pick otherwise. The y and
            // x tests also keep the reads inside the image.
            QRgb c = colours[rng() % 4];
            if (y > 0 && rng() % 3 != 0)
                c = img.pixel(x, y - 1);
            else if (x > 0 && rng() % 2 != 0)
                c = img.pixel(x - 1, y);
            img.setPixel(x, y, c);
        }
    }
    return img;
}

// A sine under a slow envelope of about 62,800 samples (2 pi / 0.0001), with a small fast ripple
// on top. The envelope factor runs from 0 to 1, so values stay within about 1.01 either way.
std::vector<float> tone(int n) {
    std::vector<float> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        s[static_cast<std::size_t>(i)] = static_cast<float>(
            0.5 * std::sin(0.06 * i) * (1 + std::sin(0.0001 * i)) + 0.01 * std::sin(1.3 * i));
    }
    return s;
}

// The view only points into db, so the vector must outlive it and hold at least rows x cols
// values; nothing here checks that.
orv::plot::MatrixView matrix(const std::vector<float>& db, int rows, std::size_t cols) {
    orv::plot::MatrixView m;
    m.db = db.data();
    m.n_rows = rows;
    m.n_columns = cols;
    m.column_seconds = 0.05;
    m.max_hz = 22050;
    return m;
}

std::vector<ShapeCase> shape_cases() {
    // Static, because the lambdas below run after this function has returned and use both vectors
    // without capturing them.
    static const std::vector<float> signal = tone(441000);
    static const std::vector<float> db = [] {
        std::vector<float> v(513 * 400);
        std::mt19937 rng(13);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Values run from -80 to just under -10 dB, with a spread that grows with i % 7. For a
            // draw of 500, i % 7 = 0 gives -80 + 70 x 0.5 / 7 = -75, and i % 7 = 6 gives -45.
            v[i] = -80.f + 70.f * static_cast<float>(rng() % 1000) / 1000.f *
                               static_cast<float>(1 + i % 7) / 7.f;
        }
        return v;
    }();
    using namespace orv::plot;
    // A row is one filter byte plus three bytes a pixel. At 10922 pixels that is 32767 bytes, one
    // less than the 32768-byte window, so the row above is still in reach.
    return {
        {"one_pixel", [] { return filled(1, 1, qRgb(1, 2, 3)); }},
        {"one_column", [] { return test_pattern(1, 300); }},
        {"one_row", [] { return test_pattern(300, 1); }},
        {"flat", [] { return filled(640, 480, qRgb(255, 255, 255)); }},
        {"noise", [] { return noise_image(500, 400); }},
        {"blocky_many_blocks", [] { return blocky(1200, 900); }},
        // 1 + 3 x 11000 bytes a row: the row above lies past the 32 KiB window.
        {"rows_past_the_window", [] { return blocky(11000, 12); }},
        {"rows_at_the_window", [] { return blocky(10922, 12); }},
        {"waveform",
         [] { return render_waveform(signal, 44100, "Waveform", "Time (s)", "Amplitude"); }},
        {"dynamics", [] { return render_line(signal, 0.001, "Dynamics", "Time (s)", "Energy"); }},
        {"spectrogram_linear",
         [] { return render_spectrogram(matrix(db, 513, 400), FreqScale::Linear, "Linear"); }},
        {"spectrogram_log",
         [] { return render_spectrogram(matrix(db, 513, 400), FreqScale::Log, "Log"); }},
    };
}

class FastEncoder : public testing::TestWithParam<ShapeCase> {};

TEST_P(FastEncoder, QtReadsBackEveryPixel) {
    const QImage source = GetParam().image();
    for (const PngFilter filter : {PngFilter::None, PngFilter::Up}) {
        const QByteArray png = orv::plot::encode_png(source, filter, orv::plot::kPngFastLevel);
        QImage back;
        ASSERT_TRUE(back.loadFromData(png, "PNG")) << (filter == PngFilter::Up ? "up" : "none");
        // Only the decoded image is converted, so every case has to supply an RGB32 image itself.
        EXPECT_TRUE(back.convertToFormat(QImage::Format_RGB32) == source)
            << (filter == PngFilter::Up ? "up" : "none");
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FastEncoder, testing::ValuesIn(shape_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WritePng, ReplacesTheFileWithTheImage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("fig.png");
    {
        // The inner block closes the old file, flushing its text to disk, before write_png
        // replaces it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older, longer file that must be replaced entirely");
    }
    const QImage source = test_pattern(40, 30);
    orv::plot::write_png(source, path, PngFilter::Up);
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32), source);
}

TEST(WritePng, NamesThePathWhenItCannotWrite) {
    QTemporaryDir dir;
    // The temporary directory has no such subfolder, so the write can succeed only if write_png
    // creates folders, which it must not do.
    const QString path = dir.filePath("missing/folder/fig.png");
    try {
        orv::plot::write_png(test_pattern(4, 4), path, PngFilter::None);
        FAIL() << "no error";
    } catch (const orv::Error& e) {
        EXPECT_EQ(e.kind(), orv::ErrorKind::CannotWrite);
        // The message must show the path with the platform's separators, so the expected text is
        // converted the same way.
        EXPECT_NE(std::string(e.what()).find(QDir::toNativeSeparators(path).toStdString()),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST(WritePng, AConsumedImageGivesTheSameFile) {
    // Handed over as a temporary, the image is filtered in its own memory; the file must not
    // change, and an image still shared elsewhere must not be touched.
    QTemporaryDir dir;
    for (const PngFilter filter : {PngFilter::None, PngFilter::Up}) {
        const QImage source = test_pattern(301, 97);
        const QByteArray expected = orv::plot::encode_png(source, filter);
        const QString consumed = dir.filePath("consumed.png");
        // copy() makes a deep copy, so the temporary is the sole owner of its pixels. The file
        // must match encode_png byte for byte, with both calls using their default level.
        orv::plot::write_png(source.copy(), consumed, filter);
        QFile f(consumed);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), expected);

        QImage shared = source;  // a second owner of the same pixels
        // QImage copies share pixels until one is modified. Moving this one hands over a single
        // reference while source and shared still hold the others.
        QImage handed = shared;
        orv::plot::write_png(std::move(handed), dir.filePath("shared.png"), filter);
        EXPECT_EQ(shared, source);
        // source still owns the pixels that were handed over, so filtering them in place would
        // show up here as a difference from the file.
        EXPECT_EQ(QImage(dir.filePath("shared.png")).convertToFormat(QImage::Format_RGB32), source);
    }
}

TEST(PngWriter, WritesInTheBackgroundInOrder) {
    QTemporaryDir dir;
    std::vector<QImage> sources;
    {
        orv::plot::PngWriter writer;
        for (int i = 0; i < 4; ++i) {
            // Each image has its own width, 50 to 53, so files written under swapped names would
            // fail the comparison.
            sources.push_back(test_pattern(50 + i, 20));
            writer.write(sources.back().copy(), dir.filePath(QString("f%1.png").arg(i)),
                         i % 2 ? PngFilter::Up : PngFilter::None);
        }
        // The files can be read back only after this returns, since write() leaves the work to the
        // background.
        writer.finish();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(QImage(dir.filePath(QString("f%1.png").arg(i))),
                      sources[static_cast<std::size_t>(i)])
                << i;
        }
        // Finished means idle, not closed: it takes more.
        writer.write(test_pattern(5, 5), dir.filePath("late.png"), PngFilter::None);
    }
    // The destructor writes what was handed over.
    EXPECT_TRUE(QFile::exists(dir.filePath("late.png")));
}

TEST(PngWriter, AFailureStopsLaterImagesAndIsRethrown) {
    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first, while the directory still exists.
    orv::plot::PngWriter writer;
    const QString bad = dir.filePath("missing/fig.png");
    writer.write(test_pattern(8, 8), dir.filePath("first.png"), PngFilter::None);
    writer.write(test_pattern(8, 8), bad, PngFilter::None);
    // Queued behind the failing image, so it must be skipped. The write calls stand outside the
    // try block: the error has to come out of finish(), and a throw from write() would fail the
    // test.
    writer.write(test_pattern(8, 8), dir.filePath("third.png"), PngFilter::None);
    try {
        writer.finish();
        FAIL() << "no error";
    } catch (const orv::Error& e) {
        EXPECT_NE(std::string(e.what()).find(QDir::toNativeSeparators(bad).toStdString()),
                  std::string::npos)
            << e.what();
    }
    // Work done before the failure is kept.
    EXPECT_TRUE(QFile::exists(dir.filePath("first.png")));
    EXPECT_FALSE(QFile::exists(dir.filePath("third.png")));
}

TEST(EncodePng, RefusesAnEmptyImage) {
    EXPECT_THROW(orv::plot::encode_png(QImage(), PngFilter::None), orv::Error);
}

}  // namespace
