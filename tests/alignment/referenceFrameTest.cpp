// The two-pass reference frame and its image.
#include "alignment/referenceFrame.h"
#include "support/batchFixture.h"
#include "support/imageLoaders.h"
#include "support/tempFolder.h"
#include "support/texture.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// Checks how a reference frame is made from the best frames, from the number of frames used to the
// finished image. The middle tests fill a stack themselves and pass it to FinishReference, which
// turns sums and counts into mean pixels and can write them as a TIFF. The last test runs the
// whole build on displaced copies of one texture.
TEST(ReferenceFrameCount, BestFramesAfterTheFirst)
{
    EXPECT_EQ(ReferenceFrameCount(80, 1000), 80);
    // The first frame is not counted, so the result is at most one less than the frames available:
    // 50 give 49, and a single frame gives 0.
    EXPECT_EQ(ReferenceFrameCount(100, 50), 49);
    EXPECT_EQ(ReferenceFrameCount(80, 60), 59);
    EXPECT_EQ(ReferenceFrameCount(20, 21), 20);
    EXPECT_EQ(ReferenceFrameCount(20, 1), 0);
}

TEST(FinishReference, ZeroPixelsCountAsEmpty)
{
    testing::TBatchFixture fixture(80, 80);
    fixture.Frames({0, 0});
    TImageStack stack;
    ResetStack(stack, 80, 80);
    TFrameInformation a;
    a.cropImage.Reset(80, 80, false);
    // Copied while a is still blank, so b starts without a's pixels.
    TFrameInformation b = a;
    a.cropImage.Set(10, 10, 100);
    b.cropImage.Set(10, 10, 51);
    b.cropImage.Set(20, 30, 7);  // only b lands here: its value, whatever a's zero says
    AddFrameToStack(stack, a, 0, 0);
    AddFrameToStack(stack, b, 0, 0);
    a.cropImage.Set(5, 5, 9);
    // The 100 that a still holds moves along to row 11, column 8, clear of the pixels checked
    // below.
    AddFrameToStack(stack, a, 2, -1);  // shows at (x - 2, y + 1)
    FinishReference(fixture.ctx, stack, false);
    const TFrameInformation& reference = fixture.engine.table.Reference();
    EXPECT_EQ(reference.cropImage.At(10, 10), 76);  // nearest(151 / 2): the tie goes to even
    EXPECT_EQ(reference.cropImage.At(20, 30), 7);
    EXPECT_EQ(reference.cropImage.At(6, 3), 9);
    EXPECT_EQ(reference.cropImage.At(0, 0), 0);
    EXPECT_EQ(reference.usedRows, 80);
    EXPECT_EQ(reference.usedColumns, 80);
}

TEST(FinishReference, IdentityKernelWritesTheMeanAsSixteenBits)
{
    testing::TBatchFixture fixture(80, 80);
    fixture.Frames({0});
    TTempFolder folder;
    fixture.ctx.referenceImagePath = folder / "ref" / "lastReferenceFrame.tif";
    fixture.options.refPreBlur = false;
    fixture.options.referenceKernel = ConvolutionKernel{};
    fixture.options.referenceKernel.values[2][2] = 1;
    TImageStack stack;
    ResetStack(stack, 80, 80);
    // Each cell holds a sum and a count, here a mean of 256 / 2 = 128. The factor 257 stretches
    // eight bits to sixteen, taking 255 to exactly 65535.
    for (auto& cell : stack.cells) cell = {256.0, 2.0};
    FinishReference(fixture.ctx, stack, true);
    const TImage16 image = testing::LoadTiff(fixture.ctx.referenceImagePath);
    ASSERT_EQ(image.Width(), 80);
    EXPECT_EQ(image.Sample(40, 17), 128 * 257);

    // Auto scale: the default output kernel's sum 4 replaces its scale 5 for this image.
    fixture.options.referenceKernel = DefaultOutputKernel();
    fixture.options.refAutoKernelScale = true;
    // Dividing by the sum keeps a flat image at its brightness; with scale 5 it would come out at
    // four fifths.
    FinishReference(fixture.ctx, stack, true);
    EXPECT_EQ(testing::LoadTiff(fixture.ctx.referenceImagePath).Sample(40, 17), 128 * 257);
}

TEST(BuildReferenceFrame, AlignedCopies_AverageBackToTheTexture)
{
    const int W = 160;
    const int H = 128;
    testing::TBatchFixture fixture(W, H);
    fixture.Frames({9, 8, 7, 6});
    TTempFolder folder;
    fixture.ctx.referenceImagePath = folder / "lastReferenceFrame.tif";
    const testing::TTexture texture(3);
    // Whole-pixel shifts need no interpolation, so the aligned copies can match the best frame
    // exactly.
    const double shifts[][2] = {{0, 0}, {2, -4}, {-4, 2}, {4, 4}};
    for (int f = 0; f < 4; ++f) {
        fixture.Frame(f).cropImage = texture.Window(W, H, shifts[f][0], shifts[f][1]);
        fixture.Frame(f).usedRows = H - 1;
        fixture.Frame(f).usedColumns = W - 1;
    }
    BuildReferenceFrame(fixture.ctx, 3);
    const TCropImage& reference = fixture.engine.table.Reference().cropImage;
    const TCropImage& best = fixture.Frame(0).cropImage;
    // Stays well inside the window, since shifts of up to 4 pixels leave the borders without a
    // contribution from every copy.
    for (int y = 30; y < 90; y += 7) {
        for (int x = 30; x < 120; x += 9) EXPECT_EQ(reference.At(y, x), best.At(y, x)) << x << "," << y;
    }
    for (int f = 0; f < 4; ++f) EXPECT_LT(fixture.Frame(f).difference, 1.0);  // measured on the second pass
    // Three frames beside the best one, each handled in both passes, make six steps.
    EXPECT_EQ(fixture.observer.frameGauge, std::make_pair(6, 6));
    EXPECT_EQ(fixture.engine.state.rectClickState, 1);
    EXPECT_TRUE(std::filesystem::exists(fixture.ctx.referenceImagePath));
}

}  // namespace
}  // namespace plenvora
