// The figures' axes text: written into every figure's PNG without touching its pixels, read back
// exactly, mapping pixels and colours to the values drawn there, and refusing damaged files.

#include "plot/axes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plot/colormap.h"
#include "plot/plot.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using namespace orv::plot;

// The span borrows the array's storage, so the array has to outlive it. A temporary passed
// straight into read_figure_axes(bytes(...)) lasts until that call returns, but a span kept in a
// variable would dangle.
std::span<const std::uint8_t> bytes(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

// The same pixels without any text.
QImage without_text(const QImage& img) {
    // Built from size and format rather than copied, because a copied QImage brings its text along
    // with its pixels.
    QImage plain(img.width(), img.height(), img.format());
    for (int y = 0; y < img.height(); ++y) {
        // Width and format match, so both images have the same bytes per line and a whole scan
        // line can be copied at once.
        std::memcpy(plain.scanLine(y), img.constScanLine(y),
                    static_cast<std::size_t>(img.bytesPerLine()));
    }
    // The resolution goes along too, leaving the text as the one thing that sets the two images
    // apart.
    plain.setDotsPerMeterX(img.dotsPerMeterX());
    plain.setDotsPerMeterY(img.dotsPerMeterY());
    return plain;
}

// A decibel matrix at the floor, with a 0 dB tone in one bin over a run of columns.
struct ToneMatrix {
    // Rows run from 0 Hz to kMaxHz inclusive, so 1025 rows make 1024 steps of 22050 / 1024 = 21.53
    // Hz.
    static constexpr int kRows = 1025;
    static constexpr std::size_t kColumns = 400;
    static constexpr double kMaxHz = 22050;
    static constexpr double kColumnSeconds = 512.0 / 44100;
    int bin;
    std::size_t first, end;  // tone columns [first, end)
    std::vector<float> db;
    // The tone lands on the nearest bin, not on hz itself: 1000 / 21.53 = 46.4 rounds to bin 46,
    // which is 990.5 Hz. Tests must compare against bin * bin_hz(). Values are stored row by row,
    // so column c of the tone is at bin * kColumns + c.
    ToneMatrix(double hz, std::size_t first_column, std::size_t end_column)
        : bin(static_cast<int>(std::lround(hz / bin_hz()))),
          first(first_column),
          end(end_column),
          db(static_cast<std::size_t>(kRows) * kColumns, -80.f) {
        for (std::size_t c = first; c < end; ++c)
            db[static_cast<std::size_t>(bin) * kColumns + c] = 0;
    }
    static double bin_hz() { return kMaxHz / (kRows - 1); }
    // The view points into db, so this object must outlive whatever uses the view.
    MatrixView view() const { return {db.data(), kRows, kColumns, kColumnSeconds, kMaxHz, -80.f}; }
};

// --- every figure carries its axes; the pixels stay as they were ------------------------------

struct AxesFigureCase {
    const char* name;
    // Draws the figure and stores the plot's pixel rectangle through the pointer, which the test
    // then compares with the rectangle read from the PNG.
    std::function<QImage(QRect*)> render;
    PngFilter filter;
    const char* y_quantity;
    AxisScale y_scale;
    double x_hi;  // seconds, as drawn
    bool has_colorbar;
};

// One second of samples at 44100 Hz, which is where the waveform's x_hi of 1.0 comes from. The
// render lambdas use it without capturing it, so it has to stay at namespace scope.
const std::vector<float> kWave = [] {
    std::vector<float> s(44100);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    return s;
}();
// The tone fills columns 100 to 199 of 400, the second quarter of the time axis, with silence on
// both sides.
const ToneMatrix kTone(1000, 100, 200);

std::vector<AxesFigureCase> axes_figure_cases() {
    return {
        {"waveform",
         [](QRect* r) {
             return render_waveform(kWave, 44100, "Waveform", "Time (s)", "Amplitude",
                                    kWideFigureInches, r);
         },
         PngFilter::Up, "amplitude", AxisScale::Linear, 1.0, false},
        {"linear_spectrogram",
         [](QRect* r) {
             return render_spectrogram(kTone.view(), FreqScale::Linear, "Linear", kTallFigureInches,
                                       r);
         },
         PngFilter::None, "frequency", AxisScale::Linear, 400 * ToneMatrix::kColumnSeconds, true},
        {"log_spectrogram",
         [](QRect* r) {
             return render_spectrogram(kTone.view(), FreqScale::Log, "Log", kTallFigureInches, r);
         },
         PngFilter::None, "frequency", AxisScale::Log, 400 * ToneMatrix::kColumnSeconds, true},
        {"dynamics",
         [](QRect* r) {
             // 101 points at 0.01 s have 100 gaps between them, so the axis ends at 1.0 s and not
             // 1.01. The expected quantity is "rms" although the label is "Energy": the axes text
             // does not follow the drawn label.
             return render_line(std::span<const float>(kWave).first(101), 0.01, "Dynamics",
                                "Time (s)", "Energy", kWideFigureInches, r);
         },
         PngFilter::Up, "rms", AxisScale::Linear, 1.0, false},
    };
}

class FigureAxesChunk : public testing::TestWithParam<AxesFigureCase> {};

// Encodes one rendered image twice, with and without its text. The first file must give back the
// axes as drawn, and comparing the two shows that the text costs exactly one chunk and changes no
// pixel.
TEST_P(FigureAxesChunk, CarriesItsAxesAndTheSamePixels) {
    const AxesFigureCase& c = GetParam();
    QRect plot;
    const QImage img = c.render(&plot);
    const QByteArray png = encode_png(img, c.filter);
    // Both files need the same filter, otherwise the image data could compress to different sizes
    // and the size check below would measure more than the text.
    const QByteArray plain = encode_png(without_text(img), c.filter);

    const auto axes = read_figure_axes(bytes(png));
    ASSERT_TRUE(axes.has_value());
    EXPECT_EQ(axes->plot, plot);
    EXPECT_EQ(axes->x.quantity, "time");
    EXPECT_EQ(axes->x.unit, "s");
    EXPECT_EQ(axes->x.lo, 0.0);
    // The end is a computed product for the spectrograms, 400 columns of 512 / 44100 s or about
    // 4.644 s, so a rounding difference is tolerated here while the start must be exactly 0.
    EXPECT_NEAR(axes->x.hi, c.x_hi, 1e-12);
    EXPECT_EQ(axes->y.quantity, c.y_quantity);
    EXPECT_EQ(axes->y.scale, c.y_scale);
    // An assertion, not an expectation, because the block below dereferences the colour bar.
    ASSERT_EQ(axes->colorbar.has_value(), c.has_colorbar);
    if (c.has_colorbar) {
        EXPECT_EQ(axes->colorbar->lo, -80.0);
        EXPECT_EQ(axes->colorbar->hi, 0.0);
        EXPECT_EQ(axes->colorbar->map, "magma");
    }

    // The chunk is all that differs: 12 bytes of framing, the keyword, a NUL and the text.
    const std::string text = axes_text(*axes);
    // The text is made again from the parsed axes, so the sizes agree only if reading and
    // rewriting gives a text of the same length as the stored one.
    EXPECT_EQ(png.size() - plain.size(),
              static_cast<qsizetype>(12 + std::strlen(kAxesKeyword) + 1 + text.size()));
    QImage back, back_plain;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    ASSERT_TRUE(back_plain.loadFromData(plain, "PNG"));
    // The PNG loader may pick another pixel format than the renderer, and QImages of different
    // formats never compare equal, so both sides are converted first.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32),
              back_plain.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32),
              img.convertToFormat(QImage::Format_RGB32));
    // Qt's own reader sees the same text.
    EXPECT_EQ(back.text(kAxesKeyword).toStdString(), text);
}

