// The stack stage of multi-point alignment.
#pragma once

#include "alignment/localAlignment.h"
#include "alignment/shiftField.h"
#include "core/batchContext.h"
#include "stacking/fieldAccumulation.h"

#include <vector>

namespace plenvora {

// The stack stage of multi-point alignment: each frame stacked through its own smooth shift field,
// from the boxes' shifts the alignment stage (AlignLocal) measured; the stack points, names and
// images are those of the global stack stage, the names marked "_mp".
void StackMultiPoint(TBatchContext& ctx, const TLocalAlignment& local);

}  // namespace plenvora
