// The stack stage of multi-point alignment.
#pragma once

#include "core/batchContext.h"

namespace plenvora {

// Measures every stacked frame in the alignment points (after the full alignment), then stacks each
// frame through its own smooth shift field; the stack points, names and images are those of the
// global stack stage, the names marked "_mp".
void StackMultiPoint(TBatchContext& ctx);

}  // namespace plenvora
