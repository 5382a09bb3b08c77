// The figures' own zlib encoder, read back by libdeflate's decompressor (a strict, independent
// one): every byte must come back, the stream must fit its bound, and a short buffer must fail
// without a byte written past it. Whole PNG files are read back by Qt in png_test.cpp.

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plot/fast_deflate.h"

namespace {

using orv::plot::FastDeflateOptions;
using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

// Rows of `stride` bytes like a figure's: runs of a few colours, repeated from the row above
// with some changes, so the stream mixes literals and matches at both distances.
Bytes picture_like(std::size_t stride, std::size_t rows, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(stride * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < stride; ++x) {
            const std::size_t i = y * stride + x;
            if (y > 0 && rng() % 8 != 0) {
                b[i] = b[i - stride];
            } else if (x >= 3 && rng() % 4 != 0) {
                b[i] = b[i - 3];
            } else {
                b[i] = static_cast<std::uint8_t>(rng() % 6 * 40);
            }
        }
    }
    return b;
}

Bytes decompressed(const Bytes& stream, std::size_t expected_size) {
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    Bytes out(expected_size + 1);  // room for one byte too many
    std::size_t actual = 0;
    const auto result = libdeflate_zlib_decompress(d.get(), stream.data(), stream.size(),
                                                   out.data(), out.size(), &actual);
    EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
    out.resize(result == LIBDEFLATE_SUCCESS ? actual : 0);
    return out;
}

Bytes compressed(const Bytes& in, const FastDeflateOptions& options) {
    Bytes out(orv::plot::fast_zlib_bound(in.size(), options));
    const std::size_t n = orv::plot::fast_zlib_compress(in, out, options);
    EXPECT_GT(n, 0u);
    out.resize(n);
    return out;
}

struct StreamCase {
    const char* name;
    std::function<Bytes()> input;
    std::size_t row_stride;
    bool repeats_anywhere;
    std::size_t block_tokens;
    double max_ratio;  // the stream's size over the input's, at most
};

class FastDeflate : public testing::TestWithParam<StreamCase> {};

TEST_P(FastDeflate, DecodesToTheInput) {
    const StreamCase& c = GetParam();
    const Bytes in = c.input();
    FastDeflateOptions options;
    options.row_stride = c.row_stride;
    options.repeats_anywhere = c.repeats_anywhere;
    options.block_tokens = c.block_tokens;
    const Bytes stream = compressed(in, options);
    EXPECT_LE(stream.size(), orv::plot::fast_zlib_bound(in.size(), options));
    EXPECT_LE(static_cast<double>(stream.size()),
              c.max_ratio * static_cast<double>(in.size()) + 16);
    EXPECT_EQ(decompressed(stream, in.size()), in);
}

constexpr std::size_t kBlock = FastDeflateOptions{}.block_tokens;

INSTANTIATE_TEST_SUITE_P(
    Inputs, FastDeflate,
    testing::Values(
        StreamCase{"empty", [] { return Bytes{}; }, 0, true, kBlock, 1.0},
        StreamCase{"one_byte", [] { return Bytes{7}; }, 0, true, kBlock, 1.0},
        StreamCase{"two_bytes_one_block_each",
                   [] {
                       return Bytes{7, 9};
                   },
                   0, true, 1, 1.0},
        // One literal symbol and one length: the codes with a single used symbol.
        StreamCase{"flat", [] { return Bytes(200000, 0xff); }, 601, true, kBlock, 0.01},
        StreamCase{"flat_fixed_distances", [] { return Bytes(200000, 0); }, 601, false, kBlock,
                   0.01},
        // Nothing repeats: stored blocks, 64 KiB at most each.
        StreamCase{"noise", [] { return noise(300000, 1); }, 601, true, kBlock, 1.001},
        StreamCase{"noise_small_blocks", [] { return noise(5000, 2); }, 0, true, 100, 1.1},
        StreamCase{"picture", [] { return picture_like(901, 400, 3); }, 901, true, kBlock, 0.5},
        StreamCase{"picture_fixed_distances", [] { return picture_like(901, 400, 4); }, 901, false,
                   kBlock, 0.5},
        // Many dynamic blocks, each with its own codes, matches reaching back across them.
        StreamCase{"picture_many_blocks", [] { return picture_like(301, 300, 5); }, 301, true, 1000,
                   0.6},
        // Rows wider than the window: the distance above cannot be used.
        StreamCase{"rows_past_the_window", [] { return picture_like(32770, 6, 6); }, 32770, false,
                   kBlock, 0.9},
        StreamCase{"rows_past_the_window_anywhere", [] { return picture_like(32770, 6, 9); }, 32770,
                   true, kBlock, 0.9},
        StreamCase{"rows_at_the_window", [] { return picture_like(32768, 6, 7); }, 32768, true,
                   kBlock, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FastDeflateBuffer, TooSmallFailsWithoutWritingPastIt) {
    const Bytes in = picture_like(301, 100, 8);
    const FastDeflateOptions options{.row_stride = 301};
    const std::size_t needed = compressed(in, options).size();
    for (const std::size_t room :
         {std::size_t{0}, std::size_t{1}, std::size_t{5}, needed / 2, needed - 4, needed - 1}) {
        Bytes out(room + 64, 0xa5);
        EXPECT_EQ(orv::plot::fast_zlib_compress(in, {out.data(), room}, options), 0u) << room;
        for (std::size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xa5) << room;
    }
    Bytes exact(needed);
    EXPECT_EQ(orv::plot::fast_zlib_compress(in, exact, options), needed);
}

}  // namespace
