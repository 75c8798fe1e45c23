// The analysis stage: every frame read, centred, cut into its window and scored, in frame order.
#include "frameAnalysis.h"

#include "analysis/centreOfGravity.h"
#include "analysis/frameWindow.h"
#include "sources/frameSource.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <string>

namespace plenvora {
namespace {

// The finishing steps the per-frame drivers share.
void Finish(TBatchContext& ctx, int n, int directions, TBitmap24* preview)
{
    TFrameInformation& record = ctx.table.Record(n);
    ctx.table.averageBrightness += record.brightness;
    ctx.table.edgeDirectionCount = directions;
    if (preview) {
        ctx.state.previewBitmap = *preview;
        ctx.observer.ShowPreview(*preview);
    }
    ctx.observer.ShowFrameReadouts(n, record.quality, record.brightness);
}

// Centre of gravity and the window step of frame n; returns the edge direction count.
template <typename T>
int AnalyseView(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options, TView<T> view,
                int threshold, int n, TBitmap24* preview)
{
    const TCentre centre = FindCentreOfGravity(view, threshold);
    TFrameInformation& record = table.Record(n);
    record.cogX = centre.cogX;
    record.cogY = centre.cogY;
    return PrepareFrame(table, state, options, view, static_cast<int>(std::nearbyint(centre.cogX)),
                        static_cast<int>(std::nearbyint(centre.cogY)), n, preview);
}

int AnalysePlane(TBatchContext& ctx, int threshold, int n, const TFramePlane& plane, TBitmap24* preview)
{
    return plane.format == TSampleFormat::Grey16
               ? AnalyseView(ctx.table, ctx.state, ctx.options, plane.Grey16(), threshold, n, preview)
               : AnalyseView(ctx.table, ctx.state, ctx.options, plane.Grey8(), threshold, n, preview);
}

// Second readers of the recording for the workers, one each, so that they read their frames side
// by side. Empty when there is no worker or the source cannot give one; frames are then read in
// order by the recording's own source.
std::vector<std::unique_ptr<TFrameSource>> WorkerReaders(TFrameSource& recording, int threads)
{
    std::vector<std::unique_ptr<TFrameSource>> readers;
    for (int executor = 1; executor < threads; ++executor) {
        std::unique_ptr<TFrameSource> reader = recording.Twin();
        if (!reader) return {};
        readers.push_back(std::move(reader));
    }
    return readers;
}

}  // namespace

bool AnalyseOneFrame(TBatchContext& ctx, int threshold, int n, bool preview)
{
    TFramePlane plane;
    if (!ctx.Recording().Read(n, plane)) return false;
    TBitmap24 picture;
    const int directions = AnalysePlane(ctx, threshold, n, plane, preview ? &picture : nullptr);
    Finish(ctx, n, directions, preview ? &picture : nullptr);
    return true;
}

void AnalyseFrames(TBatchContext& ctx)
{
    const int threshold = ctx.state.cogThreshold;
    TThreadPool& pool = ctx.Pool();
    // Frames are taken in order, each read into the buffers of the executor that takes it and
    // analysed there: every frame writes only its own record. Read-outs, sums and the gauge
    // follow in frame order on this thread.
    TFrameSource& recording = ctx.Recording();
    std::vector<TFramePlane> planes(static_cast<std::size_t>(pool.Threads()));
    const std::vector<std::unique_ptr<TFrameSource>> readers = WorkerReaders(recording, pool.Threads());
    std::vector<std::int8_t> read(static_cast<std::size_t>(ctx.FrameCount()), 0);
    std::vector<std::int8_t> directions(static_cast<std::size_t>(ctx.FrameCount()), 1);
    // Why the first unreadable frame failed; the others are only counted, so a recording whose
    // frames all fail alike gives two lines, not one per frame.
    std::mutex failureGuard;
    int firstUnreadable = -1;
    std::string firstFailure;
    int unreadable = 0;
    auto readFrame = [&](int n, int executor) {
        TFrameSource& reader = executor == 0 || readers.empty() ? recording : *At(readers, executor - 1);
        const bool ok = reader.Read(n, At(planes, executor));
        At(read, n) = ok;
        if (!ok) {
            const std::lock_guard lock(failureGuard);
            if (firstUnreadable < 0 || n < firstUnreadable) {
                firstUnreadable = n;
                firstFailure = reader.Failure();
            }
        }
    };
    TOrderedSteps steps;
    if (readers.empty()) steps.claim = readFrame;  // the frame source reads in order, one frame at a time
    steps.work = [&](int n, int executor) {
        if (!readers.empty()) readFrame(n, executor);
        if (!At(read, n)) return;
        At(directions, n) =
            static_cast<std::int8_t>(AnalysePlane(ctx, threshold, n, At(planes, executor), nullptr));
    };
    steps.finish = [&](int n) {
        if (At(read, n)) Finish(ctx, n, At(directions, n), nullptr);
        else if (unreadable++ == 0) {
            std::string why;
            {
                const std::lock_guard lock(failureGuard);
                if (firstUnreadable == n) why = " (" + firstFailure + ")";
            }
            ctx.observer.AddLogLine(ctx.recordingName + "   Frame " + std::to_string(n) + " could not be read" + why + "; left out.");
        }
        ctx.FrameProgress(n);
        ctx.Checkpoint();
    };
    steps.abandon = [&](int n) {
        ctx.table.Record(n) = TFrameInformation{};
        ctx.table.RankedFrame(n) = 0;
    };
    RunInOrder(pool, ctx.FrameCount(), steps);
    if (unreadable > 1) {
        ctx.observer.AddLogLine(ctx.recordingName + "   " + std::to_string(unreadable) + " of " +
                                std::to_string(ctx.FrameCount()) + " frames could not be read; left out.");
    }
}

}  // namespace plenvora
