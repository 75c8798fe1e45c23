// The two quality estimators: gradient energy in the reference rectangle, and rim steepness.
#pragma once

#include "core/frameTable.h"
#include "core/processingOptions.h"

#include <utility>

namespace plenvora {

// Scores a prepared frame: writes quality (and the eight edge fields for the edge estimator).
// Returns the edge direction count the frame used (1 for the gradient estimator). Zero divisors
// throw TBatchFailure.
int ScoreFrame(TFrameInformation& record, const ProcessingOptions& options, const TAnalysisState& state);

// Mean squared difference of neighbouring n x n block means inside the rectangle, times 5.
double GradientQuality(const TCropImage& crop, const TRect& rect, int blockSize);

// Steepest rise in the profile's first half (>= 0) and steepest fall in its second half (<= 0).
std::pair<int, int> EdgeSteepness(const std::vector<std::uint16_t>& profile, int halfLength);

// Fills the eight edge fields; returns 400 x the sum of the enabled ones and their count (>= 1).
std::pair<double, int> EdgeQuality(TFrameInformation& record, const ProcessingOptions& options,
                                   const TAnalysisState& state);

// The number of edge directions switched on, at least 1.
int EdgeDirectionCount(const ProcessingOptions& options);

}  // namespace plenvora