// The case name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Figures, FigureAxesChunk, testing::ValuesIn(axes_figure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AxesText, RoundTripsEveryValueExactly) {
    FigureAxes a;
    a.plot = QRect(412, 96, 3100, 1500);
    // One third has no finite decimal form, and the upper frequency below is only about 2e-11
    // above 22050, which fifteen significant digits would drop. The exact comparisons therefore
    // fail if the text is written with too few digits.
    a.x = {"time", "s", AxisScale::Linear, 0.0, 1.0 / 3.0};
    a.y = {"frequency", "Hz", AxisScale::Log, 20.0, 22050.0 * (1 + 1e-15)};
    a.colorbar = ColorbarInfo{"level", "dB", -80.0, 0.1, "magma", 256};
    const auto b = parse_axes_text(axes_text(a));
    ASSERT_TRUE(b.has_value()) << axes_text(a);
    EXPECT_EQ(b->plot, a.plot);
    for (const auto& [got, want] : {std::pair(b->x, a.x), std::pair(b->y, a.y)}) {
        EXPECT_EQ(got.quantity, want.quantity);
        EXPECT_EQ(got.unit, want.unit);
        EXPECT_EQ(got.scale, want.scale);
        EXPECT_EQ(got.lo, want.lo);
        EXPECT_EQ(got.hi, want.hi);
    }
    ASSERT_TRUE(b->colorbar.has_value());
    EXPECT_EQ(b->colorbar->lo, -80.0);
    EXPECT_EQ(b->colorbar->hi, 0.1);
    EXPECT_EQ(b->colorbar->map, "magma");
    EXPECT_EQ(b->colorbar->entries, 256);

    // Without a colour bar the text must still parse and report none, unlike a text with only some
    // of the colour bar's keys, which BadText expects to be refused.
    a.colorbar.reset();
    const auto c = parse_axes_text(axes_text(a));
    ASSERT_TRUE(c.has_value());
    EXPECT_FALSE(c->colorbar.has_value());
}

