// Rank order, edge balancing, the brightness cut and the difference re-score.
#include "alignment/frameRanking.h"
#include "core/batchFailure.h"
#include "support/batchFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace plenvora {
namespace {

// The plain quadratic selection sort that RankFrames must reproduce, ties included.
void RankFramesBySelection(std::vector<int>& order, const std::vector<TFrameInformation>& frames)
{
    const int n = static_cast<int>(order.size());
    // Looks up the quality through the order, so it follows the swaps made so far.
    auto quality = [&](int position) { return frames[static_cast<std::size_t>(order[static_cast<std::size_t>(position)])].quality; };
    for (int r = 0; r < n; ++r) {
        int best = quality(r);
        int p = r;
        for (int j = r + 1; j < n; ++j) {
            // With >= the last of several equal frames wins the place. The swap then sends the
            // displaced frame to the winner's old position, which also changes the order of later
            // ties. Four equal frames 0 1 2 3 become 3 1 2 0, then 3 0 2 1, then 3 0 1 2.
            if (quality(j) >= best) {
                best = quality(j);
                p = j;
            }
        }
        std::swap(order[static_cast<std::size_t>(r)], order[static_cast<std::size_t>(p)]);
    }
}

std::vector<TFrameInformation> WithQualities(const std::vector<int>& qualities)
{
    std::vector<TFrameInformation> frames(qualities.size());
    // The index is the frame number, not its rank; the ranks come from the order list alone.
    for (std::size_t i = 0; i < qualities.size(); ++i) frames[i].quality = qualities[i];
    return frames;
}

// The expected orders are written out by hand. In the second case frame 3 beats frame 1 for first
// place as the later 7, and frame 0, swapped to the end, then beats frame 2 as the later 5.
TEST(RankFrames, Ties_FollowTheSelectionSortsLastEqualRule)
{
    struct Case {
        std::vector<int> qualities;
        std::vector<int> order;
        std::vector<int> expected;
    } cases[] = {
        {{4, 4, 4, 4}, {0, 1, 2, 3}, {3, 0, 1, 2}},
        {{5, 7, 5, 7}, {0, 1, 2, 3}, {3, 1, 0, 2}},
        {{0, 0, 0, 0}, {3, 1, 0, 2}, {2, 3, 1, 0}},
        {{0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {4, 0, 1, 2, 3}},
        {{9, 8, 7, 6}, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {{1}, {0}, {0}},
    };
    for (const auto& c : cases) {
        const auto frames = WithQualities(c.qualities);
        std::vector<int> fast = c.order;
        RankFrames(fast, frames);
        EXPECT_EQ(fast, c.expected);
        // The plain sort is held to the same lists, because the random test below relies on it as
        // its yardstick.
        std::vector<int> plain = c.order;
        RankFramesBySelection(plain, frames);
        EXPECT_EQ(plain, c.expected);
    }
}

TEST(RankFrames, RandomInputsFullOfTies_GiveTheSelectionSortsPermutation)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 1 + static_cast<int>(random() % 70);
        const int distinct = 1 + static_cast<int>(random() % 6);
        std::vector<int> qualities(static_cast<std::size_t>(n));
        // At most six different values, from -2 to 3, for up to 70 frames: ties are frequent and
        // negative qualities occur too.
        for (int& q : qualities) q = static_cast<int>(random() % distinct) - 2;
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
        // A shuffled start keeps frame numbers and positions apart, so code that confuses the two
        // fails here.
        std::shuffle(order.begin(), order.end(), random);
        const auto frames = WithQualities(qualities);
        std::vector<int> fast = order;
        std::vector<int> plain = order;
        RankFrames(fast, frames);
        RankFramesBySelection(plain, frames);
        ASSERT_EQ(fast, plain) << "trial " << trial;
    }
}

TEST(MarkDimFrames, FramesBelowHalfTheMean_AreMarkedButKeepTheirRank)
{
    testing::TBatchFixture fixture;
    fixture.Frames({10, 20, 30});
    // The limit is taken from this stored average, 0.5 * 100 = 50. The three brightnesses below
    // average 83, and half of that would let frame 1 pass.
    fixture.engine.table.averageBrightness = 100.0;
    fixture.Frame(0).brightness = 50.0;
    fixture.Frame(1).brightness = 49.0;
    fixture.Frame(2).brightness = 150.0;
    fixture.engine.table.order = {2, 1, 0};
    MarkDimFrames(fixture.ctx, 0.5);
    // Exactly at the limit still counts as bright enough; only 49 falls below it and gets -1.
    EXPECT_EQ(fixture.Frame(0).quality, 10);
    EXPECT_EQ(fixture.Frame(1).quality, -1);
    EXPECT_EQ(fixture.Frame(2).quality, 30);
    EXPECT_EQ(fixture.engine.table.order, (std::vector<int>{2, 1, 0}));
}

TEST(ScoreByDifference, MeasuredFramesLead_UnmeasuredKeepTheirOrderBehind)
{
    testing::TBatchFixture fixture;
    fixture.Frames({50, 40, 30, 20, 10});
    fixture.engine.table.order = {0, 1, 2, 3, 4};
    // Frames 3 and 4 are not measured, so their 0.0 is no result. Taken as one, it would be the
    // smallest difference and put them in front.
    const double differences[] = {12.5, 3.0, 7.25, 0.0, 0.0};
    for (int f = 0; f < 3; ++f) fixture.Frame(f).measured = true;
    for (int f = 0; f < 5; ++f) fixture.Frame(f).difference = differences[f];
    // The largest measured difference, D = 12.5, becomes quality 0 and smaller differences score
    // higher. Unmeasured frames get negative values that fall with their old rank, which keeps
    // them behind even the worst measured frame.
    ScoreByDifference(fixture.ctx);
    EXPECT_EQ(fixture.Frame(0).quality, 0);   // D - 12.5
    EXPECT_EQ(fixture.Frame(1).quality, 10);  // nearest(9.5) -> 10
    EXPECT_EQ(fixture.Frame(2).quality, 5);   // nearest(5.25)
    EXPECT_EQ(fixture.Frame(3).quality, -4);  // -1 - rank 3
    EXPECT_EQ(fixture.Frame(4).quality, -5);
    EXPECT_EQ(fixture.engine.table.order, (std::vector<int>{1, 2, 0, 3, 4}));

    // Nothing measured (a fast alignment): neither qualities nor order change.
    testing::TBatchFixture fast;
    fast.Frames({3, 3, 3});
    // Ranking these three equal frames again would turn 2 0 1 into 1 2 0, so a needless sort would
    // show.
    fast.engine.table.order = {2, 0, 1};
    ScoreByDifference(fast.ctx);
    EXPECT_EQ(fast.Frame(0).quality, 3);
    EXPECT_EQ(fast.engine.table.order, (std::vector<int>{2, 0, 1}));
}

TEST(BalanceEdgeQualities, EqualFields_WeighEveryDirectionOne)
{
    testing::TBatchFixture fixture;
    fixture.options.estimator = TEstimator::Edge;
    fixture.Frames({0, 0, 0});
    // The count has to agree with the directions switched on in the options; it drops to 7 below
    // when top is switched off.
    fixture.engine.table.edgeDirectionCount = 8;
    const int x[] = {7, 11, 3};
    for (int f = 0; f < 3; ++f) {
        TFrameInformation& r = fixture.Frame(f);
        r.edgeTopLeft = r.edgeTop = r.edgeTopRight = r.edgeLeft = x[f];
        r.edgeRight = r.edgeBottomLeft = r.edgeBottom = r.edgeBottomRight = x[f];
        r.brightness = 90.0;
    }
    BalanceEdgeQualities(fixture.ctx);
    // With the same value in all eight fields no direction outweighs another, and only the
    // division by brightness separates the frames: 7 gives 2800 / 90, rounded to 31, and 11 gives
    // 49.
    for (int f = 0; f < 3; ++f) EXPECT_EQ(fixture.Frame(f).quality, std::nearbyint(400.0 * x[f] / 90.0));

    fixture.Frame(0).brightness = 0.0;
    EXPECT_THROW(BalanceEdgeQualities(fixture.ctx), TBatchFailure);
    for (int f = 0; f < 3; ++f) fixture.Frame(f).edgeTop = 0;
    // Brightness is valid again, so the empty top direction is the only cause left for the second
    // throw.
    fixture.Frame(0).brightness = 90.0;
    EXPECT_THROW(BalanceEdgeQualities(fixture.ctx), TBatchFailure);  // a used direction with mean 0
    fixture.options.top = false;
    fixture.engine.table.edgeDirectionCount = 7;
    EXPECT_NO_THROW(BalanceEdgeQualities(fixture.ctx));
}

}  // namespace
}  // namespace plenvora
