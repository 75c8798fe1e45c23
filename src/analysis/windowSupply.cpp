// The window store's budget and the windows cut again from their frames.
#include "windowSupply.h"

#include "analysis/frameWindow.h"
#include "core/outputNames.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace plenvora {

// Keeps the analysis windows within a limited number of slots. Setup sizes the store and opens a
// spill file when a recording read in order has more frames than slots. A stage then asks for a
// span of ranks: each absent window gets a slot, if need be by evicting a window outside the span,
// and its samples come from the spill or from a new read of the frame. The rank order must be
// filled before a supply is constructed, because its eviction walk starts at the last rank known
// then.
std::size_t AnalysisBudgetBytes(std::size_t frames, int threads, int frameWidth, int frameHeight)
{
    // Per frame beside its record, at most: the rank order (4) and a video's spill flags (1).
    constexpr std::size_t OrderBytesPerFrame = 8;
    // Each executor holds a frame as read (up to 3 bytes a pixel) and its grey plane.
    const std::size_t frameBytes = static_cast<std::size_t>(std::max(frameWidth, 0)) * std::max(frameHeight, 0) * 4;
    // The frame buffers count once per executor: at 640 x 480 one takes 640 * 480 * 4 = 1,228,800
    // bytes, so four threads add 4,915,200.
    return frames * (sizeof(TFrameInformation) + OrderBytesPerFrame) + static_cast<std::size_t>(threads) * frameBytes;
}

void SetUpWindowStore(TBatchContext& ctx)
{
    const int W = ctx.state.imageWidth;
    const int H = ctx.state.imageHeight;
    const std::size_t slotBytes = static_cast<std::size_t>(W) * H * ctx.traits.scale.Bytes();
    ctx.table.windows->Reset(ctx.FrameCount(), slotBytes, ctx.traits.budget.Windows());
    // The table serves one recording after another, so the previous spill is closed even if this
    // recording needs none; Recut could otherwise fetch another recording's samples under the same
    // frame number.
    ctx.table.spill->Close();
    if (ctx.Recording().ReadsInOrder() && ctx.table.windows->Capacity() < ctx.FrameCount()) {
        // The result can be ignored: when the spill does not yield a window, Recut reads the frame
        // instead.
        OpenSpill(ctx, *ctx.table.spill, slotBytes, "the video is decoded again for the windows beyond the memory limit");
    }
}

bool OpenSpill(TBatchContext& ctx, TWindowSpill& spill, std::size_t slotBytes, const std::string& without)
{
    std::string reason;
    std::error_code noTemporaryFolder;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(noTemporaryFolder);
    // Only the first attempt fills `reason`, so the log gives the output folder's failure even
    // when the temporary folder fails too.
    if (spill.Open(OutputFolder(ctx.options, ctx.recordingName), ctx.FrameCount(), slotBytes, &reason) ||
        (!noTemporaryFolder && spill.Open(temporary, ctx.FrameCount(), slotBytes))) {
        return true;
    }
    ctx.observer.AddLogLine(ctx.recordingName + "   No temporary file (" + reason + "); " + without + ".");
    return false;
}

TWindowSupply::TWindowSupply(TBatchContext& ctx) : ctx(ctx), highRank(ctx.RankedCount() - 1) {}

TWindowSupply::~TWindowSupply() = default;

int TWindowSupply::BlockRanks(int preferred) const
{
    const TWindowStore& store = *ctx.table.windows;
    if (!store.Active()) return std::max(preferred, 1);
    // With 100 slots, a preferred 64 becomes 50; with one slot it becomes 1. The upper bound is
    // kept at 1 or more because std::clamp needs its bounds in order.
    return std::clamp(store.Capacity() / 2, 1, std::max(preferred, 1));
}

