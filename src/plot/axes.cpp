/*
 * Converts between image pixels and the values they stand for, and carries that mapping through a
 * PNG as a line of text. axes_text writes the line; parse_axes_text splits it into a map of string
 * views and checks the fields before it fills a FigureAxes. Both read_figure_axes overloads hand
 * read_axes a callback that copies bytes at an offset, so memory and files share one chunk walk.
 * The walk takes the image size from IHDR, holds on to the axes text, and parses it only on
 * reaching IDAT or IEND.
 */
#include "plot/axes.h"

#include <libdeflate.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "plot/colormap.h"

namespace orv::plot {

// --- mapping -----------------------------------------------------------------------------------

double AxisInfo::value_at(double f) const {
    // Equal steps of f multiply the value by equal factors: with lo 20 and hi 20000, f = 1/3 gives
    // 20 * 1000^(1/3) = 200.
    if (scale == AxisScale::Log) return lo * std::pow(hi / lo, f);
    return lo + f * (hi - lo);
}

double AxisInfo::fraction_of(double v) const {
    if (scale == AxisScale::Log) {
        // Written as a negation so that NaN takes this exit along with zero and negative values.
        if (!(v > 0)) return std::numeric_limits<double>::quiet_NaN();
        return std::log(v / lo) / std::log(hi / lo);
    }
    return (v - lo) / (hi - lo);
}

double FigureAxes::x_at(int px) const {
    // The half pixel moves the reading to the column's centre. With left 100 and width 200, column
    // 100 reads fraction 0.0025 and column 299 reads 0.9975, so no column lands exactly on lo or
    // hi.
    return x.value_at((px + 0.5 - plot.left()) / plot.width());
}

double FigureAxes::y_at(int py) const {
    // Rows grow downwards while the axis grows upwards, so the distance is taken from the bottom
    // edge: with top 10 and height 100, row 10 gives 0.995 and row 109 gives 0.005.
    return y.value_at((plot.top() + plot.height() - (py + 0.5)) / plot.height());
}

std::optional<double> FigureAxes::level_of(QRgb colour) const {
    // The index found below counts both table entries and steps of lo..hi, so the two sizes must
    // agree.
    if (!colorbar || colorbar->map != "magma" || colorbar->entries != kColormapSize) {
        return std::nullopt;
    }
    const auto& lut = magma();
    int best = 0;
    long best_distance = std::numeric_limits<long>::max();
    for (int k = 0; k < kColormapSize; ++k) {
        const long dr = qRed(colour) - qRed(lut[k]);
        const long dg = qGreen(colour) - qGreen(lut[k]);
        const long db = qBlue(colour) - qBlue(lut[k]);
        const long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index on a tie; alpha plays no part in the
        // distance.
        if (d < best_distance) {
            best_distance = d;
            best = k;
        }
    }
    // For -80..0 and 256 entries, entry 128 reads -40 and the last entry, 255, reads -0.3125
    // rather than hi.
    return colorbar->lo + best * (colorbar->hi - colorbar->lo) / colorbar->entries;
}

// --- the text ----------------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxWordBytes = 32;   // a quantity, unit or map name
constexpr int kMaxImageSide = 1 << 20;      // pixels; far beyond any figure
constexpr int kMaxColormapEntries = 65536;  // a reader's nearest-colour search stays cheap

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale. The "nan" fallback is a value finite_number refuses.
std::string number(double v) {
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc{} ? std::string(buf.data(), end) : std::string("nan");
}

const char* scale_word(AxisScale s) {
    return s == AxisScale::Log ? "log" : "linear";
}

// Nothing is escaped, so a value must hold no ';' or '=' and only printable ASCII if split_fields
// is to give it back.
void put(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append("=").append(value).append(";");
}

// The bare name is the key of the quantity and the prefix of the other four; parse_axis looks up
// the same five keys.
void put_axis(std::string& out, std::string_view name, const AxisInfo& a) {
    const std::string n(name);
    put(out, n, a.quantity);
    put(out, n + "_unit", a.unit);
    put(out, n + "_scale", scale_word(a.scale));
    put(out, n + "_lo", number(a.lo));
    put(out, n + "_hi", number(a.hi));
}

using Fields = std::map<std::string_view, std::string_view>;

// key=value; pairs with keys of [a-z_] and values of printable ASCII; nullopt for a repeated key
// or anything else.
std::optional<Fields> split_fields(std::string_view text) {
    // The map holds views into text, so the text must outlive it.
    Fields fields;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        // Without a ';' left, end is npos and the pair is the whole remainder, so the last
        // semicolon is optional. Empty pairs, as in ";;", are skipped.
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        const std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
        for (char c : key) {
            if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
        }
        for (char c : value) {
            // Bytes above 0x7f are refused whether char is signed (they compare below 0x20) or
            // unsigned (above 0x7e). Refusing '=' makes "a=b=c" malformed.
            if (c < 0x20 || c > 0x7e || c == '=') return std::nullopt;
        }
        if (!fields.emplace(key, value).second) return std::nullopt;
    }
    return fields;
}

