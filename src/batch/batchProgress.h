// One progress figure for a whole batch, with elapsed time, frame rate and time remaining, built from
// the observer's light and gauge calls. Both front ends show it.
#pragma once

#include "core/batchObserver.h"

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plenvora {

struct TProgressSnapshot {
    double fraction = 0.0;            // of the whole batch, 0..1; never decreases between Start calls
    int recording = 0;                // 1-based number of the recording in progress; 0 before the first
    int recordings = 0;
    std::optional<TStage> stage;      // none before a recording's first stage begins
    int stageDone = 0;                // frames the stage has finished
    int stageTotal = 0;               // 0 while the stage's frame count is not yet known
    double elapsed = 0.0;             // seconds since Start; stops at Finish
    double framesPerSecond = 0.0;     // of the stage in progress; 0 until it has finished a frame
    std::optional<double> remaining;  // seconds; none until some progress was made
    bool finished = false;
};

// The batch is recordings x stages. Each recording counts by its size (equally when no sizes are
// given); within one, a stage counts by the share of a recording's time it took in the recordings
// finished before (preset shares until one has finished), and a stage's own progress is its frame
// gauge. Feed it the observer's calls in the
// order they come; Snapshot may be called from any thread.
class TBatchProgress {
public:
    using TClock = std::function<double()>;  // seconds, monotonic

    explicit TBatchProgress(TClock clock = {});

    // A batch begins: everything is reset. sizes: the relative work of each recording in batch
    // order (file sizes, say; none negative), used when there is one per recording and their sum is
    // above 0.
    void Start(std::vector<double> sizes = {});
    void Light(TStage stage, TLight colour);        // as TBatchObserver::SetLight
    void BatchGauge(int max, int position);         // as TBatchObserver::SetBatchGauge
    void FrameGauge(int max, int position);         // as TBatchObserver::SetFrameGauge
    void Finish(bool completed);                    // RunBatch returned; completed batches show 100 %

    TProgressSnapshot Snapshot() const;

private:
    static constexpr int StageCount = 4;
    void CloseStage(double now);
    void Update();

    TClock clock;
    mutable std::mutex mutex;
    double startTime = 0.0;
    double endTime = 0.0;
    bool finished = false;
    int recordings = 0;
    int recording = -1;                  // 0-based; -1 before the first
    bool recordingDone = false;
    int stage = -1;                      // index of TStage; -1: none yet in this recording
    double stageStart = 0.0;
    bool gaugePending = false;           // the stage's first gauge call gives its size
    int stageDone = 0;
    int stageTotal = 0;
    std::array<double, StageCount> shares{};        // of the recording in progress
    std::array<double, StageCount> spent{};         // seconds per stage, this recording
    std::array<double, StageCount> measured{};      // seconds per stage, finished recordings
    std::vector<double> sizes;                      // of the recordings, as given to Start
    double fraction = 0.0;
};

class TTinyAvi;

// What each recording of a batch weighs in the overall progress, in batch order: the frames of each
// folder of a FITS series, else the bytes of each movie (0 for one that cannot be sized).
std::vector<double> RecordingSizes(const TTinyAvi& source, const std::vector<std::string>& movies);

}  // namespace plenvora
