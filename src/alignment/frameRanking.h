// Frame ranking: the rank order by quality, edge balancing, the brightness cut and the
// difference re-score. All work on the frames the analysis handled (the order array).
#pragma once

#include "core/batchContext.h"

#include <vector>

namespace plenvora {

// Sorts order by quality, best first, with exactly the permutation of a selection sort that
// takes, for each rank, the last position holding the greatest quality and swaps it in.
// O(N log N).
void RankFrames(std::vector<int>& order, const std::vector<TFrameInformation>& frames);
void RankFrames(TBatchContext& ctx);

// Recomputes every quality from the eight edge fields, each enabled direction weighted so that
// its recording mean equals the mean of all eight. Zero means or brightness throw TBatchFailure.
void BalanceEdgeQualities(TBatchContext& ctx);

// Quality -1 for frames darker than factor x averageBrightness; the order is not touched.
void MarkDimFrames(TBatchContext& ctx, double factor);

// Frames the full alignment measured against the final reference get nearest(D - difference),
// D their largest difference; every other frame -1 - its rank, so it follows them in its present
// order. Ranks again when anything was measured; after a fast alignment nothing changes.
void ScoreByDifference(TBatchContext& ctx);

}  // namespace plenvora
