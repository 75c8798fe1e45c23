// Alignment points: the box grid, the box shift search, outlier rejection and the shift field.
#include "alignment/alignmentPoints.h"
#include "alignment/shiftField.h"
#include "support/rankCorrelation.h"
#include "support/texture.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace plenvora {
namespace {

constexpr int W = 160;
constexpr int H = 128;

TPointSettings AllOnPlanet()
{
    TPointSettings settings;
    settings.planetLevel = 0;  // the texture fills the window
    return settings;
}

// A disc of texture on a dark sky: boxes off the disc are left out.
TCropImage Disc(const testing::TTexture& texture, double radius)
{
    TCropImage crop;
    crop.Reset(W, H, false);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool inside = std::hypot(x - W / 2.0, y - H / 2.0) < radius;
            crop.Set(y, x, static_cast<std::uint16_t>(inside ? std::nearbyint(texture.At(x, y)) : 5));
        }
    }
    return crop;
}

TEST(PlaceAlignmentPoints, KeepsBoxesOnThePlanetWithStructure)
{
    const testing::TTexture texture(3);
    TPointSettings settings;
    settings.boxSize = 24;
    settings.spacing = 16;
    settings.planetLevel = 10;
    const TAlignmentPoints points = PlaceAlignmentPoints(Disc(texture, 50.0), settings);
    EXPECT_EQ(points.columns, (W - 2 * 3 - 24) / 16 + 1);
    EXPECT_EQ(points.rows, (H - 2 * 3 - 24) / 16 + 1);
    ASSERT_FALSE(points.boxes.empty());
    EXPECT_LT(points.boxes.size(), static_cast<std::size_t>(points.columns * points.rows));
    for (const TAlignmentBox& box : points.boxes) {
        // At least half of the box on the disc: its centre cannot be far outside the disc.
        EXPECT_LT(std::hypot(box.CentreX(24) - W / 2.0, box.CentreY(24) - H / 2.0), 50.0 + 12.0);
        EXPECT_GE(box.left, 3);
        EXPECT_LE(box.left + 24, W - 3);
        EXPECT_EQ(points.BoxAt(box.column, box.row), &box - points.boxes.data());
    }

    // A flat reference has no structure anywhere.
    TCropImage flat;
    flat.Reset(W, H, false);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) flat.Set(y, x, 120);
    }
    EXPECT_TRUE(PlaceAlignmentPoints(flat, AllOnPlanet()).boxes.empty());
}

// A frame displaced by a fractional amount is found in every box to 0.05 pixel, on 8-bit and 16-bit
// windows, with and without a global shift taken off first.
TEST(MeasureBoxShifts, FindsFractionalShiftsInEveryBox)
{
    const testing::TTexture texture(7);
    struct TCase {
        double dx, dy, globalX, globalY;
    };
    const TCase cases[] = {{0.0, 0.0, 0.0, 0.0},    {0.25, -0.5, 0.0, 0.0},  {-1.3, 0.7, 0.0, 0.0},
                           {2.45, -2.2, 0.0, 0.0},  {0.5, 0.5, 0.0, 0.0},    {-0.75, 1.6, 0.0, 0.0},
                           {4.3, -3.6, 4.0, -4.0},  {-5.85, 2.1, -6.2, 1.7}, {0.1, -0.15, 0.6, -0.4}};
    for (bool wide : {false, true}) {
        const TCropImage reference = texture.Window(W, H, 0.0, 0.0, wide);
        const TAlignmentPoints points = PlaceAlignmentPoints(reference, AllOnPlanet());
        ASSERT_GE(points.boxes.size(), 4u);
        TBoxScratch scratch;
        std::vector<TBoxShift> shifts;
        for (const TCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << "shift " << c.dx << ", " << c.dy << " global " << c.globalX << ", "
                                            << c.globalY << (wide ? " wide" : " narrow"));
            const TCropImage frame = texture.Window(W, H, c.dx, c.dy, wide);
            MeasureBoxShifts(points, reference, frame, c.globalX, c.globalY, shifts, scratch);
            ASSERT_EQ(shifts.size(), points.boxes.size());
            for (const TBoxShift& s : shifts) {
                // Boxes that the global shift pushes against the window's edge may drop out; the
                // others find the frame's shift less the global one.
                if (!s.valid) continue;
                EXPECT_NEAR(s.dx, c.dx - c.globalX, 0.05);
                EXPECT_NEAR(s.dy, c.dy - c.globalY, 0.05);
                EXPECT_GT(s.quality, 0.0);
            }
            int valid = 0;
            for (const TBoxShift& s : shifts) valid += s.valid;
            EXPECT_GE(valid, static_cast<int>(shifts.size()) / 2);
        }
    }
}

