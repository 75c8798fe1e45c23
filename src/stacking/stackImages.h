// Turning the stack into the raw and the sharpened, blended 16-bit images of one stack point.
#pragma once

#include "core/batchDriver.h"
#include "imaging/image16.h"
#include "stacking/imageStack.h"

#include <string>

namespace plenvora {

// 0.7 / StackMaximum under brightness normalisation (0 for an empty stack), else 1 / full scale.
double PixelScale(const TImageStack& stack, bool normalize, bool folderMode);

// The raw image: scale x sum / weight per cell (0 where weight is 0), as 16-bit samples.
TImage16 RawStackImage(const TImageStack& stack, double scale);

// convolved = (B x raw + (100 - B) x convolved) / 100 per pixel.
void BlendRawIn(const TImage16& raw, TImage16& convolved, int percent);

struct TStackImageNames {
    std::filesystem::path folder;     // created when images go into per-stack folders
    std::filesystem::path convolved;
    std::filesystem::path raw;
};

TStackImageNames StackImageNames(const ProcessingOptions& options, const std::string& outputFolder,
                                 const std::string& label, const std::string& stem);

// Writes the images of one stack point: convolved first, then raw. Throws TBatchFailure when an
// image cannot be written.
void WriteStackImages(TBatchContext& ctx, const TImageStack& stack, const std::string& stem, const std::string& label);

}  // namespace plenvora
