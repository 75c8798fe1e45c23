// TIFF and PNG files of TImage16: RGB, 16 bits a sample; a grey image gives three equal samples.
#pragma once

#include "imaging/floatImage.h"
#include "imaging/image16.h"

#include <filesystem>
#include <vector>

namespace plenvora {

// Every save writes a temporary file in the target's folder and renames it over the target, so a
// failed save leaves neither a partial file under the real name nor the temporary file. A failure
// throws TBatchFailure("Could not write <path>: <reason>"). An empty image cannot be saved.

// By extension, case-insensitive: ".tif"/".tiff" -> SaveTiff, ".png" -> SavePng, ".fit"/".fits"/".fts" ->
// SaveFitsFloat; another one throws.
void SaveImage(const TImage16& image, const std::filesystem::path& path);

// Three channels of one size as one RGB image, by extension as SaveImage.
void SaveImage(const TImage16& red, const TImage16& green, const TImage16& blue, const std::filesystem::path& path);

// True for the extensions SaveImage writes.
bool HasImageExtension(const std::filesystem::path& path);

// RGB, 3 x 16-bit unsigned samples, interleaved, LZW without predictor, strips of about 64 KiB.
void SaveTiff(const TImage16& image, const std::filesystem::path& path);

// Colour type RGB, bit depth 16, not interlaced.
void SavePng(const TImage16& image, const std::filesystem::path& path);

// 32-bit float FITS (BITPIX -32) of one plane (NAXIS 2) or three (NAXIS 3: red, green, blue), the
// samples as given (0..1 = black..65535 for our images), the first row stored the top of the image
// as ReadFitsImage and the frame reader take it.
void SaveFitsFloat(const std::vector<const TFloatPlane*>& channels, const std::filesystem::path& path);

}  // namespace plenvora