TEST(AxesText, ReadsBackFromAWrittenFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/spectrogram.png";
    QRect plot;
    write_png(render_spectrogram(kTone.view(), FreqScale::Log, "Log", kTallFigureInches, &plot),
              path, PngFilter::None);
    const auto axes = read_figure_axes(path);
    ASSERT_TRUE(axes.has_value());
    EXPECT_EQ(axes->plot, plot);
    // A log axis cannot start at the matrix's first row, which is 0 Hz, so its lower end is the
    // fixed minimum. The upper end remains the matrix's own maximum.
    EXPECT_EQ(axes->y.lo, kLogAxisMinHz);
    EXPECT_EQ(axes->y.hi, ToneMatrix::kMaxHz);
}

// --- pixels and colours read back as the values drawn there ----------------------------------

class ToneReadout : public testing::TestWithParam<FreqScale> {};

// Works like a reader of the finished picture: it finds the tone by colour alone, turns pixel
// positions into hertz and seconds through the parsed axes, and compares them with kTone. It runs
// for both frequency scales.
TEST_P(ToneReadout, FindsTheToneItsTimeAndTheFloor) {
    QRect plot;
    const QImage img =
        render_spectrogram(kTone.view(), GetParam(), "Tone", kTallFigureInches, &plot);
    const auto axes = read_figure_axes(bytes(encode_png(img, PngFilter::None)));
    ASSERT_TRUE(axes.has_value());
    const double bin_hz = ToneMatrix::bin_hz();
    const double tone_hz = kTone.bin * bin_hz;

    // The brightest rows of a column inside the tone read its frequency within one bin.
    const int x = axes->plot.left() + static_cast<int>(axes->plot.width() * 150.0 / 400);
    // Column x sits at 150 / 400 of the width, in the middle of the tone. The scan collects all
    // rows tied for the highest level: a louder row empties the list, an equal one joins it.
    // Levels of -80, 0, 0, -80 leave the two middle rows, and the centre of that list stands for
    // the tone.
    double loudest = -1e9;
    std::vector<int> rows;
    for (int y = axes->plot.top(); y <= axes->plot.bottom(); ++y) {
        const double level = *axes->level_of(img.pixel(x, y));
        if (level > loudest) rows.clear();
        if (level >= loudest) rows.push_back(y);
        // Updated last, since both comparisons above need the maximum of the rows before this one.
        loudest = std::max(loudest, level);
    }
    ASSERT_FALSE(rows.empty());
    // Not compared with 0, because a colour reads as the lower edge of its step: the top one of
    // 256 steps over 80 dB gives -0.3125 dB.
    EXPECT_GT(loudest, -1.0);
    EXPECT_NEAR(axes->y_at(rows[rows.size() / 2]), tone_hz, bin_hz);
    const int tone_row = rows[rows.size() / 2];

    // Along the tone's row, the first and last bright pixel columns read its start and end within
    // one matrix column.
    int first = -1, last = -1;
    // The threshold of -40 dB is halfway between the floor and the tone, so a pixel counts as
    // bright when it is nearer the tone.
    for (int px = axes->plot.left(); px <= axes->plot.right(); ++px) {
        if (*axes->level_of(img.pixel(px, tone_row)) > -40) {
            if (first < 0) first = px;
            last = px;
        }
    }
    // first keeps its -1 if no pixel was bright, and x_at would then be asked about a meaningless
    // column.
    ASSERT_GE(first, 0);
    const double column = ToneMatrix::kColumnSeconds;
    // Column 100 starts at 1.161 s and the exclusive end, column 200, is at 2.322 s. The last
    // bright pixel still belongs to column 199, hence the allowance of one column.
    EXPECT_NEAR(axes->x_at(first), kTone.first * column, column);
    EXPECT_NEAR(axes->x_at(last), kTone.end * column, column);

    // Over silence the colour reads the colour bar's floor.
    EXPECT_EQ(axes->level_of(img.pixel(axes->plot.left() + 2, tone_row)), -80.0);
    // This point shares the tone's time but lies near the top frequency, far above 990.5 Hz.
    // Equality can be exact because the lowest colour step reads as the lower bound itself.
    EXPECT_EQ(axes->level_of(img.pixel(x, axes->plot.top() + 2)), -80.0);
}

