// Any other video, decoded by FFmpeg's libraries and delivered as grey frames.
#pragma once

#include "frameSource.h"

#include <filesystem>
#include <memory>
#include <string>

namespace plenvora {

// Opens the file's best video stream. Frames are decoded in order; a frame asked for again, or
// one past a key frame ahead, is reached by seeking to the key frame before it once the frames
// have been decoded in order (their times and key frames are then known), else by decoding from
// the start, so every delivery is exact. Sources deeper than 8 bits a sample take the 16-bit
// path. The frame count comes from a pass over the packets before any decoding. With `colour`, a
// colour stream is a colour source: its grey plane stays the luma, its colour is R, G, B.
// Null when it cannot be decoded; found then names what was found (container, codec, pixel
// format), or is empty when FFmpeg recognised nothing.
std::unique_ptr<TFrameSource> OpenVideoFile(const std::filesystem::path& path, std::string& found, bool colour = false);

}  // namespace plenvora