// On noisy frames of a planet whose blur changes from frame to frame, each box's sharpness follows
// the blur: the sharper the frame, the higher the quality in nearly every box.
TEST(MeasureBoxShifts, BoxQualityFollowsTheBlurOfNoisyFrames)
{
    tools::TPlanetSpec spec;
    spec.width = 200;
    spec.height = 160;
    spec.frames = 40;
    spec.diameter = 130;
    spec.jitter = 0.0;
    spec.noise = 10.0;
    const tools::TPlanetGenerator generator(spec);
    auto window = [&](int frame, std::vector<double>* blur) {
        std::vector<std::uint8_t> plane;
        const tools::TPlanetFrameTruth truth = generator.Render(frame, plane);
        if (blur) blur->push_back(truth.blurSigma);
        TCropImage crop;
        crop.Reset(spec.width, spec.height, false);
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) crop.Set(y, x, plane[static_cast<std::size_t>(y) * spec.width + x]);
        }
        return crop;
    };
    const TCropImage reference = window(0, nullptr);
    TPointSettings settings;
    settings.boxSize = 32;
    settings.spacing = 24;
    const TAlignmentPoints points = PlaceAlignmentPoints(reference, settings);
    ASSERT_GE(points.boxes.size(), 9u);
    std::vector<double> blur;
    std::vector<std::vector<double>> quality(points.boxes.size());
    TBoxScratch scratch;
    std::vector<TBoxShift> shifts;
    for (int f = 0; f < spec.frames; ++f) {
        MeasureBoxShifts(points, reference, window(f, &blur), 0.0, 0.0, shifts, scratch);
        for (std::size_t b = 0; b < shifts.size(); ++b) quality[b].push_back(shifts[b].valid ? shifts[b].quality : 0.0);
    }
    std::vector<double> correlations;
    for (const std::vector<double>& q : quality) correlations.push_back(testing::Spearman(q, blur));
    std::sort(correlations.begin(), correlations.end());
    EXPECT_LT(correlations[correlations.size() / 2], -0.9) << "the median box";
    EXPECT_LT(correlations[correlations.size() * 9 / 10], -0.8) << "the worst tenth of the boxes";
}

TEST(MeasureBoxShifts, FrameWithoutStructureFallsBackToItsGlobalShift)
{
    const testing::TTexture texture(11);
    const TCropImage reference = texture.Window(W, H, 0.0, 0.0);
    const TAlignmentPoints points = PlaceAlignmentPoints(reference, AllOnPlanet());
    ASSERT_FALSE(points.boxes.empty());

    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 2.0);
    TCropImage flat;
    flat.Reset(W, H, false);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) flat.Set(y, x, static_cast<std::uint16_t>(std::nearbyint(110.0 + noise(random))));
    }
    TBoxScratch scratch;
    std::vector<TBoxShift> shifts;
    MeasureBoxShifts(points, reference, flat, 1.4, -0.6, shifts, scratch);
    for (const TBoxShift& s : shifts) EXPECT_FALSE(s.valid);

    const TShiftField field(points, shifts);
    EXPECT_TRUE(field.Zero());
    double dx = 1.0, dy = 1.0;
    field.At(W / 2.0, H / 2.0, dx, dy);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);
}

