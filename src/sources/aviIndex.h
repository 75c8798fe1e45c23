// The AVI header walk, the idx1 frame index and the recovery scan: where every frame chunk lies.
#pragma once

#include "byteFile.h"
#include "frameKind.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace plenvora {

// One chunk header. For "RIFF" and "LIST" the name is the list type and the size counts the
// bytes after it; list is then FourCc("RIFF") or FourCc("LIST"), else 0.
struct TChunkHeader {
    std::uint32_t name = 0;
    std::int64_t size = 0;
    std::uint32_t list = 0;
};

// Reads the chunk header at the cursor; false (all fields zero) when fewer than 8 bytes remain,
// or fewer than 12 for a list. Never skips a pad byte.
bool ReadChunkHeader(TByteCursor& cursor, TChunkHeader& header);

// What the walk or scan learned about a movie. Fields keep what a failed walk had taken, so a
// recovery scan after a walk that failed late still knows the stream's format.
struct TAviIndex {
    TFrameKind frameKind = TFrameKind::Grey8;
    std::int64_t totalFrames = 0;        // as the main header states it, 0..2^32-1
    std::int64_t streamCount = 0;
    std::uint32_t mainWidth = 0;         // main header: FrameWidth and the 24-bit row padding
    std::uint32_t mainHeight = 0;
    std::int32_t formatWidth = 0;        // stream format: the delivered picture
    std::int32_t formatHeight = 0;       // positive; see topDown
    bool topDown = false;                // the stream format gave a negative height
    std::uint32_t formatCompression = 0;
    std::int64_t frameSize = 0;          // bytes of every frame chunk's data
    std::int64_t moviPosition = 0;       // file position of the "movi" list type
    bool absolutePositions = false;      // frameOffsets are file positions (recovery scan)
    std::vector<std::uint32_t> frameOffsets;  // one per frame, only entries present in the file
    int movieFrameCount = 0;

    // File position of the frame's chunk header. An index whose first offset is below 100 counts
    // from the "movi" list type; one at 100 or more holds file positions. index must be in range.
    std::int64_t FramePosition(int index) const;
};

// The header walk: RIFF "AVI " / LIST "hdrl" (avih, strl (strh, strf)...) / top-level chunks up
// to "idx1", then the index entries to the end of the file. False for a file it cannot index (the
// recovery scan then decides); TFormatError for a read that came back short or a seek past 2 GiB.
// unknownHandler is called when the stream's handler code is none this reader can deliver.
bool ReadHeaders(TByteCursor& cursor, TAviIndex& index, const std::function<void()>& unknownHandler);

// The recovery scan: from the first non-zero byte, chunk by chunk ("RIFF" and "LIST" skipped
// whole), every "00db"/"00dc" chunk is a frame of 8-bit kind, up to maxFrames. False when none.
bool ScanChunks(TByteCursor& cursor, TAviIndex& index, int maxFrames);

}  // namespace plenvora
