// Accumulation with drizzle and drift, and the stack points with their images.
#include "stacking/stackAccumulation.h"
#include "support/batchFixture.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

#include <limits>

namespace plenvora {
namespace {

// Checks on small frames what AccumulateFrame adds to the cells, then what StackAndWrite logs,
// names and refuses for a whole recording. Frame builds an image whose pixels count up from base,
// row after row, so a pixel that lands in the wrong cell shows as a wrong sum. The accumulation
// tests combine such frames with shift, drift and drizzle and compare the cells with hand-worked
// values. The last two tests fill a fixture with four frames, stack points and drift texts first,
// because StackAndWrite reads them all from the context.
TFrameInformation Frame(int width, int height, std::uint16_t base)
{
    TFrameInformation record;
    record.cropImage.Reset(width, height, false);
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) record.cropImage.Set(i, j, static_cast<std::uint16_t>(base + i * width + j));
    }
    return record;
}

TEST(AccumulateFrame, UnshiftedFrame_AddsItsWindowCellByCell)
{
    TImageStack stack;
    ResetStack(stack, 7, 5);
    const TFrameInformation record = Frame(7, 5, 3);
    // Drift is counted per 1800 frames, so frame 0 stays in place although the drift is 0.5.
    AccumulateFrame(stack, record, 0, 0.5, 0.0, 1);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 7; ++j) {
            // Cells are addressed by column then row, the image by row then column. Row 2, column
            // 4 holds 3 + 2 * 7 + 4 = 21 and must arrive in Cell(4, 2).
            EXPECT_EQ(stack.Cell(j, i).sum, record.cropImage.At(i, j));
            EXPECT_EQ(stack.Cell(j, i).weight, 1.0);
        }
    }
}

TEST(AccumulateFrame, Drizzle_SpreadsEachPixelOverThreeByThreeWeights)
{
    TImageStack stack;
    ResetStack(stack, 9, 6);
    TFrameInformation record = Frame(3, 2, 0);
    AccumulateFrame(stack, record, 0, 0.0, 0.0, 3);
    const double weights[3][3] = {{0.4, 0.8, 0.4}, {0.8, 1.0, 0.8}, {0.4, 0.8, 0.4}};
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            // With no shift each cell belongs to exactly one pixel, so exact comparison works. The
            // pixel in row 1, column 2 has the value 5 and covers columns 6 to 8 of rows 3 to 5:
            // its centre cell gets 5, a corner 5 * 0.4.
            EXPECT_EQ(stack.Cell(x, y).weight, weights[y % 3][x % 3]);
            EXPECT_EQ(stack.Cell(x, y).sum, record.cropImage.At(y / 3, x / 3) * weights[y % 3][x % 3]);
        }
    }
}

TEST(AccumulateFrame, HalfPixelShiftAndDrift_RoundPerColumnToEven)
{
    TImageStack stack;
    ResetStack(stack, 8, 1);
    TFrameInformation record = Frame(8, 1, 1);
    record.shiftX = 0.5;
    AccumulateFrame(stack, record, 0, 0.0, 0.0, 1);
    // j - 0.5: columns 0 and 1 land on cell 0, 2 and 3 on cell 2, ...
    const double sums[] = {1 + 2, 0, 3 + 4, 0, 5 + 6, 0, 7 + 8, 0};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(stack.Cell(x, 0).sum, sums[x]) << x;

    // 0.5 pixels per 1800 frames moves frame 3600 one column to the left; frame 0 not at all.
    TImageStack drifted;
    ResetStack(drifted, 8, 1);
    TFrameInformation late = Frame(8, 1, 1);
    AccumulateFrame(drifted, late, 3600, 0.5, 0.0, 1);
    // Column 0 moves to -1 and is dropped, so cell 0 holds the 2 from column 1, and nothing
    // reaches the last cell.
    EXPECT_EQ(drifted.Cell(0, 0).sum, 2.0);
    EXPECT_EQ(drifted.Cell(7, 0).weight, 0.0);
}

