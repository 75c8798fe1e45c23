// Window sample blocks: zero-filled, aligned, independent of each other, across chunk borders.
#include "core/sampleBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace plenvora {
namespace {

bool AllZero(const TSampleBlock& block)
{
    const auto* bytes = static_cast<const unsigned char*>(block.Data());
    return std::all_of(bytes, bytes + block.Size(), [](unsigned char b) { return b == 0; });
}

TEST(SampleBlock, BlocksAcrossSeveralChunks_AreZeroAlignedAndIndependent)
{
    std::mt19937 random(3);
    std::vector<TSampleBlock> blocks;
    // About 100 MiB in odd sizes: more than three chunks, and one block larger than a chunk.
    for (std::size_t size : {std::size_t{1}, std::size_t{153664}, std::size_t{40} << 20, std::size_t{64}, std::size_t{100001}}) {
        blocks.emplace_back(size);
    }
    for (int i = 0; i < 60; ++i) blocks.emplace_back(std::size_t{1} << 20);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE(b);
        ASSERT_NE(blocks[b].Data(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[b].Data()) % 64, 0u);
        EXPECT_TRUE(AllZero(blocks[b]));
        std::memset(blocks[b].Data(), static_cast<int>(b + 1), blocks[b].Size());
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto* bytes = static_cast<const unsigned char*>(blocks[b].Data());
        EXPECT_EQ(bytes[0], static_cast<unsigned char>(b + 1));
        EXPECT_EQ(bytes[blocks[b].Size() - 1], static_cast<unsigned char>(b + 1));
    }
    // Freed in any order (chunks go back as their last block goes); new blocks are zero again.
    std::shuffle(blocks.begin(), blocks.end(), random);
    while (blocks.size() > 3) blocks.pop_back();
    TSampleBlock fresh(std::size_t{5} << 20);
    EXPECT_TRUE(AllZero(fresh));
    blocks.clear();
}

TEST(SampleBlock, CopiesCopyTheBytesAndMovesTakeThem)
{
    TSampleBlock a(1000);
    std::memset(a.Data(), 7, 1000);
    TSampleBlock copy = a;
    ASSERT_NE(copy.Data(), a.Data());
    EXPECT_EQ(std::memcmp(copy.Data(), a.Data(), 1000), 0);
    TSampleBlock moved = std::move(a);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(moved.Size(), 1000u);
    copy = TSampleBlock();
    EXPECT_EQ(copy.Data(), nullptr);
    TSampleBlock empty(0);
    EXPECT_EQ(empty.Data(), nullptr);
}

}  // namespace
}  // namespace plenvora
