// Analysis windows within the memory limit: the store's budget, and windows cut again when needed.
#pragma once

#include "analysis/frameReaders.h"
#include "core/batchContext.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace plenvora {

// The analysis floor's share of the memory limit beside the windows: `frames` records (the
// reference's among them) with the rank order and a video's spill flags, and each of `threads`
// executors' frame as read.
std::size_t AnalysisBudgetBytes(std::size_t frames, int threads, int frameWidth, int frameHeight);

// Sets up the table's window store for the recording's frames (W x H windows) in what the
// recording's budget leaves them.
void SetUpWindowStore(TBatchContext& ctx);

// Opens spill for the recording's frames, slotBytes each: in the output folder, where there is
// room, else in the system's temporary folder. False, with a log line saying what the stages do
// without it (`without`), when neither takes a file.
bool OpenSpill(TBatchContext& ctx, TWindowSpill& spill, std::size_t slotBytes, const std::string& without);

// Brings the windows of ranked frames back when a stage needs them. A window let go is cut again
// from its frame, read anew with pread, at the centre in the frame's record; that gives the same
// samples as the analysis cut, so every result is the same with or without the limit. Re-reading
// beats keeping a spill file: a frame read again from the page cache costs about as much as
// reading a spilled window, and it needs no disk space beside the recording. A video decoded in
// order is the exception: its windows past the limit are kept in the table's spill file.
//
// Slots for the windows come free, else from windows outside the ranks asked for: first those of
// the lowest-ranked frames, then those used just before (a stage walks the ranks in order, so
// the best-ranked windows stay and the rest stream through a few slots).
class TWindowSupply {
public:
    explicit TWindowSupply(TBatchContext& ctx);
    ~TWindowSupply();
    TWindowSupply(const TWindowSupply&) = delete;
    TWindowSupply& operator=(const TWindowSupply&) = delete;

    // Ranks a stage should bring at once: at most `preferred`, at most half the store's slots.
    int BlockRanks(int preferred) const;

    // Makes the windows of ranks first..last resident. A frame that cannot be read again is
    // logged and marked lost (its window stays out: the stages leave it out from then on).
    void Bring(int first, int last);

private:
    bool EvictOne(int first, int last);
    bool Recut(int frame, int executor);

    TBatchContext& ctx;
    int highRank = 0;                  // the lowest-ranked window not yet looked at for eviction
    int recentRank = -1;               // below the ranks being brought, the next to look at
    std::vector<int> missing;
    std::vector<std::uint8_t> read;
    std::vector<TFrameBuffers> buffers;
    std::vector<std::unique_ptr<TFrameSource>> readers;
    bool readersOpened = false;
};

}  // namespace plenvora
