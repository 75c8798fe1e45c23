// Stack accumulation: the aligned frames added best first, with drizzle and drift, and the images
// written at every stack point.
#pragma once

#include "core/batchContext.h"
#include "imaging/imageStack.h"

#include <string>
#include <vector>

namespace plenvora {

class TColourChannels;

// Drizzle weights of the 3 x 3 cells one source pixel covers, [l][k] (down, across).
inline constexpr double DrizzleWeights[3][3] = {{0.4, 0.8, 0.4}, {0.8, 1.0, 0.8}, {0.4, 0.8, 0.4}};

// Where one frame's window lands in the stack: window column j on cell column columns[j] + k and
// window row i on cell row rows[i] + l, for the drizzle offsets k, l = 0 .. F - 1.
struct TPlacement {
    int factor = 1;
    std::vector<int> columns;  // nearbyint(F x (j - ex))
    std::vector<int> rows;     // nearbyint(F x (i - ey)); never decreasing
    bool even = false;         // columns[j] = columns[0] + F x j for every j
    int innerFirst = 0;        // with even columns: the columns j whose F cells all lie in the stack
    int innerEnd = 0;
    // False when the drift puts the window so far off (beyond +-2^30 cells, or not finite) that no
    // cell of it can reach the stack: the frame adds nothing and its cell lists are empty.
    bool placed = true;
};

// ex = shiftX + f / 1800 x driftX (likewise ey), in extended precision held as doubles;
// F = 3 with drizzle else 1. Any finite drift may be given. The placement's buffers are reused.
void PlaceFrame(TPlacement& placement, const TFrameInformation& record, int frame, double driftX, double driftY,
                int factor, int stackWidth);

// Adds the placed window into the stack rows rowBegin .. rowEnd - 1 only. Each cell receives its
// additions in the order of the full loop (window rows, columns, k, l), so adding a frame band by
// band, in any order of the bands, gives the same stack as adding it at once.
void AddPlacedFrame(TImageStack& stack, const TFrameInformation& record, const TPlacement& placement, int rowBegin,
                    int rowEnd);

// As AddPlacedFrame for a window of the record's geometry that holds other samples (a colour channel).
void AddPlacedWindow(TImageStack& stack, const TCropImage& window, const TPlacement& placement, int rowBegin, int rowEnd);

// Adds frame f's window at (F x (j - ex), F x (i - ey)) rounded; cells outside the stack are skipped.
void AccumulateFrame(TImageStack& stack, const TFrameInformation& record, int frame, double driftX, double driftY,
                     int factor);

// The frame's offset in window pixels: shift + f / 1800 x drift, in extended precision held as doubles.
struct TFrameOffset {
    double x = 0.0;
    double y = 0.0;
};
TFrameOffset FrameOffset(const TFrameInformation& record, int frame, double driftX, double driftY);

// How a stack stage puts its frames into the stack. A chunk of frames is first placed, each in its
// own slot and side by side; then each band of stack rows takes the chunk's frames in rank order.
class TFrameAdder {
public:
    virtual ~TFrameAdder() = default;
    virtual void Begin(double /*driftX*/, double /*driftY*/) {}  // once, with the drift the stage read
    virtual void Reserve(int slots) = 0;
    virtual void Place(int slot, int rank, double driftX, double driftY) = 0;
    virtual void Add(TImageStack& stack, int slot, int rank, int rowBegin, int rowEnd) const = 0;
    // The slot's colour windows into the colour stacks, placed as Add places the frame.
    virtual void AddColour(TColourChannels& colour, int slot, int rank, int rowBegin, int rowEnd) const;
    // False when the drift put the slot's frame beyond any stack (it was left out).
    virtual bool Placed(int /*slot*/) const { return true; }
    // The stack whose images a stack point writes, once ranks 0 .. last are in `stack` (which the
    // adder may add more to).
    virtual const TImageStack& AtStackPoint(TImageStack& stack, int /*last*/) { return stack; }
    // Steps the frame gauge takes beyond one per frame, for work done at the stack points, and how
    // many of them are done (the adder moves the gauge itself while it works on them).
    virtual int ExtraSteps() const { return 0; }
    virtual int StepsDone() const { return 0; }
};

// The stacking floor's share of the memory limit beside the windows, for `frames` records and
// W x H windows: the stacks and the images of the stack points in the making, the colour stacks
// when the recording stacks in colour, and the stage's per-frame slots.
std::size_t StackingBudgetBytes(const ProcessingOptions& options, std::size_t frames, int W, int H, bool colour,
                                bool analysisIsGreen);

// The stack stage of a recording, with the frames moved as a whole by their shifts.
void StackAndWrite(TBatchContext& ctx);

// The stack stage with another way of adding the frames; the adder learns the drizzle factor from
// the options itself.
void StackAndWrite(TBatchContext& ctx, TFrameAdder& adder);

}  // namespace plenvora
