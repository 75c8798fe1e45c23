// Full and fast shift searches.
#include "alignment/shiftSearch.h"
#include "core/batchFailure.h"
#include "support/texture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plenvora {
namespace {

TDifferenceTable Uniform(double value)
{
    TDifferenceTable table;
    for (auto& row : table) row.fill(value);
    return table;
}

// The arguments come as dx, dy while the table is stored by dy first. The result refers into the
// table, so the tests can assign through it.
double& At(TDifferenceTable& table, int dx, int dy) { return table[dy + 3][dx + 3]; }

TEST(RefineShift, TableCases_GiveTheDocumentedShifts)
{
    TDifferenceTable centred = Uniform(9.0);
    At(centred, 0, 0) = 0.0;
    EXPECT_EQ(RefineShift(centred).sx, 0.0);
    EXPECT_EQ(RefineShift(centred).sy, 0.0);
    EXPECT_EQ(RefineShift(centred).difference, 0.0);

    // The smallest value, 1, lies at (1, 1). Its horizontal neighbours 4 and 2 pull the minimum
    // towards the smaller one, to 1.25 cells or 2.5 pixels. The vertical neighbours are both 5, so
    // sy stays at one whole cell, 2 pixels.
    TDifferenceTable parabola = Uniform(9.0);
    At(parabola, 0, 1) = 4.0;
    At(parabola, 1, 1) = 1.0;
    At(parabola, 2, 1) = 2.0;
    At(parabola, 1, 0) = 5.0;
    At(parabola, 1, 2) = 5.0;
    const TShiftResult refined = RefineShift(parabola);
    EXPECT_EQ(refined.sx, 2.0 * 1.25);  // d = 8: 1 + (4 - 2) / 8 cells
    EXPECT_EQ(refined.sy, 2.0);

    // The minimum sits in the first column and has no left neighbour for a parabola, so it is
    // taken unrefined: -3 cells are -6 pixels, whatever the 2.0 beside it.
    TDifferenceTable border = Uniform(9.0);
    At(border, -3, 0) = 1.0;
    At(border, -2, 0) = 2.0;
    EXPECT_EQ(RefineShift(border).sx, -6.0);

    // With 49 equal values the first entry, (-3, -3), wins, and the common value is returned as
    // the difference.
    const TShiftResult flat = RefineShift(Uniform(3.5));
    EXPECT_EQ(flat.sx, -6.0);
    EXPECT_EQ(flat.sy, -6.0);
    EXPECT_EQ(flat.difference, 3.5);

    // On equal smallest values the earlier shift (smaller dy, then smaller dx) stays.
    TDifferenceTable twice = Uniform(9.0);
    At(twice, 2, -1) = 1.0;
    At(twice, -2, 1) = 1.0;
    // Equal neighbours of 5 on both sides keep the refinement at zero, so the result shows plainly
    // which of the two minima was chosen.
    At(twice, 1, -1) = 5.0;
    At(twice, 3, -1) = 5.0;
    EXPECT_EQ(RefineShift(twice).sx, 4.0);
    EXPECT_EQ(RefineShift(twice).sy, -2.0);
}

TEST(SquareDifference, DividesByTheRectanglesSidesLessOne)
{
    // Every compared pair differs by exactly 1, so the sum equals the number of cells, 60 x 44,
    // whatever the shift. The divisor takes one off each side, which makes the result slightly
    // more than 1.
    TSquareFrame zeros;
    zeros.Reset(64, 80);
    TSquareFrame ones = zeros;
    std::fill(ones.cells.begin(), ones.cells.end(), 1);
    const TRect rect{20, 20, 139, 107};  // cells 10..69 across, 10..53 down
    EXPECT_EQ(SquareDifference(zeros, ones, rect, 2, -1), 60.0 * 44.0 / (59.0 * 43.0));
    // Pixel columns 20..21 form a single cell column, so the divisor's horizontal factor is 1 - 1
    // = 0 and the call has to throw.
    EXPECT_THROW(SquareDifference(zeros, ones, {20, 20, 21, 107}, 0, 0), TBatchFailure);
}

TEST(FindShiftFull, KnownDisplacements_AreRecoveredWithinHalfAPixel)
{
    const int W = 160;
    const int H = 128;
    const TRect rect = DefaultReferenceRect(W, H);
    const testing::TTexture texture(11);
    TFrameInformation reference;
    reference.cropImage = texture.Window(W, H, 0.0, 0.0);
    reference.usedRows = H;
    reference.usedColumns = W;
    const TSquareFrame referenceSquare = ReduceFrame(reference, W, H);

    double squares = 0.0;
    int count = 0;
    TSquareFrame scratch;
    // Six pixels are three cells, the outermost shift in the table, so the ends of the list
    // exercise minima on its border. Values such as -3.5, which is -1.75 cells, need the
    // refinement between cells.
    for (double dx : {-6.0, -3.5, -1.0, 0.0, 0.5, 2.0, 4.5, 6.0}) {
        for (double dy : {-5.5, -2.0, 0.0, 1.5, 3.0, 6.0}) {
            TFrameInformation frame;
            frame.cropImage = texture.Window(W, H, dx, dy);
            frame.usedRows = H - 1;
            frame.usedColumns = W - 1;
            const TShiftResult shift = FindShiftFull(frame, referenceSquare, rect, W, H, scratch);
            SCOPED_TRACE(::testing::Message() << dx << "," << dy << " -> " << shift.sx << "," << shift.sy);
            EXPECT_LE(std::abs(shift.sx - dx), 0.5);
            EXPECT_LE(std::abs(shift.sy - dy), 0.5);
            // Each displacement contributes a horizontal and a vertical error, hence the count of
            // two.
            squares += (shift.sx - dx) * (shift.sx - dx) + (shift.sy - dy) * (shift.sy - dy);
            count += 2;
        }
    }
    // The limit on the root mean square over the 48 displacements is tighter than the single
    // limit: errors of 0.5 throughout would pass each check above but fail here.
    EXPECT_LE(std::sqrt(squares / count), 0.3);
}

// Only the two profiles are set. The picture and the diagonal profiles keep their defaults, so
// this record suits just the functions that work on the horizontal and vertical profiles.
TFrameInformation WithProfiles(const std::vector<std::uint16_t>& horizontal, const std::vector<std::uint16_t>& vertical)
{
    TFrameInformation record;
    record.profileHorizontal = horizontal;
    record.profileVertical = vertical;
    return record;
}

// The curve has a flat top and falls to half, 750, at 30 entries from the centre, so the flanks
// carry the position. The two extra entries at the end stay 0, as in a prepared record.
std::vector<std::uint16_t> Bump(int length, double centre)
{
    std::vector<std::uint16_t> profile(static_cast<std::size_t>(length) + 2, 0);
    for (int i = 0; i < length; ++i) {
        const double d = (i - centre) / 30.0;
        profile[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::nearbyint(1500.0 / (1.0 + d * d * d * d)));
    }
    return profile;
}

TEST(FindShiftFast, ProfileDisplacements_AreFoundWithinFivePixels)
{
    const int W = 160;
    const int H = 128;
    const TFrameInformation reference = WithProfiles(Bump(W, 70.0), Bump(H, 60.0));
    for (int s = -5; s <= 5; ++s) {
        SCOPED_TRACE(s);
        // The two axes move in opposite directions, so swapping them or losing a sign cannot go
        // unnoticed except at s = 0.
        const TFrameInformation frame = WithProfiles(Bump(W, 70.0 + s), Bump(H, 60.0 - s));
        const TShiftResult shift = FindShiftFast(reference, frame, W, H);
        EXPECT_EQ(shift.sx, s);
        EXPECT_EQ(shift.sy, -s);
    }
    const TFrameInformation flat = WithProfiles(std::vector<std::uint16_t>(W + 2, 9), std::vector<std::uint16_t>(H + 2, 9));
    EXPECT_EQ(FindShiftFast(flat, flat, W, H).sx, -5.0);  // equal values: the most negative shift
}

TEST(ProfileDifference, TermsAndDivisors)
{
    // W = 392: columns 191..201 are left out; H = 392, s = 0: rows 1..391 over 389.
    TFrameInformation a = WithProfiles(std::vector<std::uint16_t>(394, 0), std::vector<std::uint16_t>(394, 0));
    TFrameInformation b = WithProfiles(std::vector<std::uint16_t>(394, 2), std::vector<std::uint16_t>(394, 2));
    // The left-out columns get a large value: if even one of them entered the sum, the mean would
    // no longer be 2.
    for (int i = 191; i <= 201; ++i) b.profileHorizontal[static_cast<std::size_t>(i)] = 1000;
    // The result is exactly the common difference, so the horizontal sum is divided by the number
    // of columns it takes in.
    EXPECT_EQ(ProfileDifferenceX(a, b, 0, 392), 2.0f);
    EXPECT_EQ(ProfileDifferenceY(a, b, 0, 392), static_cast<float>(2.0 * 391 / 389));
    // A shift of -3 leaves 388 overlapping rows. The divisor is again two less than the number of
    // terms, 386, so the result lies slightly above 2. The expected value is computed in double
    // and then narrowed, to compare as float.
    EXPECT_EQ(ProfileDifferenceY(a, b, -3, 392), static_cast<float>(2.0 * 388 / 386));
}

}  // namespace
}  // namespace plenvora
