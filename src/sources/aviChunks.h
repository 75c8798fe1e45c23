// RIFF chunks as the AVI index walks read them: names, headers, skipping with pad bytes, finding
// a chunk among its siblings, and the frames that index entries or a scan offer.
#pragma once

#include "aviIndex.h"
#include "core/limits.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace plenvora {

constexpr std::uint32_t IdRiff = FourCc("RIFF");
constexpr std::uint32_t IdList = FourCc("LIST");
constexpr std::int64_t ChunkHeaderBytes = 8;

// Stream 0's video chunks: a chunk of another stream, or of another type, is never a frame.
inline bool IsFrameChunk(std::uint32_t id) { return id == FourCc("00db") || id == FourCc("00dc"); }

inline bool IsChunk(const TChunkHeader& header, std::uint32_t name) { return header.list == 0 && header.name == name; }
inline bool IsList(const TChunkHeader& header, std::uint32_t list, std::uint32_t type)
{
    return header.list == list && header.name == type;
}

// Moves the cursor to the chunk after the one whose data starts at dataStart. An odd size is
// followed by a pad byte (a zero, which no identifier begins with); some writers leave it out, so
// the unpadded position is taken when it holds an identifier. False for a position past
// Limits::MaxFilePosition.
bool SkipChunk(TByteCursor& cursor, std::int64_t dataStart, std::int64_t size);

// Where a chunk's data lies.
struct TChunkData {
    std::int64_t start = 0;
    std::int64_t size = 0;
};

// The first chunk among those from start to end that is named name (list 0) or is a list of
// type name; none when none begins before end and the end of the file.
std::optional<TChunkData> FindChunk(TByteCursor& cursor, std::int64_t start, std::int64_t end, std::uint32_t list,
                                    std::uint32_t name);

// Frame chunks, offered in file order, become the movie's frames when they agree with it: the
// movie's frame size, whole inside the file, addressable, and past the end of the frame before
// (an entry that repeats or goes back would only make one frame count many times).
class TFrameTaker {
public:
    TFrameTaker(TAviIndex& index, std::int64_t fileSize)
        : index(index), fileSize(fileSize), smallest(std::max<std::int64_t>(index.PictureBytes(), 0))
    {
    }

    // A chunk that could hold a frame of this movie, whatever the others say.
    bool Plausible(std::int64_t position, std::int64_t size) const
    {
        return position >= 0 && position <= Limits::MaxFilePosition && size >= smallest &&
               size <= static_cast<std::int64_t>(Limits::FrameBufferBytes) && position + ChunkHeaderBytes + size <= fileSize;
    }

    // The frame size is the one most plausible chunks agree on (a majority vote in one pass and
    // no memory), so one wrong entry cannot decide it.
    void Vote(std::int64_t position, std::int64_t size)
    {
        if (!Plausible(position, size)) return;
        if (votes == 0) candidate = size;
        votes += size == candidate ? 1 : -1;
        voted = true;
    }

    // Call once the votes are in; false when no chunk was plausible.
    bool Start(std::int64_t cap)
    {
        index.framePositions.clear();
        index.movieFrameCount = 0;
        limit = cap;
        if (!voted) return false;
        index.frameSize = candidate;
        return true;
    }

    // False once the cap is reached.
    bool Take(std::int64_t position, std::int64_t size)
    {
        if (static_cast<std::int64_t>(index.framePositions.size()) >= limit) return false;
        if (size != index.frameSize || position < nextFree || !Plausible(position, size)) return true;
        index.framePositions.push_back(position);
        nextFree = position + ChunkHeaderBytes + size;
        return true;
    }

    bool Finish()
    {
        index.movieFrameCount = static_cast<int>(index.framePositions.size());
        return index.movieFrameCount > 0;
    }

private:
    TAviIndex& index;
    std::int64_t fileSize;
    std::int64_t smallest;
    std::int64_t candidate = 0;
    std::int64_t votes = 0;
    bool voted = false;
    std::int64_t limit = 0;
    std::int64_t nextFree = 0;
};

}  // namespace plenvora
