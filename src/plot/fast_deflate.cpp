/*
 * Compresses a byte buffer into one zlib stream in a single forward pass. Encoder::run alternates
 * two steps: tokenize turns the next stretch of input into literal and match tokens and counts
 * their symbols, then write_block builds Huffman codes from those counts, prices the block and
 * writes it. The tokens and counts are shared members that hold one block at a time, so the two
 * steps must strictly alternate. Bits leave through BitWriter, whose failure flag stays set once
 * the output is full; run turns it into a result of 0.
 */
#include "plot/fast_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace orv::plot {

namespace {

// DEFLATE's limits and alphabets (RFC 1951).
constexpr std::size_t kWindowBytes = 32768;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kStoredMaxBytes = 65535;
constexpr int kLitLenSymbols = 286;
constexpr int kDistSymbols = 30;
constexpr int kCodeLenSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLenBits = 7;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                  4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                  9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, kCodeLenSymbols> kCodeLenOrder{
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length code (0..28, symbol 257 + it) of each match length.
constexpr std::array<std::uint8_t, kMaxMatch + 1> kLengthCode = [] {
    // Lengths 0 to 2 keep code 0 and are not looked up. Length 257 falls in the range that starts
    // at 227, but 258 has a code of its own without extra bits, which this search for the last
    // base not above len finds by itself.
    std::array<std::uint8_t, kMaxMatch + 1> t{};
    for (std::size_t len = kMinMatch; len <= kMaxMatch; ++len) {
        std::size_t c = 0;
        while (c + 1 < kLengthBase.size() && kLengthBase[c + 1] <= len) ++c;
        t[len] = static_cast<std::uint8_t>(c);
    }
    return t;
}();

// Distance code of distances 1..256 by dist - 1, and of longer ones by (dist - 1) >> 7.
constexpr std::array<std::uint8_t, 512> kDistCode = [] {
    // Two tables in one, because 32768 direct entries are not needed: above 256 each distance code
    // starts at a multiple of 128 plus 1, so a whole group of 128 distances shares one code.
    std::array<std::uint8_t, 512> t{};
    auto code = [](std::size_t dist) {
        std::size_t c = 0;
        while (c + 1 < kDistBase.size() && kDistBase[c + 1] <= dist) ++c;
        return static_cast<std::uint8_t>(c);
    };
    for (std::size_t d = 1; d <= 256; ++d) t[d - 1] = code(d);
    // Starts at 2 because the first distance past 256 gives (257 - 1) >> 7 = 2.
    for (std::size_t i = 2; i < 256; ++i) t[256 + i] = code((i << 7) + 1);
    return t;
}();

// dist must be 1..32768; the largest reaches the last entry, 256 + 255. For example 400 gives 399
// >> 7 = 3, the group that starts at 385, which is code 17.
int distance_code(std::size_t dist) {
    return dist <= 256 ? kDistCode[dist - 1] : kDistCode[256 + ((dist - 1) >> 7)];
}

// A token: a literal byte, or a match: kMatchFlag | length << 16 | (distance - 1).
constexpr std::uint32_t kMatchFlag = 0x8000'0000u;
// Room for the two fixed distances: the pixel to the left and the row above.
constexpr int kMaxDistances = 2;
// The table of where each 3-byte string was last seen, for matches at any distance.
constexpr int kHashBits = 14;

// Bits out, least significant first, into a fixed buffer; past its end nothing is written and
// the result is marked as failed.
class BitWriter {
  public:
    explicit BitWriter(std::span<std::uint8_t> out) : out_(out) {}

    // n <= 32 bits.
    void put(std::uint32_t bits, int n) {
        // Fewer than 32 bits are pending on entry, so even n = 32 fits the 64-bit accumulator.
        // Bits of the argument at n and above must be zero, as they would be mixed into whatever
        // is put next.
        acc_ |= static_cast<std::uint64_t>(bits) << count_;
        count_ += n;
        if (count_ >= 32) {
            if (out_.size() - pos_ >= 4) {
                for (int i = 0; i < 4; ++i)
                    out_[pos_ + static_cast<std::size_t>(i)] =
                        static_cast<std::uint8_t>(acc_ >> (8 * i));
                pos_ += 4;
            } else {
                // The bits are dropped but the counters still move on, so the accumulator stays
                // bounded and callers may keep writing and check for failure later.
                failed_ = true;
            }
            acc_ >>= 32;
            count_ -= 32;
        }
    }

    // Pads with zero bits to a byte boundary and writes out what is pending.
    void align() {
        // Needed before put_bytes and at the end of the stream, since put holds back up to 31
        // bits. With 11 bits pending this writes two bytes, the second padded with five zeros.
        while (count_ > 0) {
            put_byte(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            count_ = std::max(0, count_ - 8);
        }
        acc_ = 0;
    }

    // After align().
    void put_bytes(const std::uint8_t* data, std::size_t n) {
        // Goes straight to the buffer and bypasses the accumulator, so pending bits would come out
        // after these bytes. It copies all n bytes or none.
        if (out_.size() - pos_ < n) {
            failed_ = true;
            return;
        }
        if (n > 0) std::memcpy(out_.data() + pos_, data, n);
        pos_ += n;
    }

    // Whole bytes have been flushed before, so this count modulo 8 is also the stream's position
    // within its current byte; write_block uses it to price padding.
    int pending_bits() const { return count_; }
    bool failed() const { return failed_; }
    std::size_t size() const { return pos_; }

  private:
    void put_byte(std::uint8_t b) {
        if (pos_ < out_.size())
            out_[pos_++] = b;
        else
            failed_ = true;
    }

    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
    std::uint64_t acc_ = 0;
    int count_ = 0;
    bool failed_ = false;
};

// Code lengths (at most max_bits) for the symbols' frequencies, 0 for unused symbols. The code is
// always complete with at least two codes, which every decoder accepts: an unused symbol gets a
// code when fewer than two are used. Over-long codes are cured by flattening the frequencies and
// building again, which costs a little size on the rare block that needs it.
void code_lengths(const std::uint32_t* freq, int n, int max_bits, std::uint8_t* lens) {
    std::array<int, kLitLenSymbols> used{};
    int m = 0;
    for (int s = 0; s < n; ++s) {
        lens[s] = 0;
        if (freq[s] > 0) used[static_cast<std::size_t>(m++)] = s;
    }
    // With one used symbol the partner is symbol 0, or 1 if the used one is 0. A block without
    // matches has no distances at all and gives distance codes 0 and 1 one bit each.
    if (m < 2) {
        const int a = m == 1 ? used[0] : 0;
        lens[a] = 1;
        lens[a == 0 ? 1 : 0] = 1;
        return;
    }
    // Nodes 0..m-1 are the leaves in sorted order and m..2m-2 the merged nodes in order of
    // creation; the last one is the root.
    std::array<std::uint64_t, 2 * kLitLenSymbols> weight{};
    std::array<int, 2 * kLitLenSymbols> parent{}, depth{};
    // A wide copy, because flattening changes it while write_block still needs the true counts to
    // price the block.
    std::array<std::uint64_t, kLitLenSymbols> f{};
    for (int i = 0; i < m; ++i) {
        f[static_cast<std::size_t>(i)] = freq[used[static_cast<std::size_t>(i)]];
    }
    for (;;) {
        // Leaves in rising weight, then Huffman's merges by two queues (leaves, internal nodes).
        std::array<int, kLitLenSymbols> order{};
        for (int i = 0; i < m; ++i) order[static_cast<std::size_t>(i)] = i;
        // Ties are broken by index, so equal input gives equal codes whatever std::sort does with
        // equal elements.
        std::sort(order.begin(), order.begin() + m, [&](int a, int b) {
            const auto fa = f[static_cast<std::size_t>(a)], fb = f[static_cast<std::size_t>(b)];
            return fa != fb ? fa < fb : a < b;
        });
        for (int i = 0; i < m; ++i) {
            weight[static_cast<std::size_t>(i)] =
                f[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
        }
        int leaf = 0, inner = m;
        // Takes the lighter head of the two queues. Merged nodes are created in rising weight, so
        // comparing the heads is enough; inner >= next means that no merged node is waiting. A tie
        // takes the leaf, which keeps the tree shallow.
        auto take = [&](int next) {
            if (leaf < m && (inner >= next || weight[static_cast<std::size_t>(leaf)] <=
                                                  weight[static_cast<std::size_t>(inner)])) {
                return leaf++;
            }
            return inner++;
        };
        // Frequencies 1, 1, 2, 4 merge as 1 + 1 = 2, 2 + 2 = 4 and 4 + 4 = 8, which gives the
        // lengths 3, 3, 2, 1.
        for (int next = m; next < 2 * m - 1; ++next) {
            const int a = take(next), b = take(next);
            weight[static_cast<std::size_t>(next)] =
                weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)];
            parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(b)] = next;
        }
        depth[static_cast<std::size_t>(2 * m - 2)] = 0;
        int deepest = 0;
        // A parent has a higher index than its children, so walking down from the root finds the
        // parent's depth already set.
        for (int k = 2 * m - 3; k >= 0; --k) {
            depth[static_cast<std::size_t>(k)] =
                depth[static_cast<std::size_t>(parent[static_cast<std::size_t>(k)])] + 1;
            if (k < m) deepest = std::max(deepest, depth[static_cast<std::size_t>(k)]);
        }
        if (deepest <= max_bits) {
            for (int i = 0; i < m; ++i) {
                lens[used[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]] =
                    static_cast<std::uint8_t>(depth[static_cast<std::size_t>(i)]);
            }
            return;
        }
        // Rounding up keeps each frequency at 1 or more, so no used symbol loses its code. The
        // loop ends because repeated halving makes all weights 1, and that balanced tree is at
        // most 9 deep for 286 symbols and 5 for 19, within both limits in use.
        for (int i = 0; i < m; ++i) {
            f[static_cast<std::size_t>(i)] = (f[static_cast<std::size_t>(i)] + 1) / 2;
        }
    }
}

// Canonical codes for the lengths, bit-reversed for the least-significant-first writer.
void canonical_codes(const std::uint8_t* lens, int n, std::uint16_t* codes) {
    std::array<std::uint16_t, kMaxCodeBits + 2> count{}, next{};
    for (int s = 0; s < n; ++s) ++count[lens[s]];
    // Unused symbols must not take up code space.
    count[0] = 0;
    std::uint16_t code = 0;
    // Finds the first code of each length from the number of shorter codes. Lengths 3, 3, 2, 1
    // give first codes 0 for one bit, 10 for two and 110 for three; symbols of equal length then
    // count upwards in symbol order, which is how a decoder rebuilds them from the lengths alone.
    for (int bits = 1; bits <= kMaxCodeBits + 1; ++bits) {
        code = static_cast<std::uint16_t>((code + count[static_cast<std::size_t>(bits - 1)]) << 1);
        next[static_cast<std::size_t>(bits)] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lens[s];
        if (len == 0) {
            codes[s] = 0;
            continue;
        }
        std::uint32_t c = next[static_cast<std::size_t>(len)]++, reversed = 0;
        // Huffman codes are read starting from their top bit, while put sends the lowest bit
        // first: 110 becomes 011.
        for (int i = 0; i < len; ++i, c >>= 1) reversed = (reversed << 1) | (c & 1u);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

// Bytes equal from p and from p - dist on, up to limit.
std::size_t match_length(const std::uint8_t* p, std::size_t dist, std::size_t limit) {
    // The caller ensures that dist does not reach before the buffer. The two ranges may overlap:
    // with dist 3 and a long run of one colour, q reads bytes that the match itself covers, which
    // DEFLATE allows.
    const std::uint8_t* q = p - dist;
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (n + 8 <= limit) {
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, p + n, 8);
            std::memcpy(&b, q + n, 8);
            // In little-endian order the lowest differing bit belongs to the first differing byte:
            // a first difference in byte 3 gives 24 to 31 trailing zeros, and division by 8 gives
            // 3. Other byte orders use the plain loop below.
            if (a != b) return n + static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
            n += 8;
        }
    }
    while (n < limit && p[n] == q[n]) ++n;
    return n;
}

// Does one compression and is used once: the writer's position and the table of seen places are
// not reset between runs. It only views the input and output, so both must outlive it.
class Encoder {
  public:
    Encoder(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
            const FastDeflateOptions& options)
        : in_(in), out_(out), block_tokens_(std::max<std::size_t>(1, options.block_tokens)) {
        // Distance 3 is tried first, and tokenize replaces a match only by a longer one, so ties
        // go to the shorter distance, which needs fewer extra bits.
        distances_[static_cast<std::size_t>(n_distances_++)] = 3;
        if (options.row_stride > 0 && options.row_stride <= kWindowBytes &&
            options.row_stride != 3) {
            distances_[static_cast<std::size_t>(n_distances_++)] = options.row_stride;
        }
        // An empty table also tells tokenize that the option is off.
        if (options.repeats_anywhere) last_seen_.assign(std::size_t{1} << kHashBits, 0);
        tokens_.reserve(std::min(block_tokens_, in.size() + 1));
    }

