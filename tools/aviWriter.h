// Writes uncompressed AVI movies: the sample recording, benchmark recordings and test fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace plenvora::tools {

struct TAviFormat {
    int width = 0;
    int height = 0;
    std::string handler = "Y800";      // stream header handler code, 4 characters
    std::string compression = "Y800";  // bitmap header compression code; 4 zero bytes for "\0\0\0\0"
    int bitsPerPixel = 8;
    int framesPerSecond = 30;
    std::string chunkId = "00db";
    bool absoluteOffsets = false;      // index offsets as file positions instead of from "movi"
    bool writeIndex = true;
    // Crafted variants for reader tests.
    int junkBytes = 0;                 // a "JUNK" chunk of this many bytes between "hdrl" and "movi"
    int moviLeadBytes = 0;             // a "JUNK" chunk of this many bytes first inside "movi"
    bool audioStream = false;          // a second stream list of type "auds"
    std::optional<std::uint32_t> totalFrames;  // the main header's total frames, else the frames written
    // OpenDML: a super index, "dmlh", and further "RIFF AVIX" lists, each with its standard index
    // at the end of its "movi" list. A list takes frames while their chunks stay within riffBytes
    // (at least one frame each); "idx1" and the main header's total frames cover the first list only.
    bool openDml = false;
    std::int64_t riffBytes = std::int64_t{1} << 30;
    int superIndexEntries = 256;         // room for this many RIFF lists
};

// Streams frames to disk; Finish() writes the index and patches the header sizes. Throws
// std::runtime_error when the file cannot be written, or an OpenDML movie needs more RIFF lists
// than its super index holds.
class TAviWriter {
public:
    TAviWriter(const std::filesystem::path& path, const TAviFormat& format);
    ~TAviWriter();
    void AddFrame(const std::vector<std::uint8_t>& storedBytes);  // bytes as the file stores them
    void Finish();
    int FrameCount() const { return frameCount; }
    std::streamoff MoviTypePosition() const { return moviTypePosition; }  // where the first "movi" stands
    int RiffCount() const { return riffCount; }

private:
    struct TIndexedChunk {
        std::int64_t position;
        std::uint32_t size;
    };
    struct TStandardIndex {
        std::int64_t position;
        std::uint32_t bytes;
        std::uint32_t frames;
    };
    void CloseRiff();
    void StartRiff();

    std::ofstream file;
    TAviFormat format;
    std::streamoff totalFramesPosition = 0;
    std::streamoff riffSizePosition = 0;
    std::streamoff moviSizePosition = 0;
    std::streamoff moviTypePosition = 0;
    std::vector<std::uint32_t> offsets;  // "idx1": the first RIFF list's frames
    std::vector<std::uint32_t> sizes;
    bool finished = false;
    int frameCount = 0;
    int riffCount = 1;
    std::streamoff riffStart = 0;
    std::streamoff riffMoviType = 0;     // "movi" of the RIFF list being written
    std::vector<TIndexedChunk> riffFrames;
    std::int64_t riffFrameBytes = 0;
    std::vector<TStandardIndex> riffIndexes;  // one per closed RIFF list
    std::streamoff superIndexPosition = 0;    // the super index's entry count
    std::streamoff dmlhPosition = 0;
};

// A grey plane (top row first) as an 8-bit movie stores it.
std::vector<std::uint8_t> GreyFrameBytes(const std::vector<std::uint8_t>& plane, int width, int height);

// A grey plane as a 24-bit bottom-up bitmap frame stores it (rows padded to 4 bytes).
std::vector<std::uint8_t> BitmapFrameBytes(const std::vector<std::uint8_t>& plane, int width, int height);

// Writes a whole movie of grey planes: 8-bit "Y800" or, with bitmap24, 24-bit "DIB ".
void WriteGreyAvi(const std::filesystem::path& path, int width, int height,
                  const std::vector<std::vector<std::uint8_t>>& planes, bool bitmap24 = false);

}  // namespace plenvora::tools
