// The local stage of multi-point alignment: every stacked frame's shift in every box.
#pragma once

#include "alignment/alignmentPoints.h"
#include "core/batchContext.h"

#include <vector>

namespace plenvora {

struct TLocalAlignment {
    TAlignmentPoints points;
    std::vector<std::vector<TBoxShift>> shifts;  // per rank 0 .. PoolEnd, one per box
    // The global shifts of ranks stackEnd + 1 .. PoolEnd (the full alignment measures up to stackEnd).
    std::vector<double> poolShiftX, poolShiftY;
};

// The last rank the boxes choose from: with local selection every ranked frame, else stackEnd.
int PoolEnd(const TBatchContext& ctx);

// The box layout the options ask for; the planet level is the analysis threshold on the samples' scale.
TPointSettings PointSettings(const ProcessingOptions& options, TSampleScale scale);

// Outlier limit: a box farther than this (pixels) from its neighbours' median is not trusted.
inline constexpr double OutlierLimit = 1.5;

// The alignment stage of multi-point alignment, after the full alignment (the reference record and
// the global shifts in place) and any re-ranking: lays the boxes over the reference and measures
// ranks 0 .. PoolEnd in them, outliers rejected; ranks past stackEnd get their global shift first,
// by the full search. Shows its progress on the frame gauge while light O stays yellow; the driver
// turns it lime after.
TLocalAlignment AlignLocal(TBatchContext& ctx);

}  // namespace plenvora
