// The analysis stage: every frame read, centred, cut into its window and scored, in frame order.
#include "frameAnalysis.h"

#include "analysis/centreOfGravity.h"
#include "analysis/frameWindow.h"
#include "sources/tinyAvi.h"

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

// One executor's frame buffers, reused from frame to frame.
struct TFrameBuffers {
    std::vector<std::uint8_t> plane;
    int width = 0;
    int height = 0;
    TImgWord image;

    TView<std::uint8_t> Plane() const { return {plane.data(), width, height, width}; }
    TView<std::uint16_t> Image() const { return {image.pixels.data(), image.width, image.height, image.width}; }
};

bool ReadFrame(TBatchContext& ctx, int folder, int n, TFrameBuffers& buffers)
{
    return ctx.folderMode ? ctx.source.GetFitFrame(folder, n, buffers.image)
                          : ctx.source.GetGreyFrame(n, buffers.plane, buffers.width, buffers.height);
}

int AnalyseBuffers(TBatchContext& ctx, int threshold, int n, const TFrameBuffers& buffers, TBitmap24* preview)
{
    return ctx.folderMode ? AnalyseView(ctx.table, ctx.state, ctx.options, buffers.Image(), threshold, n, preview)
                          : AnalyseView(ctx.table, ctx.state, ctx.options, buffers.Plane(), threshold, n, preview);
}

}  // namespace

namespace {

// The per-frame drivers' shared part: analysis, then the finishing steps (read-outs, preview).
template <typename T>
void AnalyseAndFinish(TBatchContext& ctx, int threshold, int n, bool preview, TView<T> view)
{
    TBitmap24 picture;
    const int directions = AnalyseView(ctx.table, ctx.state, ctx.options, view, threshold, n, preview ? &picture : nullptr);
    Finish(ctx, n, directions, preview ? &picture : nullptr);
}

}  // namespace

bool AnalyseAviFrame(TBatchContext& ctx, int threshold, int n, bool preview)
{
    TFrameBuffers buffers;
    if (!ctx.source.GetGreyFrame(n, buffers.plane, buffers.width, buffers.height)) return false;
    AnalyseAndFinish(ctx, threshold, n, preview, buffers.Plane());
    return true;
}

bool AnalyseFitsFrame(TBatchContext& ctx, int threshold, int folder, int n, bool preview)
{
    TFrameBuffers buffers;
    if (!ctx.source.GetFitFrame(folder, n, buffers.image)) return false;
    AnalyseAndFinish(ctx, threshold, n, preview, buffers.Image());
    return true;
}

namespace {

// Frame sources of their own for the workers, one each: movie frames sit at indexed positions and
// FITS frames in files of their own, so neither needs reading in order, and the workers read their
// frames side by side. Empty when there is no worker or when the recording cannot be opened again
// alike; frames are then read in order by the frame source itself.
std::vector<std::unique_ptr<TTinyAvi>> WorkerReaders(TBatchContext& ctx, int threads)
{
    std::vector<std::unique_ptr<TTinyAvi>> readers;
    const std::string movie = ctx.folderMode ? std::string() : ctx.source.FileName();
    for (int executor = 1; executor < threads; ++executor) {
        auto reader = std::make_unique<TTinyAvi>();
        bool alike = false;
        if (ctx.folderMode) {
            reader->AddFolder(ctx.source.FolderPath(ctx.folderIndex));
            alike = reader->FolderFrameCount(0) == ctx.source.FolderFrameCount(ctx.folderIndex);
        } else {
            alike = !movie.empty() && reader->Open(movie) && reader->FrameCount() == ctx.source.FrameCount();
        }
        if (!alike) return {};
        readers.push_back(std::move(reader));
    }
    return readers;
}

}  // namespace

void AnalyseFrames(TBatchContext& ctx)
{
    const int threshold = ctx.state.cogThreshold;
    TThreadPool& pool = ctx.Pool();
    // Frames are taken in order, each read into the buffers of the executor that takes it and
    // analysed there: every frame writes only its own record. Read-outs, sums and the gauge
    // follow in frame order on this thread.
    std::vector<TFrameBuffers> buffers(static_cast<std::size_t>(pool.Threads()));
    const std::vector<std::unique_ptr<TTinyAvi>> readers = WorkerReaders(ctx, pool.Threads());
    std::vector<std::int8_t> read(static_cast<std::size_t>(ctx.FrameCount()), 0);
    std::vector<std::int8_t> directions(static_cast<std::size_t>(ctx.FrameCount()), 1);
    // Why the first unreadable frame failed; the others are only counted, so a recording whose
    // frames all fail alike gives two lines, not one per frame.
    std::mutex failureGuard;
    int firstUnreadable = -1;
    std::string firstFailure;
    int unreadable = 0;
    auto readFrame = [&](int n, int executor) {
        TFrameBuffers& own = At(buffers, executor);
        bool ok = false;
        TTinyAvi& reader = executor == 0 || readers.empty() ? ctx.source : *At(readers, executor - 1);
        if (executor == 0 || readers.empty()) ok = ReadFrame(ctx, ctx.folderIndex, n, own);
        else if (ctx.folderMode) ok = reader.GetFitFrame(0, n, own.image);
        else ok = reader.GetGreyFrame(n, own.plane, own.width, own.height);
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
            static_cast<std::int8_t>(AnalyseBuffers(ctx, threshold, n, At(buffers, executor), nullptr));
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
