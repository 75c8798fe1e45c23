// The overall progress of a batch from the observer's calls.
#include "batchProgress.h"

#include "sources/tinyAvi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>

namespace plenvora {
namespace {

// Shares of a recording's time per stage (quality, reference, alignment, stacking with its image
// writing), between what short and long synthetic recordings measure (the image writing weighs
// more in short ones); used until a recording has finished.
constexpr std::array<double, 4> PresetShares{0.45, 0.10, 0.10, 0.35};

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TBatchProgress::TBatchProgress(TClock c) : clock(c ? std::move(c) : TClock(SteadySeconds)) {}

void TBatchProgress::Start(std::vector<double> recordingSizes)
{
    const double now = clock();
    std::lock_guard lock(mutex);
    sizes = std::move(recordingSizes);
    startTime = now;
    endTime = 0.0;
    finished = false;
    recordings = 0;
    recording = -1;
    recordingDone = false;
    stage = -1;
    gaugePending = false;
    stageDone = stageTotal = 0;
    shares = PresetShares;
    spent = {};
    measured = {};
    fraction = 0.0;
}

void TBatchProgress::CloseStage(double now)
{
    if (stage >= 0) spent[static_cast<std::size_t>(stage)] += std::max(0.0, now - stageStart);
}

void TBatchProgress::Light(TStage which, TLight colour)
{
    if (colour != TLight::Yellow) return;
    const int index = static_cast<int>(which);
    const double now = clock();
    std::lock_guard lock(mutex);
    if (finished || recording < 0 || recordingDone || index <= stage) return;
    CloseStage(now);
    stage = index;
    stageStart = now;
    gaugePending = true;
    stageDone = stageTotal = 0;
    Update();
}

void TBatchProgress::BatchGauge(int max, int position)
{
    const double now = clock();
    std::lock_guard lock(mutex);
    if (finished) return;
    recordings = std::max(max, 0);
    if (position >= recordings) {
        // The driver fills the batch gauge when each recording is done; the next one starts it again.
        if (recording >= 0 && !recordingDone) {
            CloseStage(now);
            if (stage == StageCount - 1) {
                for (int s = 0; s < StageCount; ++s) measured[static_cast<std::size_t>(s)] += spent[static_cast<std::size_t>(s)];
            }
            recordingDone = true;
        }
    } else if (position != recording || recordingDone) {
        recording = std::max(position, 0);
        recordingDone = false;
        stage = -1;
        gaugePending = false;
        stageDone = stageTotal = 0;
        spent = {};
        const double total = std::accumulate(measured.begin(), measured.end(), 0.0);
        if (total > 0.0) {
            for (int s = 0; s < StageCount; ++s) shares[static_cast<std::size_t>(s)] = measured[static_cast<std::size_t>(s)] / total;
        }
    }
    Update();
}

void TBatchProgress::FrameGauge(int max, int position)
{
    std::lock_guard lock(mutex);
    if (finished || stage < 0 || recordingDone) return;
    if (gaugePending) {
        // A stage sets its gauge's range first, with nothing done yet.
        gaugePending = false;
        stageTotal = std::max(max, 0) + 1;
        stageDone = 0;
    } else if (max + 1 == stageTotal) {
        stageDone = std::clamp(std::max(stageDone, position + 1), 0, stageTotal);
    }
    Update();
}

void TBatchProgress::Finish(bool completed)
{
    const double now = clock();
    std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    endTime = now;
    if (completed) fraction = 1.0;
}

void TBatchProgress::Update()
{
    if (recordings <= 0 || recording < 0) return;
    double within = 1.0;
    if (!recordingDone) {
        within = 0.0;
        for (int s = 0; s < stage; ++s) within += shares[static_cast<std::size_t>(s)];
        if (stage >= 0 && stageTotal > 0) {
            within += shares[static_cast<std::size_t>(stage)] * stageDone / stageTotal;
        }
    }
    // Where this recording's part of the batch begins and ends; the last one ends at exactly 1.
    double begin = static_cast<double>(recording) / recordings;
    double end = (recording + 1.0) / recordings;
    const double total = std::accumulate(sizes.begin(), sizes.end(), 0.0);
    if (static_cast<int>(sizes.size()) == recordings && total > 0.0) {
        const double before = std::accumulate(sizes.begin(), sizes.begin() + recording, 0.0);
        begin = before / total;
        end = recording + 1 == recordings ? 1.0 : (before + sizes[static_cast<std::size_t>(recording)]) / total;
    }
    double value = begin + (end - begin) * within;
    // A recording ends with its done gauge, after its last images are written, not with its last frame.
    if (!recordingDone) value = std::min(value, std::nextafter(end, 0.0));
    else value = end;
    fraction = std::clamp(value, fraction, 1.0);
}

TProgressSnapshot TBatchProgress::Snapshot() const
{
    const double now = clock();
    std::lock_guard lock(mutex);
    TProgressSnapshot s;
    s.fraction = fraction;
    s.recordings = recordings;
    s.recording = recording + 1;
    if (stage >= 0 && !recordingDone) {
        s.stage = static_cast<TStage>(stage);
        s.stageDone = stageDone;
        s.stageTotal = stageTotal;
        const double inStage = now - stageStart;
        if (stageDone > 0 && inStage > 0.0 && !finished) s.framesPerSecond = stageDone / inStage;
    }
    s.finished = finished;
    s.elapsed = std::max(0.0, (finished ? endTime : now) - startTime);
    if (finished) {
        if (fraction >= 1.0) s.remaining = 0.0;
    } else if (fraction > 0.0) {
        s.remaining = s.elapsed * (1.0 - fraction) / fraction;
    }
    return s;
}

std::vector<double> RecordingSizes(const TTinyAvi& source, const std::vector<std::string>& movies)
{
    std::vector<double> sizes;
    for (int f = 0; f < source.FolderCount(); ++f) sizes.push_back(source.FolderFrameCount(f));
    for (const std::string& movie : movies) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(movie, error);
        sizes.push_back(error ? 0.0 : static_cast<double>(bytes));
    }
    return sizes;
}

}  // namespace plenvora
