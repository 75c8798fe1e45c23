// The AVI header walk, the idx1 frame index and the recovery scan: where every frame chunk lies.
#pragma once

#include "byteFile.h"
#include "frameKind.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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
    bool formatRead = false;             // the stream format was read and its layout is one we decode
    std::string refusal;                 // why the stream cannot be decoded, else empty
    std::int64_t totalFrames = 0;        // as the main header states it, 0..2^32-1
    std::int64_t streamCount = 0;
    std::uint32_t mainWidth = 0;         // main header: FrameWidth and the 24-bit row padding
    std::uint32_t mainHeight = 0;
    std::int32_t formatWidth = 0;        // stream format: the delivered picture
    std::int32_t formatHeight = 0;       // positive; see topDown
    bool topDown = false;                // the stream format gave a negative height
    std::uint32_t formatCompression = 0;
    int bitCount = 0;                    // the stream format's bits per pixel
    std::int64_t frameSize = 0;          // bytes of every frame chunk's data
    std::int64_t moviPosition = 0;       // file position of the "movi" list type, 0 when none was met
    // A movie past 2 GiB: the first stream has a super index ("indx") or the headers a "dmlh". Its
    // frames go on in "AVIX" lists after the first; the main header and "idx1" cover the first only.
    bool openDml = false;
    std::int64_t superIndexStart = 0;    // data of the first stream's "indx" chunk, 0 when none
    std::int64_t superIndexSize = 0;
    std::optional<std::int64_t> dmlhFrames;  // the total frames "dmlh" states, 0..2^32-1
    int riffLists = 0;                   // of an OpenDML movie: see CountRiffLists
    std::vector<std::int64_t> framePositions;  // file position of each frame's chunk header, rising
    int movieFrameCount = 0;

    std::int64_t FramePosition(int index) const { return framePositions[static_cast<std::size_t>(index)]; }
    // Bytes from one stored row to the next, and the bytes a frame's data must hold; both -1 when
    // the stream format gives no picture that fits the frame buffer.
    std::int64_t RowStride() const;
    std::int64_t PictureBytes() const;
};

enum class TWalkResult {
    Indexed,    // the index named at least one usable frame
    CutIndex,   // as Indexed, but the index chunk ends early or states no size: a scan may find more
    NoIndex,    // the headers are sound but no usable index was found: scan "movi"
    Refused,    // the stream is none we decode (index.refusal says why): no scan
    Failed,     // the file is no movie we can walk: the recovery scan decides
};

// The header walk: RIFF "AVI " / LIST "hdrl" (avih, strl (strh, strf, indx)..., odml (dmlh)) /
// top-level chunks up to "idx1", then its entries, each checked on its own; in a movie with a super
// index, its standard indexes instead. TFormatError for a read that came back short or a seek past
// Limits::MaxFilePosition. unknownHandler is called when the stream's handler code is none this
// reader can deliver.
TWalkResult ReadHeaders(TByteCursor& cursor, TAviIndex& index, const std::function<void()>& unknownHandler);

// The recovery scan: every whole "00db"/"00dc" chunk of the movie's frame size, up to maxFrames.
// Inside "movi" when the walk met it (in an OpenDML movie on through "idx1" and every "AVIX" list
// after it), else from the file's first non-zero byte ("RIFF" and "LIST" skipped whole). Keeps the frame kind the header gave (8-bit without one). False when
// it finds no frame.
bool ScanChunks(TByteCursor& cursor, TAviIndex& index, int maxFrames);

}  // namespace plenvora