TEST(AccumulateFrame, AnyFiniteDrift_IsValidAndFarPlacementsAddNothing)
{
    struct TCase {
        double drift;
        int frame;
        bool placed[2];  // without and with drizzle
    };
    const TCase cases[] = {
        {1e308, 1800, {false, false}}, {-1e308, 1, {false, false}},
        {std::numeric_limits<double>::max(), 99999, {false, false}},
        {1e9, 3600, {false, false}},  // 2e9 cells: past the integer range
        {4e8, 1800, {true, false}},   // 1.2e9 drizzle cells: past the reach
        {1e5, 1800, {true, true}},    // far outside the stack, yet an ordinary placement
    };
    for (const TCase& c : cases) {
        for (int factor : {1, 3}) {
            SCOPED_TRACE(std::to_string(c.drift) + " x" + std::to_string(factor));
            TImageStack stack;
            ResetStack(stack, 9 * factor, 4 * factor);
            const TFrameInformation record = Frame(9, 4, 1);
            TPlacement placement;
            // The vertical drift has the opposite sign, so both directions of overflow are tried
            // in one call.
            PlaceFrame(placement, record, c.frame, c.drift, -c.drift, factor, stack.width);
            EXPECT_EQ(placement.placed, c.placed[factor == 3]);
            AccumulateFrame(stack, record, c.frame, c.drift, -c.drift, factor);
            // This holds for the placed cases too: a window 1e5 columns away cannot touch a stack
            // of 9 or 27 columns.
            for (const StackCell& cell : stack.cells) EXPECT_EQ(cell.weight, 0.0);
        }
    }
}

TEST(StackAndWrite, FramesTheDriftPlacesOutOfRange_AreLeftOutWithOneMessage)
{
    testing::TBatchFixture fixture(80, 80);
    TTempFolder folder;
    fixture.options.outputDirectory = folder.Path().string();
    fixture.options.saveConvolved = false;
    fixture.ctx.recordingName = "/cap/sat.avi";
    fixture.Frames({10, 20, 31, 5});
    for (int f = 0; f < 4; ++f) fixture.Frame(f).cropImage = Frame(80, 80, static_cast<std::uint16_t>(f)).cropImage;
    fixture.ctx.stackPoints.frame = {3, -1, -1, -1};
    fixture.ctx.stackPoints.percentage = {-1, -1, -1, -1};
    fixture.ctx.stackPoints.stackEnd = 3;
    fixture.observer.drift = {"1e308", "0"};  // frame 0 stays, frames 1 to 3 leave the range
    StackAndWrite(fixture.ctx);
    // Comparing the whole log proves that the three frames share a single message.
    EXPECT_EQ(fixture.observer.log, std::vector<std::string>{
        "/cap/sat.avi   3 frames left out of the stack: the drift places them beyond any stack."});
}

TEST(StackAndWrite, StackPoints_WriteOneImagePairPerLabelWithTheAverageQuality)
{
    testing::TBatchFixture fixture(80, 80);
    TTempFolder folder;
    fixture.options.outputDirectory = folder.Path().string();
    fixture.options.folders = false;
    fixture.options.outputPrefix = "x_";
    fixture.ctx.recordingName = "/cap/jup.avi";
    fixture.Frames({10, 20, 31, 5});
    for (int f = 0; f < 4; ++f) fixture.Frame(f).cropImage = Frame(80, 80, static_cast<std::uint16_t>(f)).cropImage;
    // Points are ranks counted from zero: 2 gives the label f3 and 0 gives f1. The repeated 2 must
    // not produce a second pair, and -1 yields no image.
    fixture.ctx.stackPoints.frame = {2, 2, 0, -1};
    fixture.ctx.stackPoints.percentage = {2, -1, -1, -1};
    fixture.ctx.stackPoints.stackEnd = 2;
    StackAndWrite(fixture.ctx);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {
        "PV_f1_conv_x_jupg3_q10.tif", "PV_f1_x_jupg3_q10.tif",  "PV_f3_conv_x_jupg3_q20.tif",
        "PV_f3_x_jupg3_q20.tif",      "PV_p67_conv_x_jupg3_q20.tif", "PV_p67_x_jupg3_q20.tif",
    };
    EXPECT_EQ(names, expected);  // 61 / 3 = 20.33; 2 / 3 of the ranks = 67 %

    // One drift text that is not a number is enough to fail the batch, even when the other is
    // valid.
    fixture.observer.drift = {"0", "abc"};
    EXPECT_THROW(StackAndWrite(fixture.ctx), TBatchFailure);
}

}  // namespace
}  // namespace plenvora
