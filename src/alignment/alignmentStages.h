// The alignment stages: every frame that will be stacked gets its shift against a common reference.
#pragma once

#include "core/batchContext.h"

#include <cstddef>

namespace plenvora {

// The alignment floor's share of the memory limit beside the windows, for `frames` records of
// W x H windows: the ranking's tournament tree or the shift results, and fast alignment's profiles.
std::size_t AlignmentBudgetBytes(const ProcessingOptions& options, std::size_t frames, int W, int H);

// Builds the reference frame, measures ranks 0..stackEnd with the full search, writes the report.
void AlignFull(TBatchContext& ctx);

// Builds the profile reference of the best frames (at most 50) and measures every frame with the
// fast search; writes the report. Touches neither the lights nor the reference frame image.
void AlignFast(TBatchContext& ctx);

}  // namespace plenvora
