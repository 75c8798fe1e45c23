// Multi-point stacking: frames sampled through their shift fields, and the stacks it makes.
#include "alignment/shiftField.h"
#include "batch/batchDriver.h"
#include "stacking/boxBlend.h"
#include "stacking/fieldAccumulation.h"
#include "stacking/multiPointStacking.h"
#include "stacking/stackAccumulation.h"
#include "support/imageLoaders.h"
#include "support/kernelBuilds.h"
#include "support/recordingObserver.h"
#include "support/tempFolder.h"
#include "support/texture.h"
#include "tools/stackScore.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numbers>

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

// Both builds of the sampler give the same stack, bit for bit, for 8- and 16-bit windows, with and
// without drizzle, through a field that varies from cell to cell and an offset that reaches out of
// the window on two sides.
TEST(AddWarpedFrame, BaselineAndVectorBuildsAgree)
{
    const testing::TTexture texture(29);
    const TCropImage reference = texture.Window(150, 110, 0.0, 0.0);
    const TAlignmentPoints points = PlaceAlignmentPoints(reference, TPointSettings{32, 24, 3, 0.1, 0.5, 0});
    ASSERT_GE(points.boxes.size(), 4u);
    std::vector<TBoxShift> shifts;
    for (std::size_t b = 0; b < points.boxes.size(); ++b) {
        shifts.push_back({0.7 * std::sin(1.3 * b), -0.6 * std::cos(0.7 * b), 1.0, true});
    }
    const TWarp warp{2.37, -1.61, TShiftField(points, shifts)};
    for (const bool wide : {false, true}) {
        const TCropImage frame = texture.Window(150, 110, 2.1, -1.4, wide);
        for (const int factor : {1, 3}) {
            SCOPED_TRACE(std::to_string(wide) + " wide, factor " + std::to_string(factor));
            std::vector<TImageStack> stacks;
            testing::ForEachKernelBuild([&] {
                TImageStack stack;
                ASSERT_TRUE(ResetStack(stack, 150 * factor, 110 * factor));
                AddWarpedFrame(stack, {}, frame, warp, factor, 0, stack.height);
                stacks.push_back(std::move(stack));
            });
            ASSERT_FALSE(stacks.empty());
            int taken = 0;
            for (std::size_t i = 0; i < stacks[0].cells.size(); ++i) {
                taken += stacks[0].cells[i].weight > 0.0;
                for (const TImageStack& other : stacks) {
                    ASSERT_EQ(other.cells[i].sum, stacks[0].cells[i].sum) << i;
                    ASSERT_EQ(other.cells[i].weight, stacks[0].cells[i].weight) << i;
                }
            }
            EXPECT_GT(taken, static_cast<int>(stacks[0].cells.size()) / 2);
            EXPECT_LT(taken, static_cast<int>(stacks[0].cells.size()));
        }
    }
}

// The raw image of the one stack point of a small batch on the recording, and its path.
struct TRawStack {
    std::filesystem::path path;
    TImage16 image;
};

TRawStack RunSmallBatch(const TTempFolder& scratch, const std::filesystem::path& movie, const std::string& name,
                        const std::function<void(ProcessingOptions&)>& set, testing::TRecordingObserver* watcher = nullptr,
                        int threads = 0)
{
    const std::filesystem::path out = scratch / name;
    std::filesystem::create_directories(out);
    TBatchRequest request;
    request.options.imageWidth = 192;
    request.options.imageHeight = 160;
    request.options.atFrame = {"12", "", "", ""};
    request.options.atPercentage = {"", "", "", ""};
    request.options.saveConvolved = false;
    request.options.normalizeStackBrightness = false;
    set(request.options);
    request.options.outputDirectory = out.string() + "/";
    request.recordings = {movie.string()};
    request.referenceRect = DefaultReferenceRect(192, 160);
    request.referenceImagePath = out / "reference.tif";
    if (threads > 0) request.threads = threads;
    TEngine engine;
    testing::TRecordingObserver own;
    testing::TRecordingObserver& observer = watcher ? *watcher : own;
    EXPECT_EQ(RunBatch(engine, request, observer).status, TBatchStatus::Completed);
    TRawStack raw;
    for (const auto& entry : std::filesystem::directory_iterator(out / "PV_f12")) raw.path = entry.path();
    raw.image = testing::LoadTiff(raw.path);
    return raw;
}