INSTANTIATE_TEST_SUITE_P(Scales, ToneReadout, testing::Values(FreqScale::Linear, FreqScale::Log),
                         [](const auto& info) {
                             return info.param == FreqScale::Log ? "log" : "linear";
                         });

TEST(LevelOf, EveryColourOfTheMapReadsItsOwnStep) {
    FigureAxes a;
    a.colorbar = ColorbarInfo{"level", "dB", -80.0, 0.0, "magma", kColormapSize};
    // Step k reads lo + k * (hi - lo) / 256, so k = 128 gives -40 and k = 255 gives -0.3125; the
    // upper bound is never returned. This also needs every colour in the map to be distinct.
    for (int k = 0; k < kColormapSize; ++k) {
        EXPECT_DOUBLE_EQ(*a.level_of(magma()[static_cast<std::size_t>(k)]), -80.0 + k * 80.0 / 256)
            << k;
    }
    // A colour has no level without the map it was drawn with, so a different map name, or no
    // colour bar at all, must give an empty result and not a number.
    a.colorbar->map = "viridis";
    EXPECT_FALSE(a.level_of(magma()[0]).has_value());
    a.colorbar.reset();
    EXPECT_FALSE(a.level_of(magma()[0]).has_value());
}

// --- damaged or hostile input ------------------------------------------------------------------

constexpr char kGoodText[] =
    "v=1;plot=4,3,40,30;x=time;x_unit=s;x_scale=linear;x_lo=0;x_hi=2;y=frequency;y_unit=Hz;"
    "y_scale=log;y_lo=20;y_hi=11025;c=level;c_unit=dB;c_lo=-80;c_hi=0;c_map=magma;c_entries=256";

// The refusals in BadText mean something only while the unedited text is accepted, so this test
// guards the baseline for those cases.
TEST(AxesText, TheGoodTextParses) {
    ASSERT_TRUE(parse_axes_text(kGoodText).has_value());
    // Unknown keys are for later versions to add; an empty unit is allowed.
    EXPECT_TRUE(parse_axes_text(std::string(kGoodText) + ";later=1;").has_value());
}

class BadText : public testing::TestWithParam<std::pair<const char*, std::string>> {};

TEST_P(BadText, IsRefused) {
    EXPECT_FALSE(parse_axes_text(GetParam().second).has_value());
}

// Edits the first match only, so the fragment should be long enough to pick out one place in
// kGoodText.
std::string replaced(std::string_view from, std::string_view to) {
    std::string s = kGoodText;
    const auto at = s.find(from);
    if (at == std::string::npos) return "(test fault: " + std::string(from) + ")";
    return s.replace(at, from.size(), to);
}

