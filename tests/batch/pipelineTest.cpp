// The whole processing on synthetic recordings whose truth is known: ranking follows sharpness,
// alignment recovers positions, and aligned stacks are sharper.
#include "batch/batchDriver.h"
#include "stacking/stackAccumulation.h"
#include "stacking/stackImages.h"
#include "support/recordingObserver.h"
#include "support/imageLoaders.h"
#include "support/tempFolder.h"
#include "tools/aviWriter.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace plenvora {
namespace {

// Spearman's rank correlation (no ties in the inputs).
double Spearman(const std::vector<double>& a, const std::vector<double>& b)
{
    // Sorts the indices by value and then inverts that order. For {0.9, 0.2, 0.5} the sorted
    // indices are {1, 2, 0}, which gives the ranks {2, 0, 1}.
    auto ranks = [](const std::vector<double>& v) {
        std::vector<int> index(v.size());
        std::iota(index.begin(), index.end(), 0);
        std::sort(index.begin(), index.end(), [&](int i, int j) { return v[static_cast<std::size_t>(i)] < v[static_cast<std::size_t>(j)]; });
        std::vector<double> rank(v.size());
        for (std::size_t r = 0; r < index.size(); ++r) rank[static_cast<std::size_t>(index[r])] = static_cast<double>(r);
        return rank;
    };
    const auto ra = ranks(a);
    const auto rb = ranks(b);
    double d2 = 0.0;
    for (std::size_t i = 0; i < ra.size(); ++i) d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    const double n = static_cast<double>(ra.size());
    // Equal orders give 1 and opposite orders give -1: for three values reversed, d2 is 4 + 0 + 4
    // = 8 and the result 1 - 48 / 24. Both inputs need the same length and at least two values, or
    // the divisor is zero.
    return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

// Mean squared difference of horizontally and vertically neighbouring samples.
double Sharpness(const TImage16& image)
{
    double sum = 0.0;
    // Starting at 1 gives each visited sample a left and an upper neighbour.
    for (int y = 1; y < image.Height(); ++y) {
        for (int x = 1; x < image.Width(); ++x) {
            const double h = image.Sample(x, y) - image.Sample(x - 1, y);
            const double v = image.Sample(x, y) - image.Sample(x, y - 1);
            sum += h * h + v * v;
        }
    }
    // The sum grows with the square of the brightness, so two images can be compared by it when
    // they are on the same scale.
    return sum / (static_cast<double>(image.Width() - 1) * (image.Height() - 1));
}

// A synthetic recording run through the whole batch. With a moon, a bright disc beside the planet
// jumps from side to side, pulling the centre of gravity by a few pixels: only the alignment can
// put such frames back in place.
struct TSyntheticRun {
    // The constructor does all the work in order: it writes the movie, fills the request and runs
    // the batch. A test then reads result, engine and truth, and should check result.status first.
    TSyntheticRun(int frames, const ProcessingOptions& base, bool moon = false)
    {
        tools::TPlanetSpec spec;
        spec.frames = frames;
        movie = (folder / "planet.avi").string();
        WriteMovie(spec, moon);
        request.options = base;
        request.options.imageWidth = 200;
        request.options.imageHeight = 200;
        request.options.outputDirectory = folder.Path().string();
        request.recordings = {movie};
        request.referenceRect = DefaultReferenceRect(200, 200);
        request.referenceImagePath = folder / "ref.tif";
        result = RunBatch(engine, request, observer);
    }

    void WriteMovie(const tools::TPlanetSpec& spec, bool moon)
    {
        const tools::TPlanetGenerator generator(spec);
        tools::TAviFormat format;
        format.width = spec.width;
        format.height = spec.height;
        tools::TAviWriter writer(movie, format);
        std::vector<std::uint8_t> plane;
        for (int f = 0; f < spec.frames; ++f) {
            // Render fills the plane and returns where the planet was drawn. One entry is added
            // per frame, so truth is indexed by frame number.
            truth.push_back(generator.Render(f, plane));
            if (moon) {
                // As 7 leaves remainder 1 when divided by 3, the moon is on the left in frames 0,
                // 3, 6 and so on, and on the right in the two frames between. The pull therefore
                // varies from frame to frame and does not cancel as a constant offset would.
                const double side = (f * 7) % 3 == 0 ? -1.0 : 1.0;
                const double mx = truth.back().centreX + side * 100.0;  // outside the compared area
                const double my = truth.back().centreY;
                for (int y = 0; y < spec.height; ++y) {
                    for (int x = 0; x < spec.width; ++x) {
                        // A disc of radius 5. The loops stay within the plane, so a moon reaching
                        // past the edge is cut off instead of being written outside the buffer.
                        if ((x - mx) * (x - mx) + (y - my) * (y - my) <= 25.0) plane[static_cast<std::size_t>(y * spec.width + x)] = 250;
                    }
                }
            }
            writer.AddFrame(plane);
        }
        // The file has to be finished before the constructor goes on to RunBatch, which reads it.
        writer.Finish();
    }

    // Declared first and so destroyed last: the folder outlives the engine that works on the movie
    // inside it.
    TTempFolder folder;
    std::string movie;
    std::vector<tools::TPlanetFrameTruth> truth;
    TBatchRequest request;
    TEngine engine;
    testing::TRecordingObserver observer;
    TBatchResult result;
};

// Subtracting the mean removes an offset common to all frames, which alignment is free to choose.
// {2, 4} and {12, 14} both give 1.
double RmsAboutMean(const std::vector<double>& v)
{
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    double sum = 0.0;
    for (double x : v) sum += (x - mean) * (x - mean);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

TEST(Pipeline, RankOrder_FollowsTheSeeingForBothEstimators)
{
    for (TEstimator estimator : {TEstimator::Gradient, TEstimator::Edge}) {
        SCOPED_TRACE(estimator == TEstimator::Gradient ? "gradient" : "edge");
        ProcessingOptions options;
        options.estimator = estimator;
        options.atFrame = {"0", "0", "0", "0"};
        options.atPercentage = {"0", "0", "0", "0"};
        TSyntheticRun run(80, options);
        ASSERT_EQ(run.result.status, TBatchStatus::Completed) << run.result.message;
        std::vector<double> rank;
        std::vector<double> blur;
        for (std::size_t r = 0; r < run.engine.table.order.size(); ++r) {
            rank.push_back(static_cast<double>(r));
            // The table's order maps a rank to a frame number, and that number finds the blur the
            // frame was drawn with.
            blur.push_back(run.truth[static_cast<std::size_t>(run.engine.table.order[r])].blurSigma);
        }
        // Rank 0 is the best frame, so blur should rise with rank and the correlation be strongly
        // positive; a reversed ranking would come out negative.
        EXPECT_GE(Spearman(rank, blur), 0.8);
    }
}

TEST(Pipeline, FullAlignment_RecoversTheDrawnPositions)
{
    ProcessingOptions options;
    options.atFrame = {"0", "0", "0", "0"};
    options.atPercentage = {"100", "0", "0", "0"};
    options.saveConvolved = false;
    TSyntheticRun run(60, options, true);
    ASSERT_EQ(run.result.status, TBatchStatus::Completed) << run.result.message;
    std::vector<double> dx, dy, centredOnly;
    for (int f = 0; f < 60; ++f) {
        const TFrameInformation& record = run.engine.table.Record(f);
        const tools::TPlanetFrameTruth& truth = run.truth[static_cast<std::size_t>(f)];
        ASSERT_TRUE(record.measured);
        // The window is centred on the rounded centre of gravity and the shift is measured from
        // there, so their sum is the planet's position. With cogX 103.4, shiftX -2.8 and a true
        // centre of 100.1 the rest is 103 - 2.8 - 100.1 = 0.1.
        dx.push_back(std::nearbyint(record.cogX) + record.shiftX - truth.centreX);
        dy.push_back(std::nearbyint(record.cogY) + record.shiftY - truth.centreY);
        centredOnly.push_back(std::nearbyint(record.cogX) - truth.centreX);
    }
    // Shows that centring alone fails on this recording; otherwise the two limits below could be
    // met without any alignment.
    EXPECT_GT(RmsAboutMean(centredOnly), 1.5);  // the moon's pull
    EXPECT_LE(RmsAboutMean(dx), 0.5);
    EXPECT_LE(RmsAboutMean(dy), 0.5);
}

TEST(Pipeline, AlignedStack_IsSharperThanTheSameFramesUnaligned)
{
    ProcessingOptions options;
    options.atFrame = {"200", "0", "0", "0"};
    options.atPercentage = {"0", "0", "0", "0"};
    options.saveConvolved = false;
    // Sharpness grows with the square of the brightness, so a gain of 1.1 in one stack would count
    // as 1.21 and pass the 1.15 asked for below without any gain in detail.
    options.normalizeStackBrightness = false;
    TSyntheticRun run(300, options, true);
    ASSERT_EQ(run.result.status, TBatchStatus::Completed) << run.result.message;
    std::filesystem::path written;
    // Without the convolved image the folder is expected to hold a single file, which the loop
    // picks up whatever its name.
    for (const auto& entry : std::filesystem::directory_iterator(run.folder / "PV_f200")) written = entry.path();
    const TImage16 aligned = testing::LoadTiff(written);

    TImageStack stack;
    ResetStack(stack, 200, 200);
    for (int r = 0; r < 200; ++r) {
        // A copy, so that clearing the shifts leaves the engine's table alone. Ranks 0 to 199 are
        // the 200 best frames, the same number the batch stacked.
        TFrameInformation record = run.engine.table.AtRank(r);
        record.shiftX = record.shiftY = 0.0;
        AccumulateFrame(stack, record, record.frameNumber, 0.0, 0.0, 1);
    }
    const TImage16 unaligned = RawStackImage(stack, PixelScale(stack, false, TSampleScale(false)));
    EXPECT_GT(Sharpness(aligned), 1.15 * Sharpness(unaligned));
}

}  // namespace
}  // namespace plenvora
