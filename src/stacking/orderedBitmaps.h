// The ordered bitmaps: the stacked frames written again as 24-bit BMPs, named by rank.
#pragma once

#include "core/batchContext.h"

#include <filesystem>

namespace plenvora {

// Writes source frame n as a 24-bit BMP at path; FITS frames as grey value div 256. Throws
// TBatchFailure when the frame or the file fails.
void SaveFrameBitmap(TBatchContext& ctx, int n, const std::filesystem::path& path);

// The frames at ranks first .. last into the folder, by OrderedBitmapPath.
void SaveOrderedBitmaps(TBatchContext& ctx, const std::filesystem::path& folder, int first, int last);

}  // namespace plenvora
