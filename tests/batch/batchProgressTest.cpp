// The overall batch progress: fed by a real batch, and its arithmetic on a clock under test control.
#include "batch/batchDriver.h"
#include "batch/batchProgress.h"
#include "support/recordingObserver.h"
#include "support/tempFolder.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// Feeds the progress as a front end does and keeps a snapshot after every call.
class TProgressObserver : public testing::TRecordingObserver {
public:
    void SetLight(TStage stage, TLight colour) override
    {
        TRecordingObserver::SetLight(stage, colour);
        progress.Light(stage, colour);
        Keep();
        // A stage that has just begun has no count yet, never the one before it.
        if (colour == TLight::Yellow && shots.back().stage == stage) {
            EXPECT_EQ(shots.back().stageTotal, 0);
        }
    }
    void SetBatchGauge(int min, int max, int position) override
    {
        TRecordingObserver::SetBatchGauge(min, max, position);
        progress.BatchGauge(max, position);
        Keep();
    }
    void SetFrameGauge(int min, int max, int position) override
    {
        TRecordingObserver::SetFrameGauge(min, max, position);
        progress.FrameGauge(max, position);
        Keep();
        // A snapshot may have no stage, and then there is no count to check. Within a stage the
        // gauge runs from 0 to max, so a max of 7 stands for 8 frames.
        if (shots.back().stage) {
            EXPECT_EQ(shots.back().stageTotal, max + 1);
            EXPECT_LE(shots.back().stageDone, shots.back().stageTotal);
        }
    }
    void SetOptionControlsEnabled(bool enabled) override
    {
        TRecordingObserver::SetOptionControlsEnabled(enabled);
        // Disabling the option controls is taken as the start of the batch. Enabling them again
        // leaves the progress as it is, and neither call keeps a snapshot, so shots holds light
        // and gauge calls alone.
        if (!enabled) progress.Start();
    }
    void Keep() { shots.push_back(progress.Snapshot()); }

    TBatchProgress progress;
    std::vector<TProgressSnapshot> shots;
};

void WritePlanet(const std::filesystem::path& path, int frames, std::uint64_t seed)
{
    tools::TPlanetSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = frames;
    spec.seed = seed;
    tools::WritePlanetRecording(path, spec);
}

TEST(BatchProgress, RealBatches_RiseSteadilyAndReachTheEndOnceAfterTheLastRecording)
{
    TTempFolder folder;
    WritePlanet(folder / "a.avi", 40, 1);
    WritePlanet(folder / "b.avi", 25, 2);
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast alignment" : "full alignment");
        TBatchRequest request;
        request.options.imageWidth = 80;
        request.options.imageHeight = 80;
        request.options.fastAlign = fast;
        request.options.outputDirectory = folder.Path().string() + "/";
        request.referenceRect = DefaultReferenceRect(80, 80);
        request.referenceImagePath = folder / "ref.tif";
        // missing.avi is never written, so the middle recording cannot be opened. The batch must
        // still end as Completed and count it as one of three.
        request.recordings = {(folder / "a.avi").string(), (folder / "missing.avi").string(), (folder / "b.avi").string()};
        request.threads = 2;
        TEngine engine;
        TProgressObserver observer;
        const TBatchResult result = RunBatch(engine, request, observer);
        // Called after the batch and without Keep, so the full fraction looked for in shots has to
        // come from the gauges and not from Finish.
        observer.progress.Finish(result.status == TBatchStatus::Completed);
        ASSERT_EQ(result.status, TBatchStatus::Completed) << result.message;

        const auto& shots = observer.shots;
        ASSERT_GT(shots.size(), 100u);
        int firstFull = -1;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            if (i > 0) {
                ASSERT_GE(shots[i].fraction, shots[i - 1].fraction) << "call " << i;
            }
            if (firstFull < 0 && shots[i].fraction >= 1.0) firstFull = static_cast<int>(i);
        }
        // 100 % only with the last recording's done gauge: nothing of the batch comes after it.
        ASSERT_EQ(firstFull, static_cast<int>(shots.size()) - 2);
        EXPECT_EQ(shots[static_cast<std::size_t>(firstFull) - 1].recording, 3);
        EXPECT_LT(shots[static_cast<std::size_t>(firstFull) - 1].fraction, 1.0);
        // The first recording's end is a third of the batch; the missing one adds its third at once.
        bool sawThird = false;
        // The comparison with 1.0 / 3.0 is exact, and the empty stage picks a moment when
        // recording 1 has no stage under way.
        for (const auto& s : shots) sawThird |= s.recording == 1 && s.fraction == 1.0 / 3.0 && !s.stage;
        EXPECT_TRUE(sawThird);
        const TProgressSnapshot last = observer.progress.Snapshot();
        EXPECT_EQ(last.fraction, 1.0);
        EXPECT_TRUE(last.finished);
        EXPECT_EQ(last.remaining, 0.0);
    }
}

struct TFakeClock {
    // Starts away from zero, so that elapsed comes out right only when it is measured from Start.
    double now = 100.0;
    // The returned function holds this, so the clock must outlive the progress that reads it and
    // must not be moved; the tests declare the clock first.
    TBatchProgress::TClock Clock()
    {
        return [this] { return now; };
    }
};

