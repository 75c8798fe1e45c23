// The stack stage of multi-point alignment.
#pragma once

#include "alignment/localAlignment.h"
#include "alignment/shiftField.h"
#include "core/batchContext.h"
#include "stacking/fieldAccumulation.h"

#include <vector>

namespace plenvora {

// One box's own stack for local selection: its best frames, over the cells its blend weight reaches.
struct TBoxStack {
    TStackOrigin origin;      // the cells' place in the recording's stack
    TImageStack stack;
    double centreX = 0.0;     // the box's centre, window pixels
    double centreY = 0.0;
    TFieldArea area;          // window pixels the cells stand for
    std::vector<int> ranks;   // ranks 0 .. stackEnd, best for this box first
    int added = 0;
};

// The stack (F cells per window pixel) with the boxes' stacks blended in: each box weighs a cell by
// cos^2 of its distance from the box's centre on each axis, reaching 0 at one spacing, so that on a
// full grid the weights sum to 1 between the centres and no seam shows; where they sum to less the
// stack takes the rest, and far from every box the cell is the stack's own. Cells come out as
// {mean, 1}.
void BlendBoxStacks(const TImageStack& stack, const std::vector<TBoxStack>& boxes, double spacing, int factor,
                    TImageStack& blended);

// The stack stage of multi-point alignment: each frame stacked through its own smooth shift field,
// from the boxes' shifts the alignment stage (AlignLocal) measured; the stack points, names and
// images are those of the global stack stage, the names marked "_mp".
void StackMultiPoint(TBatchContext& ctx, const TLocalAlignment& local);

}  // namespace plenvora
