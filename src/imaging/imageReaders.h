// Readers of finished images as outside input: TIFF and PNG (8 or 16 bits, grey or RGB) and FITS
// (8 or 16 bits or 32-bit float, one plane or three).
#pragma once

#include "core/limits.h"
#include "imaging/floatImage.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plenvora {

// One plane (grey) or three (red, green, blue), all of one size. Whole-number samples arrive on
// the 0..1 scale (the value / 255 or / 65535, FITS values after BSCALE and BZERO clipped to it);
// float FITS samples as stored (BSCALE and BZERO applied), a NaN or an infinity as 0.
struct TImageFile {
    std::vector<TFloatPlane> channels;
    int bitsPerSample = 0;  // 8, 16, or -32 for float FITS samples

    bool Colour() const { return channels.size() == 3; }
    int Width() const { return channels.empty() ? 0 : channels[0].width; }
    int Height() const { return channels.empty() ? 0 : channels[0].height; }
};

// Sizes refused before anything is allocated (the fuzz targets pass smaller ones).
struct TImageReadLimits {
    int maxSide = Limits::MaxImageFileSide;
    std::int64_t maxPixels = Limits::MaxImageFilePixels;
};

// Each reads one file; false with the reason ("16-bit RGB TIFF only, this one has 4 samples a
// pixel", "the file ends before its last row", the system's) for a file it refuses, the image
// then empty. Never throws for a file's contents.
bool ReadTiffImage(const std::filesystem::path& path, TImageFile& image, std::string* reason = nullptr,
                   const TImageReadLimits& limits = {});
bool ReadPngImage(const std::filesystem::path& path, TImageFile& image, std::string* reason = nullptr,
                  const TImageReadLimits& limits = {});
// SIMPLE = T; BITPIX 8, 16 or -32; NAXIS 2, or 3 with NAXIS3 1 or 3 (planes red, green, blue);
// the first row stored is the top of the image.
bool ReadFitsImage(const std::filesystem::path& path, TImageFile& image, std::string* reason = nullptr,
                   const TImageReadLimits& limits = {});

// The reader the file's first bytes name (TIFF, PNG or FITS signature), whatever its extension.
bool ReadImageFile(const std::filesystem::path& path, TImageFile& image, std::string* reason = nullptr,
                   const TImageReadLimits& limits = {});

}  // namespace plenvora
