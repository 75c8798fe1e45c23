// The driver: stage order, lights, log lines, skipped recordings and the failure rule.
#include "batch/batchDriver.h"
#include "support/recordingObserver.h"
#include "support/tempFolder.h"
#include "tools/aviWriter.h"
#include "tools/fitsWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace plenvora {
namespace {

using testing::TRecordingObserver;
using TLightChange = TRecordingObserver::TLightChange;

void WriteMovie(const std::filesystem::path& path, int frames)
{
    std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(frames), std::vector<std::uint8_t>(96 * 96, 40));
    tools::WriteGreyAvi(path, 96, 96, planes);
}

// Stages that only record their calls; the analysis gives every frame a window.
struct TStubStages {
    TBatchStages Stages()
    {
        TBatchStages s;
        s.analyseFrames = [this](TBatchContext& ctx) {
            calls.push_back("analyse " + std::to_string(ctx.FrameCount()));
            for (int f = 0; f < ctx.FrameCount(); ++f) {
                ctx.table.Record(f).cropImage.Reset(2, 2, false);
                ctx.table.RankedFrame(f) = f;
            }
        };
        s.balanceEdgeQualities = [this](TBatchContext&) { calls.push_back("balance"); };
        s.rankFrames = [this](TBatchContext&) { calls.push_back("rank"); };
        s.alignFull = [this](TBatchContext&) { calls.push_back("alignFull"); };
        s.alignFast = [this](TBatchContext&) { calls.push_back("alignFast"); };
        s.markDimFrames = [this](TBatchContext&, double factor) { calls.push_back("markDim " + std::to_string(factor)); };
        s.scoreByDifference = [this](TBatchContext&) { calls.push_back("scoreByDifference"); };
        s.alignLocal = [this](TBatchContext& ctx) {
            calls.push_back("alignLocal " + std::to_string(ctx.stackPoints.stackEnd));
            return TLocalAlignment{};
        };
        s.stackAndWrite = [this](TBatchContext& ctx) {
            calls.push_back("stack " + std::to_string(ctx.stackPoints.stackEnd));
            if (failStack) throw TBatchFailure("The disk is full.");
        };
        s.stackMultiPoint = [this](TBatchContext& ctx, const TLocalAlignment&) {
            calls.push_back("stackMultiPoint " + std::to_string(ctx.stackPoints.stackEnd));
        };
        return s;
    }
    std::vector<std::string> calls;
    bool failStack = false;
};

TBatchRequest Request(std::vector<std::string> recordings)
{
    TBatchRequest request;
    request.options.imageWidth = 80;
    request.options.imageHeight = 80;
    request.recordings = std::move(recordings);
    request.referenceRect = DefaultReferenceRect(80, 80);
    return request;
}

// No frame-count stack points: the log then holds no warning of counts beyond the tiny movies.
TBatchRequest QuietRequest(std::vector<std::string> recordings)
{
    TBatchRequest request = Request(std::move(recordings));
    request.options.atFrame = {"0", "0", "0", "0"};
    return request;
}