std::optional<double> finite_number(std::string_view s) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole view must be consumed, so "10s" fails because parsing stops at the 's'. from_chars
    // accepts "inf" and "nan", which is why isfinite is needed.
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int> whole_number(std::string_view s, int lo, int hi) {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits too large for an int come back as an error code, so they never reach the range test.
    // Both bounds are inclusive.
    if (ec != std::errc{} || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

// nullopt covers a missing key, an overlong value and a disallowed empty one alike. The result is
// a copy, independent of the parsed text.
std::optional<std::string> word(const Fields& f, const std::string& key, bool may_be_empty) {
    const auto it = f.find(key);
    if (it == f.end() || it->second.size() > kMaxWordBytes) return std::nullopt;
    if (it->second.empty() && !may_be_empty) return std::nullopt;
    return std::string(it->second);
}

std::optional<double> number_field(const Fields& f, const std::string& key) {
    const auto it = f.find(key);
    if (it == f.end()) return std::nullopt;
    return finite_number(it->second);
}

std::optional<AxisInfo> parse_axis(const Fields& f, const std::string& n) {
    AxisInfo a;
    const auto quantity = word(f, n, false);
    const auto unit = word(f, n + "_unit", true);
    const auto scale = word(f, n + "_scale", false);
    const auto lo = number_field(f, n + "_lo");
    const auto hi = number_field(f, n + "_hi");
    if (!quantity || !unit || !scale || !lo || !hi) return std::nullopt;
    if (*scale == "linear") {
        a.scale = AxisScale::Linear;
    } else if (*scale == "log") {
        a.scale = AxisScale::Log;
    } else {
        return std::nullopt;
    }
    // lo must lie strictly below hi, or fraction_of would divide by zero. For a log axis lo > 0 is
    // enough, since hi is larger still.
    if (!(*lo < *hi) || (a.scale == AxisScale::Log && !(*lo > 0))) return std::nullopt;
    // A range too wide to subtract would turn every reading into infinity.
    if (!std::isfinite(*hi - *lo)) return std::nullopt;
    a.quantity = *quantity;
    a.unit = *unit;
    a.lo = *lo;
    a.hi = *hi;
    return a;
}

std::optional<QRect> parse_plot(const Fields& f) {
    const auto it = f.find("plot");
    if (it == f.end()) return std::nullopt;
    std::string_view rest = it->second;
    std::array<int, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t comma = rest.find(',');
        // Each number but the last must be followed by a comma, and the last must not be: "1,2,3"
        // fails at the third number, "1,2,3,4,5" at the fourth.
        if ((comma == std::string_view::npos) != (i == v.size() - 1)) return std::nullopt;
        // Left and top may be 0, but width and height start at 1, so x_at and y_at have no zero
        // divisor on parsed axes.
        const auto n = whole_number(rest.substr(0, comma), i < 2 ? 0 : 1, kMaxImageSide);
        if (!n) return std::nullopt;
        v[i] = *n;
        if (comma != std::string_view::npos) rest = rest.substr(comma + 1);
    }
    return QRect(v[0], v[1], v[2], v[3]);
}

}  // namespace

