// A small PNG writer: 8-bit RGB, one filter for all rows, one zlib stream from the figures' own
// encoder (plot/fast_deflate.h), or from libdeflate at a level when asked.
//
// The compressors alone on each figure's filtered rows, `plot_bench --deflate` (Release), median
// CPU seconds and MB; first on a real 30-second song (--audio), then on the bench's 4-minute
// music-like signal:
//
//   figure (filter)        libdeflate 1     libdeflate 2     own encoder      2 / own
//   30-second song
//   waveform (up)          0.041  0.083     0.034  0.079     0.0028 0.078     12x  -1 %
//   linear spectro (none)  0.058  2.51      0.080  1.99      0.032  1.98      2.5x -1 %
//   log spectro (none)     0.051  1.68      0.068  1.33      0.021  1.28      3.3x -4 %
//   dynamics (up)          0.040  0.369     0.037  0.366     0.0084 0.412     4.4x +13 %
//   all four               0.19   4.64      0.22   3.77      0.064  3.74      3.4x -1 %
//   4-minute signal
//   all four               0.19   4.91      0.23   4.22      0.085  4.79      2.7x +14 %
//
// Matching only at the pixel to the left and the one above ("fixed" in the bench) is no faster and
// leaves the spectrograms 50-80 % larger: their new rows repeat colours from a little earlier,
// which the one-entry table of where each 3 bytes were last seen finds. Also trying the byte just
// before (runs of zeros in "up" rows) saved at most 0.7 % and cost time, so it is not done.
// Earlier, for libdeflate (`plot_bench --levels`): level 2 was as fast as level 1 and 16 % smaller
// on the spectrograms, levels above it grew in time faster than the files shrank, and
// QImage::save's defaults took 2.1 s and made 5.4 MB where level 2 took 0.31 s for 4.2 MB.

#include <libdeflate.h>

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/output_file.h"
#include "plot/buffers.h"
#include "plot/fast_deflate.h"
#include "plot/plot.h"

namespace orv::plot {

namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kMaxIdatBytes = 1u << 20;  // split the stream like common encoders do

// Receives the file's bytes in order.
using Sink = std::function<void(const void* data, std::size_t size)>;

void put_u32(const Sink& put, std::uint32_t v) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    put(bytes, 4);
}

