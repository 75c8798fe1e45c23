// SER recordings: the header, where each frame lies, and frames delivered as grey planes.
#pragma once

#include "frameSource.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace plenvora {

constexpr std::size_t SerHeaderBytes = 178;

// The header fields this reader uses, as stored.
struct TSerHeader {
    std::int32_t colorId = 0;
    std::int32_t littleEndian = 0;   // the header's claim; samples are decided by their values
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;          // bits per sample, 1..16
    std::int32_t frameCount = 0;     // as declared; 0 when the capture never patched it
};

// True when the bytes begin with the SER signature.
bool IsSerSignature(const std::uint8_t* bytes, std::size_t count);

// Opens a SER file. Null when it is refused, with the reason (a width, height or depth out of
// range, a frame larger than the file, no whole frame) in reason. RGB and BGR give their green
// plane as grey and their colours beside it; Bayer mosaics (the header's pattern, or the one the
// options name) open as a mosaic source; CMY mosaics give their raw samples as grey. Depths up to 8 take the 8-bit path; deeper samples are scaled to
// 0..65535 (shifted left by 16 - depth) on the 16-bit path.
std::unique_ptr<TFrameSource> OpenSerFile(const std::filesystem::path& path, const TReadOptions& options,
                                          std::string& reason);

}  // namespace plenvora
