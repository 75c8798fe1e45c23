// Saving a TBitmap24 as a 24-bit BMP file.
#pragma once

#include "core/bitmap24.h"

#include <filesystem>

namespace plenvora {

// An uncompressed 24-bit BMP: file header, 40-byte info header, rows bottom-up, each padded to a
// multiple of 4 bytes. Written to a temporary name and renamed over path; an empty or
// inconsistent bitmap or a failed write throws TBatchFailure("Could not write <path>: <reason>").
void SaveBmp(const TBitmap24& bitmap, const std::filesystem::path& path);

}  // namespace plenvora
