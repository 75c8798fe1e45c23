// The two-pass reference frame: the mean of the best frames, aligned to the best one and then to
// their first mean.
#pragma once

#include "core/batchContext.h"
#include "imaging/imageStack.h"

namespace plenvora {

// Frames added to the reference after the best one: refCount, or all when there are fewer.
int ReferenceFrameCount(int refCount, int rankedCount);

// Adds the window's non-zero pixels at (x - a, y - b) with weight 1; zero pixels count as empty.
void AddFrameToStack(TImageStack& stack, const TFrameInformation& record, int a, int b);

// The reference record's window (nearest sum / weight, 0 where nothing landed), usedRows = H and
// usedColumns = W. With writeFile, also the image: mean / full scale, optionally blurred, convolved
// with the reference kernel, written to ctx.referenceImagePath (TBatchFailure on failure). Given
// `write` and more than one thread, the convolutions and the file are left to a file writer and
// *write is their task, to be waited for; else they are done here.
void FinishReference(TBatchContext& ctx, const TImageStack& stack, bool writeFile, TPendingTask* write = nullptr);

// Builds the reference record and referenceSquare from ranks 0..K; sets the difference of those
// frames; frame gauge 0..2K. `write` as for FinishReference.
void BuildReferenceFrame(TBatchContext& ctx, int k, TPendingTask* write = nullptr);

}  // namespace plenvora
