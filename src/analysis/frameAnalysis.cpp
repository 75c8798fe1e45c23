// The analysis stage: every frame read, centred, cut into its window and scored, in frame order.
#include "frameAnalysis.h"

#include "analysis/centreOfGravity.h"
#include "analysis/frameReaders.h"
#include "analysis/frameWindow.h"
#include "analysis/windowSupply.h"
#include "sources/frameSource.h"

#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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

}  // namespace

namespace {

// The record's profile vectors: the executor's spare ones while the frame is prepared.
std::array<std::vector<std::uint16_t>*, 4> Profiles(TFrameInformation& record)
{
    return {&record.profileHorizontal, &record.profileVertical, &record.profileDiagonal, &record.profileAntiDiagonal};
}

void LendProfiles(TFrameBuffers& own, TFrameInformation& record)
{
    const auto profiles = Profiles(record);
    for (std::size_t i = 0; i < profiles.size(); ++i) std::swap(*profiles[i], own.profiles[i]);
}

// Once the frame is scored only the fast alignment reads profiles, the first two: those it
// needs stay with the record, the others go back to be reused.
void TakeBackProfiles(TFrameBuffers& own, TFrameInformation& record, bool fastAlign)
{
    const auto profiles = Profiles(record);
    for (std::size_t i = fastAlign ? 2 : 0; i < profiles.size(); ++i) std::swap(*profiles[i], own.profiles[i]);
}

}  // namespace

namespace {

// The preview of a colour source in its colours: the window the grey preview shows, cut from the
// frame's picture at the same centre (black outside the frame).
void ColourPreview(TBatchContext& ctx, int n, TBitmap24& preview)
{
    TBitmap24 frame;
    if (!ctx.Recording().ReadPicture(n, frame)) return;
    const TFrameInformation& record = ctx.table.Record(n);
    const int left = static_cast<int>(std::nearbyint(record.cogX)) - preview.width / 2;
    const int top = static_cast<int>(std::nearbyint(record.cogY)) - preview.height / 2;
    for (int i = 0; i < preview.height; ++i) {
        std::uint8_t* out = preview.Row(i);
        const int y = top + i;
        for (int j = 0; j < preview.width; ++j) {
            const int x = left + j;
            const bool inside = y >= 0 && y < frame.height && x >= 0 && x < frame.width;
            for (int c = 0; c < 3; ++c) out[3 * j + c] = inside ? frame.Row(y)[3 * x + c] : 0;
        }
    }
}

}  // namespace

bool AnalyseOneFrame(TBatchContext& ctx, int threshold, int n, bool preview)
{
    TFramePlane plane;
    if (!ctx.Recording().Read(n, plane)) return false;
    TBitmap24 picture;
    const int directions = AnalysePlane(ctx, threshold, n, plane, preview ? &picture : nullptr);
    if (preview && ctx.traits.carriesColour) ColourPreview(ctx, n, picture);
    Finish(ctx, n, directions, preview ? &picture : nullptr);
    return true;
}

void AnalyseFrames(TBatchContext& ctx)
{
    SetUpWindowStore(ctx);
    const int threshold = ctx.state.cogThreshold;
    TThreadPool& pool = ctx.Pool();
    // Frames are taken in order, each read into the buffers of the executor that takes it and
    // analysed there: every frame writes only its own record. Read-outs, sums and the gauge
    // follow in frame order on this thread.
    TFrameSource& recording = ctx.Recording();
    std::vector<TFrameBuffers> buffers(static_cast<std::size_t>(pool.Threads()));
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
        const bool ok = reader.Read(n, At(buffers, executor).frame);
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
        TFrameBuffers& own = At(buffers, executor);
        TFrameInformation& record = ctx.table.Record(n);
        LendProfiles(own, record);
        At(directions, n) = static_cast<std::int8_t>(AnalysePlane(ctx, threshold, n, own.frame, nullptr));
        TakeBackProfiles(own, record, ctx.options.fastAlign);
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
        ctx.table.windows->Give(n);
        ctx.table.RankedFrame(n) = 0;
    };
    RunInOrder(pool, ctx.FrameCount(), steps);
    if (unreadable > 1) {
        ctx.observer.AddLogLine(ctx.recordingName + "   " + std::to_string(unreadable) + " of " +
                                std::to_string(ctx.FrameCount()) + " frames could not be read; left out.");
    }
}

}  // namespace plenvora
