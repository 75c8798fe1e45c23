// The alignment stages: every frame that will be stacked gets its shift against a common reference.
#pragma once

#include "core/batchContext.h"

namespace plenvora {

// Builds the reference frame, measures ranks 0..stackEnd with the full search, writes the report.
void AlignFull(TBatchContext& ctx);

// Builds the profile reference of the best frames (at most 50) and measures every frame with the
// fast search; writes the report. Touches neither the lights nor the reference frame image.
void AlignFast(TBatchContext& ctx);

}  // namespace plenvora