void put_chunk(const Sink& put, const char type[4], const std::uint8_t* data, std::size_t size) {
    put_u32(put, static_cast<std::uint32_t>(size));
    put(type, 4);
    if (size > 0) put(data, size);
    std::uint32_t crc = libdeflate_crc32(0, type, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    put_u32(put, crc);
}

void store_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// One scanline filtered: its filter byte, then 3 bytes a pixel. above: the row before, or null
// for the first row (under "up" a zero row, which is the same as no filter).
void filter_row(const QRgb* row, const QRgb* above, int w, PngFilter filter, std::uint8_t* out) {
    *out++ = filter == PngFilter::Up ? 2 : 0;
    if (filter == PngFilter::Up && above) {
        for (int x = 0; x < w; ++x) {
            *out++ = static_cast<std::uint8_t>(qRed(row[x]) - qRed(above[x]));
            *out++ = static_cast<std::uint8_t>(qGreen(row[x]) - qGreen(above[x]));
            *out++ = static_cast<std::uint8_t>(qBlue(row[x]) - qBlue(above[x]));
        }
        return;
    }
    for (int x = 0; x < w; ++x) {
        *out++ = static_cast<std::uint8_t>(qRed(row[x]));
        *out++ = static_cast<std::uint8_t>(qGreen(row[x]));
        *out++ = static_cast<std::uint8_t>(qBlue(row[x]));
    }
}

std::size_t filtered_stride(int width) {
    return 1 + 3 * static_cast<std::size_t>(width);
}

// Filtered scanlines, each led by its filter byte, straight from 32-bit pixels.
ScratchBuffer filter_rows(const QImage& img, PngFilter filter) {
    const int w = img.width(), h = img.height();
    const std::size_t stride = filtered_stride(w);
    ScratchBuffer raw(stride * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* above =
            y > 0 ? reinterpret_cast<const QRgb*>(img.constScanLine(y - 1)) : nullptr;
        filter_row(reinterpret_cast<const QRgb*>(img.constScanLine(y)), above, w, filter,
                   raw.data() + stride * static_cast<std::size_t>(y));
    }
    return raw;
}

// The same, written over the image's own pixels (which it consumes): a filtered row (1 + 3 w
// bytes) never reaches past the start of the next unfiltered row (4 w bytes each), so only the
// row above needs keeping. Saves a buffer the size of the image and its first-touch cost.
// img: RGB32 or ARGB32, not shared, rows 4 w bytes apart.
std::span<const std::uint8_t> filter_rows_in_place(QImage& img, PngFilter filter) {
    const int w = img.width(), h = img.height();
    const std::size_t stride = filtered_stride(w);
    std::uint8_t* base = img.bits();
    std::vector<QRgb> row(static_cast<std::size_t>(w)), above(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(base + 4 * static_cast<std::size_t>(w) *
                                                                      static_cast<std::size_t>(y));
        std::copy_n(pixels, w, row.data());
        filter_row(row.data(), y > 0 ? above.data() : nullptr, w, filter,
                   base + stride * static_cast<std::size_t>(y));
        std::swap(row, above);
    }
    return {base, stride * static_cast<std::size_t>(h)};
}

// A tEXt keyword: 1 to 79 printable Latin-1 characters, no leading, trailing or double spaces.
bool is_text_keyword(const QString& key) {
    if (key.isEmpty() || key.size() > 79 || key.startsWith(' ') || key.endsWith(' ') ||
        key.contains(QStringLiteral("  "))) {
        return false;
    }
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (!((u >= 0x20 && u <= 0x7e) || (u >= 0xa1 && u <= 0xff))) return false;
    }
    return true;
}

// A tEXt value: Latin-1 without NUL (newlines are allowed).
bool is_text_value(const QString& value) {
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == 0 || u > 0xff) return false;
    }
    return true;
}

// The image's text (QImage::setText) as tEXt chunks, in key order; the figures carry their axes
// this way (plot/axes.h). Keys or values tEXt cannot hold are left out.
void put_text_chunks(const Sink& put, const QImage& img) {
    for (const QString& key : img.textKeys()) {
        const QString value = img.text(key);
        if (!is_text_keyword(key) || !is_text_value(value)) continue;
        QByteArray data = key.toLatin1();
        data.append('\0');
        data.append(value.toLatin1());
        put_chunk(put, "tEXt", reinterpret_cast<const std::uint8_t*>(data.constData()),
                  static_cast<std::size_t>(data.size()));
    }
}

}  // namespace

namespace {

const QImage& checked(const QImage& image) {
    if (image.isNull()) throw Error(ErrorKind::Internal, "Cannot encode an empty image as PNG");
    return image;
}

bool is_32_bit(const QImage& image) {
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
}

struct Packed {
    ScratchBuffer bytes;  // an upper bound, of which the stream fills a part
    std::size_t size;
};

Packed compress_libdeflate(std::span<const std::uint8_t> rows, int level) {
    CompressorPtr compressor(libdeflate_alloc_compressor(std::clamp(level, 0, 12)));
    if (!compressor) throw Error(ErrorKind::OutOfMemory, "libdeflate_alloc_compressor() failed");
    ScratchBuffer packed(libdeflate_zlib_compress_bound(compressor.get(), rows.size()),
                         ScratchUse::Sparse);
    const std::size_t size = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(),
                                                      packed.data(), packed.size());
    if (size == 0) throw Error(ErrorKind::Internal, "libdeflate_zlib_compress() failed");
    return {std::move(packed), size};
}

