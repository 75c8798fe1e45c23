// AVI structure walk and recovery scan.
//
// Layout the walk expects (little-endian sizes, no pad bytes honoured):
//   "RIFF" size "AVI "
//     "LIST" size "hdrl"
//       "avih" 56 bytes: total frames @16, streams @24, width @32, height @36
//       "LIST" size "strl"  (once per stream)
//         "strh" size: type "vids" @0, handler @4
//         "strf" size: bitmap info header (width @4, height @8, compression @16)
//     any top-level chunks, among them "LIST" size "movi" (frame chunks "00db"/"00dc")
//     "idx1" size: 16-byte entries { id, flags, offset, length } read up to the end of the file
#include "aviIndex.h"

#include "core/limits.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace plenvora {
namespace {

constexpr std::uint32_t IdRiff = FourCc("RIFF");
constexpr std::uint32_t IdList = FourCc("LIST");
constexpr std::uint32_t IdAvi = FourCc("AVI ");
constexpr std::uint32_t IdHdrl = FourCc("hdrl");
constexpr std::uint32_t IdAvih = FourCc("avih");
constexpr std::uint32_t IdStrl = FourCc("strl");
constexpr std::uint32_t IdStrh = FourCc("strh");
constexpr std::uint32_t IdStrf = FourCc("strf");
constexpr std::uint32_t IdVids = FourCc("vids");
constexpr std::uint32_t IdMovi = FourCc("movi");
constexpr std::uint32_t IdIdx1 = FourCc("idx1");

constexpr std::size_t MainHeaderBytes = 56;
constexpr std::size_t StreamFormatBytes = 40;
constexpr std::size_t IndexEntryBytes = 16;
constexpr std::size_t ScanBlockBytes = 8192;
constexpr std::uint32_t FirstAbsoluteOffset = 100;

bool IsFrameChunk(std::uint32_t id) { return id == FourCc("00db") || id == FourCc("00dc"); }

bool IsGreyCode(std::uint32_t code)
{
    return code == FourCc("Y8  ") || code == FourCc("Y800") || code == FourCc("GREY");
}

// The frame kind a stream handler code gives, 0 for a code this reader cannot deliver.
std::optional<TFrameKind> HandlerKind(std::uint32_t handler)
{
    if (IsGreyCode(handler)) return TFrameKind::Grey8;
    if (handler == FourCc("DIB ") || handler == FourCc("BMP ") || handler == 0) return TFrameKind::Bitmap24;
    if (handler == FourCc("Y16 ")) return TFrameKind::Grey16;
    return std::nullopt;
}

bool IsChunk(const TChunkHeader& header, std::uint32_t name) { return header.list == 0 && header.name == name; }
bool IsList(const TChunkHeader& header, std::uint32_t list, std::uint32_t type)
{
    return header.list == list && header.name == type;
}

// Reads one "strl" list's stream header and format; false when the stream cannot be delivered.
bool ReadStream(TByteCursor& cursor, TAviIndex& index, const std::function<void()>& unknownHandler)
{
    TChunkHeader header;
    if (!ReadChunkHeader(cursor, header) || !IsChunk(header, IdStrh)) return false;
    if (header.size > static_cast<std::int64_t>(Limits::HeaderBufferBytes) || header.size < 8) return false;
    std::array<std::uint8_t, Limits::HeaderBufferBytes> streamHeader{};
    cursor.ReadExact(streamHeader.data(), static_cast<std::size_t>(header.size));
    if (U32LE(streamHeader.data()) != IdVids) return false;
    const std::optional<TFrameKind> kind = HandlerKind(U32LE(streamHeader.data() + 4));
    if (!kind) {
        if (unknownHandler) unknownHandler();
        return false;
    }
    index.frameKind = *kind;

    if (!ReadChunkHeader(cursor, header) || !IsChunk(header, IdStrf)) return false;
    std::array<std::uint8_t, StreamFormatBytes> format{};
    cursor.ReadExact(format.data(), format.size());  // 40 bytes whatever the chunk's size
    const std::int32_t height = I32LE(format.data() + 8);
    if (height == std::numeric_limits<std::int32_t>::min()) return false;
    index.formatWidth = I32LE(format.data() + 4);
    index.topDown = height < 0;
    index.formatHeight = height < 0 ? -height : height;
    index.formatCompression = U32LE(format.data() + 16);
    if (IsGreyCode(index.formatCompression)) index.frameKind = TFrameKind::Grey8;
    return true;
}

// Reads the idx1 entries from the cursor to the end of the file. The table grows with the entries
// actually present, so a false total-frames word cannot make it large.
void ReadIndexEntries(TByteCursor& cursor, TAviIndex& index)
{
    index.frameOffsets.clear();
    const std::int64_t present = std::max<std::int64_t>(0, cursor.FileSize() - cursor.Position()) /
                                 static_cast<std::int64_t>(IndexEntryBytes);
    index.frameOffsets.reserve(static_cast<std::size_t>(std::min(index.totalFrames, present)));
    std::array<std::uint8_t, IndexEntryBytes> entry{};
    // Entries past 2 GiB could not be addressed; stopping there bounds the walk over a huge file.
    while (cursor.Position() <= Limits::MaxFilePosition && cursor.Read(entry.data(), entry.size()) == entry.size()) {
        if (!IsFrameChunk(U32LE(entry.data()))) continue;
        if (static_cast<std::int64_t>(index.frameOffsets.size()) == index.totalFrames) break;
        index.frameOffsets.push_back(U32LE(entry.data() + 8));
        index.frameSize = U32LE(entry.data() + 12);
    }
    index.movieFrameCount = static_cast<int>(index.frameOffsets.size());
}

}  // namespace

