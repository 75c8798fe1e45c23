// The whole batch with one and with several threads: every output file and the frame table agree
// byte for byte, and a stop in the middle of the analysis leaves the same table.
#include "batch/batchDriver.h"
#include "support/outputFiles.h"
#include "support/recordingObserver.h"
#include "support/tempFolder.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plenvora {
namespace {

// The window is smaller than the 160 x 128 frames of SmallSpec, leaving 40 spare columns and 32
// spare rows, so it can follow the planet's jitter without touching the frame's edge at once.
constexpr int Width = 120;
constexpr int Height = 96;

tools::TPlanetSpec SmallSpec()
{
    tools::TPlanetSpec spec;
    spec.width = 160;
    spec.height = 128;
    // Forty frames cover the stack sizes asked for below: the counts 10, 25 and 17 all fit, and
    // 10, 20, 40 and 80 percent come to 4, 8, 16 and 32 frames.
    spec.frames = 40;
    spec.diameter = 60;
    spec.jitter = 4.0;
    return spec;
}

// One configuration of the batch. The rows of Variants fill it by position, and the four bools
// from fastAlign to sortOnDifference would swap places without a compile error, so a new field
// belongs at the end with a default, as multiPoint has.
struct TVariant {
    const char* name;
    TEstimator estimator;
    bool fastAlign;
    bool drizzle;
    bool fits;
    bool sortOnDifference;
    const char* drift;  // both axes, pixels per 1800 frames; 900 puts odd frames on half pixels (ties)
    bool multiPoint = false;
};

using testing::FilesUnder;

// What is kept of a run once its engine is gone. The status starts as Failed, so an outcome that
// was never filled in cannot pass for a completed batch.
struct TRunOutcome {
    TBatchStatus status = TBatchStatus::Failed;
    std::map<std::string, std::string> files;
    TFrames table;
};

// Runs one variant with a new engine, observer and output folder, so that nothing carries over
// from an earlier run. A memoryLimit of 0 is the unlimited case the others are measured against.
TRunOutcome RunWithThreads(const TTempFolder& scratch, const std::filesystem::path& recording, const TVariant& variant,
                           int threads, int memoryLimit = 0)
{
    // Thread count and limit are both part of the name, for example "edge-fast-2-1". Without the
    // limit, the run with one thread and 1 MB would write into the folder of the serial run, and
    // files left there would hide an output it failed to write.
    const std::filesystem::path out =
        scratch / (std::string(variant.name) + "-" + std::to_string(threads) + "-" + std::to_string(memoryLimit));
    std::filesystem::create_directories(out);
    TBatchRequest request;
    request.options.imageWidth = Width;
    request.options.imageHeight = Height;
    request.options.estimator = variant.estimator;
    request.options.fastAlign = variant.fastAlign;
    request.options.drizzle = variant.drizzle;
    request.options.sortOnDifference = variant.sortOnDifference;
    request.options.multiPoint = variant.multiPoint;
    request.options.mpBoxSize = 24;  // boxes small enough for the small planet
    request.options.mpSpacing = 16;
    request.options.memoryLimit = memoryLimit;
    request.options.atFrame = {"10", "25", "17", ""};
    request.options.atPercentage = {"10", "20", "40", "80"};
    request.options.outputDirectory = out.string() + "/";
    request.referenceRect = DefaultReferenceRect(Width, Height);
    // The reference image lies inside the output folder so that FilesUnder collects it and it is
    // compared along with the stacks.
    request.referenceImagePath = out / "reference.tif";
    request.threads = threads;
    TEngine engine;
    // A FITS folder is handed to the engine's source, a movie to the request; each variant uses
    // one of the two ways.
    if (variant.fits) engine.source.AddFolder(recording);
    else request.recordings = {recording.string()};
    testing::TRecordingObserver observer;
    // At frame 39 a drift of 900 amounts to 19.5 pixels, while 0.5 amounts to about 0.01 pixel.
    observer.drift = {variant.drift, variant.drift};
    TRunOutcome outcome;
    outcome.status = RunBatch(engine, request, observer).status;
    // The files are read after RunBatch has returned, and the table is moved out because the
    // engine ends with this function.
    outcome.files = FilesUnder(out);
    outcome.table = std::move(engine.table);
    return outcome;
}

// Compares with plain equality even for floating-point values, because the promise is identical
// results and not close ones. A failing ASSERT leaves this function but not its caller.
void ExpectSameTables(const TFrames& a, const TFrames& b)
{
    // The loop indexes both tables by the size of the first, so a difference in size has to end
    // the comparison here.
    ASSERT_EQ(a.frames.size(), b.frames.size());
    EXPECT_EQ(a.order, b.order);
    EXPECT_EQ(a.averageBrightness, b.averageBrightness);
    EXPECT_EQ(a.edgeDirectionCount, b.edgeDirectionCount);
    for (std::size_t n = 0; n < a.frames.size(); ++n) {
        SCOPED_TRACE(n);
        const TFrameInformation& x = a.frames[n];
        const TFrameInformation& y = b.frames[n];
        EXPECT_EQ(x.quality, y.quality);
        EXPECT_EQ(x.brightness, y.brightness);
        EXPECT_EQ(x.cogX, y.cogX);
        EXPECT_EQ(x.cogY, y.cogY);
        EXPECT_EQ(x.shiftX, y.shiftX);
        EXPECT_EQ(x.shiftY, y.shiftY);
        EXPECT_EQ(x.difference, y.difference);
        EXPECT_EQ(x.profileHorizontal, y.profileHorizontal);
        EXPECT_EQ(x.profileDiagonal, y.profileDiagonal);
        // The memcmp below reads this many bytes from both windows, so the sizes must agree first.
        ASSERT_EQ(x.cropImage.Bytes(), y.cropImage.Bytes());
        // Visit passes a typed pointer; turning it into a const void* lets one lambda serve
        // whatever sample type the window holds.
        const auto samples = [](const TCropImage& crop) { return crop.Visit([](const auto* p) { return static_cast<const void*>(p); }); };
        // Under a memory limit a window may have been let go, and then there are no pixels to
        // compare here. The output files still have to agree in that case.
        if (x.cropImage.Resident() && y.cropImage.Resident()) {
            EXPECT_EQ(0, std::memcmp(samples(x.cropImage), samples(y.cropImage), x.cropImage.Bytes()));
        }
    }
}

const TVariant Variants[] = {
    {"gradient-full", TEstimator::Gradient, false, false, false, false, "0.5"},
    {"edge-full-drizzle", TEstimator::Edge, false, true, false, true, "-3"},
    {"gradient-fast-drizzle", TEstimator::Gradient, true, true, false, false, "900"},
    {"edge-fast", TEstimator::Edge, true, false, false, false, "900"},
    {"fits-gradient-full-drizzle", TEstimator::Gradient, false, true, true, true, "0.5"},
    {"multipoint", TEstimator::Gradient, false, false, false, false, "0.5", true},
    {"multipoint-drizzle-sortdiff", TEstimator::Edge, false, true, false, true, "-3", true},
    {"fits-multipoint", TEstimator::Gradient, false, false, true, false, "900", true},
};

// Every variant run with threads and memory limits (MB) against one thread without a limit.
void ExpectSameOutputs(const std::vector<std::pair<int, int>>& runs)
{
    // Both recordings are drawn once from the same spec and shared by all variants, so runs differ
    // by their settings and not by their input.
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, spec);
    const std::filesystem::path fitsFolder = scratch / "planet_fits";
    tools::WritePlanetFitsFolder(fitsFolder, spec);