// Runs one recording's four stages, each taking the given seconds over 8 gauge steps (exact in binary).
void Recording(TBatchProgress& progress, TFakeClock& clock, int index, int recordings, const std::array<double, 4>& seconds)
{
    progress.BatchGauge(recordings, index);
    for (int s = 0; s < 4; ++s) {
        progress.Light(static_cast<TStage>(s), TLight::Yellow);
        progress.FrameGauge(7, 0);
        // The clock moves before each step, so the last call, with f at 7, comes exactly when the
        // stage's seconds are used up: 3.0 seconds advance by 0.375 eight times.
        for (int f = 0; f < 8; ++f) {
            clock.now += seconds[static_cast<std::size_t>(s)] / 8;
            progress.FrameGauge(7, f);
        }
    }
    // A full gauge ends this recording and not the batch: after index 0 of 2 the call is
    // BatchGauge(2, 2), and with equal shares the fraction is expected to be 0.5.
    progress.BatchGauge(recordings, recordings);
}

TEST(BatchProgress, SecondRecording_WeighsItsStagesByTheTimesMeasuredInTheFirst)
{
    TFakeClock clock;
    TBatchProgress progress(clock.Clock());
    progress.Start();
    // The stages take 10 seconds together, so they weigh 0.1, 0.1, 0.3 and 0.5 in the second
    // recording. Half the batch took 10 seconds, hence 10 more remain.
    Recording(progress, clock, 0, 2, {1.0, 1.0, 3.0, 5.0});
    EXPECT_EQ(progress.Snapshot().fraction, 0.5);
    EXPECT_DOUBLE_EQ(progress.Snapshot().remaining.value(), 10.0);

    progress.BatchGauge(2, 1);
    progress.Light(TStage::Quality, TLight::Yellow);
    progress.FrameGauge(9, 0);
    progress.Light(TStage::Reference, TLight::Yellow);  // quality done: a tenth of the recording
    EXPECT_DOUBLE_EQ(progress.Snapshot().fraction, (1 + 0.1) / 2);
    // The reference stage had no gauge call, yet the next light closes it with its full tenth: 0.1
    // + 0.1 = 0.2 of the recording is done.
    progress.Light(TStage::Optimise, TLight::Yellow);
    progress.FrameGauge(19, 0);
    clock.now += 2.0;
    for (int f = 0; f < 10; ++f) progress.FrameGauge(19, f);  // half of 20 frames
    const TProgressSnapshot s = progress.Snapshot();
    // 0.2 for the closed stages and half of 0.3 for this one make 0.35, so the batch stands at
    // 1.35 / 2 = 0.675. Ten frames in 2 seconds give the rate of 5.
    EXPECT_DOUBLE_EQ(s.fraction, (1 + 0.2 + 0.3 * 0.5) / 2);
    EXPECT_EQ(s.stage, TStage::Optimise);
    EXPECT_EQ(s.stageDone, 10);
    EXPECT_EQ(s.stageTotal, 20);
    EXPECT_DOUBLE_EQ(s.framesPerSecond, 5.0);
    EXPECT_DOUBLE_EQ(s.elapsed, 12.0);
    EXPECT_DOUBLE_EQ(s.remaining.value(), 12.0 * (1 - s.fraction) / s.fraction);
}

TEST(BatchProgress, RecordingSizes_GiveEachRecordingItsShareOfTheBatch)
{
    struct Case {
        const char* name;
        // Sizes weigh the recordings against each other when each has one and they do not sum to
        // zero: 1 and 3 give the first 1 / 4. In the other cases both count alike, at 0.5.
        std::vector<double> sizes;
        double afterFirst;
    } cases[] = {
        {"sizes", {1.0, 3.0}, 0.25},
        {"no sizes", {}, 0.5},
        {"a size missing", {1.0}, 0.5},
        {"all empty", {0.0, 0.0}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeClock clock;
        TBatchProgress progress(clock.Clock());
        progress.Start(c.sizes);
        Recording(progress, clock, 0, 2, {1.0, 1.0, 1.0, 1.0});
        EXPECT_EQ(progress.Snapshot().fraction, c.afterFirst);
        Recording(progress, clock, 1, 2, {1.0, 1.0, 1.0, 1.0});
        EXPECT_EQ(progress.Snapshot().fraction, 1.0);
    }
}

TEST(BatchProgress, StoppedBatch_KeepsItsFigureAndStopsTheClock)
{
    TFakeClock clock;
    TBatchProgress progress(clock.Clock());
    EXPECT_EQ(progress.Snapshot().recording, 0);
    progress.Start();
    EXPECT_FALSE(progress.Snapshot().remaining);  // nothing done, nothing to extrapolate
    progress.BatchGauge(4, 0);
    progress.Light(TStage::Quality, TLight::Yellow);
    EXPECT_EQ(progress.Snapshot().stageTotal, 0);
    progress.FrameGauge(99, 0);
    clock.now += 1.0;
    progress.FrameGauge(99, 49);
    const double reached = progress.Snapshot().fraction;
    EXPECT_DOUBLE_EQ(reached, 0.45 * 0.5 / 4);  // the preset share of the quality stage
    // Finish(false) freezes the figure and the elapsed time: the 30 seconds that follow must not
    // show, and remaining is empty rather than 0 as after a completed batch.
    progress.Finish(false);
    clock.now += 30.0;
    const TProgressSnapshot s = progress.Snapshot();
    EXPECT_EQ(s.fraction, reached);
    EXPECT_EQ(s.elapsed, 1.0);
    EXPECT_TRUE(s.finished);
    EXPECT_FALSE(s.remaining);

    progress.Start();  // the next batch starts from nothing
    EXPECT_EQ(progress.Snapshot().fraction, 0.0);
    EXPECT_FALSE(progress.Snapshot().finished);
}

}  // namespace
}  // namespace plenvora
