// Centre of gravity, the window cut, brightness and the profiles.
#include "analysis/centreOfGravity.h"
#include "analysis/frameWindow.h"
#include "support/batchFixture.h"
#include "support/kernelBuilds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace plenvora {
namespace {

// The view points into the plane's own vector, so the plane must outlive it. At takes x before y,
// the reverse of TCropImage::At, and gives write access without a range check.
struct TPlane8 {
    TPlane8(int w, int h, std::uint8_t fill = 0) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    std::uint8_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    TView<std::uint8_t> View() const { return {pixels.data(), width, height, width}; }
    int width;
    int height;
    std::vector<std::uint8_t> pixels;
};

// The values go in reading order: upper left, upper right, lower left, lower right. Bins start at
// even coordinates, so x and y must be even for the four to fall into one bin.
void FillBin(TPlane8& plane, int x, int y, std::array<std::uint8_t, 4> values)
{
    plane.At(x, y) = values[0];
    plane.At(x + 1, y) = values[1];
    plane.At(x, y + 1) = values[2];
    plane.At(x + 1, y + 1) = values[3];
}

TEST(FindCentreOfGravity, BinValues_RoundHalfEvenAndCountStrictlyAboveThreshold)
{
    testing::ForEachKernelBuild([&] {
        struct Case {
            std::array<std::uint8_t, 4> bin;
            int threshold;
            bool counted;
        } cases[] = {
            {{1, 2, 2, 1}, 1, true},      // 6 / 4 = 1.5 -> 2
            {{2, 3, 3, 2}, 2, false},     // 10 / 4 = 2.5 -> 2, not above 2
            {{2, 3, 3, 3}, 2, true},      // 11 / 4 = 2.75 -> 3
            {{255, 255, 255, 255}, 255, false},
            {{21, 21, 21, 21}, 20, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.threshold);
            TPlane8 plane(16, 8);
            // With a single bin set, the weighted mean is that bin's own position whatever its
            // value, so the result shows just whether it was counted. An uncounted bin leaves the
            // mass empty, which gives 0.
            FillBin(plane, 6, 4, c.bin);
            const TCentre centre = FindCentreOfGravity(plane.View(), c.threshold);
            EXPECT_EQ(centre.cogX, c.counted ? 6.0 : 0.0);
            EXPECT_EQ(centre.cogY, c.counted ? 4.0 : 0.0);
        }
    });
}

TEST(FindCentreOfGravity, EdgeColumnsAndOddLastRow_AreNeverLookedAt)
{
    testing::ForEachKernelBuild([&] {
        struct Case {
            int width, height, x, y;
            bool counted;
        } cases[] = {
            {16, 8, 0, 2, false},   // column pair 0
            {16, 8, 2, 2, true},
            {16, 8, 10, 2, true},   // last pair looked at: (16 - 1) div 2 - 2 = 5
            {16, 8, 12, 2, false},  // the last four columns of an even width
            {17, 8, 12, 2, true},   // (17 - 1) div 2 - 2 = 6
            {17, 8, 14, 2, false},  // the last three of an odd one
            {16, 9, 4, 8, false},   // an odd height's last row
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
            TPlane8 plane(c.width, c.height);
            plane.At(c.x, c.y) = 200;
            // The two guards keep the extra pixels inside the plane. Three pixels of 200 make a
            // bin of 150, far above the threshold of 20, so a zero result comes from the position
            // and not from the value.
            if (c.y + 1 < c.height) plane.At(c.x, c.y + 1) = 200;
            if (c.x + 1 < c.width) plane.At(c.x + 1, c.y) = 200;
            const TCentre centre = FindCentreOfGravity(plane.View(), 20);
            EXPECT_EQ(centre.cogX, c.counted ? c.x : 0.0);
        }
    });
}

TEST(FindCentreOfGravity, WeightedMeanOfBins_AndSixteenBitScale)
{
    testing::ForEachKernelBuild([&] {
        TPlane8 plane(20, 10);
        FillBin(plane, 2, 2, {100, 100, 100, 100});
        FillBin(plane, 10, 6, {50, 50, 50, 50});
        const TCentre centre = FindCentreOfGravity(plane.View(), 20);
        // The bins weigh 100 and 50, which gives 700 / 150 across and 500 / 150 down, about 4.67
        // and 3.33.
        EXPECT_DOUBLE_EQ(centre.cogX, (100.0 * 2 + 50.0 * 10) / 150.0);
        EXPECT_DOUBLE_EQ(centre.cogY, (100.0 * 2 + 50.0 * 6) / 150.0);

        // Four 65535 values make the bin nearest(255.996) = 256, above a threshold of 255.
        std::vector<std::uint16_t> words(20 * 10, 0);
        for (int y : {4, 5}) {
            for (int x : {8, 9}) words[static_cast<std::size_t>(y) * 20 + x] = 65535;
        }
        // An 8-bit bin cannot exceed 255, so at this threshold only the 16-bit scale can count
        // anything.
        const TCentre wide = FindCentreOfGravity(TView<std::uint16_t>{words.data(), 20, 10, 20}, 255);
        EXPECT_EQ(wide.cogX, 8.0);
        EXPECT_EQ(wide.cogY, 4.0);
    });
}

TEST(PrepareFrame, WindowOverTheTopLeftCorner_HoldsPixelsOnlyInItsLowerRightQuarter)
{
    testing::TBatchFixture fixture(80, 80);
    fixture.Frames({0});
    TPlane8 plane(100, 100, 7);
    // The centre (0, 0) places window pixel (40, 40) on the frame's first pixel. Window rows and
    // columns below 40 lie off the frame and have to read 0.
    PrepareFrame(fixture.engine.table, fixture.engine.state, fixture.options, plane.View(), 0, 0, 0, nullptr);
    const TCropImage& crop = fixture.Frame(0).cropImage;
    ASSERT_EQ(crop.Width(), 80);
    ASSERT_EQ(crop.Height(), 80);
    EXPECT_EQ(crop.At(39, 39), 0);
    EXPECT_EQ(crop.At(40, 39), 0);
    EXPECT_EQ(crop.At(39, 40), 0);
    EXPECT_EQ(crop.At(40, 40), 7);
    EXPECT_EQ(crop.At(79, 79), 7);
    // Central half: columns and rows 20..60 (41 x 41), of which 21 x 21 lie on the frame.
    EXPECT_EQ(fixture.Frame(0).brightness, std::nearbyint(7.0 * 21 * 21 / (41 * 41)));
    // The used extents are one less than the window's sides even here, where the window lies
    // partly off the frame.
    EXPECT_EQ(fixture.Frame(0).usedRows, 79);
    EXPECT_EQ(fixture.Frame(0).usedColumns, 79);
}

TEST(PrepareFrame, RecordFields_FollowTheWindowGeometry)
{
    struct Case {
        int width, height;
    } cases[] = {{640, 80}, {80, 560}, {392, 392}, {168, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        testing::TBatchFixture fixture(c.width, c.height);
        fixture.Frames({0, 0, 0});
        // The order starts as zeros, so finding 2 in its last entry shows that PrepareFrame wrote
        // it.
        fixture.engine.table.order = {0, 0, 0};
        TPlane8 plane(700, 600, 90);
        // Around (350, 300) the largest windows still fit the 700 x 600 plane: 640 columns are
        // 30..669 and 560 rows are 20..579. No zeros from outside enter the sums.
        PrepareFrame(fixture.engine.table, fixture.engine.state, fixture.options, plane.View(), 350, 300, 2, nullptr);
        const TFrameInformation& record = fixture.Frame(2);
        // The diagonal profiles belong to the centred square, so their length follows the shorter
        // side of the window.
        const int z = std::min(c.width, c.height);
        EXPECT_EQ(record.profileHorizontal.size(), static_cast<std::size_t>(c.width + 2));
        EXPECT_EQ(record.profileVertical.size(), static_cast<std::size_t>(c.height + 2));
        EXPECT_EQ(record.profileDiagonal.size(), static_cast<std::size_t>(z + 2));
        EXPECT_EQ(record.profileAntiDiagonal.size(), static_cast<std::size_t>(z + 2));
        EXPECT_EQ(record.frameNumber, 2);
        EXPECT_EQ(fixture.engine.table.order[2], 2);
        EXPECT_EQ(record.brightness, 90.0);
        // A uniform frame: each central band sums seven pixels; the last two entries stay 0.
        EXPECT_EQ(record.profileHorizontal[0], 7 * 90);
        EXPECT_EQ(record.profileHorizontal[static_cast<std::size_t>(c.width)], 0);
        EXPECT_EQ(record.profileVertical[static_cast<std::size_t>(c.height - 1)], 7 * 90);
        // Diagonal entries hold 7 pixels each (3 and 4 from neighbouring anti-diagonals).
        EXPECT_EQ(record.profileDiagonal[10], 7 * 90);
        EXPECT_EQ(record.profileAntiDiagonal[10], 7 * 90);
    }
}

TEST(PrepareFrame, DiagonalBands_StartAtTheCentredSquare)
{
    // W = 400, H = 200: a = j - 100, b = i. Window pixel (0, 103) has a = 3, b = 0: entry 0.
    testing::TBatchFixture wideWindow(400, 200);
    wideWindow.Frames({0});
    TPlane8 plane(400, 200);
    plane.At(103, 0) = 50;
    plane.At(99, 1) = 60;  // a = -1: no diagonal
    wideWindow.options.estimator = TEstimator::Edge;
    // The centre (200, 100) makes the window coincide with the plane, so the plane's coordinates
    // are also window coordinates.
    PrepareFrame(wideWindow.engine.table, wideWindow.engine.state, wideWindow.options, plane.View(), 200, 100, 0, nullptr);
    const auto& diagonal = wideWindow.Frame(0).profileDiagonal;
    EXPECT_EQ(diagonal[0], 50);
    // The total equals the one pixel inside the square, so the pixel at a = -1 did not reach any
    // other entry either.
    EXPECT_EQ(std::accumulate(diagonal.begin(), diagonal.end(), 0), 50);

    // W = 200, H = 400: the rows below the square never reach the anti-diagonal profile.
    testing::TBatchFixture tallWindow(200, 400);
    tallWindow.Frames({0});
    TPlane8 tall(200, 400);
    // The square covers rows 100..299, so row 399 lies well below it. The values are non-zero, so
    // a single pixel taken in by mistake would show in the sum.
    for (int x = 0; x < 200; ++x) tall.At(x, 399) = 100;  // b = 299, d = -100
    tallWindow.options.estimator = TEstimator::Edge;
    PrepareFrame(tallWindow.engine.table, tallWindow.engine.state, tallWindow.options, tall.View(), 100, 200, 0, nullptr);
    const auto& anti = tallWindow.Frame(0).profileAntiDiagonal;
    EXPECT_EQ(std::accumulate(anti.begin(), anti.end(), 0), 0);
}

TEST(PrepareFrame, SixteenBitWindow_KeepsFullValuesAndProfilesOnEightBitScale)
{
    testing::TBatchFixture fixture(80, 80);
    fixture.Frames({0});
    std::vector<std::uint16_t> words(100 * 100, 40000);
    TBitmap24 preview;
    PrepareFrame(fixture.engine.table, fixture.engine.state, fixture.options, TView<std::uint16_t>{words.data(), 100, 100, 100},
                 50, 50, 0, &preview);
    const TFrameInformation& record = fixture.Frame(0);
    EXPECT_TRUE(record.cropImage.Wide());
    EXPECT_EQ(record.cropImage.At(5, 5), 40000);
    EXPECT_EQ(record.brightness, 40000.0);
    // Each pixel is reduced to 156 before the band is summed, giving 1092. Seven full values would
    // make 280000, which does not fit the profile's 16-bit entries.
    EXPECT_EQ(record.profileHorizontal[3], 7 * (40000 / 256));
    ASSERT_EQ(preview.width, 80);
    // The preview holds 8 bits per channel and gets the same reduced value, 156.
    EXPECT_EQ(preview.Row(3)[1], 40000 / 256);
}

}  // namespace
}  // namespace plenvora
