// Gradient and edge quality estimators.
#include "analysis/qualityEstimators.h"
#include "core/batchFailure.h"
#include "support/batchFixture.h"
#include "support/kernelBuilds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plenvora {
namespace {

// A window whose n x n blocks of the rectangle alternate between 100 and 100 + step across.
TCropImage BlockRamp(int width, int height, const TRect& rect, int n, int step, bool wide)
{
    TCropImage crop;
    crop.Reset(width, height, wide);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Columns left of the rectangle take block 0 and so the value 100. The pattern counts
            // from the rectangle's left edge, so it lines up with the estimator's blocks only for
            // the same rectangle and n.
            const int column = x >= rect.left ? (x - rect.left) / n : 0;
            const int value = 100 + (column % 2) * step;
            // The wide value carries the 8-bit one in its high byte: 107 becomes 27392, and
            // dropping the low byte gives 107 back. Both depths therefore have the same expected
            // quality.
            crop.Set(y, x, static_cast<std::uint16_t>(wide ? value * 256 : value));
        }
    }
    return crop;
}

TEST(GradientQuality, AlternatingBlocks_GiveFiveTimesTheSquaredStep)
{
    testing::ForEachKernelBuild([&] {
        const TRect rect = DefaultReferenceRect(392, 392);  // 117 blocks of 3 across and down
        for (bool wide : {false, true}) {
            SCOPED_TRACE(wide);
            EXPECT_EQ(GradientQuality(BlockRamp(392, 392, rect, 3, 1, wide), rect, 3), 5.0);
            // Each horizontal step is 7 or -7 and each vertical one 0, so the mean square is 49
            // and the quality 245.
            EXPECT_EQ(GradientQuality(BlockRamp(392, 392, rect, 3, 7, wide), rect, 3), 5.0 * 49);
            EXPECT_EQ(GradientQuality(BlockRamp(392, 392, rect, 3, 0, wide), rect, 3), 0.0);
        }
    });
}

TEST(GradientQuality, RectangleWithFewerThanThreeBlocks_FailsAsZeroDivisor)
{
    const TCropImage crop = BlockRamp(80, 80, {20, 20, 59, 59}, 2, 1, false);
    // A side of 15 pixels gives exactly three blocks of 5, and the divisor is (3 - 2) x (3 - 2) =
    // 1, the smallest that works.
    EXPECT_NO_THROW(GradientQuality(crop, {20, 20, 35, 35}, 5));  // 3 blocks across and down
    // Fourteen pixels across hold only two blocks, so the divisor's factor is 2 - 2 = 0, however
    // many blocks there are down.
    EXPECT_THROW(GradientQuality(crop, {20, 20, 34, 59}, 5), TBatchFailure);
    // Left lies beyond right here, so the number of blocks comes out negative. That has to fail as
    // well.
    EXPECT_THROW(GradientQuality(crop, {40, 20, 20, 59}, 2), TBatchFailure);
}

TEST(ScoreFrame, GradientDivisors_FollowTheBrightnessSwitches)
{
    testing::TBatchFixture fixture(392, 392);
    fixture.Frames({0});
    TFrameInformation& record = fixture.Frame(0);
    record.cropImage = BlockRamp(392, 392, fixture.engine.state.referenceRect, 3, 2, false);  // G = 20
    // The brightness is 51 / 255 = 0.2 of full scale, so the quality of 20 becomes 100 with the
    // plain divisor and 500 with the squared one, 0.04. Without the first switch the divisor is
    // 0.5 and the brightness plays no part.
    record.brightness = 51.0;
    struct Case {
        bool invariant, squared;
        int expected;
    } cases[] = {
        {false, true, 40},                                             // G / 0.5
        {true, false, static_cast<int>(std::nearbyint(20.0 / (51.0 / 255.0)))},
        {true, true, static_cast<int>(std::nearbyint(20.0 / ((51.0 / 255.0) * (51.0 / 255.0))))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.invariant << c.squared);
        fixture.options.normalizeQualityBrightness = c.invariant;
        fixture.options.squaredBrightness = c.squared;
        EXPECT_EQ(ScoreFrame(record, fixture.options, fixture.engine.state), 1);
        EXPECT_EQ(record.quality, c.expected);
    }
    // Both switches are still on from the last case, so a brightness of 0 makes the divisor 0.
    // With normalizeQualityBrightness off this call would not test that.
    record.brightness = 0.0;
    EXPECT_THROW(ScoreFrame(record, fixture.options, fixture.engine.state), TBatchFailure);
}