bool TWindowSupply::EvictOne(int first, int last)
{
    TWindowStore& store = *ctx.table.windows;
    auto evict = [&](int rank) {
        const int f = ctx.table.RankedFrame(rank);
        if (!store.Slot(f)) return false;
        TCropImage& crop = ctx.table.Record(f).cropImage;
        // The samples go to the spill while the crop still points at them; after Give, the next
        // Take may hand the slot to another frame.
        ctx.table.spill->Put(f, crop.Data());
        crop.Drop();
        store.Give(f);
        return true;
    };
    for (; highRank > last; --highRank) {
        if (evict(highRank)) return true;
    }
    // Walks down from just below the span: for ranks 40..59 it starts at 39. The position survives
    // between calls, so one Bring does not rescan ranks it has passed.
    for (recentRank = std::min(recentRank, first - 1); recentRank >= 0; --recentRank) {
        if (evict(recentRank)) return true;
    }
    // Windows another supply brought back among the ranks already walked past (a stage that
    // leaves the rank order) would otherwise hold their slots for good.
    for (int rank = ctx.RankedCount() - 1; rank >= 0; --rank) {
        if ((rank < first || rank > last) && evict(rank)) return true;
    }
    return false;
}

bool TWindowSupply::Recut(int frame, int executor)
{
    TFrameInformation& record = ctx.table.Record(frame);
    TCropImage& crop = record.cropImage;
    if (ctx.table.spill->Get(frame, crop.Data())) return true;
    TFrameBuffers& own = At(buffers, executor);
    // Executor 0 reads through the recording itself and executor k through readers[k - 1], so
    // parallel reads share neither a source nor a buffer.
    TFrameSource& reader = executor == 0 || readers.empty() ? ctx.Recording() : *At(readers, executor - 1);
    if (!reader.Read(frame, own.frame)) return false;
    // The centre must round as it did in the analysis cut, or the window shifts by a pixel. In the
    // default mode halves go to the even number: 10.5 gives 10, 11.5 gives 12.
    const int cx = static_cast<int>(std::nearbyint(record.cogX));
    const int cy = static_cast<int>(std::nearbyint(record.cogY));
    if (own.frame.format == TSampleFormat::Grey16) CutWindow(own.frame.Grey16(), cx, cy, record.cropImage);
    else CutWindow(own.frame.Grey8(), cx, cy, record.cropImage);
    return true;
}

void TWindowSupply::Bring(int first, int last)
{
    TWindowStore& store = *ctx.table.windows;
    if (!store.Active()) return;  // every window kept a block of its own
    missing.clear();
    for (int r = std::max(first, 0); r <= last && r < ctx.RankedCount(); ++r) {
        const int f = ctx.table.RankedFrame(r);
        const TFrameInformation& record = ctx.table.Record(f);
        if (record.HasPixels() && !record.lost && !record.cropImage.Resident()) missing.push_back(f);
    }
    if (missing.empty()) return;
    recentRank = first - 1;
    // Slots are handed out on the calling thread before any parallel work, since eviction changes
    // the store and both walk positions.
    for (int f : missing) {
        void* slot = store.Take(f);
        while (!slot && EvictOne(first, last)) slot = store.Take(f);
        if (!slot) throw TBatchFailure("The window store has no room for the frames a stage needs at once.");
        TCropImage& crop = ctx.table.Record(f).cropImage;
        crop.Borrow(slot, crop.Width(), crop.Height(), crop.Wide());
    }

    TThreadPool& pool = ctx.Pool();
    if (!readersOpened) {
        readers = WorkerReaders(ctx.Recording(), pool.Threads());
        buffers.resize(static_cast<std::size_t>(pool.Threads()));
        readersOpened = true;
    }
    const int count = static_cast<int>(missing.size());
    // One byte per frame lets executors write neighbouring results without a race, which the
    // packed bits of std::vector<bool> would not.
    read.assign(missing.size(), 0);
    if (readers.empty()) {
        for (int i = 0; i < count; ++i) At(read, i) = Recut(At(missing, i), 0);
    } else {
        pool.ParallelFor(count, [&](int i, int executor) { At(read, i) = Recut(At(missing, i), executor); });
    }
    // Failures are handled after the parallel part, so the store is changed by one thread and the
    // log lines follow rank order.
    for (int i = 0; i < count; ++i) {
        if (At(read, i)) continue;
        const int f = At(missing, i);
        TFrameInformation& record = ctx.table.Record(f);
        record.lost = true;
        record.cropImage.Drop();
        store.Give(f);
        ctx.observer.AddLogLine(ctx.recordingName + "   Frame " + std::to_string(f) +
                                " could not be read again; left out from here on.");
    }
}

}  // namespace plenvora