// Apart from the empty text, each case makes one edit to kGoodText. In "too_wide" both ends are
// finite doubles, but their distance of 3.4e308 is beyond the largest double, about 1.8e308, so
// the range itself overflows. In "latin1_byte" the hex escape ends at the 'm', which is no hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadText,
    testing::Values(std::pair("empty", std::string()),
                    std::pair("other_version", replaced("v=1", "v=2")),
                    std::pair("no_version", replaced("v=1;", "")),
                    std::pair("repeated_key", std::string(kGoodText) + ";x_hi=3"),
                    std::pair("missing_key", replaced("y_hi=11025;", "")),
                    std::pair("nan", replaced("x_hi=2", "x_hi=nan")),
                    std::pair("infinity", replaced("x_hi=2", "x_hi=inf")),
                    std::pair("overflow", replaced("x_hi=2", "x_hi=1e999")),
                    std::pair("too_wide", replaced("x_lo=0;x_hi=2", "x_lo=-1.7e308;x_hi=1.7e308")),
                    std::pair("trailing_junk", replaced("x_hi=2", "x_hi=2s")),
                    std::pair("inverted", replaced("x_lo=0;x_hi=2", "x_lo=2;x_hi=0")),
                    std::pair("empty_range", replaced("x_hi=2", "x_hi=0")),
                    std::pair("log_from_zero", replaced("y_lo=20", "y_lo=0")),
                    std::pair("unknown_scale", replaced("y_scale=log", "y_scale=mel")),
                    std::pair("plot_three_numbers", replaced("plot=4,3,40,30", "plot=4,3,40")),
                    std::pair("plot_five_numbers", replaced("plot=4,3,40,30", "plot=4,3,40,30,1")),
                    std::pair("plot_negative", replaced("plot=4,3", "plot=-4,3")),
                    std::pair("plot_zero_width", replaced("40,30", "0,30")),
                    std::pair("plot_huge", replaced("40,30", "99999999999,30")),
                    std::pair("half_a_colorbar", replaced("c_map=magma;", "")),
                    std::pair("one_entry", replaced("c_entries=256", "c_entries=1")),
                    std::pair("no_equals", replaced("x=time", "xtime")),
                    std::pair("upper_case_key", replaced("x=time", "X=time")),
                    std::pair("control_byte", replaced("x=time", "x=ti\nme")),
                    std::pair("latin1_byte", replaced("x=time", "x=t\xe9me")),
                    std::pair("long_word", replaced("x=time", "x=" + std::string(40, 't'))),
                    std::pair("too_long",
                              std::string(kGoodText) + ";pad=" + std::string(5000, 'p'))),
    [](const auto& info) { return std::string(info.param.first); });

// CRC-32 as PNG has it, for the test's own chunks.
std::uint32_t crc32(std::string_view type, const std::string& data) {
    // The register starts as all ones and is inverted at the end. Type and data are fed in that
    // order and the length is left out, as PNG requires. An IEND chunk with no data gives
    // 0xae426082.
    std::uint32_t c = 0xffffffffu;
    auto feed = [&c](std::uint8_t b) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only for a set bit.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    };
    for (char ch : type) feed(static_cast<std::uint8_t>(ch));
    for (char ch : data) feed(static_cast<std::uint8_t>(ch));
    return c ^ 0xffffffffu;
}

// Holds neither length nor checksum. assemble works both out from the contents, so a test can
// change the data and still get a well-formed chunk unless it sets bad_crc.
struct Chunk {
    std::string type, data;
    bool bad_crc = false;
};

// Most significant byte first, as PNG stores numbers: 13 becomes 00 00 00 0d. The braces build a
// four-character string, so zero bytes are kept.
std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A PNG's chunks, split from encode_png's bytes.
std::vector<Chunk> chunks_of(const QByteArray& png) {
    std::vector<Chunk> out;
    const std::string s = png.toStdString();
    // Starts behind the 8-byte signature. Each chunk takes 12 bytes plus its data: IHDR at offset
    // 8 with 13 data bytes puts the next chunk at 33. Checksums are skipped, not verified, because
    // the input comes from encode_png.
    for (std::size_t at = 8; at + 12 <= s.size();) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + at);
        const std::size_t length =
            (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        out.push_back({s.substr(at + 4, 4), s.substr(at + 8, length)});
        at += 12 + length;
    }
    return out;
}