std::string axes_text(const FigureAxes& axes) {
    std::string out;
    put(out, "v", std::to_string(kAxesVersion));
    put(out, "plot",
        std::to_string(axes.plot.left()) + "," + std::to_string(axes.plot.top()) + "," +
            std::to_string(axes.plot.width()) + "," + std::to_string(axes.plot.height()));
    put_axis(out, "x", axes.x);
    put_axis(out, "y", axes.y);
    // Without a colour bar no c key may be written at all, because a single one makes
    // parse_axes_text expect the full set.
    if (axes.colorbar) {
        const ColorbarInfo& c = *axes.colorbar;
        put(out, "c", c.quantity);
        put(out, "c_unit", c.unit);
        put(out, "c_lo", number(c.lo));
        put(out, "c_hi", number(c.hi));
        put(out, "c_map", c.map);
        put(out, "c_entries", std::to_string(c.entries));
    }
    return out;
}

std::optional<FigureAxes> parse_axes_text(std::string_view text) {
    if (text.size() > kMaxAxesTextBytes) return std::nullopt;
    const auto fields = split_fields(text);
    if (!fields) return std::nullopt;
    const Fields& f = *fields;
    const auto version = f.find("v");
    // Compared as text, so "01" is refused too.
    if (version == f.end() || version->second != std::to_string(kAxesVersion)) return std::nullopt;

    FigureAxes axes;
    const auto plot = parse_plot(f);
    auto x = parse_axis(f, "x");
    auto y = parse_axis(f, "y");
    if (!plot || !x || !y) return std::nullopt;
    axes.plot = *plot;
    axes.x = std::move(*x);
    axes.y = std::move(*y);

    // Looking at one key is enough: '_' sorts before the letters, so in the ordered map "c" and
    // the "c_" keys come ahead of any other key starting with c.
    const bool any_colorbar_key =
        f.lower_bound("c") != f.end() &&
        (f.lower_bound("c")->first == "c" || f.lower_bound("c")->first.starts_with("c_"));
    if (any_colorbar_key) {
        ColorbarInfo c;
        const auto quantity = word(f, "c", false);
        const auto unit = word(f, "c_unit", true);
        const auto map = word(f, "c_map", false);
        const auto lo = number_field(f, "c_lo");
        const auto hi = number_field(f, "c_hi");
        const auto entries_it = f.find("c_entries");
        const auto entries = entries_it == f.end()
                                 ? std::nullopt
                                 : whole_number(entries_it->second, 2, kMaxColormapEntries);
        // An incomplete colour bar rejects the whole text instead of yielding axes without one.
        if (!quantity || !unit || !map || !lo || !hi || !entries) return std::nullopt;
        if (!(*lo < *hi) || !std::isfinite(*hi - *lo)) return std::nullopt;
        c.quantity = *quantity;
        c.unit = *unit;
        c.map = *map;
        c.lo = *lo;
        c.hi = *hi;
        c.entries = *entries;
        axes.colorbar = std::move(c);
    }
    return axes;
}

// --- the PNG -----------------------------------------------------------------------------------