double Psnr(const TImage16& image, const tools::TPlanetGenerator& generator)
{
    tools::TGreyImage grey;
    grey.width = image.Width();
    grey.height = image.Height();
    for (int y = 0; y < grey.height; ++y) {
        for (int x = 0; x < grey.width; ++x) grey.values.push_back(image.Sample(x, y) / 257.0f);
    }
    return tools::ScoreAgainstTruth(grey, tools::TruthImage(generator)).psnr;
}

tools::TPlanetSpec WarpedSpec()
{
    tools::TPlanetSpec spec;
    spec.width = 256;
    spec.height = 200;
    spec.frames = 40;
    spec.diameter = 130;
    spec.warp = 1.0;
    spec.warpLength = 70;
    spec.seed = 3;
    return spec;
}

// On a recording whose frames the air bends locally, the multi-point stack comes closer to the truth
// than the global one.
TEST(MultiPointStack, IsSharperThanTheGlobalStackOnAWarpedRecording)
{
    const TTempFolder scratch;
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, WarpedSpec());
    const tools::TPlanetGenerator generator(WarpedSpec());

    const TRawStack global = RunSmallBatch(scratch, movie, "global", [](ProcessingOptions&) {});
    const TRawStack multiPoint = RunSmallBatch(scratch, movie, "mp", [](ProcessingOptions& o) { o.multiPoint = true; });
    EXPECT_NE(multiPoint.path.filename().string().find("_mp_q"), std::string::npos);
    EXPECT_EQ(global.path.filename().string().find("_mp"), std::string::npos);
    const double mp = Psnr(multiPoint.image, generator);
    const double plain = Psnr(global.image, generator);
    EXPECT_GT(mp, plain) << "multi-point " << mp << " dB, global " << plain << " dB";
}