QByteArray assemble(const std::vector<Chunk>& chunks) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk& c : chunks) {
        s += u32(static_cast<std::uint32_t>(c.data.size())) + c.type + c.data;
        // Flipping one bit of the correct checksum guarantees a mismatch.
        s += u32(crc32(c.type, c.data) ^ (c.bad_crc ? 1u : 0u));
    }
    return QByteArray::fromStdString(s);
}

// A small image carrying kGoodText: IHDR, pHYs, tEXt, IDAT, IEND.
std::vector<Chunk> good_chunks() {
    // The size is chosen to fit kGoodText's plot of 4,3,40,30, which ends at column 44 of 48 and
    // row 33 of 36.
    QImage img(48, 36, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setText(kAxesKeyword, kGoodText);
    return chunks_of(encode_png(img, PngFilter::None));
}

// The NUL is added as a character, so it ends up in the data as the separator between keyword and
// text.
Chunk text_chunk(std::string_view keyword, std::string_view text) {
    return {"tEXt", std::string(keyword) + '\0' + std::string(text)};
}

std::size_t index_of(const std::vector<Chunk>& chunks, std::string_view type) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type == type) return i;
    }
    // Marks the running test as failed but still returns an index, so the caller carries on to its
    // end.
    ADD_FAILURE() << "no " << type;
    return 0;
}

TEST(ReadFigureAxes, FindsTheChunkOfAGoodFile) {
    const auto chunks = good_chunks();
    // The damage cases rely on this layout, with the header at index 0 and the text ahead of the
    // image.
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_TRUE(read_figure_axes(bytes(assemble(chunks))).has_value());
    // Other text chunks beside it are fine.
    auto more = chunks;
    // Placed ahead of the axes chunk, so the reader has to pass over a tEXt chunk with another
    // keyword before it finds its own.
    more.insert(more.begin() + 1, text_chunk("Software", "orv"));
    EXPECT_TRUE(read_figure_axes(bytes(assemble(more))).has_value());
}

struct Damage {
    const char* name;
    // Called inside the test body, so a failure reported by index_of while building the file
    // counts against that case.
    std::function<QByteArray()> make;
};

