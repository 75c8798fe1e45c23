// The context every stage of one recording works in: options, frame table, observer and workers.
#pragma once

#include "batchFailure.h"
#include "batchObserver.h"
#include "frameSource.h"
#include "frameTable.h"
#include "processingOptions.h"
#include "recordingTraits.h"
#include "stageTimer.h"
#include "threadPool.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plenvora {

// Everything a stage of one recording reads and writes.
struct TBatchContext {
    TBatchContext(const ProcessingOptions& o, TFrames& t, TAnalysisState& a, TBatchObserver& b)
        : options(o), table(t), state(a), observer(b)
    {
    }

    const ProcessingOptions& options;
    TFrames& table;
    TAnalysisState& state;
    TBatchObserver& observer;
    std::filesystem::path referenceImagePath;
    int threads = 1;            // executors of the parallel stages; 1 runs them serially
    TStageTimes times;

    // Set by BindRecording (batch floor) for each recording, and by nothing else.
    std::string recordingName;  // the batch-list entry being processed: its outputs are named after it
    TFrameSource* recording = nullptr;  // the open recording, owned by the caller
    TRecordingTraits traits;    // what the stages know of it
    TStackPoints stackPoints;   // derived from the frames that could be analysed
    int unwritten = 0;          // outputs that could not be written and did not stop the batch

    // Throws TBatchCancelled when the front end asked to stop.
    void Checkpoint() const
    {
        if (observer.CancelRequested()) throw TBatchCancelled();
    }
    // The open recording; a stage that reads frames without one is a programming error.
    TFrameSource& Recording() const
    {
        if (!recording) throw TBatchFailure("No recording is open.");
        return *recording;
    }
    int FrameCount() const { return table.frameCount; }
    // The frames that were analysed, in rank order once ranked.
    int RankedCount() const { return static_cast<int>(table.order.size()); }
    void SetLight(TStage stage, TLight colour) const
    {
        observer.SetLight(stage, colour);
        Checkpoint();
    }
    // The frame gauge: a stage sets its range (progress 0), then its progress.
    void FrameGauge(int maximum)
    {
        frameGaugeMax = maximum;
        observer.SetFrameGauge(0, maximum, 0);
    }
    void FrameProgress(int position) const { observer.SetFrameGauge(0, frameGaugeMax, position); }
    void FrameGaugeFull() const { observer.SetFrameGauge(0, frameGaugeMax, frameGaugeMax); }

    // The workers of the parallel stages, started on first use with `threads` executors.
    TThreadPool& Pool()
    {
        if (!pool || pool->Threads() != threads) {
            pool.reset();
            pool = std::make_unique<TThreadPool>(threads < 1 ? 1 : threads);
        }
        return *pool;
    }

    // Threads that write files beside the parallel stages, as many as `threads`: they often wait
    // for the disk, and meanwhile the stages' executors go on. Used with threads > 1.
    TThreadPool& FileWriter()
    {
        if (!fileWriter || fileWriter->Threads() != threads + 1) {
            fileWriter.reset();
            fileWriter = std::make_unique<TThreadPool>(threads + 1);
        }
        return *fileWriter;
    }

    int frameGaugeMax = 0;

private:
    std::unique_ptr<TThreadPool> pool;
    std::unique_ptr<TThreadPool> fileWriter;
};

}  // namespace plenvora