// Neighbouring boxes that take different frames blend without a seam. On a textured frame and the
// same frame 20 grey levels brighter, the boxes of a full grid taking one or the other like the
// squares of a chessboard, no step between neighbouring cells goes beyond the texture's own steps by
// more than the blend's slope allows (cos^2 over a spacing changes by at most pi / 2 / spacing a
// pixel); a seam would step by the whole 20. Between the outermost centres every cell is a mix of
// the two frames alone.
TEST(BoxBlend, NeighbouringBoxesTakingDifferentFramesBlendWithoutSeams)
{
    const testing::TTexture texture(31);
    constexpr int W = 192, H = 160;
    constexpr double Offset = 20.0;  // the texture tops out at 235 x 256
    const TCropImage dark = texture.Window(W, H, 0.0, 0.0, true);
    TCropImage bright = texture.Window(W, H, 0.0, 0.0, true);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) bright.Set(y, x, static_cast<std::uint16_t>(dark.At(y, x) + Offset * 256));
    }
    const TPointSettings settings{48, 32, 3, 0.0, 0.0, 0};
    const TAlignmentPoints points = PlaceAlignmentPoints(dark, settings);
    ASSERT_EQ(points.boxes.size(), static_cast<std::size_t>(points.columns * points.rows));
    ASSERT_GE(points.columns, 4);
    const TBoxBlend blend(points, W, H, 1);
    std::vector<int> even, odd;
    double left = W, right = 0, top = H, bottom = 0;
    for (std::size_t b = 0; b < blend.Boxes().size(); ++b) {
        const TAlignmentBox& box = points.boxes[static_cast<std::size_t>(blend.Boxes()[b].box)];
        ((box.column + box.row) % 2 == 0 ? even : odd).push_back(static_cast<int>(b));
        left = std::min(left, box.CentreX(48)), right = std::max(right, box.CentreX(48));
        top = std::min(top, box.CentreY(48)), bottom = std::max(bottom, box.CentreY(48));
    }
    TImageStack stack;
    ASSERT_TRUE(ResetStack(stack, W, H));
    const TBoxBlend::TWeights darkWeights(blend, false, even), brightWeights(blend, false, odd);
    AddWarpedFrame(stack, {}, dark, TWarp{}, 1, 0, H, &darkWeights);
    AddWarpedFrame(stack, {}, bright, TWarp{}, 1, 0, H, &brightWeights);
    const double slope = Offset * std::numbers::pi / 2.0 / settings.spacing;
    auto mean = [&](int x, int y) { return stack.Cell(x, y).sum / stack.Cell(x, y).weight / 256.0; };
    int compared = 0;
    double largestStep = 0.0;
    for (int y = static_cast<int>(std::ceil(top)); y < bottom; ++y) {
        for (int x = static_cast<int>(std::ceil(left)); x < right; ++x) {
            ASSERT_GT(stack.Cell(x, y).weight, 0.0);
            const double own = dark.At(y, x) / 256.0;
            EXPECT_GE(mean(x, y), own - 1e-9);
            EXPECT_LE(mean(x, y), own + Offset + 1e-9);
            const double textureStep = std::max(std::abs(dark.At(y, x + 1) / 256.0 - own),
                                                std::abs(dark.At(y + 1, x) / 256.0 - own));
            const double step = std::max(std::abs(mean(x + 1, y) - mean(x, y)), std::abs(mean(x, y + 1) - mean(x, y)));
            EXPECT_LE(step, textureStep + slope) << x << ", " << y;
            largestStep = std::max(largestStep, step - textureStep);
            ++compared;
        }
    }
    EXPECT_GT(compared, 5000);
    EXPECT_GT(largestStep, 0.5 * slope);  // the frames do change from box to box
}

// Local selection on a batch: each box chooses its 12 frames from all 40, so on the planet the stack
// differs from the one of the 12 globally best, while far from every box (the corners, farther than
// a field reaches from the small boxes on the 130-pixel disc) it is the global run's stack, cell for
// cell.
TEST(MultiPointStack, LocalSelectionActsOnThePlanetOnly)
{
    const TTempFolder scratch;
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, WarpedSpec());

    auto multiPoint = [](bool select) {
        return [=](ProcessingOptions& o) {
            o.multiPoint = true;
            o.mpLocalSelect = select;
            o.mpBoxSize = 24;
            o.mpSpacing = 16;
        };
    };
    const TRawStack chosen = RunSmallBatch(scratch, movie, "chosen", multiPoint(true));
    const TRawStack ranked = RunSmallBatch(scratch, movie, "ranked", multiPoint(false));
    const TRawStack global = RunSmallBatch(scratch, movie, "global", [](ProcessingOptions&) {});
    int differing = 0;
    for (int y = 0; y < chosen.image.Height(); ++y) {
        for (int x = 0; x < chosen.image.Width(); ++x) {
            differing += std::abs(chosen.image.Sample(x, y) - ranked.image.Sample(x, y)) > 1;
            if ((x < 6 || x >= chosen.image.Width() - 6) && (y < 6 || y >= chosen.image.Height() - 6)) {
                EXPECT_EQ(chosen.image.Sample(x, y), global.image.Sample(x, y)) << x << ", " << y;
            }
        }
    }
    EXPECT_GT(differing, 100);
}