namespace {

// Copies n bytes at offset into out; false when the source has fewer.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, std::uint8_t* out)>;

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxChunkBytes = 0x7fffffffu;  // the format's own limit
constexpr std::size_t kMaxKeywordBytes = 79;

// PNG integers are big-endian. Each byte is widened before its shift, so a high first byte cannot
// run into an int's sign bit.
std::uint32_t load_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool is_chunk_type(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i) {
        const bool letter = (t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z');
        if (!letter) return false;
    }
    return true;
}

bool crc_matches(const std::uint8_t* type, const std::vector<std::uint8_t>& data,
                 std::uint32_t stored) {
    // The stored CRC covers the type and the data but not the length, hence the two chained calls.
    std::uint32_t crc = libdeflate_crc32(0, type, 4);
    // An empty vector may have a null data(), for which libdeflate returns the initial value,
    // losing the CRC of the type.
    if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
    return crc == stored;
}

std::optional<FigureAxes> read_axes(const ReadAt& read) {
    std::array<std::uint8_t, 8> head{};
    if (!read(0, head.size(), head.data()) || head != kPngSignature) return std::nullopt;

    std::uint64_t at = kPngSignature.size();
    int width = 0, height = 0;
    std::optional<std::string> text;
    // The IDAT or IEND header counts towards the limit as well.
    for (int index = 0; index < kMaxChunksBeforeImage; ++index) {
        std::array<std::uint8_t, 8> chunk{};
        if (!read(at, chunk.size(), chunk.data())) return std::nullopt;
        const std::uint32_t length = load_u32(chunk.data());
        const std::uint8_t* type = chunk.data() + 4;
        if (length > kMaxChunkBytes || !is_chunk_type(type)) return std::nullopt;
        const bool is_ihdr = std::memcmp(type, "IHDR", 4) == 0;
        if ((index == 0) != is_ihdr) return std::nullopt;  // IHDR first, and once
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            if (!text || width == 0) return std::nullopt;
            auto axes = parse_axes_text(*text);
            if (!axes) return std::nullopt;
            const QRect image(0, 0, width, height);
            // The plot may touch the image's edges but not cross them.
            if (!image.contains(axes->plot)) return std::nullopt;
            return axes;
        }

        const std::uint64_t data_at = at + chunk.size();
        if (is_ihdr || std::memcmp(type, "tEXt", 4) == 0) {
            // Read whole only when small enough to be ours; a longer text is looked at for its
            // keyword alone.
            const std::size_t bound = is_ihdr ? 13 : kMaxKeywordBytes + 1 + kMaxAxesTextBytes;
            // A longer chunk gets an 80-byte buffer, room for the longest keyword and its NUL, and
            // skips the CRC test, which needs all the data.
            const bool whole = length <= bound;
            std::vector<std::uint8_t> data(whole ? length : kMaxKeywordBytes + 1);
            if (!read(data_at, data.size(), data.data())) return std::nullopt;
            std::array<std::uint8_t, 4> stored{};
            if (whole) {
                if (!read(data_at + length, stored.size(), stored.data())) return std::nullopt;
                // A bad CRC in any tEXt chunk read whole drops the PNG, whatever its keyword.
                if (!crc_matches(type, data, load_u32(stored.data()))) return std::nullopt;
            }
            if (is_ihdr) {
                // Must come before the loads, which need eight bytes; a shorter IHDR has a shorter
                // buffer.
                if (length != 13) return std::nullopt;
                const std::uint32_t w = load_u32(data.data()), h = load_u32(data.data() + 4);
                // Checked while still unsigned, so the casts to int cannot overflow.
                if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) return std::nullopt;
                width = static_cast<int>(w);
                height = static_cast<int>(h);
            } else {
                // Keyword, NUL, text; a chunk without the NUL is no text anyone can read.
                const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
                const std::string_view keyword(reinterpret_cast<const char*>(data.data()),
                                               static_cast<std::size_t>(nul - data.begin()));
                if (nul != data.end() && keyword == kAxesKeyword) {
                    if (text || !whole) return std::nullopt;  // two of them, or an outsized one
                    // Copied out because data ends with this pass of the loop.
                    text.emplace(nul + 1, data.end());
                }
            }
        }
        // The length leaves out the type and the CRC: an IHDR at 8 has data at 16, and the next
        // chunk starts at 16 + 13 + 4 = 33. Chunks of other types are stepped over without reading
        // their data.
        at = data_at + length + 4;
    }
    return std::nullopt;  // no image data within the chunks a figure has
}

}  // namespace

std::optional<FigureAxes> read_figure_axes(std::span<const std::uint8_t> png) {
    return read_axes([png](std::uint64_t offset, std::size_t n, std::uint8_t* out) {
        // Comparing n with what remains avoids the overflow that offset + n could have; the first
        // test keeps the subtraction from wrapping.
        if (offset > png.size() || n > png.size() - offset) return false;
        // An empty tEXt chunk asks for 0 bytes with a pointer that may be null, which memcpy must
        // not be given.
        if (n > 0) std::memcpy(out, png.data() + offset, n);
        return true;
    });
}

std::optional<FigureAxes> read_figure_axes(const QString& path) {
    // Only a plain file (or a link to one): a pipe or a device could block or never end.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return read_axes([&file](std::uint64_t offset, std::size_t n, std::uint8_t* out) {
        // QFile offsets are signed, so this has to precede the cast.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return false;
        if (!file.seek(static_cast<qint64>(offset))) return false;
        qint64 got = 0;
        // A read may deliver less than asked, so it repeats until n bytes are in; 0 (end of file)
        // or a negative result (error) fails the whole request.
        while (got < static_cast<qint64>(n)) {
            const qint64 r =
                file.read(reinterpret_cast<char*>(out) + got, static_cast<qint64>(n) - got);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    });
}

}  // namespace orv::plot
