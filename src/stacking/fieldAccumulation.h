// Frames added through a per-pixel shift field, each cell sampling the frame between its pixels.
#pragma once

#include "alignment/shiftField.h"
#include "core/frameTable.h"
#include "imaging/imageStack.h"

#include <vector>

namespace plenvora {

// One frame's way into the stack: the frame's offset (global shift and drift) and its local field.
struct TWarp {
    double ex = 0.0;
    double ey = 0.0;
    TShiftField field;
};

// The part of a stack that cells of a smaller stack stand for: its cell (0, 0) is cell
// (originX, originY) of the recording's stack.
struct TStackOrigin {
    int x = 0;
    int y = 0;
};

// Weights of one frame's samples cell by cell (local selection weighs frames per part of the stack).
class TCellWeights {
public:
    virtual ~TCellWeights() = default;
    // The weights of row y of the stack, in weights[first .. end - 1] (the rest of the row takes
    // nothing); false when the row takes nothing at all.
    virtual bool Row(int y, std::vector<double>& weights, int& first, int& end) const = 0;
};

// Adds the frame into rows rowBegin .. rowEnd - 1 of `stack`. Cell (x, y) of the recording's stack,
// with F cells per window pixel, stands for window position u = (x - (F - 1) / 2) / F (likewise v):
// the position at whose cell the global path centres a pixel's F x F block. The cell takes the
// frame at (u + ex + dx, v + ey + dy), (dx, dy) the field at (u, v), by Catmull-Rom interpolation,
// with weight 1; a cell whose 4 x 4 neighbourhood leaves the window takes nothing. Every cell's
// additions depend only on its own position, so bands may be added in any order. With `weights`
// each cell's sample counts that much (sum + w x sample, weight + w), and only the cells the
// weights reach are sampled.
void AddWarpedFrame(TImageStack& stack, TStackOrigin origin, const TCropImage& crop, const TWarp& warp, int factor,
                    int rowBegin, int rowEnd, const TCellWeights* weights = nullptr);

}  // namespace plenvora
