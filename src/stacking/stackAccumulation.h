// Stack accumulation: the aligned frames added best first, with drizzle and drift, and the images
// written at every stack point.
#pragma once

#include "core/batchContext.h"
#include "imaging/imageStack.h"

#include <string>
#include <vector>

namespace plenvora {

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

// Adds frame f's window at (F x (j - ex), F x (i - ey)) rounded; cells outside the stack are skipped.
void AccumulateFrame(TImageStack& stack, const TFrameInformation& record, int frame, double driftX, double driftY,
                     int factor);

// The stack stage of a recording.
void StackAndWrite(TBatchContext& ctx);

}  // namespace plenvora