std::vector<Damage> damages() {
    using C = std::vector<Chunk>;
    // Wraps an edit into a maker that starts from fresh good chunks and reassembles them with
    // matching lengths and checksums, so the edit is the only thing wrong. f is captured by copy
    // because the maker outlives this call.
    auto edit = [](std::function<void(C&)> f) {
        return [f] {
            C c = good_chunks();
            f(c);
            return assemble(c);
        };
    };
    return {
        {"empty", [] { return QByteArray(); }},
        {"not_a_png", [] { return QByteArray("GIF89a not a png at all"); }},
        {"no_text",
         edit([](C& c) { c.erase(c.begin() + static_cast<std::ptrdiff_t>(index_of(c, "tEXt"))); })},
        {"text_after_the_image", edit([](C& c) {
             // Copied before the erase, which would invalidate a reference. Inserting at end() - 1
             // then puts the chunk between IDAT and IEND.
             const Chunk t = c[index_of(c, "tEXt")];
             c.erase(c.begin() + static_cast<std::ptrdiff_t>(index_of(c, "tEXt")));
             c.insert(c.end() - 1, t);
         })},
        {"bad_text_crc", edit([](C& c) { c[index_of(c, "tEXt")].bad_crc = true; })},
        {"bad_header_crc", edit([](C& c) { c[0].bad_crc = true; })},
        {"two_axes_chunks",
         edit([](C& c) { c.insert(c.begin() + 1, text_chunk(kAxesKeyword, kGoodText)); })},
        {"malformed_text",
         edit([](C& c) { c[index_of(c, "tEXt")] = text_chunk(kAxesKeyword, "v=1;x=1"); })},
        {"text_without_nul", edit([](C& c) { c[index_of(c, "tEXt")].data = kAxesKeyword; })},
        {"oversized_text", edit([](C& c) {
             c[index_of(c, "tEXt")] = text_chunk(
                 kAxesKeyword, std::string(kGoodText) + ";pad=" + std::string(9000, 'p'));
         })},
        {"plot_outside_the_image", edit([](C& c) {
             // The text is valid by itself; only the image's size shows the problem, as 10 + 40 =
             // 50 goes past the width of 48.
             c[index_of(c, "tEXt")] =
                 text_chunk(kAxesKeyword, replaced("plot=4,3,40,30", "plot=10,3,40,30"));
         })},
        {"header_not_first", edit([](C& c) { std::swap(c[0], c[1]); })},
        {"two_headers", edit([](C& c) { c.insert(c.begin() + 1, c[0]); })},
        {"header_too_short", edit([](C& c) { c[0].data.resize(12); })},
        {"zero_width", edit([](C& c) { c[0].data.replace(0, 4, u32(0)); })},
        {"odd_chunk_type", edit([](C& c) {
             // PNG chunk types consist of letters only, so the digits make this type invalid.
             c.insert(c.begin() + 1, Chunk{"a1b2", "x"});
         })},
        {"endless_chunks", edit([](C& c) {
             // The type is well formed and its lower-case first letter marks it as optional, so no
             // single chunk is at fault. Their number is: together with the header they use up the
             // limit before the axes text is reached.
             c.insert(c.begin() + 1, static_cast<std::size_t>(kMaxChunksBeforeImage),
                      Chunk{"zzZz", ""});
         })},
        {"length_past_the_end",
         [] {
             QByteArray png = assemble(good_chunks());
             // The length field is the 4 bytes before the type. It is patched in the finished
             // bytes because assemble writes only true lengths. 0x7ffffff0 is still within PNG's
             // limit of 2^31 - 1 but far beyond the end of this file.
             const qsizetype at = png.indexOf("tEXt") - 4;
             png.replace(at, 4, QByteArray::fromStdString(u32(0x7ffffff0u)));
             return png;
         }},
        {"length_over_the_limit",
         [] {
             QByteArray png = assemble(good_chunks());
             // This length is above PNG's limit and belongs to pHYs, a chunk ahead of the text, so
             // lengths must be checked even on chunks that carry no axes.
             const qsizetype at = png.indexOf("pHYs") - 4;
             png.replace(at, 4, QByteArray::fromStdString(u32(0xfffffff0u)));
             return png;
         }},
    };
}

class Damaged : public testing::TestWithParam<Damage> {};

TEST_P(Damaged, GivesNoAxes) {
    EXPECT_FALSE(read_figure_axes(bytes(GetParam().make())).has_value());
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, testing::ValuesIn(damages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFigureAxes, EveryTruncationBeforeTheImageGivesNoAxes) {
    const QByteArray png = assemble(good_chunks());
    // Points just past the type name of the image chunk. The longest prefix tried ends in "IDA"
    // and contains the complete axes text, yet must give nothing: the reader has to see the image
    // chunk begin before it accepts the axes.
    const qsizetype image_at = png.indexOf("IDAT") + 4;
    for (qsizetype n = 0; n < image_at; ++n) {
        EXPECT_FALSE(read_figure_axes(bytes(png.left(n))).has_value()) << n;
    }
}

TEST(ReadFigureAxes, APathThatIsNoPlainFileGivesNoAxes) {
    QTemporaryDir dir;
    EXPECT_FALSE(read_figure_axes(dir.path() + "/missing.png").has_value());
    EXPECT_FALSE(read_figure_axes(dir.path()).has_value());
    QFile cut(dir.path() + "/cut.png");
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // 40 bytes cover the signature and header, 8 + 25 = 33, plus 7 bytes of pHYs, so the file
    // breaks off inside that chunk's type.
    cut.write(assemble(good_chunks()).left(40));
    // Closing flushes the buffered bytes, without which the reader could find an empty file.
    cut.close();
    EXPECT_FALSE(read_figure_axes(cut.fileName()).has_value());
#if !defined(_WIN32)
    // A pipe would block a reader until someone writes to it.
    const QString fifo = dir.path() + "/pipe.png";
    // If the reader ever opened the pipe and waited, this test would hang instead of failing.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(read_figure_axes(fifo).has_value());
#endif
}

}  // namespace
