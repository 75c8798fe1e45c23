// Writes SER recordings (every layout the reader takes, and damaged variants) for tests and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace plenvora::tools {

struct TSerFormat {
    int width = 0;
    int height = 0;
    int colorId = 0;                 // 0 mono, 8..11 Bayer, 16..19 CMY, 100 RGB, 101 BGR
    int depth = 8;                   // bits per sample; above 8 the samples are 16-bit words
    bool bigEndianSamples = false;   // how the words are stored
    int littleEndianField = 0;       // the header's claim, written as given
    std::optional<std::int32_t> frameCount;  // the declared count, else the frames written
    bool timestamps = false;         // a trailer of one 64-bit time per frame
    std::int64_t firstTimestamp = 638000000000000000;  // 100 ns ticks since 0001-01-01 UTC
};

// Streams frames to disk; Finish() writes the trailer and the frame count.
class TSerWriter {
public:
    TSerWriter(const std::filesystem::path& path, const TSerFormat& format);
    ~TSerWriter();
    // One frame's samples, width x height x (3 for RGB/BGR), top row first; values as stored
    // (each below 2^depth for a well-formed file).
    void AddFrame(const std::vector<std::uint16_t>& samples);
    void Finish();

private:
    std::ofstream file;
    TSerFormat format;
    int frames = 0;
    bool finished = false;
};

}  // namespace plenvora::tools
