// The processing driver: stage order, progress display and the batch's failure rule.
#include "batchDriver.h"

#include "alignment/alignmentStages.h"
#include "alignment/frameRanking.h"
#include "analysis/frameAnalysis.h"
#include "core/outputWarnings.h"
#include "framesCsv.h"
#include "stacking/multiPointStacking.h"
#include "stacking/stackAccumulation.h"

#include <exception>
#include <new>

namespace plenvora {
namespace {

// Runs a batch of recordings through replaceable stage functions. RunBatch checks the request
// once, then hands each recording to ProcessRecording, which binds it to the shared context and
// calls analysis, ranking, alignment, optional re-ranking and stacking in that order. The stages
// work on the context and its table, which are reused for the next recording, so per-recording
// values have to be reset first. A recording that cannot be used is counted as skipped and the
// batch goes on, whereas an exception from a stage ends the batch and becomes the result's status
// and message.
void Log(TBatchObserver& observer, const std::string& line)
{
    observer.AddLogLine(line);
}

void Status(TBatchObserver& observer, const std::string& line)
{
    observer.SetStatus(line);
    observer.AddLogLine(line);
}

void SetAllLights(TBatchObserver& observer, TLight colour)
{
    for (TStage stage : {TStage::Quality, TStage::Reference, TStage::Optimise, TStage::Stack}) observer.SetLight(stage, colour);
}

// Keeps only the frames that preparation handled, in recording order, so that every rank names an
// analysed frame.
void PackOrder(TFrames& table)
{
    table.order.clear();
    for (int n = 0; n < table.frameCount; ++n) {
        // If frame 2 of frames 0..4 has no pixels, the order becomes 0, 1, 3, 4, and the ranks run
        // from 0 to 3 without a gap.
        if (table.Record(n).HasPixels()) table.order.push_back(n);
    }
}

enum class TRecordingOutcome { Done, Skipped };

TRecordingOutcome ProcessRecording(TEngine& engine, TBatchContext& ctx, const TBatchStages& stages,
                                   const TRecordingEntry& entry, int i, int n)
{
    TBatchObserver& observer = ctx.observer;
    // A folder series shows its folder's own name; the ".avi" entry only names its outputs.
    const std::string& name = entry.name;
    const std::string number = std::to_string(i + 1) + "/" + std::to_string(n);

    if (const auto problem = FileProblem(entry)) {
        Log(observer, name + "   " + *problem);
        return TRecordingOutcome::Skipped;
    }
    Status(observer, name + "   Processing file " + number + "...");
    ApplyImageSize(ctx.state, ctx.options);
    BindRecording(engine, ctx, entry);

    // TBatchProgress takes a batch gauge at its maximum as the end of the current recording, so
    // this must run last, after the images and the CSV are written. RunBatch's next gauge call,
    // with a lower position, starts the following recording.
    auto done = [&] {
        observer.SetBatchGauge(0, n, n);
        Status(observer, name + "   Done " + number + "!");
        ctx.FrameGaugeFull();
    };

    if (!ctx.recording) {
        Log(observer, name + "   Could not be opened! (" + engine.recordingFailure + ")");
        // The window's status line reads as it always did; the log does not call a failure done.
        observer.SetBatchGauge(0, n, n);
        observer.SetStatus(name + "   Done " + number + "!");
        ctx.FrameGaugeFull();
        return TRecordingOutcome::Skipped;
    }
    if (!ctx.traits.description.empty()) Log(observer, name + "   " + ctx.traits.description);
    if (ctx.traits.carriesColour && !ctx.traits.stacksInColour) {
        Log(observer, name + "   colour recording stacked in grey; Colour stacks / colour=1 stacks it in colour");
    }
    const int frameCount = ctx.recording->FrameCount();
    if (frameCount <= 0) {
        Log(observer, name + "   No frames!");
        return TRecordingOutcome::Skipped;
    }
    // The analysis adds to this field and the division further down turns the sum into a mean, so
    // a value left by the previous recording would distort this one.
    ctx.table.averageBrightness = 0.0;
    ResetFrameTable(ctx.table, frameCount);

    ctx.SetLight(TStage::Quality, TLight::Yellow);
    // The gauge's maximum is the last frame's index: 100 frames give 99, which TBatchProgress
    // turns back into 100. The yellow light has to come first, because the first gauge call after
    // it sets the stage's size.
    ctx.FrameGauge(frameCount - 1);
    {
        TStageTimer timer(ctx.times, TTimedStage::Analysis);
        stages.analyseFrames(ctx);
    }

    PackOrder(ctx.table);
    const int analysed = ctx.RankedCount();
    if (analysed == 0) {
        Log(observer, name + "   No readable frames!");
        return TRecordingOutcome::Skipped;
    }
    // The mean covers only frames with pixels: a sum of 5000 over 50 such frames gives 100,
    // however many frames the recording has. The exit above rules out a division by zero.
    ctx.table.averageBrightness = ctx.table.averageBrightness / analysed;
    // Stack sizes follow the frames that can be ranked, not the recording's length: 1000 frames of
    // which 40 have no pixels count as 960.
    ctx.stackPoints = DeriveStackPoints(ctx.options, analysed);
    for (const std::string& warning : StackCountWarnings(ctx.options, analysed)) Log(observer, name + "   " + warning);

    ctx.SetLight(TStage::Quality, TLight::Lime);
    ctx.SetLight(TStage::Reference, TLight::Yellow);
    ctx.SetLight(TStage::Optimise, TLight::Red);
    ctx.SetLight(TStage::Stack, TLight::Red);

    {
        TStageTimer timer(ctx.times, TTimedStage::Ranking);
        // With a single direction, which is also what the gradient estimator reports, there is
        // nothing to balance. Balancing precedes ranking so that the ranks are built on the
        // balanced qualities.
        if (ctx.table.edgeDirectionCount > 1) stages.balanceEdgeQualities(ctx);
        stages.rankFrames(ctx);
    }
    // The local shifts are measured against the full alignment's reference frame, once the dim
    // frames and the difference re-score have settled the ranks; light O stays yellow until then.
    const bool multiPoint = ctx.options.multiPoint;
    // multiPoint takes precedence over fastAlign: with both switched on, the full alignment runs.
    if (ctx.options.fastAlign && !multiPoint) stages.alignFast(ctx);
    else stages.alignFull(ctx);
    ctx.SetLight(TStage::Reference, TLight::Lime);
    if (!multiPoint) ctx.SetLight(TStage::Optimise, TLight::Lime);

    {
        // These steps can change which frames count and how they rank, so they must finish before
        // local alignment and stacking use the order. Their time is booked as ranking.
        TStageTimer timer(ctx.times, TTimedStage::Ranking);
        if (ctx.options.ignoreDimFrames) stages.markDimFrames(ctx, 0.5);
        if (ctx.options.sortOnDifference) stages.scoreByDifference(ctx);
    }

    // Declared outside the branch because the stacking below needs it; without multiPoint it stays
    // default-constructed and is not read.
    TLocalAlignment local;
    if (multiPoint) {
        {
            TStageTimer timer(ctx.times, TTimedStage::Alignment);
            local = stages.alignLocal(ctx);
        }
        ctx.SetLight(TStage::Optimise, TLight::Lime);
    }

    ctx.SetLight(TStage::Stack, TLight::Yellow);
    {
        TStageTimer timer(ctx.times, TTimedStage::Stacking);
        if (multiPoint) stages.stackMultiPoint(ctx, local);
        else stages.stackAndWrite(ctx);
    }
    ctx.SetLight(TStage::Stack, TLight::Lime);
    // Written after the last stage, so the rows show the table as stacking left it, and outside
    // the timer, so the time is not booked as stacking.
    if (ctx.options.framesCsv) WriteFramesCsv(ctx);

    done();
    return TRecordingOutcome::Done;
}

}  // namespace

// ProcessRecording calls these members without testing them. An empty std::function throws
// std::bad_function_call, which ends the batch as Failed, so a replacement set must fill every
// stage its options can reach.
TBatchStages DefaultStages()
{
    TBatchStages stages;
    stages.analyseFrames = AnalyseFrames;
    stages.balanceEdgeQualities = BalanceEdgeQualities;
    stages.rankFrames = [](TBatchContext& ctx) { RankFrames(ctx); };
    stages.alignFull = AlignFull;
    stages.alignFast = AlignFast;
    stages.markDimFrames = MarkDimFrames;
    stages.scoreByDifference = ScoreByDifference;
    stages.alignLocal = AlignLocal;
    stages.stackAndWrite = [](TBatchContext& ctx) { StackAndWrite(ctx); };
    stages.stackMultiPoint = StackMultiPoint;
    return stages;
}

TBatchResult RunBatch(TEngine& engine, const TBatchRequest& request, TBatchObserver& observer,
                      const TBatchStages& stages)
{
    TBatchResult result;
    observer.SetOptionControlsEnabled(false);
    TBatchContext ctx(request.options, engine.table, engine.state, observer);
    try {
        ctx.referenceImagePath = request.referenceImagePath;
        ctx.threads = request.threads < 1 ? 1 : request.threads;
        SetAllLights(observer, TLight::Red);
        ctx.Checkpoint();

        std::vector<std::string> batch = request.recordings;
        if (engine.FolderSeries()) {
            batch.clear();
            for (int f = 0; f < engine.source.FolderCount(); ++f) batch.push_back(engine.source.FolderName(f) + ".avi");
        }
        const int n = static_cast<int>(batch.size());
        observer.SetBatchGauge(0, n, 0);

        // Has to come before the rectangle check, which compares against the image size held in
        // engine.state.
        ApplyImageSize(engine.state, request.options);
        engine.state.referenceRect = request.referenceRect;
        // An empty batch skips the checks and completes with nothing processed, even if its
        // rectangle would be refused.
        if (n > 0) {
            if (auto problem = ReferenceRectProblem(request.referenceRect, engine.state.imageWidth,
                                                    engine.state.imageHeight)) {
                throw TBatchFailure(*problem);
            }
            // Found before any frame is read, not when the first frame is scored.
            if (request.options.estimator == TEstimator::Gradient) {
                if (auto problem = GradientBlocksProblem(request.referenceRect, request.options.gradientSize)) {
                    throw TBatchFailure(*problem);
                }
            }
        }

        for (int i = 0; i < n; ++i) {
            observer.SetBatchGauge(0, n, i);
            // Each recording starts from red lights, so none shows the previous one's stages.
            if (i > 0) SetAllLights(observer, TLight::Red);
            const TRecordingEntry entry = BatchEntry(engine, At(batch, i), i);
            if (ProcessRecording(engine, ctx, stages, entry, i, n) == TRecordingOutcome::Done) ++result.processed;
            else ++result.skipped;
            // Placed after the counters, so a batch stopped here still counts the recording just
            // handled.
            ctx.Checkpoint();
        }
    } catch (const TBatchCancelled& stop) {
        result.status = TBatchStatus::Cancelled;
        result.message = stop.what();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler must precede the general one
        // to give this message.
        result.status = TBatchStatus::Failed;
        result.message = "Out of memory.";
    } catch (const std::exception& failure) {
        // TBatchFailure from the checks or a stage ends up here with its own text; recordings
        // counted earlier stay counted.
        result.status = TBatchStatus::Failed;
        result.message = failure.what();
    }
    // Copied after the handlers, so a failed or cancelled batch also reports the times and
    // unwritten outputs it had gathered.
    result.times = ctx.times;
    result.unwritten = ctx.unwritten;
    if (result.status != TBatchStatus::Completed) {
        // An observer that throws while showing the final line must not keep the option controls
        // from being enabled again or the result from being returned.
        try {
            Status(observer, result.status == TBatchStatus::Cancelled ? std::string("Stopped") : "Batch ended: " + result.message);
        } catch (...) {
        }
    }
    observer.SetOptionControlsEnabled(true);
    return result;
}

}  // namespace plenvora