TEST(RunBatch, MissingSecondFile_IsLoggedAndSkipped)
{
    TTempFolder folder;
    const std::string first = (folder / "a.avi").string();
    const std::string second = (folder / "b.avi").string();
    const std::string third = (folder / "c.avi").string();
    WriteMovie(first, 3);
    WriteMovie(third, 2);
    TEngine engine;
    TRecordingObserver observer;
    TStubStages stubs;
    const TBatchResult result = RunBatch(engine, QuietRequest({first, second, third}), observer, stubs.Stages());

    EXPECT_EQ(result.status, TBatchStatus::Completed);
    EXPECT_EQ(result.processed, 2);
    EXPECT_EQ(result.skipped, 1);
    const std::vector<std::string> expected = {
        third + "   Done 3/3!", third + "   Processing file 3/3...", second + "   File does not exist!",
        first + "   Done 1/3!", first + "   Processing file 1/3...",
    };
    EXPECT_EQ(observer.log, expected);
    EXPECT_EQ(observer.status, third + "   Done 3/3!");
    EXPECT_EQ(observer.controlsEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(observer.batchGauge, std::make_pair(3, 3));
}

TEST(RunBatch, StagesAndLights_RunInTheDriversOrder)
{
    TTempFolder folder;
    const std::string movie = (folder / "a.avi").string();
    WriteMovie(movie, 4);
    struct Case {
        bool fastAlign, sortOnDifference, ignoreDim, multiPoint;
        std::vector<std::string> calls;
    } cases[] = {
        {false, false, true, false, {"analyse 4", "rank", "alignFull", "markDim 0.500000", "stack 3"}},
        {true, true, false, false, {"analyse 4", "rank", "alignFast", "scoreByDifference", "stack 3"}},
        // The local alignment measures the ranks the re-ranking left, before anything is stacked.
        {true, true, true, true,
         {"analyse 4", "rank", "alignFull", "markDim 0.500000", "scoreByDifference", "alignLocal 3", "stackMultiPoint 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fastAlign);
        TEngine engine;
        TRecordingObserver observer;
        TStubStages stubs;
        TBatchRequest request = Request({movie});
        request.options.fastAlign = c.fastAlign;
        request.options.sortOnDifference = c.sortOnDifference;
        request.options.ignoreDimFrames = c.ignoreDim;
        request.options.multiPoint = c.multiPoint;
        RunBatch(engine, request, observer, stubs.Stages());
        EXPECT_EQ(stubs.calls, c.calls);
        const std::vector<TLightChange> lights = {
            {TStage::Quality, TLight::Red},      {TStage::Reference, TLight::Red},   {TStage::Optimise, TLight::Red},
            {TStage::Stack, TLight::Red},        {TStage::Quality, TLight::Yellow},  {TStage::Quality, TLight::Lime},
            {TStage::Reference, TLight::Yellow}, {TStage::Optimise, TLight::Red},    {TStage::Stack, TLight::Red},
            {TStage::Reference, TLight::Lime},   {TStage::Optimise, TLight::Lime},   {TStage::Stack, TLight::Yellow},
            {TStage::Stack, TLight::Lime},
        };
        EXPECT_EQ(observer.lights, lights);
        EXPECT_EQ(observer.frameGaugeMaxima.front(), 3);  // N - 1 while frames are analysed
    }
}

TEST(RunBatch, SecondRecording_StartsFromRedLights)
{
    TTempFolder folder;
    const std::string first = (folder / "a.avi").string();
    const std::string second = (folder / "b.avi").string();
    WriteMovie(first, 3);
    WriteMovie(second, 3);
    TEngine engine;
    TRecordingObserver observer;
    TStubStages stubs;
    RunBatch(engine, Request({first, second}), observer, stubs.Stages());
    // The first recording ends on the stack's lime; the second begins with all four red.
    const auto firstEnd = std::find(observer.lights.begin(), observer.lights.end(), TLightChange{TStage::Stack, TLight::Lime});
    ASSERT_NE(firstEnd, observer.lights.end());
    const std::vector<TLightChange> reset(firstEnd + 1, firstEnd + 5);
    EXPECT_EQ(reset, (std::vector<TLightChange>{{TStage::Quality, TLight::Red},
                                                {TStage::Reference, TLight::Red},
                                                {TStage::Optimise, TLight::Red},
                                                {TStage::Stack, TLight::Red}}));
    EXPECT_EQ(*(firstEnd + 5), (TLightChange{TStage::Quality, TLight::Yellow}));
}

TEST(RunBatch, FailingStage_EndsTheBatchWithItsReasonAndControlsBack)
{
    TTempFolder folder;
    const std::string movie = (folder / "a.avi").string();
    WriteMovie(movie, 2);
    TEngine engine;
    TRecordingObserver observer;
    TStubStages stubs;
    stubs.failStack = true;
    const TBatchResult result = RunBatch(engine, Request({movie, movie}), observer, stubs.Stages());
    EXPECT_EQ(result.status, TBatchStatus::Failed);
    EXPECT_EQ(result.message, "The disk is full.");
    EXPECT_EQ(observer.status, "Batch ended: The disk is full.");
    EXPECT_EQ(observer.log.front(), "Batch ended: The disk is full.");
    EXPECT_EQ(std::count(stubs.calls.begin(), stubs.calls.end(), "analyse 2"), 1);  // the second never started
    EXPECT_EQ(observer.controlsEnabled, (std::vector<bool>{false, true}));
}

TEST(RunBatch, UnusableRecordings_AreReportedAndTheBatchGoesOn)
{
    TTempFolder folder;
    const std::string garbage = (folder / "garbage.avi").string();
    tools::WriteBytes(garbage, std::vector<std::uint8_t>(100, 7));
    const std::string good = (folder / "good.avi").string();
    WriteMovie(good, 2);
    TEngine engine;
    TRecordingObserver observer;
    TStubStages stubs;
    const TBatchResult result = RunBatch(engine, QuietRequest({garbage, good}), observer, stubs.Stages());
    EXPECT_EQ(result.status, TBatchStatus::Completed);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.processed, 1);
    // The reason is named, and a recording that failed is not called done in the log.
    ASSERT_EQ(observer.log.size(), 4u);
    EXPECT_EQ(observer.log[2].rfind(garbage + "   Could not be opened! (", 0), 0u) << observer.log[2];
    EXPECT_TRUE(observer.log[2].ends_with(")")) << observer.log[2];
    EXPECT_GT(observer.log[2].size(), garbage.size() + 27) << observer.log[2];
}

TEST(RunBatch, CancelAndBadRectangle_EndTheBatchCleanly)
{
    TTempFolder folder;
    const std::string movie = (folder / "a.avi").string();
    WriteMovie(movie, 2);
    {
        TEngine engine;
        TRecordingObserver observer;
        observer.cancelAfterLights = 5;  // during the first recording
        TStubStages stubs;
        const TBatchResult result = RunBatch(engine, Request({movie}), observer, stubs.Stages());
        EXPECT_EQ(result.status, TBatchStatus::Cancelled);
        EXPECT_EQ(observer.status, "Stopped");
        EXPECT_EQ(observer.controlsEnabled.back(), true);
    }
    {
        TEngine engine;
        TRecordingObserver observer;
        TStubStages stubs;
        TBatchRequest request = Request({movie});
        request.referenceRect = {4, 20, 59, 59};  // left div 2 < 3: the search would leave the window
        const TBatchResult result = RunBatch(engine, request, observer, stubs.Stages());
        EXPECT_EQ(result.status, TBatchStatus::Failed);
        EXPECT_TRUE(stubs.calls.empty());
        EXPECT_NE(result.message.find("reference rectangle"), std::string::npos);
    }
}

// Real movies and a FITS folder walked by the analysis: every frame arrives, with its green byte (or
// its 16-bit value) at the window's centre.
TEST(RunBatch, RealRecordings_DeliverEveryFrameToTheAnalysis)
{
    TTempFolder folder;
    std::filesystem::create_directories(folder / "series");
    const int fitsWidth = 90;
    for (int f = 0; f < 3; ++f) {
        std::vector<std::uint16_t> values(fitsWidth * fitsWidth);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(1000 * f + 7 * i);
        tools::WriteFitsFile(folder / "series" / (std::to_string(f) + ".fit"), fitsWidth, fitsWidth, values);
    }
    struct Case {
        std::string recording;
        bool fits;
        int frames;
        std::function<int(int x, int y, int f)> value;
    } cases[] = {
        {std::string(PLENVORA_FIXTURES) + "/grey17x9.avi", false, 5, [](int x, int y, int f) { return (7 * x + 13 * y + 29 * f) & 255; }},
        {std::string(PLENVORA_FIXTURES) + "/bgr33x7.avi", false, 4, [](int x, int y, int f) { return (3 * x + 11 * y + 17 * f) & 255; }},
        {(folder / "series").string(), true, 3, [&](int x, int y, int f) { return (1000 * f + 7 * (y * fitsWidth + x)) & 65535; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording);
        TEngine engine;
        if (c.fits) engine.source.AddFolder(c.recording);
        TRecordingObserver observer;
        TStubStages stubs;
        TBatchStages stages = stubs.Stages();
        stages.analyseFrames = DefaultStages().analyseFrames;
        const TBatchResult result = RunBatch(engine, Request({c.recording}), observer, stages);
        ASSERT_EQ(result.status, TBatchStatus::Completed) << result.message;
        EXPECT_EQ(engine.table.frameCount, c.frames);
        EXPECT_EQ(observer.frameGaugeMaxima.front(), c.frames - 1);
        ASSERT_EQ(engine.table.order.size(), static_cast<std::size_t>(c.frames));
        for (int f = 0; f < c.frames; ++f) {
            const TFrameInformation& record = engine.table.Record(f);
            const int cx = static_cast<int>(std::nearbyint(record.cogX));
            const int cy = static_cast<int>(std::nearbyint(record.cogY));
            EXPECT_EQ(record.cropImage.At(40, 40), c.value(cx, cy, f)) << "frame " << f;
        }
    }
}

TEST(RunBatch, FolderSeries_NamesTheBatchAfterTheFolders)
{
    TTempFolder folder;
    for (const char* name : {"run1", "run2"}) {
        std::filesystem::create_directories(folder / name);
        tools::WriteFitsFile(folder / name / "f1.fit", 90, 90, std::vector<std::uint16_t>(90 * 90, 1000));
    }
    TEngine engine;
    engine.source.AddFolder(folder / "run1");
    engine.source.AddFolder(folder / "run2");
    TRecordingObserver observer;
    TStubStages stubs;
    RunBatch(engine, QuietRequest({"ignored.avi"}), observer, stubs.Stages());
    ASSERT_EQ(observer.log.size(), 4u);
    EXPECT_EQ(observer.log[3], "run1   Processing file 1/2...");
    EXPECT_EQ(observer.log[0], "run2   Done 2/2!");
}

}  // namespace
}  // namespace plenvora
