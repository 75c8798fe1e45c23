// The processing driver: runs the stages over a batch of recordings, one after another.
#pragma once

#include "alignment/localAlignment.h"
#include "batch/recordingBinding.h"
#include "core/batchContext.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plenvora {

struct TBatchRequest {
    ProcessingOptions options;            // captured when the batch starts
    std::vector<std::string> recordings;  // the movie paths (ignored in folder-series mode)
    TRect referenceRect;                  // window pixels; checked before any frame is analysed
    std::filesystem::path referenceImagePath;  // where the reference frame image is written
    int threads = 1;                      // 1 runs every stage serially; results never depend on it
};

enum class TBatchStatus { Completed, Failed, Cancelled };

struct TBatchResult {
    TBatchStatus status = TBatchStatus::Completed;
    std::string message;   // the reason a batch failed or stopped
    int processed = 0;     // recordings that reached their done line
    int skipped = 0;       // recordings missing, unopenable or without readable frames
    int unwritten = 0;     // outputs that could not be written while the batch went on (reports)
    TStageTimes times;     // wall time per stage, over every recording the batch reached
};

// The stage operations in the driver's calling order; tests replace them.
struct TBatchStages {
    std::function<void(TBatchContext&)> analyseFrames;  // every frame of the recording, in order
    std::function<void(TBatchContext&)> balanceEdgeQualities;
    std::function<void(TBatchContext&)> rankFrames;
    std::function<void(TBatchContext&)> alignFull;
    std::function<void(TBatchContext&)> alignFast;
    std::function<void(TBatchContext&, double)> markDimFrames;
    std::function<void(TBatchContext&)> scoreByDifference;
    std::function<TLocalAlignment(TBatchContext&)> alignLocal;  // with multiPoint on, after the re-ranking
    std::function<void(TBatchContext&)> stackAndWrite;
    std::function<void(TBatchContext&, const TLocalAlignment&)> stackMultiPoint;  // in place of stackAndWrite with multiPoint on
};

TBatchStages DefaultStages();

// Runs the batch. In folder-series mode (engine.source.FolderCount() > 0) the batch list is rebuilt
// from the folders as FolderName + ".avi". Option controls are disabled at the start and enabled
// again on every way out. Never throws.
TBatchResult RunBatch(TEngine& engine, const TBatchRequest& request, TBatchObserver& observer,
                      const TBatchStages& stages = DefaultStages());

}  // namespace plenvora
