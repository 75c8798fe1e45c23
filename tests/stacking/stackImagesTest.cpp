// Pixel scale, raw images, sharpening with blend and the drizzled image size.
#include "imaging/convolution.h"
#include "stacking/stackImages.h"
#include "support/batchFixture.h"
#include "support/imageLoaders.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// Checks the way from accumulated cells to image files: scaling the means to 16 bits, sharpening,
// blending the raw image back in, and shrinking a drizzled stack. Uniform fills a stack with one
// sum and weight, so the expected sample can be worked out by hand and is the same at any
// position. The last test follows the order of real output: StartStackImages makes the folder and
// prepares the images, then the raw image is derived and the sharpened one written.
TImageStack Uniform(int width, int height, double sum, double weight)
{
    TImageStack stack;
    ResetStack(stack, width, height);
    for (auto& cell : stack.cells) cell = {sum, weight};
    return stack;
}

TEST(RawStackImage, MeansMapToSixteenBits)
{
    struct Case {
        double sum, weight;
        bool normalize, fits;
        std::uint16_t expected;
    } cases[] = {
        {510, 2, false, false, 65535},
        {256, 2, false, false, 128 * 257},
        {3000, 3, false, true, 1000},
        {400, 2, true, false, 45874},  // the brightest cell: 0.7 x 65535 rounded down
        {0, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sum);
        const TImageStack stack = Uniform(3, 2, c.sum, c.weight);
        const TImage16 image = RawStackImage(stack, PixelScale(stack, c.normalize, TSampleScale(c.fits)));
        EXPECT_EQ(image.Sample(1, 1), c.expected);
    }
    // An empty stack has no brightest cell to divide by, so normalizing must give a scale of zero.
    EXPECT_EQ(PixelScale(Uniform(3, 2, 0, 0), true, TSampleScale(false)), 0.0);
}

TEST(BlendRawIn, DefaultKernelAndBlendOnAUniformStack)
{
    TImage16 raw(9, 7);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) raw.Set(x, y, 0.5f);
    }
    struct Case {
        int blend;
        double factor;
    } cases[] = {{50, 0.9}, {0, 0.8}, {100, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blend);
        // Convolve works in place, so it gets a copy and raw stays unsharpened for the blend.
        TImage16 convolved = raw;
        Convolve(convolved, DefaultOutputKernel());
        BlendRawIn(raw, convolved, c.blend);
        // The blend is the percentage of raw in the result. The kernel alone leaves 0.8 of a
        // uniform image, so a blend of 50 gives 0.5 * 1.0 + 0.5 * 0.8 = 0.9. The tolerance of one
        // step allows for rounding to whole samples.
        EXPECT_NEAR(convolved.Sample(4, 3), c.factor * raw.Sample(4, 3), 1.0);
    }
}

TEST(StackPointImages, DrizzledStack_IsWrittenAtHalfItsCells)
{
    testing::TBatchFixture fixture(392, 392);
    TTempFolder folder;
    fixture.options.outputDirectory = folder.Path().string();
    fixture.options.drizzle = true;
    fixture.ctx.recordingName = "a.avi";
    // 392 pixels times the drizzle factor 3 make 1176 cells per side; the written image has half
    // of that, 588.
    const TImageStack stack = Uniform(1176, 1176, 100.0, 1.0);
    const TStackPointImages images = StartStackImages(fixture.ctx, stack, "s", "PV_f1");
    ASSERT_TRUE(std::filesystem::is_directory(folder / "PV_f1"));
    const TImage16 raw = OutputRawImage(fixture.options, images);
    EXPECT_EQ(raw.Width(), 588);
    EXPECT_EQ(raw.Height(), 588);
    // Normalizing is in effect here: a plain mean of 100 would give 100 * 257 = 25700 instead.
    EXPECT_EQ(raw.Sample(300, 17), 45874);
    WriteConvolvedImage(fixture.options, raw, images.names.convolved);
    EXPECT_EQ(testing::LoadTiff(folder / "PV_f1" / "conv_s.tif").Width(), 588);

    // Nothing to write: the folder is still made, and no image.
    fixture.options.saveRaw = fixture.options.saveConvolved = false;
    const TStackPointImages none = StartStackImages(fixture.ctx, stack, "s", "PV_f2");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "PV_f2"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "PV_f2"));
    // With both outputs switched off there is no raw image, so the pointer is null.
    EXPECT_EQ(none.raw, nullptr);
}

}  // namespace
}  // namespace plenvora