    for (const TVariant& variant : Variants) {
        SCOPED_TRACE(variant.name);
        const std::filesystem::path recording = variant.fits ? fitsFolder : movie;
        const TRunOutcome serial = RunWithThreads(scratch, recording, variant, 1);
        ASSERT_EQ(serial.status, TBatchStatus::Completed);
        // The report, the reference image and at least one raw and one convolved image per stack.
        ASSERT_GE(serial.files.size(), 4u);
        for (const auto& [threads, memoryLimit] : runs) {
            SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(memoryLimit));
            const TRunOutcome other = RunWithThreads(scratch, recording, variant, threads, memoryLimit);
            EXPECT_EQ(other.status, TBatchStatus::Completed);
            // Equal counts, together with finding each serial name below, show that the two sets
            // of files are the same. The loop alone would miss an extra file.
            ASSERT_EQ(other.files.size(), serial.files.size());
            for (const auto& [name, bytes] : serial.files) {
                SCOPED_TRACE(name);
                const auto found = other.files.find(name);
                ASSERT_NE(found, other.files.end());
                // Compared inside EXPECT_TRUE so that a mismatch reports the file's name from the
                // trace instead of printing whole images.
                EXPECT_TRUE(found->second == bytes);
            }
            ExpectSameTables(serial.table, other.table);
            if (memoryLimit > 0) {
                int resident = 0;
                for (int n = 0; n < other.table.frameCount; ++n) resident += other.table.Record(n).cropImage.Resident();
                EXPECT_LE(resident, 2);  // the rest were let go and read again
            }
        }
    }
}

