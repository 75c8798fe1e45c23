// One 16-bit monochrome FITS frame read into a grey image.
#pragma once

#include "core/framePlane.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plenvora {

// Reads one 16-bit FITS file into the image; false when it is missing, rejected or truncated
// (the image is then emptied). width and height receive NAXIS1 and NAXIS2 as far as they were read;
// reason, why a file was refused ("BITPIX -32, not 16", "not a regular file", ...).
bool ReadFitFile(const std::filesystem::path& path, TImgWord& image, int* width = nullptr, int* height = nullptr,
                 std::string* reason = nullptr);

// When the frame was captured, as the file's header writes it: DATE-OBS ("2026-12-15T03:04:05.25"),
// or a DATE-OBS of the day only followed by TIME-OBS. Empty when the header has neither, or the file
// cannot be read. The text is as written: the caller parses it.
std::string ReadFitsCaptureTime(const std::filesystem::path& path);

}  // namespace plenvora
