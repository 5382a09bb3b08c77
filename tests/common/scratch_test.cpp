// The pool of large blocks: what one owner gives back, the next one takes, whatever its size, and
// each kind of owner gets the block that saves it the most fresh pages.
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace orv {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class ScratchTest : public ::testing::Test {
  protected:
    // Every case starts from an empty pool (blocks of earlier cases would be taken instead).
    void SetUp() override { release_scratch(); }
    void TearDown() override { release_scratch(); }
};

TEST_F(ScratchTest, ABlockGivenBackIsTakenByTheNextRequestThatFits) {
    const std::uint8_t* first = nullptr;
    {
        const ScratchBuffer analysis(10 * kMiB);
        std::memset(analysis.data(), 1, analysis.size());
        first = analysis.data();
    }
    // Larger than the first owner asked for, as a canvas after the analysis's buffers.
    const ScratchBuffer canvas(26 * kMiB);
    EXPECT_EQ(canvas.data(), first);
    std::memset(canvas.data(), 2, canvas.size());
    // While it is lent, another owner gets a block of its own.
    const ScratchBuffer other(1 * kMiB);
    EXPECT_NE(other.data(), canvas.data());
}

TEST_F(ScratchTest, WholeOwnersTakeTheMostTouchedBlockAndSparseOnesTheLeast) {
    const std::uint8_t *big = nullptr, *small = nullptr;
    {
        const ScratchBuffer a(12 * kMiB), b(2 * kMiB);
        big = a.data();
        small = b.data();
    }
    {
        const ScratchBuffer whole(1 * kMiB, ScratchUse::Whole);
        EXPECT_EQ(whole.data(), big);
    }
    {
        const ScratchBuffer sparse(1 * kMiB, ScratchUse::Sparse);
        EXPECT_EQ(sparse.data(), small);
    }
}

TEST_F(ScratchTest, LargeVectorsBorrowFromThePoolAndSmallOnesDoNot) {
    const std::uint8_t *storage = nullptr, *grown = nullptr;
    {
        std::vector<float, ScratchAllocator<float>> v(3 * kMiB / sizeof(float), 1.f);
        storage = reinterpret_cast<const std::uint8_t*>(v.data());
        v.resize(v.size() * 2, 2.f);  // into a second block; the first goes back at once
        grown = reinterpret_cast<const std::uint8_t*>(v.data());
        EXPECT_EQ(v.front(), 1.f);
        EXPECT_EQ(v.back(), 2.f);
        const ScratchBuffer meanwhile(1 * kMiB);
        EXPECT_EQ(meanwhile.data(), storage);
    }
    const std::vector<float, ScratchAllocator<float>> small(16, 3.f);
    const ScratchBuffer next(1 * kMiB);
    EXPECT_EQ(next.data(), grown);
    EXPECT_NE(reinterpret_cast<const std::uint8_t*>(small.data()), storage);
    EXPECT_NE(reinterpret_cast<const std::uint8_t*>(small.data()), grown);
}

TEST_F(ScratchTest, SizeNearTheLargestThrowsInsteadOfWrappingToASmallBlock) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    for (const std::size_t bytes : {kMax, kMax - 1, kMax - (std::size_t{1} << 20)}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(take_scratch(bytes), std::bad_alloc);
        EXPECT_THROW(ScratchBuffer(bytes, ScratchUse::Sparse), std::bad_alloc);
    }
}

}  // namespace
}  // namespace orv