// One box of the frame shows another part of the texture than its neighbours: measured, it
// disagrees with them and is rejected, while the others stay.
TEST(RejectOutliers, RejectsTheBoxThatDisagreesWithItsNeighbours)
{
    const testing::TTexture texture(13);
    const TCropImage reference = texture.Window(W, H, 0.0, 0.0);
    const TAlignmentPoints points = PlaceAlignmentPoints(reference, AllOnPlanet());
    ASSERT_GE(points.columns, 3);
    ASSERT_GE(points.rows, 3);
    const int odd = points.BoxAt(1, 1);
    ASSERT_GE(odd, 0);
    const TAlignmentBox& box = points.boxes[static_cast<std::size_t>(odd)];
    const int size = points.settings.boxSize;

    // The frame: shifted by (0.4, -0.3), but inside the odd box by (2.2, 1.6).
    TCropImage frame = texture.Window(W, H, 0.4, -0.3);
    for (int y = box.top - 3; y < box.top + size + 3; ++y) {
        for (int x = box.left - 3; x < box.left + size + 3; ++x) {
            frame.Set(y, x, static_cast<std::uint16_t>(std::nearbyint(texture.At(x - 2.2, y - 1.6))));
        }
    }
    TBoxScratch scratch;
    std::vector<TBoxShift> shifts;
    MeasureBoxShifts(points, reference, frame, 0.0, 0.0, shifts, scratch);
    ASSERT_TRUE(shifts[static_cast<std::size_t>(odd)].valid);
    EXPECT_NEAR(shifts[static_cast<std::size_t>(odd)].dx, 2.2, 0.1);

    RejectOutliers(points, shifts, 1.5);
    EXPECT_FALSE(shifts[static_cast<std::size_t>(odd)].valid);
    int kept = 0;
    for (std::size_t b = 0; b < shifts.size(); ++b) {
        if (static_cast<int>(b) == odd) continue;
        kept += shifts[b].valid;
    }
    // Boxes that overlap the odd area see a mix and may go too; the far ones all stay.
    EXPECT_GE(kept, static_cast<int>(shifts.size()) - 1 - 8);
    for (std::size_t b = 0; b < shifts.size(); ++b) {
        const TAlignmentBox& other = points.boxes[b];
        if (std::abs(other.column - box.column) > 1 || std::abs(other.row - box.row) > 1) {
            EXPECT_TRUE(shifts[b].valid) << "box " << b;
        }
    }

    // Shifts within the limit of their neighbours' median all stay.
    std::vector<TBoxShift> gentle(points.boxes.size());
    for (std::size_t b = 0; b < gentle.size(); ++b) {
        gentle[b] = {0.1 * points.boxes[b].column, -0.1 * points.boxes[b].row, 1.0, true};
    }
    RejectOutliers(points, gentle, 1.5);
    for (const TBoxShift& s : gentle) EXPECT_TRUE(s.valid);
}

// The field between boxes of different shifts changes gradually: no step at any box border, and
// it holds a uniform shift near the boxes' centres.
TEST(ShiftField, IsContinuousAtBoxBordersAndHoldsTheBoxShifts)
{
    const testing::TTexture texture(17);
    const TCropImage reference = texture.Window(W, H, 0.0, 0.0);
    const TAlignmentPoints points = PlaceAlignmentPoints(reference, AllOnPlanet());
    ASSERT_GE(points.boxes.size(), 6u);
    const int size = points.settings.boxSize;

    std::vector<TBoxShift> uniform(points.boxes.size(), TBoxShift{0.7, -0.4, 1.0, true});
    const TShiftField flat(points, uniform);
    for (const TAlignmentBox& box : points.boxes) {
        double dx = 0.0, dy = 0.0;
        flat.At(box.CentreX(size), box.CentreY(size), dx, dy);
        EXPECT_NEAR(dx, 0.7, 0.05);
        EXPECT_NEAR(dy, -0.4, 0.05);
    }

    // Neighbouring boxes 2 pixels apart: a field that took each box's shift inside the box would
    // jump by 2 at the borders.
    std::vector<TBoxShift> checkered(points.boxes.size());
    for (std::size_t b = 0; b < checkered.size(); ++b) {
        const bool odd = (points.boxes[b].column + points.boxes[b].row) % 2 == 1;
        checkered[b] = {odd ? 1.0 : -1.0, odd ? -1.0 : 1.0, 1.0, true};
    }
    const TShiftField field(points, checkered);
    ASSERT_FALSE(field.Zero());
    const double step = 0.125;
    for (const TAlignmentBox& box : points.boxes) {
        for (double border : {box.left - 0.5, box.left + size - 0.5}) {
            double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
            field.At(border - step / 2, box.CentreY(size), x0, y0);
            field.At(border + step / 2, box.CentreY(size), x1, y1);
            EXPECT_LT(std::abs(x1 - x0), 0.02);
            EXPECT_LT(std::abs(y1 - y0), 0.02);
        }
    }
    // Along a whole row through the boxes no step exceeds what a gradual change allows.
    const double row = points.boxes.front().CentreY(size);
    double lastX = 0.0, lastY = 0.0;
    field.At(0.0, row, lastX, lastY);
    double largest = 0.0;
    for (double x = step; x < W; x += step) {
        double dx = 0.0, dy = 0.0;
        field.At(x, row, dx, dy);
        largest = std::max({largest, std::abs(dx - lastX), std::abs(dy - lastY)});
        lastX = dx;
        lastY = dy;
    }
    EXPECT_LT(largest, 0.03);
    EXPECT_GT(largest, 0.0);
}

}  // namespace
}  // namespace plenvora
