// Option values the design accepts that make no output, named so the user hears of them once.
#pragma once

#include "processingOptions.h"

#include <string>
#include <vector>

namespace plenvora {

// One line each for a value that leaves a stack or image empty or black whatever the recording:
// a negative atFrame, an atPercentage above 100, a blend outside 0..100, an all-zero kernel.
// The values stay in force; nothing is changed.
std::vector<std::string> NoOutputWarnings(const ProcessingOptions& options);

// One line each for an atFrame count above the frames a recording gave (frameCount).
std::vector<std::string> StackCountWarnings(const ProcessingOptions& options, int frameCount);

}  // namespace plenvora