TEST(ParallelBatch, EveryOutput_IsTheSameForOneTwoAndThreeThreads)
{
    // With the serial run first, each of the eight variants is processed three times.
    ExpectSameOutputs({{2, 0}, {3, 0}});
}

// 1 MB leaves no room beside the rest of the batch: the store keeps two windows, and every stage
// gets the others back from the recording, a frame at a time.
TEST(ParallelBatch, WindowsPastATinyMemoryLimit_GiveTheSameOutputs)
{
    // The pair with one thread shows what the limit does by itself, apart from any effect of
    // threading.
    ExpectSameOutputs({{1, 1}, {2, 1}, {3, 1}});
}

// Stops the batch at the checkpoint after the given number of frame read-outs.
class TStopAfterReadouts : public testing::TRecordingObserver {
public:
    explicit TStopAfterReadouts(int readouts) : limit(readouts) {}
    // The comparison is "at least", so the answer stays true once the limit is reached and a later
    // checkpoint of the same batch gets it too.
    bool CancelRequested() const override { return this->readouts >= limit; }

private:
    int limit;
};

TEST(ParallelBatch, StopDuringTheAnalysis_LeavesTheSameTableAsOneThread)
{
    const TTempFolder scratch;
    const std::filesystem::path movie = scratch / "planet.avi";
    tools::WritePlanetRecording(movie, SmallSpec());
    TFrames tables[2];
    for (int threads : {1, 2}) {
        TBatchRequest request;
        request.options.imageWidth = Width;
        request.options.imageHeight = Height;
        request.options.outputDirectory = (scratch / "out").string() + "/";
        request.recordings = {movie.string()};
        request.referenceRect = DefaultReferenceRect(Width, Height);
        request.referenceImagePath = scratch / "reference.tif";
        request.threads = threads;
        TEngine engine;
        TStopAfterReadouts observer(7);
        EXPECT_EQ(RunBatch(engine, request, observer).status, TBatchStatus::Cancelled);
        // Exactly seven read-outs are reported with two threads as well, so work done ahead by
        // another thread must not show up in the count.
        EXPECT_EQ(observer.readouts, 7);
        // The thread count picks the slot, 1 into tables[0] and 2 into tables[1], so the loop's
        // values and the array's size belong together.
        tables[threads - 1] = std::move(engine.table);
    }
    // Frames 0..6 analysed, every later record as reset.
    EXPECT_TRUE(tables[0].frames[6].HasPixels());
    // Frames count from 0, so seven read-outs end with frame 6, and frame 7 is the first one
    // without pixels.
    EXPECT_FALSE(tables[0].frames[7].HasPixels());
    ExpectSameTables(tables[0], tables[1]);
}

}  // namespace
}  // namespace plenvora
