// The analysis stage: every frame of a recording centred, cut into its window and scored.
#pragma once

#include "core/batchContext.h"

namespace plenvora {

// Fetches, prepares and scores frame n of the open recording, adds its brightness to
// averageBrightness and shows the read-outs (and the preview). False, with the record left as
// reset, when the frame cannot be read.
bool AnalyseOneFrame(TBatchContext& ctx, int threshold, int n, bool preview);

// The driver's analysis stage: every frame in recording order; unreadable frames are logged and
// left without a record.
void AnalyseFrames(TBatchContext& ctx);

}  // namespace plenvora
