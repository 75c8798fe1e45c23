// The sharpened image of a stack point (sharp_): the raw image as written, sharpened with the
// options' deconvolution, wavelets and unsharp mask.
#pragma once

#include "core/batchContext.h"
#include "imaging/floatImage.h"
#include "stacking/stackImages.h"

#include <filesystem>
#include <string>
#include <vector>

namespace plenvora {

// The raw image's channels as floats: green alone, or red, green and blue.
std::vector<TFloatPlane> ImageChannels(const TStackImage& image);

// The PSF sigma for this raw image (the options', else measured at the limb of green), logged
// with the recording and label.
double SharpeningSigma(TBatchContext& ctx, const std::vector<TFloatPlane>& channels, const std::string& label);

// Sharpens every channel with sigma on the pool and saves them (TIFF, PNG or FITS by the path's
// extension); throws TBatchFailure when the file cannot be written.
void WriteSharpenedImage(const ProcessingOptions& options, const std::vector<TFloatPlane>& channels, double sigma,
                         TThreadPool& pool, const std::filesystem::path& path);

// The channels of float planes saved as the 16-bit (or float FITS) image file the path names.
void SaveChannels(const std::vector<TFloatPlane>& channels, const std::filesystem::path& path);

}  // namespace plenvora