bool ReadChunkHeader(TByteCursor& cursor, TChunkHeader& header)
{
    header = {};
    std::array<std::uint8_t, 12> bytes{};
    if (cursor.Read(bytes.data(), 8) < 8) return false;
    const std::uint32_t id = U32LE(bytes.data());
    const std::uint32_t size = U32LE(bytes.data() + 4);
    if (id != IdRiff && id != IdList) {
        header.name = id;
        header.size = size;
        return true;
    }
    if (cursor.Read(bytes.data() + 8, 4) < 4) return false;
    header.list = id;
    header.name = U32LE(bytes.data() + 8);
    header.size = size >= 4 ? static_cast<std::int64_t>(size) - 4 : 0;  // the type is counted in the size
    return true;
}

std::int64_t TAviIndex::FramePosition(int i) const
{
    const std::int64_t offset = frameOffsets[static_cast<std::size_t>(i)];
    if (absolutePositions || frameOffsets.front() >= FirstAbsoluteOffset) return offset;
    return moviPosition + offset;
}

bool ReadHeaders(TByteCursor& cursor, TAviIndex& index, const std::function<void()>& unknownHandler)
{
    TChunkHeader header;
    cursor.Seek(0);
    if (!ReadChunkHeader(cursor, header) || !IsList(header, IdRiff, IdAvi)) return false;
    if (!ReadChunkHeader(cursor, header) || !IsList(header, IdList, IdHdrl)) return false;
    const std::int64_t headerListEnd = cursor.Position() + header.size;

    if (!ReadChunkHeader(cursor, header) || !IsChunk(header, IdAvih) ||
        header.size != static_cast<std::int64_t>(MainHeaderBytes)) {
        return false;
    }
    std::array<std::uint8_t, MainHeaderBytes> mainHeader{};
    cursor.ReadExact(mainHeader.data(), mainHeader.size());
    index.totalFrames = U32LE(mainHeader.data() + 16);
    index.movieFrameCount = static_cast<int>(std::min<std::int64_t>(index.totalFrames, std::numeric_limits<int>::max()));
    index.streamCount = U32LE(mainHeader.data() + 24);
    index.mainWidth = U32LE(mainHeader.data() + 32);
    index.mainHeight = U32LE(mainHeader.data() + 36);
    if (index.streamCount == 0) return false;

    // Each stream list starts where the previous one ended, so the loop moves forward by at
    // least a list header per stream and ends at the end of the file whatever the count says.
    std::int64_t streamPosition = cursor.Position();
    for (std::int64_t stream = 0; stream < index.streamCount; ++stream) {
        if (!cursor.TrySeek(streamPosition)) return false;
        if (!ReadChunkHeader(cursor, header) || !IsList(header, IdList, IdStrl)) return false;
        streamPosition = cursor.Position() + header.size;
        if (!ReadStream(cursor, index, unknownHandler)) return false;
    }

    if (!cursor.TrySeek(headerListEnd)) return false;
    for (;;) {
        if (!ReadChunkHeader(cursor, header)) return false;  // the end of the file, no index
        if (header.name == IdIdx1) break;
        if (header.name == IdMovi) index.moviPosition = cursor.Position() - 4;
        if (!cursor.TrySeek(cursor.Position() + header.size)) return false;
    }
    ReadIndexEntries(cursor, index);
    // Two 32-bit sizes multiply exactly only in 64 unsigned bits.
    if (index.frameKind == TFrameKind::Bitmap24 && std::uint64_t{index.mainWidth} * index.mainHeight == static_cast<std::uint64_t>(index.frameSize)) {
        index.frameKind = TFrameKind::Grey8;  // an 8-bit bitmap movie, palette ignored
    }
    return true;
}

bool ScanChunks(TByteCursor& cursor, TAviIndex& index, int maxFrames)
{
    cursor.Seek(0);
    std::array<std::uint8_t, ScanBlockBytes> block{};
    std::int64_t start = -1;
    while (start < 0) {
        const std::int64_t blockStart = cursor.Position();
        if (blockStart > Limits::MaxFilePosition) return false;  // no chunk could be addressed there
        if (cursor.Read(block.data(), block.size()) < block.size()) return false;
        const auto nonZero = std::find_if(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; });
        if (nonZero != block.end()) start = blockStart + (nonZero - block.begin());
    }

    index.frameOffsets.clear();
    index.movieFrameCount = 0;
    index.absolutePositions = true;
    cursor.Seek(start);
    TChunkHeader header;
    for (;;) {
        const std::int64_t at = cursor.Position();
        if (!ReadChunkHeader(cursor, header)) break;
        if (header.list == 0 && IsFrameChunk(header.name) && index.movieFrameCount < maxFrames) {
            index.frameSize = header.size;
            index.frameOffsets.push_back(static_cast<std::uint32_t>(at));
            ++index.movieFrameCount;
        }
        if (!cursor.TrySeek(cursor.Position() + header.size)) break;  // a size past 2 GiB ends the scan
    }
    if (index.movieFrameCount == 0) return false;
    index.frameKind = TFrameKind::Grey8;
    return true;
}

}  // namespace plenvora
