// Stack accumulation: the aligned frames added best first, with drizzle and drift, and the images
// written at every stack point.
#pragma once

#include "core/batchDriver.h"
#include "stacking/imageStack.h"

#include <string>

namespace plenvora {

// Drizzle weights of the 3 x 3 cells one source pixel covers, [l][k] (down, across).
inline constexpr double DrizzleWeights[3][3] = {{0.4, 0.8, 0.4}, {0.8, 1.0, 0.8}, {0.4, 0.8, 0.4}};

// Adds frame f's window at (F x (j - ex), F x (i - ey)) rounded, ex = shiftX + f / 1800 x driftX
// (likewise ey), F = 3 with drizzle else 1; cells outside the stack are skipped.
void AccumulateFrame(TImageStack& stack, const TFrameInformation& record, int frame, double driftX, double driftY,
                     int factor);

// The name stem: recording name without its last four characters and folder part, the estimator
// tag, and "_Driz" with drizzle.
std::string StackNameStem(const ProcessingOptions& options, const std::string& recordingName);

// "PV_p" + nearest(position / (count - 1) x 100); a one-frame recording is 100 %.
std::string PercentageLabel(int position, int count);

// The stack stage of a recording.
void StackAndWrite(TBatchContext& ctx);

}  // namespace plenvora
