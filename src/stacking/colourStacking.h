// The red and blue channels of a colour recording, stacked beside its green (the grey stack).
#pragma once

#include "core/batchContext.h"
#include "core/windowSpill.h"
#include "imaging/imageStack.h"
#include "stacking/fieldAccumulation.h"
#include "stacking/stackAccumulation.h"

#include <memory>
#include <vector>

namespace plenvora {

// The memory a colour stack holds beside the grey one, for stacks of `cells` cells: red and blue
// stacks (and green where the analysis plane is not the green) with their stack-point images, and
// a chunk's colour windows. Part of the stacking floor's share of the memory limit.
std::size_t ColourStackBytes(std::size_t cells, bool analysisIsGreen);

// Made when the recording's traits say it stacks in colour. The analysis windows give the green channel; red and blue are cut from the frames read again
// when they are stacked, at the same centre, and added with the same placement cell by cell. Only
// a chunk's red and blue windows are held, never a recording's: the window store stays as it is.
// A mosaic is demosaiced around each window only, from an even row and column so that every
// window sees its pattern alike. A source whose grey plane is not its green (a video's luma) has
// its green cut and stacked beside them too. A source decoded in order is read once in frame order
// before the stack, its stacked frames' colour windows kept in a file until they are added.
class TColourChannels {
public:
    TColourChannels(TBatchContext& ctx, int factor, int stackWidth, int stackHeight);
    ~TColourChannels();

    // Red and blue windows of ranks first..last (at most the reserved slots), placed with the drift.
    void Fill(int first, int last, double driftX, double driftY);
    // Whether the slot's frame could be read again (else it is left out of all three channels).
    bool Readable(int slot) const { return readable[static_cast<std::size_t>(slot)] != 0; }
    // The slot's red and blue windows into stack rows rowBegin .. rowEnd - 1.
    void Add(int slot, int rowBegin, int rowEnd);
    // The same through a frame's shift field (multi-point): every channel moved as the grey window is.
    void AddWarped(int slot, const TWarp& warp, int rowBegin, int rowEnd);
    void Reserve(int slots);

    const TImageStack& Red() const { return red; }
    const TImageStack& Blue() const { return blue; }
    // The green stack; null when the grey stack is the green channel.
    const TImageStack* Green() const { return ownGreen ? &green : nullptr; }

private:
    struct TSlot;
    bool Cut(int frame, int executor, TSlot& slot);
    void SpillInFrameOrder();
    std::size_t SlotBytes(const TCropImage& window) const;  // a frame's colour windows

    TBatchContext& ctx;
    int factor;
    bool ownGreen;
    TImageStack red;
    TImageStack blue;
    TImageStack green;
    std::vector<TSlot> slots;
    std::vector<std::uint8_t> readable;
    std::vector<int> order;
    struct TExecutor;
    std::vector<TExecutor> executors;
    std::vector<std::unique_ptr<TFrameSource>> readers;
    TWindowSpill spill;  // the stacked frames' colour windows, for a source decoded in order
};

}  // namespace plenvora
