// Multi-point stacking: frames sampled through their shift fields, and the stacks it makes.
#include "alignment/shiftField.h"
#include "batch/batchDriver.h"
#include "stacking/fieldAccumulation.h"
#include "stacking/stackAccumulation.h"
#include "support/imageLoaders.h"
#include "support/recordingObserver.h"
#include "support/tempFolder.h"
#include "support/texture.h"
#include "tools/stackScore.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// With no local shift and a whole-pixel offset, sampling takes every pixel as it is: the same
// cells as the global path wherever the 4 x 4 neighbourhood lies inside the window.
TEST(AddWarpedFrame, WholePixelOffsetWithoutField_MatchesTheGlobalPath)
{
    const testing::TTexture texture(21);
    TFrameInformation record;
    record.cropImage = texture.Window(40, 32, 0.3, -0.2);
    record.shiftX = 2.0;
    record.shiftY = -1.0;
    for (int factor : {1, 3}) {
        SCOPED_TRACE(factor);
        TImageStack global, warped;
        ASSERT_TRUE(ResetStack(global, 40 * factor, 32 * factor));
        ASSERT_TRUE(ResetStack(warped, 40 * factor, 32 * factor));
        AccumulateFrame(global, record, 0, 0.0, 0.0, factor);
        const TWarp warp{2.0, -1.0, TShiftField()};
        AddWarpedFrame(warped, {}, record.cropImage, warp, factor, 0, warped.height);
        int compared = 0;
        for (int i = 2; i < 32 - 3; ++i) {
            for (int j = 2; j < 40 - 3; ++j) {
                // The centre of the block the window pixel (j, i) of the frame covers.
                const int x = factor * (j - 2) + (factor - 1) / 2;
                const int y = factor * (i + 1) + (factor - 1) / 2;
                if (x >= warped.width || y >= warped.height) continue;
                const StackCell& a = global.Cell(x, y);
                const StackCell& b = warped.Cell(x, y);
                ASSERT_GT(a.weight, 0.0);
                EXPECT_EQ(b.weight, 1.0);
                EXPECT_DOUBLE_EQ(b.sum, a.sum / a.weight) << x << ", " << y;
                ++compared;
            }
        }
        EXPECT_GT(compared, 500);
        // Cells whose neighbourhood leaves the window take nothing.
        EXPECT_EQ(warped.Cell(warped.width - 1, 0).weight, 0.0);
    }
}

// A field that moves the frame by a fraction moves the sampled picture with it.
TEST(AddWarpedFrame, FieldShiftIsAddedToTheFramesOffset)
{
    const testing::TTexture texture(23);
    TCropImage reference = texture.Window(160, 128, 0.0, 0.0);
    TAlignmentPoints points = PlaceAlignmentPoints(reference, TPointSettings{48, 32, 3, 0.1, 0.5, 0});
    ASSERT_FALSE(points.boxes.empty());
    const std::vector<TBoxShift> shifts(points.boxes.size(), TBoxShift{0.5, -0.25, 1.0, true});
    const TWarp warp{1.0, 1.0, TShiftField(points, shifts)};
    const TCropImage frame = texture.Window(160, 128, 1.5, 0.75);  // the reference moved by offset + field
    TImageStack stack;
    ASSERT_TRUE(ResetStack(stack, 160, 128));
    AddWarpedFrame(stack, {}, frame, warp, 1, 0, stack.height);
    // Near the middle of the boxes the field holds (0.5, -0.25) to a few hundredths.
    double error = 0.0;
    int count = 0;
    for (int y = 50; y < 78; ++y) {
        for (int x = 60; x < 100; ++x) {
            error += std::abs(stack.Cell(x, y).sum - texture.At(x, y));
            ++count;
        }
    }
    EXPECT_LT(error / count, 1.0);  // against a texture of 20..235 grey, rounded to whole grey values
}

struct TScoredStack {
    double psnr = 0.0;
    std::filesystem::path raw;
};

TScoredStack StackAndScore(const TTempFolder& scratch, const std::filesystem::path& movie,
                           const tools::TPlanetGenerator& generator, bool multiPoint)
{
    const std::filesystem::path out = scratch / (multiPoint ? "mp" : "global");
    std::filesystem::create_directories(out);
    TBatchRequest request;
    request.options.imageWidth = 192;
    request.options.imageHeight = 160;
    request.options.multiPoint = multiPoint;
    request.options.atFrame = {"12", "", "", ""};
    request.options.atPercentage = {"", "", "", ""};
    request.options.saveConvolved = false;
    request.options.outputDirectory = out.string() + "/";
    request.recordings = {movie.string()};
    request.referenceRect = DefaultReferenceRect(192, 160);
    request.referenceImagePath = out / "reference.tif";
    TEngine engine;
    testing::TRecordingObserver observer;
    EXPECT_EQ(RunBatch(engine, request, observer).status, TBatchStatus::Completed);
    TScoredStack result;
    for (const auto& entry : std::filesystem::directory_iterator(out / "PV_f12")) result.raw = entry.path();
    const TImage16 image = testing::LoadTiff(result.raw);
    tools::TGreyImage grey;
    grey.width = image.Width();
    grey.height = image.Height();
    for (int y = 0; y < grey.height; ++y) {
        for (int x = 0; x < grey.width; ++x) grey.values.push_back(image.Sample(x, y) / 257.0f);
    }
    result.psnr = tools::ScoreAgainstTruth(grey, tools::TruthImage(generator)).psnr;
    return result;
}

// On a recording whose frames the air bends locally, the multi-point stack comes closer to the truth
// than the global one.
TEST(MultiPointStack, IsSharperThanTheGlobalStackOnAWarpedRecording)
{
    const TTempFolder scratch;
    tools::TPlanetSpec spec;
    spec.width = 256;
    spec.height = 200;
    spec.frames = 40;
    spec.diameter = 130;
    spec.warp = 1.0;
    spec.warpLength = 70;
    spec.seed = 3;
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, spec);
    const tools::TPlanetGenerator generator(spec);

    const TScoredStack global = StackAndScore(scratch, movie, generator, false);
    const TScoredStack multiPoint = StackAndScore(scratch, movie, generator, true);
    EXPECT_NE(multiPoint.raw.filename().string().find("_mp_q"), std::string::npos);
    EXPECT_EQ(global.raw.filename().string().find("_mp"), std::string::npos);
    EXPECT_GT(multiPoint.psnr, global.psnr) << "multi-point " << multiPoint.psnr << " dB, global " << global.psnr << " dB";
}

}  // namespace
}  // namespace plenvora