TEST(EdgeSteepness, SharpStep_RisesByTwiceItsHeight)
{
    std::vector<std::uint16_t> profile(82, 0);
    // The step is filled through to the last entry, so the profile never falls again and the
    // second value can be 0.
    for (std::size_t i = 10; i < profile.size(); ++i) profile[i] = 100;
    EXPECT_EQ(EdgeSteepness(profile, 40), std::make_pair(200, 0));

    // The mirrored step falls in the second half; entries next to the middle are never looked at.
    std::vector<std::uint16_t> falling(82, 0);
    for (std::size_t i = 0; i < 70; ++i) falling[i] = 100;
    EXPECT_EQ(EdgeSteepness(falling, 40), std::make_pair(0, -200));
    // The drop lies between entries 39 and 40, right at the middle, and is expected in neither
    // half.
    std::vector<std::uint16_t> middle(82, 0);
    for (std::size_t i = 0; i < 40; ++i) middle[i] = 100;
    EXPECT_EQ(EdgeSteepness(middle, 40), std::make_pair(0, 0));
}

TEST(ScoreFrame, EdgeEstimator_SumsTheEnabledDirections)
{
    testing::TBatchFixture fixture(80, 80);
    fixture.Frames({0});
    fixture.options.estimator = TEstimator::Edge;
    TFrameInformation& record = fixture.Frame(0);
    record.brightness = 100.0;
    // Each profile has the window's 80 entries plus two. The zero ones make their directions
    // contribute nothing while still counting towards the eight.
    record.profileHorizontal.assign(82, 0);
    record.profileVertical.assign(82, 0);
    record.profileDiagonal.assign(82, 0);
    record.profileAntiDiagonal.assign(82, 0);
    for (std::size_t i = 10; i < 70; ++i) record.profileHorizontal[i] = 50;  // left rise 100, right fall 100

    EXPECT_EQ(ScoreFrame(record, fixture.options, fixture.engine.state), 8);
    EXPECT_EQ(record.edgeLeft, 100);
    EXPECT_EQ(record.edgeRight, 100);
    // The steepnesses 100 and 100 add up to 200, and the mean over eight directions enters the
    // score: 400 x 200 / 8 / 200 = 50.
    EXPECT_EQ(record.quality, std::nearbyint(400.0 * 200 / 8 / 200));

    // Fresh options also discard the estimator, so it has to be set to Edge again. Switching off
    // the other seven directions leaves the left edge alone.
    fixture.options = ProcessingOptions{};
    fixture.options.estimator = TEstimator::Edge;
    fixture.options.topleft = fixture.options.top = fixture.options.topright = fixture.options.right = false;
    fixture.options.bottomleft = fixture.options.bottom = fixture.options.bottomright = false;
    fixture.options.normalizeQualityBrightness = true;
    EXPECT_EQ(ScoreFrame(record, fixture.options, fixture.engine.state), 1);
    EXPECT_EQ(record.quality, 400);  // 400 x edgeLeft / brightness

    fixture.options.left = false;
    // With no direction enabled the returned count is still 1, not 0, and the quality is 0.
    EXPECT_EQ(ScoreFrame(record, fixture.options, fixture.engine.state), 1);
    EXPECT_EQ(record.quality, 0);
}

}  // namespace
}  // namespace plenvora