Packed compress_fast(std::span<const std::uint8_t> rows, std::size_t stride) {
    FastDeflateOptions options;
    options.row_stride = stride;
    ScratchBuffer packed(fast_zlib_bound(rows.size(), options), ScratchUse::Sparse);
    const std::size_t size = fast_zlib_compress(rows, {packed.data(), packed.size()}, options);
    if (size == 0) throw Error(ErrorKind::Internal, "fast_zlib_compress() failed");
    return {std::move(packed), size};
}

// The file from its filtered rows. The compressed stream goes to the sink straight from its
// scratch block, so writing a file never copies it into fresh memory.
void encode_rows(std::span<const std::uint8_t> rows, const QImage& img, int compression_level,
                 const Sink& put) {
    const auto [packed, packed_size] = compression_level == kPngFastLevel
                                           ? compress_fast(rows, filtered_stride(img.width()))
                                           : compress_libdeflate(rows, compression_level);

    put(kSignature.data(), kSignature.size());
    std::uint8_t ihdr[13] = {};
    store_u32(ihdr, static_cast<std::uint32_t>(img.width()));
    store_u32(ihdr + 4, static_cast<std::uint32_t>(img.height()));
    ihdr[8] = 8;  // bits per channel
    ihdr[9] = 2;  // truecolour, no alpha
    put_chunk(put, "IHDR", ihdr, sizeof ihdr);

    if (img.dotsPerMeterX() > 0 && img.dotsPerMeterY() > 0) {
        std::uint8_t phys[9] = {};
        store_u32(phys, static_cast<std::uint32_t>(img.dotsPerMeterX()));
        store_u32(phys + 4, static_cast<std::uint32_t>(img.dotsPerMeterY()));
        phys[8] = 1;  // unit: metre
        put_chunk(put, "pHYs", phys, sizeof phys);
    }

    put_text_chunks(put, img);

    for (std::size_t at = 0; at < packed_size; at += kMaxIdatBytes) {
        put_chunk(put, "IDAT", packed.data() + at, std::min(kMaxIdatBytes, packed_size - at));
    }
    put_chunk(put, "IEND", nullptr, 0);
}

void encode(const QImage& image, PngFilter filter, int compression_level, const Sink& put) {
    const QImage img =
        is_32_bit(checked(image)) ? image : image.convertToFormat(QImage::Format_RGB32);
    const ScratchBuffer raw = filter_rows(img, filter);
    encode_rows({raw.data(), raw.size()}, img, compression_level, put);
}

// Consumes the image: filtered in place when nothing else shares its pixels.
void encode(QImage&& image, PngFilter filter, int compression_level, const Sink& put) {
    checked(image);
    if (!is_32_bit(image) || !image.isDetached() ||
        image.bytesPerLine() != 4 * static_cast<qsizetype>(image.width())) {
        encode(static_cast<const QImage&>(image), filter, compression_level, put);
        return;
    }
    const auto rows = filter_rows_in_place(image, filter);
    encode_rows(rows, image, compression_level, put);
}

template <class Image>
void write_file(Image&& image, const QString& path, PngFilter filter) {
    // Replaces the old file only when the new one is whole; a link at the name is replaced, not
    // written through.
    OutputFile file(QFileInfo(path).filesystemFilePath(), "image");
    encode(std::forward<Image>(image), filter, kPngCompressionLevel,
           [&](const void* data, std::size_t size) { file.write(data, size); });
    file.commit();
}

}  // namespace

QByteArray encode_png(const QImage& image, PngFilter filter, int compression_level) {
    QByteArray out;
    encode(image, filter, compression_level, [&out](const void* data, std::size_t size) {
        out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    });
    return out;
}

void write_png(const QImage& image, const QString& path, PngFilter filter) {
    write_file(image, path, filter);
}

void write_png(QImage&& image, const QString& path, PngFilter filter) {
    write_file(std::move(image), path, filter);
}

}  // namespace orv::plot
