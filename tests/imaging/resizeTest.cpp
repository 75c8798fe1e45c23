// The Catmull-Rom halving: weights, edge repeat, separable passes.
#include "imaging/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace plenvora {
namespace {

// 0.5 k(0.5 d) for d = 3.5, 2.5, .., -3.5: all dyadic, so exact in float.
constexpr float StretchedKernel[8] = {-0.01171875f, -0.03515625f, 0.11328125f, 0.43359375f,
                                      0.43359375f,  0.11328125f,  -0.03515625f, -0.01171875f};

// Ties CatmullRomShrinkWeights to the StretchedKernel table, from which the random-image test
// below builds its expected sums. The number of outputs is length / 2 rounded down, so lengths 0
// and 1 give no weights at all.
TEST(CatmullRomShrinkWeights, EveryOutputPixel_TakesEightInputsSummingToOne)
{
    for (const int length : {0, 1, 2, 3, 8, 17, 1176}) {
        SCOPED_TRACE(length);
        const auto weights = CatmullRomShrinkWeights(length);
        ASSERT_EQ(weights.size(), static_cast<std::size_t>(length / 2));
        for (std::size_t i = 0; i < weights.size(); ++i) {
            ASSERT_EQ(weights[i].size(), 8u);
            float sum = 0.0f;
            for (std::size_t k = 0; k < 8; ++k) {
                // Positions are not clamped: output 0 starts at input -3, and for length 17 output
                // 7 reaches input 18, past the last one at 16. Whoever applies the weights has to
                // repeat the edge. The cast to int comes before the subtraction because an
                // unsigned value would wrap below zero.
                EXPECT_EQ(weights[i][k].position, static_cast<int>(2 * i + k) - 3);
                EXPECT_EQ(weights[i][k].weight, StretchedKernel[k]);
                sum += weights[i][k].weight;
            }
            // Exact equality is possible because the weights are dyadic: each half of the kernel
            // adds up to 0.5 without rounding.
            EXPECT_EQ(sum, 1.0f);
        }
    }
}

TEST(ShrinkByTwoCatmullRom, ConstantImage_StaysConstant)
{
    for (const std::uint16_t s : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{12345}, std::uint16_t{65535}}) {
        SCOPED_TRACE(s);
        TImage16 image(13, 7);
        std::fill_n(image.data(), 13 * 7, s);
        // Weights that sum to 1 keep a constant value, including at the borders. Odd sizes round
        // down, so 13 x 7 becomes 6 x 3.
        const TImage16 result = ShrinkByTwoCatmullRom(image);
        ASSERT_EQ(result.Width(), 6);
        ASSERT_EQ(result.Height(), 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 6; ++x) EXPECT_EQ(result.Sample(x, y), s);
        }
    }
}

TEST(ShrinkByTwoCatmullRom, WhiteStepAndEdgePixel_GiveTheWeightSums)
{
    // Full-scale samples on black keep every sum exact: output i is the sum of the weights of the
    // white inputs, limited to 0..1. A step at input 8 of 16; the edge pixel alone, repeated
    // outwards, carries the four weights left of output 0's centre (sum 0.5, ties to even).
    struct Case {
        bool white[16];
        std::uint16_t expected[8];
    };
    // In the step case output 3 reads inputs 3 to 10 and finds white at 8, 9 and 10: 0.11328125 -
    // 0.03515625 - 0.01171875 = 0.06640625, and times 65535 that is 4352 after rounding. Output 2
    // gets only the last, negative weight and is limited to 0. Output 5 sums to more than 1 and is
    // limited to 65535.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 4352, 61183, 65535, 65535, 65535}},
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {32768, 0, 0, 0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 28416, 7424, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Running each case along rows and along columns checks both passes against the same
        // numbers.
        for (const bool transposed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "case " << (&c - cases) << (transposed ? ", columns" : ", rows"));
            TImage16 image(transposed ? 3 : 16, transposed ? 16 : 3);
            for (int k = 0; k < 16; ++k) {
                // All three lines across are equal, so the other pass averages identical values
                // and leaves the profile unchanged. Three lines halve to one.
                for (int across = 0; across < 3; ++across) {
                    const std::uint16_t s = c.white[k] ? 65535 : 0;
                    if (transposed) image.Sample(across, k) = s;
                    else image.Sample(k, across) = s;
                }
            }
            const TImage16 result = ShrinkByTwoCatmullRom(image);
            ASSERT_EQ(result.Width(), transposed ? 1 : 8);
            ASSERT_EQ(result.Height(), transposed ? 8 : 1);
            for (int i = 0; i < 8; ++i) EXPECT_EQ(transposed ? result.Sample(0, i) : result.Sample(i, 0), c.expected[i]);
        }
    }
}

TEST(ShrinkByTwoCatmullRom, RandomOddSizedImage_MatchesTheTwoDimensionalSumWithinOneSample)
{
    const int width = 23, height = 15;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(0, 65535);
    TImage16 image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.Sample(x, y) = static_cast<std::uint16_t>(sample(random));
    }
    const TImage16 result = ShrinkByTwoCatmullRom(image);
    ASSERT_EQ(result.Width(), 11);
    ASSERT_EQ(result.Height(), 7);
    for (int oy = 0; oy < 7; ++oy) {
        for (int ox = 0; ox < 11; ++ox) {
            double sum = 0.0;
            for (int ky = 0; ky < 8; ++ky) {
                for (int kx = 0; kx < 8; ++kx) {
                    const int sx = std::clamp(2 * ox - 3 + kx, 0, width - 1);
                    const int sy = std::clamp(2 * oy - 3 + ky, 0, height - 1);
                    // Sums all 64 products in double with no rounding between the two directions.
                    // The separable version works in passes, hence the tolerance of one sample.
                    sum += double{StretchedKernel[kx]} * StretchedKernel[ky] * image.Sample(sx, sy);
                }
            }
            // The outer weights are negative, so a sum can fall below 0 or exceed 65535 next to
            // strong contrast.
            const double expected = std::clamp(std::nearbyint(sum), 0.0, 65535.0);
            EXPECT_NEAR(result.Sample(ox, oy), expected, 1.0) << ox << ", " << oy;
        }
    }
}

TEST(ShrinkByTwoCatmullRom, SingleRowOrColumn_GivesAnEmptyImage)
{
    EXPECT_TRUE(ShrinkByTwoCatmullRom(TImage16(1, 9)).Empty());
    EXPECT_TRUE(ShrinkByTwoCatmullRom(TImage16(9, 1)).Empty());
    // Each side is halved separately: 9 x 1 becomes 4 x 0, which is empty although its width is 4.
    EXPECT_EQ(ShrinkByTwoCatmullRom(TImage16(9, 1)).Width(), 4);
}

}  // namespace
}  // namespace plenvora