    std::size_t run() {
        // The low byte goes first, so the stream starts 0x78 0x01; read as 0x7801 = 30721 it is 31
        // * 991, and zlib requires a multiple of 31.
        out_.put(0x0178, 16);  // zlib: deflate, 32 KiB window, fastest; the check bits fit
        std::size_t pos = 0;
        // Runs at least once, so empty input still gets the final block that a decoder waits for.
        do {
            const std::size_t start = pos;
            pos = tokenize(pos);
            write_block(start, pos, pos == in_.size());
        } while (pos < in_.size() && !out_.failed());
        // The checksum starts on a byte boundary. It covers the uncompressed input and is sent
        // highest byte first, unlike the rest of the stream.
        out_.align();
        const std::uint32_t adler = libdeflate_adler32(1, in_.data(), in_.size());
        const std::uint8_t tail[4] = {
            static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
            static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
        out_.put_bytes(tail, 4);
        return out_.failed() ? 0 : out_.size();
    }

  private:
    // Greedy LZ77 from pos over the fixed distances (and the last place the next 3 bytes were
    // seen), until the block has its tokens; counts the symbols. Returns where the block ends.
    std::size_t tokenize(std::size_t pos) {
        // Only the tokens and counts start afresh. Positions count from the start of the input and
        // last_seen_ is kept, so matches may reach back into earlier blocks, even stored ones.
        tokens_.clear();
        lit_freq_.fill(0);
        dist_freq_.fill(0);
        const std::uint8_t* data = in_.data();
        const std::size_t size = in_.size();
        const bool anywhere = !last_seen_.empty();
        while (pos < size && tokens_.size() < block_tokens_) {
            const std::size_t limit = std::min(kMaxMatch, size - pos);
            std::size_t best = 0, best_dist = 0;
            for (int i = 0; i < n_distances_ && best < limit; ++i) {
                const std::size_t dist = distances_[static_cast<std::size_t>(i)];
                // Skips places before the start of the input, such as the row above while in the
                // first row.
                if (dist > pos) continue;
                const std::size_t len = match_length(data + pos, dist, limit);
                if (len > best) {
                    best = len;
                    best_dist = dist;
                }
            }
            // Three bytes must remain, or the key would read past the end.
            if (anywhere && limit >= kMinMatch) {
                const std::uint32_t key = data[pos] | std::uint32_t{data[pos + 1]} << 8 |
                                          std::uint32_t{data[pos + 2]} << 16;
                auto& seen = last_seen_[(key * 0x9e3779b1u) >> (32 - kHashBits)];
                // The table is consulted only when the fixed distances gave no usable match. With
                // seen holding position + 1, the subtraction gives the distance: a string last
                // seen at 10 and met again at 25 gives 26 - 11 = 15.
                if (best < kMinMatch && seen > 0 && pos + 1 - seen <= kWindowBytes) {
                    const std::size_t dist = pos + 1 - seen;
                    // Different strings can share a slot, so the bytes themselves are compared
                    // before the entry is used.
                    const std::size_t len = match_length(data + pos, dist, limit);
                    if (len >= kMinMatch) {
                        best = len;
                        best_dist = dist;
                    }
                }
                // Updated even when a fixed distance won, so the entry stays recent. Positions
                // inside a match are skipped over and are not entered.
                seen = static_cast<std::uint32_t>(pos + 1);
            }
            if (best >= kMinMatch) {
                tokens_.push_back(kMatchFlag | static_cast<std::uint32_t>(best) << 16 |
                                  static_cast<std::uint32_t>(best_dist - 1));
                ++lit_freq_[static_cast<std::size_t>(257 + kLengthCode[best])];
                ++dist_freq_[static_cast<std::size_t>(distance_code(best_dist))];
                pos += best;
            } else {
                tokens_.push_back(data[pos]);
                ++lit_freq_[data[pos]];
                ++pos;
            }
        }
        // write_block ends each Huffman block with this symbol exactly once, so it needs a code
        // and a share in the price.
        lit_freq_[kEndOfBlock] = 1;
        return pos;
    }

    // Writes in_[start, end), which must be the stretch that tokenize has just covered, as the
    // member tokens and counts describe that one only.
    void write_block(std::size_t start, std::size_t end, bool final) {
        // The codes.
        std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> lens{};
        std::uint8_t* lit_lens = lens.data();
        std::uint8_t* dist_lens = lens.data() + kLitLenSymbols;
        code_lengths(lit_freq_.data(), kLitLenSymbols, kMaxCodeBits, lit_lens);
        code_lengths(dist_freq_.data(), kDistSymbols, kMaxCodeBits, dist_lens);
        // Trailing unused symbols are not sent. The first count cannot drop below 257, because the
        // end-of-block symbol has a code.
        int hlit = kLitLenSymbols, hdist = kDistSymbols;
        while (hlit > 257 && lit_lens[hlit - 1] == 0) --hlit;
        while (hdist > 1 && dist_lens[hdist - 1] == 0) --hdist;

        // Both lengths as one sequence, run-length coded (16: repeat the last 3-6 times, 17 and
        // 18: 3-10 and 11-138 zeros).
        std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> seq{};
        // Joined without a gap, since a run may cross from the literal lengths into the distance
        // lengths.
        std::copy_n(lit_lens, hlit, seq.begin());
        std::copy_n(dist_lens, hdist, seq.begin() + hlit);
        const int n_seq = hlit + hdist;
        struct Rle {
            std::uint8_t symbol, extra;
        };
        std::array<Rle, kLitLenSymbols + kDistSymbols> rle{};
        int n_rle = 0;
        std::array<std::uint32_t, kCodeLenSymbols> cl_freq{};
        auto emit = [&](int symbol, int extra) {
            rle[static_cast<std::size_t>(n_rle++)] = {static_cast<std::uint8_t>(symbol),
                                                      static_cast<std::uint8_t>(extra)};
            ++cl_freq[static_cast<std::size_t>(symbol)];
        };
        for (int i = 0; i < n_seq;) {
            const int v = seq[static_cast<std::size_t>(i)];
            int run = 1;
            while (i + run < n_seq && seq[static_cast<std::size_t>(i + run)] == v) ++run;
            i += run;
            if (v == 0) {
                // 150 zeros become a run of 138 and one of 12; 140 become a run of 138 and two
                // single zeros from the last loop, as 2 is too short for a run.
                while (run >= 11) {
                    const int r = std::min(run, 138);
                    emit(18, r - 11);
                    run -= r;
                }
                if (run >= 3) {
                    emit(17, run - 3);
                    run = 0;
                }
            } else {
                // Symbol 16 repeats the previous length, so the value itself goes first. Eight 5s
                // become a 5, a repeat of 6 and one more 5.
                emit(v, 0);
                --run;
                while (run >= 3) {
                    const int r = std::min(run, 6);
                    emit(16, r - 3);
                    run -= r;
                }
            }
            for (; run > 0; --run) emit(v, 0);
        }
        std::array<std::uint8_t, kCodeLenSymbols> cl_lens{};
        std::array<std::uint16_t, kCodeLenSymbols> cl_codes{};
        // These lengths are sent in 3 bits each, hence the limit of 7.
        code_lengths(cl_freq.data(), kCodeLenSymbols, kMaxCodeLenBits, cl_lens.data());
        canonical_codes(cl_lens.data(), kCodeLenSymbols, cl_codes.data());
        int hclen = kCodeLenSymbols;
        while (hclen > 4 && cl_lens[kCodeLenOrder[static_cast<std::size_t>(hclen - 1)]] == 0) {
            --hclen;
        }

        // The block's size both ways; the smaller one is written.
        static constexpr std::array<int, kCodeLenSymbols> kRleExtraBits = [] {
            std::array<int, kCodeLenSymbols> t{};
            t[16] = 2;
            t[17] = 3;
            t[18] = 7;
            return t;
        }();
        // The exact size in bits: block header, three counts, the code-length code, the run-length
        // coded lengths, and then each symbol's count times its code and extra bits.
        std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
        for (int i = 0; i < n_rle; ++i) {
            const Rle r = rle[static_cast<std::size_t>(i)];
            dynamic_bits += cl_lens[r.symbol] + static_cast<std::uint64_t>(kRleExtraBits[r.symbol]);
        }
        for (int s = 0; s < kLitLenSymbols; ++s) {
            const std::uint64_t extra =
                s > kEndOfBlock ? kLengthExtra[static_cast<std::size_t>(s - 257)] : 0;
            dynamic_bits += static_cast<std::uint64_t>(lit_freq_[static_cast<std::size_t>(s)]) *
                            (lit_lens[s] + extra);
        }
        for (int s = 0; s < kDistSymbols; ++s) {
            dynamic_bits += static_cast<std::uint64_t>(dist_freq_[static_cast<std::size_t>(s)]) *
                            (dist_lens[s] + std::uint64_t{kDistExtra[static_cast<std::size_t>(s)]});
        }
        const std::size_t bytes = end - start;
        // An empty block still takes one stored piece.
        const std::size_t pieces =
            std::max<std::size_t>(1, (bytes + kStoredMaxBytes - 1) / kStoredMaxBytes);
        // With 6 bits pending the 3 header bits end at bit 9, so 7 bits of padding follow. Later
        // pieces start on a byte boundary, so their padding is 5 bits each.
        const int first_pad = (8 - (out_.pending_bits() + 3) % 8) % 8;
        const std::uint64_t stored_bits = static_cast<std::uint64_t>(first_pad) + (pieces - 1) * 5 +
                                          pieces * (3 + 32) + 8 * static_cast<std::uint64_t>(bytes);
        // A tie goes to the stored form, which is a plain copy. No block costs more than its
        // stored form, and fast_zlib_bound rests on that.
        if (stored_bits <= dynamic_bits) {
            write_stored(start, end, final);
            return;
        }

        // Header, then the tokens.
        out_.put((final ? 1u : 0u) | 2u << 1, 3);
        out_.put(static_cast<std::uint32_t>(hlit - 257), 5);
        out_.put(static_cast<std::uint32_t>(hdist - 1), 5);
        out_.put(static_cast<std::uint32_t>(hclen - 4), 4);
        for (int i = 0; i < hclen; ++i) {
            out_.put(cl_lens[kCodeLenOrder[static_cast<std::size_t>(i)]], 3);
        }
        for (int i = 0; i < n_rle; ++i) {
            const Rle r = rle[static_cast<std::size_t>(i)];
            out_.put(cl_codes[r.symbol], cl_lens[r.symbol]);
            if (kRleExtraBits[r.symbol] > 0) out_.put(r.extra, kRleExtraBits[r.symbol]);
        }
        std::array<std::uint16_t, kLitLenSymbols> lit_codes{};
        std::array<std::uint16_t, kDistSymbols> dist_codes{};
        canonical_codes(lit_lens, kLitLenSymbols, lit_codes.data());
        canonical_codes(dist_lens, kDistSymbols, dist_codes.data());
        // A match's length code and extra bits in one go, and the same for each slot's distance.
        std::array<std::uint32_t, kMaxMatch + 1> len_bits{};
        std::array<std::uint8_t, kMaxMatch + 1> len_count{};
        for (std::size_t len = kMinMatch; len <= kMaxMatch; ++len) {
            const std::size_t c = kLengthCode[len];
            const int sym = 257 + static_cast<int>(c);
            // Extra bits follow the code, so they are shifted past it. Length 20 has base 19, so
            // symbol 269 is followed by the value 1 in 2 bits. Lengths the block does not use may
            // get meaningless entries, but no token reads them.
            len_bits[len] = lit_codes[static_cast<std::size_t>(sym)] |
                            static_cast<std::uint32_t>(len - kLengthBase[c]) << lit_lens[sym];
            len_count[len] = static_cast<std::uint8_t>(lit_lens[sym] + kLengthExtra[c]);
        }
        for (const std::uint32_t t : tokens_) {
            if (t & kMatchFlag) {
                const std::size_t len = (t >> 16) & 0x1ffu;
                const std::size_t dist = (t & 0xffffu) + 1;
                const auto c = static_cast<std::size_t>(distance_code(dist));
                out_.put(len_bits[len], len_count[len]);
                // At most 15 code bits and 13 extra bits, within put's limit of 32. Distance 400
                // sends code 17 and then 400 - 385 = 15 in 7 bits.
                out_.put(dist_codes[c] | static_cast<std::uint32_t>(dist - kDistBase[c])
                                             << dist_lens[c],
                         dist_lens[c] + kDistExtra[c]);
            } else {
                out_.put(lit_codes[t], lit_lens[t]);
            }
        }
        out_.put(lit_codes[kEndOfBlock], lit_lens[kEndOfBlock]);
    }

    // Splits the range into pieces because the length field has 16 bits. Only the last piece of
    // the last block carries the final flag; a decoder would stop at an earlier one.
    void write_stored(std::size_t start, std::size_t end, bool final) {
        do {
            const std::size_t n = std::min(kStoredMaxBytes, end - start);
            const bool last = start + n == end;
            out_.put(final && last ? 1u : 0u, 3);
            out_.align();
            // The length and then its complement, both low byte first.
            const std::uint8_t header[4] = {
                static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
            out_.put_bytes(header, 4);
            out_.put_bytes(in_.data() + start, n);
            start += n;
        } while (start < end && !out_.failed());
    }

    std::span<const std::uint8_t> in_;
    BitWriter out_;
    // At least 1, or tokenize would return without moving on and run would not end.
    std::size_t block_tokens_;
    std::array<std::size_t, kMaxDistances> distances_{};
    int n_distances_ = 0;
    std::vector<std::uint32_t> last_seen_;  // position + 1 by hash of 3 bytes; 0: none
    std::vector<std::uint32_t> tokens_;
    std::array<std::uint32_t, kLitLenSymbols> lit_freq_{};
    std::array<std::uint32_t, kDistSymbols> dist_freq_{};
};

}  // namespace

std::size_t fast_zlib_bound(std::size_t size, const FastDeflateOptions& options) {
    // Every block stored: 3 header bits, up to 7 bits of padding and 4 bytes of length a piece of
    // up to 64 KiB, and a block for every block_tokens bytes at most (a token takes a byte or
    // more); then the zlib header, the last padding and the checksum.
    const std::size_t blocks = size / std::max<std::size_t>(1, options.block_tokens) + 1;
    // Each block may end in a partly filled piece, hence one more piece per block on top of the
    // full ones.
    const std::size_t pieces = size / kStoredMaxBytes + blocks;
    // A piece's 3 + 7 + 32 bits round up to 6 bytes. With default options 100000 bytes make 1
    // block and 2 pieces, so the bound is 100000 + 12 + 7 = 100019.
    return size + 6 * pieces + 2 + 1 + 4;
}

std::size_t fast_zlib_compress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               const FastDeflateOptions& options) {
    return Encoder(in, out, options).run();
}

}  // namespace orv::plot
