// Writes grey or colour frames as a compressed video through FFmpeg's libraries (test fixtures, benchmarks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plenvora::tools {

struct TVideoFormat {
    int width = 0;
    int height = 0;
    std::string codec = "ffv1";      // an encoder name: "ffv1", "libx264", "mpeg4", ...
    std::string pixelFormat = "gray";  // "gray", "gray16le" or an 8-bit YUV format (chroma is then neutral)
    int framesPerSecond = 30;
};

// True when this build's libraries hold the named encoder.
bool HasVideoEncoder(const std::string& codec);

// Writes the planes (width x height, top row first) into a container chosen by the file's
// extension (.mkv, .mp4, .avi, ...). A pixel format deeper than 8 bits (gray16le, native byte
// order) stores each value v as v x 257, the 16-bit path's picture of the same frame. Throws std::runtime_error naming the step that failed.
void WriteGreyVideo(const std::filesystem::path& path, const TVideoFormat& format,
                    const std::vector<std::vector<std::uint8_t>>& planes);

// Writes `frames` frames that render(n, rgb) fills with interleaved R, G, B samples on 0..65535
// (width x height x 3, top row first), converted to the format's pixel format (RGB or YUV, of any
// depth the encoder takes).
void WriteColourVideo(const std::filesystem::path& path, const TVideoFormat& format, int frames,
                      const std::function<void(int, std::vector<std::uint16_t>&)>& render);

}  // namespace plenvora::tools