// Local selection gives the same stacks for 1 and 2 threads and under a tiny memory limit, at stack
// points whose boxes choose from all the frames.
TEST(MultiPointStack, LocalSelectionIsTheSameForThreadsAndMemoryLimits)
{
    const TTempFolder scratch;
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, WarpedSpec());
    auto run = [&](const std::string& name, int threads, int memoryLimit) {
        RunSmallBatch(
            scratch, movie, name,
            [=](ProcessingOptions& o) {
                o.multiPoint = true;
                o.atFrame = {"12", "24", "", ""};
                o.memoryLimit = memoryLimit;
            },
            nullptr, threads);
        std::map<std::string, TImage16> images;
        for (const char* folder : {"PV_f12", "PV_f24"}) {
            for (const auto& entry : std::filesystem::directory_iterator(scratch / name / folder)) {
                images.emplace(folder, testing::LoadTiff(entry.path()));
            }
        }
        return images;
    };
    const auto one = run("one", 1, 0);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_TRUE(one == run("two", 2, 0));
    EXPECT_TRUE(one == run("tiny", 2, 1));
}

// The default multi-point run (local selection on) with several stack points: at each stack size
// whose boxes choose their own frames it is at least as sharp as the global run of that size.
TEST(MultiPointStack, EveryStackSizeIsAtLeastAsSharpAsTheGlobalOne)
{
    const TTempFolder scratch;
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, WarpedSpec());
    const tools::TPlanetGenerator generator(WarpedSpec());
    auto points = [](bool multiPoint) {
        return [=](ProcessingOptions& o) {
            o.multiPoint = multiPoint;
            o.atFrame = {"12", "24", "40", ""};
        };
    };
    RunSmallBatch(scratch, movie, "global", points(false));
    RunSmallBatch(scratch, movie, "mp", points(true));
    for (const char* folder : {"PV_f12", "PV_f24"}) {
        auto psnr = [&](const char* run) {
            for (const auto& entry : std::filesystem::directory_iterator(scratch / run / folder)) {
                return Psnr(testing::LoadTiff(entry.path()), generator);
            }
            return 0.0;
        };
        const double global = psnr("global");
        const double mp = psnr("mp");
        EXPECT_GE(mp, global - 0.02) << folder << ": multi-point " << mp << " dB, global " << global << " dB";
    }
}

}  // namespace
}  // namespace plenvora

namespace plenvora {
namespace {

// The frame gauge as the stack stage moves it.
class TStackGauge : public testing::TRecordingObserver {
public:
    void SetLight(TStage stage, TLight colour) override
    {
        TRecordingObserver::SetLight(stage, colour);
        if (stage == TStage::Stack) stacking = colour == TLight::Yellow;
    }
    void SetFrameGauge(int min, int max, int position) override
    {
        TRecordingObserver::SetFrameGauge(min, max, position);
        if (stacking) steps.emplace_back(max, position);
    }

    bool stacking = false;
    std::vector<std::pair<int, int>> steps;  // (max, position)
};

// With local selection the boxes' own frames are added at the stack points: the gauge counts that
// work too and moves while it is done, before the frames after the stack point.
TEST(MultiPointStack, StackGaugeMovesWhileTheBoxesAreStacked)
{
    const TTempFolder scratch;
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, WarpedSpec());
    TStackGauge gauge;
    RunSmallBatch(
        scratch, movie, "gauge",
        [](ProcessingOptions& o) {
            o.multiPoint = true;
            o.atFrame[1] = "40";
        },
        &gauge);
    // Stack points after 12 and 40 frames: 40 frames, and 40 steps that bring every box to 12, then 40.
    ASSERT_FALSE(gauge.steps.empty());
    const int max = 39 + 40;
    int previous = 0;
    for (const auto& [m, position] : gauge.steps) {
        EXPECT_EQ(m, max);
        EXPECT_GE(position, previous);
        previous = position;
    }
    EXPECT_EQ(gauge.steps.back().second, max);
    // The 12th frame, then the boxes' work done, then the 13th frame.
    const auto at = [&](int position) {
        return std::find_if(gauge.steps.begin(), gauge.steps.end(), [=](const auto& s) { return s.second == position; });
    };
    ASSERT_NE(at(11), gauge.steps.end());
    ASSERT_NE(at(11 + 12), gauge.steps.end());
    EXPECT_LT(at(11), at(11 + 12));
    EXPECT_LT(at(11 + 12), at(12 + 12));
}

}  // namespace
}  // namespace plenvora
