#pragma once
// A zlib stream (DEFLATE inside the zlib wrapper) made for PNG scanlines, several times faster
// than a general compressor at its fastest level (png.cpp has the figures). A figure's bytes
// nearly always repeat the pixel to the left (3 bytes back), the one above (a scanline back) or
// a colour seen a little earlier, so only those places are looked at: no chains, no search, one
// greedy pass, then dynamic Huffman codes per block. Blocks that would not shrink are stored as
// they are, so noise costs a few bytes per 64 KiB.
// No Qt. Thread-safe (no shared state).

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::plot {

struct FastDeflateOptions {
    // Bytes from one pixel to the one above: 1 + 3 * width for filtered RGB rows. Distances past
    // the DEFLATE window (32768 bytes) are not used; 0 means none.
    std::size_t row_stride = 0;
    // Also looks where the next 3 bytes were last seen (a table of 16 K places): finds colours
    // that recur anywhere in the last rows, as a spectrogram's do. Costs little and saves much.
    bool repeats_anywhere = true;
    // Tokens (literals and matches) per Huffman block: the codes follow the picture's parts.
    std::size_t block_tokens = std::size_t{1} << 17;
};

// An upper bound on fast_zlib_compress's output for `size` bytes of input: the input stored as
// it is, and a few bytes a block.
std::size_t fast_zlib_bound(std::size_t size, const FastDeflateOptions& options);

// Compresses `in` into `out` as one zlib stream and returns its size, or 0 when `out` is too
// small; never writes past `out`.
std::size_t fast_zlib_compress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               const FastDeflateOptions& options);

}  // namespace orv::plot
