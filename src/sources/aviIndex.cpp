// AVI structure walk and recovery scan.
//
// Layout the walk expects (little-endian sizes; a chunk of odd size is followed by one pad byte):
//   "RIFF" size "AVI "
//     "LIST" size "hdrl"
//       "avih" 56 bytes: total frames @16, streams @24, width @32, height @36
//       "LIST" size "strl"  (once per stream)
//         "strh" size: type "vids" @0, handler @4
//         "strf" size: bitmap info header (width @4, height @8, bit count @14, compression @16)
//         ["indx" size: super index (OpenDML), see below]
//       ["LIST" size "odml" / "dmlh" size: total frames @0, of every RIFF list]
//     any top-level chunks, among them "LIST" size "movi" (frame chunks "00db"/"00dc")
//     "idx1" size: 16-byte entries { id, flags, offset, length }; offsets of chunk headers
//   ["RIFF" size "AVIX" / "LIST" size "movi" ...]  (OpenDML: any number, each up to 4 GiB)
//
// OpenDML indexes (24-byte head: longs per entry u16, sub type u8, type u8, entries u32, chunk id,
// then 12 bytes: reserved in a super index, base offset u64 + reserved u32 in a standard index):
//   "indx": type 0, 16-byte entries { standard index position u64, size u32, duration u32 }
//   "ix##": type 1, 8-byte entries { offset u32 of the frame's DATA from the base, size u32 }; bit 31
//           of a size marks a frame that is no key frame
//
// Damaged captures are the rule rather than the exception (a capture cut short by a full disk or
// a crash, a writer that got one entry wrong), so the index is trusted entry by entry and the
// scan rescues what a missing or useless index leaves.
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
constexpr std::uint32_t IdRec = FourCc("rec ");
constexpr std::uint32_t IdIdx1 = FourCc("idx1");
constexpr std::uint32_t IdY16 = FourCc("Y16 ");
constexpr std::uint32_t IdAvix = FourCc("AVIX");
constexpr std::uint32_t IdIndx = FourCc("indx");
constexpr std::uint32_t IdOdml = FourCc("odml");
constexpr std::uint32_t IdDmlh = FourCc("dmlh");
constexpr std::uint32_t BiRgb = 0;

constexpr std::size_t MainHeaderBytes = 56;
constexpr std::size_t StreamFormatBytes = 40;
constexpr std::int64_t ChunkHeaderBytes = 8;
constexpr std::size_t IndexEntryBytes = 16;
constexpr std::size_t ScanBlockBytes = 8192;
constexpr std::uint32_t FirstAbsoluteOffset = 100;
constexpr std::size_t OdmlHeadBytes = 24;
constexpr std::size_t SuperEntryBytes = 16;
constexpr std::size_t StandardEntryBytes = 8;
constexpr std::uint8_t IndexOfIndexes = 0;
constexpr std::uint8_t IndexOfChunks = 1;
constexpr std::uint32_t SizeBits = 0x7FFFFFFF;  // bit 31 of a standard index size: not a key frame

// Stream 0's video chunks: a chunk of another stream, or of another type, is never a frame.
bool IsFrameChunk(std::uint32_t id) { return id == FourCc("00db") || id == FourCc("00dc"); }

bool IsGreyCode(std::uint32_t code)
{
    return code == FourCc("Y8  ") || code == FourCc("Y800") || code == FourCc("GREY");
}

// The frame kind a stream handler code gives, none for a code this reader cannot deliver.
std::optional<TFrameKind> HandlerKind(std::uint32_t handler)
{
    if (IsGreyCode(handler)) return TFrameKind::Grey8;
    if (handler == FourCc("DIB ") || handler == FourCc("BMP ") || handler == 0) return TFrameKind::Bitmap24;
    if (handler == IdY16) return TFrameKind::Grey16;
    return std::nullopt;
}

std::string CompressionName(std::uint32_t code)
{
    static constexpr std::array<const char*, 7> Names = {"BI_RGB",  "BI_RLE8", "BI_RLE4",          "BI_BITFIELDS",
                                                         "BI_JPEG", "BI_PNG",  "BI_ALPHABITFIELDS"};
    if (code < Names.size()) return Names[code];
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c < ' ' || c > '~') return "0x" + std::to_string(code);
        text += c;
    }
    return text;
}

// The frame kind of a stream, from its handler's kind and the format's compression and bit
// count; none, with the reason, for a layout this reader does not decode.
std::optional<TFrameKind> StreamLayout(TFrameKind handlerKind, std::uint32_t compression, int bitCount,
                                       std::string& reason)
{
    TFrameKind kind = handlerKind;
    if (IsGreyCode(compression)) {
        kind = TFrameKind::Grey8;
    } else if (compression == IdY16) {
        kind = TFrameKind::Grey16;
    } else if (compression != BiRgb) {
        reason = "compression " + CompressionName(compression);
        return std::nullopt;
    } else if (kind == TFrameKind::Bitmap24 && bitCount == 8) {
        kind = TFrameKind::Grey8;  // an 8-bit bitmap movie, palette ignored
    }
    const int wanted = kind == TFrameKind::Grey8 ? 8 : kind == TFrameKind::Bitmap24 ? 24 : 16;
    if (bitCount != wanted) {
        reason = "bit depth " + std::to_string(bitCount);
        return std::nullopt;
    }
    return kind;
}

bool IsChunk(const TChunkHeader& header, std::uint32_t name) { return header.list == 0 && header.name == name; }
bool IsList(const TChunkHeader& header, std::uint32_t list, std::uint32_t type)
{
    return header.list == list && header.name == type;
}

bool LooksLikeId(const std::array<std::uint8_t, 4>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
        return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// Moves the cursor to the chunk after the one whose data starts at dataStart. An odd size is
// followed by a pad byte (a zero, which no identifier begins with); some writers leave it out, so
// the unpadded position is taken when it holds an identifier. False for a position past
// Limits::MaxFilePosition.
bool SkipChunk(TByteCursor& cursor, std::int64_t dataStart, std::int64_t size)
{
    const std::int64_t end = dataStart + size;
    if ((size & 1) == 0 || end >= Limits::MaxFilePosition) return cursor.TrySeek(end + (size & 1));
    std::array<std::uint8_t, 4> bytes{};
    cursor.Seek(end);
    const bool unpadded = cursor.Read(bytes.data(), bytes.size()) == bytes.size() && LooksLikeId(bytes);
    return cursor.TrySeek(unpadded ? end : end + 1);
}

enum class TStreamResult { Read, Failed, Refused };

// Reads one "strl" list's stream header and format. Only the first stream's frames are read, so
// only its format is kept; every stream must still be a video stream this reader can deliver.
TStreamResult ReadStream(TByteCursor& cursor, TAviIndex& index, bool first, const std::function<void()>& unknownHandler)
{
    TChunkHeader header;
    if (!ReadChunkHeader(cursor, header) || !IsChunk(header, IdStrh)) return TStreamResult::Failed;
    if (header.size > static_cast<std::int64_t>(Limits::HeaderBufferBytes) || header.size < 8) return TStreamResult::Failed;
    std::array<std::uint8_t, Limits::HeaderBufferBytes> streamHeader{};
    const std::int64_t streamHeaderStart = cursor.Position();
    cursor.ReadExact(streamHeader.data(), static_cast<std::size_t>(header.size));
    if (U32LE(streamHeader.data()) != IdVids) return TStreamResult::Failed;
    const std::uint32_t handler = U32LE(streamHeader.data() + 4);
    const std::optional<TFrameKind> handlerKind = HandlerKind(handler);
    if (!handlerKind) {
        index.refusal = "handler " + CompressionName(handler);
        if (unknownHandler) unknownHandler();
        return TStreamResult::Refused;
    }

    if (!SkipChunk(cursor, streamHeaderStart, header.size) || !ReadChunkHeader(cursor, header) ||
        !IsChunk(header, IdStrf)) return TStreamResult::Failed;
    std::array<std::uint8_t, StreamFormatBytes> format{};
    cursor.ReadExact(format.data(), format.size());  // 40 bytes whatever the chunk's size
    const std::int32_t height = I32LE(format.data() + 8);
    if (height == std::numeric_limits<std::int32_t>::min()) return TStreamResult::Failed;
    const int bitCount = U16LE(format.data() + 14);
    const std::uint32_t compression = U32LE(format.data() + 16);
    std::string reason;
    const std::optional<TFrameKind> kind = StreamLayout(*handlerKind, compression, bitCount, reason);
    if (!kind) {
        index.refusal = reason;
        return TStreamResult::Refused;
    }
    if (!first) return TStreamResult::Read;
    index.frameKind = *kind;
    index.formatWidth = I32LE(format.data() + 4);
    index.topDown = height < 0;
    index.formatHeight = height < 0 ? -height : height;
    index.formatCompression = compression;
    index.bitCount = bitCount;
    return TStreamResult::Read;
}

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

// Calls visit(id, offset, length) for each whole 16-byte index entry from start to end.
template <typename TVisit>
void ForEachIndexEntry(TByteCursor& cursor, std::int64_t start, std::int64_t end, TVisit visit)
{
    if (!cursor.TrySeek(start)) return;
    std::array<std::uint8_t, IndexEntryBytes> entry{};
    while (cursor.Position() + static_cast<std::int64_t>(IndexEntryBytes) <= end &&
           cursor.Position() <= Limits::MaxFilePosition && cursor.Read(entry.data(), entry.size()) == entry.size()) {
        visit(U32LE(entry.data()), std::int64_t{U32LE(entry.data() + 8)}, std::int64_t{U32LE(entry.data() + 12)});
    }
}

// The idx1 entries from start to end, each checked on its own; false when none is usable.
bool TakeIndexEntries(TByteCursor& cursor, TAviIndex& index, std::int64_t start, std::int64_t end)
{
    // The first frame entry decides where all offsets count from: the "movi" list type, as the
    // published index has it, or (an offset of 100 or more) the start of the file.
    std::optional<std::int64_t> base;
    TFrameTaker taker(index, cursor.FileSize());
    ForEachIndexEntry(cursor, start, end, [&](std::uint32_t id, std::int64_t offset, std::int64_t length) {
        if (!IsFrameChunk(id)) return;
        if (!base) base = offset < FirstAbsoluteOffset ? index.moviPosition : 0;
        taker.Vote(*base + offset, length);
    });
    if (!base || !taker.Start(index.totalFrames)) return false;
    bool more = true;
    ForEachIndexEntry(cursor, start, end, [&](std::uint32_t id, std::int64_t offset, std::int64_t length) {
        if (more && IsFrameChunk(id)) more = taker.Take(*base + offset, length);
    });
    return taker.Finish();
}

// Where a chunk's data lies.
struct TChunkData {
    std::int64_t start = 0;
    std::int64_t size = 0;
};

// The first chunk among those from start to end that is named name (list 0) or is a list of
// type name; none when none begins before end and the end of the file.
std::optional<TChunkData> FindChunk(TByteCursor& cursor, std::int64_t start, std::int64_t end, std::uint32_t list,
                                    std::uint32_t name)
{
    end = std::min(end, cursor.FileSize());
    TChunkHeader header;
    // Each step moves past a whole chunk header at least.
    for (std::int64_t at = start; at < end && cursor.TrySeek(at) && ReadChunkHeader(cursor, header);) {
        if (header.list == list && header.name == name) return TChunkData{cursor.Position(), header.size};
        if (!SkipChunk(cursor, cursor.Position(), header.size)) break;
        at = cursor.Position();
    }
    return std::nullopt;
}

// Calls visit(chunk position, size) for each entry of the standard index whose chunk header is at
// position, and returns where the chunk's last whole entry ends; none when no frame index of
// ours begins there. whole turns false when the chunk states more entries than it holds.
template <typename TVisit>
std::optional<std::int64_t> ForEachStandardEntry(TByteCursor& cursor, std::int64_t position, bool& whole, TVisit visit)
{
    std::array<std::uint8_t, ChunkHeaderBytes + OdmlHeadBytes> head{};
    if (!cursor.TrySeek(position) || cursor.Read(head.data(), head.size()) != head.size()) return std::nullopt;
    const std::uint8_t* data = head.data() + ChunkHeaderBytes;
    if (head[0] != 'i' || head[1] != 'x' || U16LE(data) != StandardEntryBytes / 4 || data[3] != IndexOfChunks ||
        !IsFrameChunk(U32LE(data + 8))) {
        return std::nullopt;
    }
    const std::uint64_t base = U64LE(data + 12);
    const std::int64_t first = position + static_cast<std::int64_t>(head.size());
    const std::int64_t end = std::min(position + ChunkHeaderBytes + std::int64_t{U32LE(head.data() + 4)}, cursor.FileSize());
    const std::int64_t room = std::max<std::int64_t>(end - first, 0) / static_cast<std::int64_t>(StandardEntryBytes);
    const std::int64_t stated = U32LE(data + 4);
    if (stated > room) whole = false;
    const std::int64_t entries = std::min(stated, room);
    // A base past every position a file can have leaves nothing to read, but the chunk stays read.
    if (base > static_cast<std::uint64_t>(Limits::MaxFilePosition)) {
        whole = false;
        return first + entries * static_cast<std::int64_t>(StandardEntryBytes);
    }
    std::array<std::uint8_t, StandardEntryBytes> entry{};
    for (std::int64_t e = 0; e < entries && cursor.Read(entry.data(), entry.size()) == entry.size(); ++e) {
        // The offset counts to the frame's data, 8 bytes past its chunk header.
        visit(static_cast<std::int64_t>(base) + U32LE(entry.data()) - ChunkHeaderBytes,
              std::int64_t{U32LE(entry.data() + 4) & SizeBits});
    }
    return first + entries * static_cast<std::int64_t>(StandardEntryBytes);
}

// Calls visit(chunk position, size) for each entry of each standard index the super index names;
// false when the super index is not one, or an entry of it or of a standard index was left out.
// Each standard index must begin past the end of the one before, so however the entries point
// (back, in a loop, at the super index itself), no standard index is read twice and the entries
// read add up to no more than the file holds.
template <typename TVisit>
bool ForEachOpenDmlEntry(TByteCursor& cursor, const TAviIndex& index, TVisit visit)
{
    std::array<std::uint8_t, OdmlHeadBytes> head{};
    if (!cursor.TrySeek(index.superIndexStart) || cursor.Read(head.data(), head.size()) != head.size()) return false;
    if (U16LE(head.data()) != SuperEntryBytes / 4 || head[3] != IndexOfIndexes || !IsFrameChunk(U32LE(head.data() + 8))) {
        return false;
    }
    const std::int64_t first = index.superIndexStart + static_cast<std::int64_t>(OdmlHeadBytes);
    const std::int64_t end = std::min(index.superIndexStart + index.superIndexSize, cursor.FileSize());
    const std::int64_t room = std::max<std::int64_t>(end - first, 0) / static_cast<std::int64_t>(SuperEntryBytes);
    const std::int64_t stated = U32LE(head.data() + 4);
    bool whole = stated <= room;
    std::int64_t nextFree = 0;
    std::array<std::uint8_t, SuperEntryBytes> entry{};
    for (std::int64_t e = 0; e < std::min(stated, room); ++e) {
        if (!cursor.TrySeek(first + e * static_cast<std::int64_t>(SuperEntryBytes)) ||
            cursor.Read(entry.data(), entry.size()) != entry.size()) {
            return false;
        }
        const std::uint64_t position = U64LE(entry.data());
        std::optional<std::int64_t> after;
        if (position <= static_cast<std::uint64_t>(Limits::MaxFilePosition) && static_cast<std::int64_t>(position) >= nextFree) {
            after = ForEachStandardEntry(cursor, static_cast<std::int64_t>(position), whole, visit);
        }
        if (after) nextFree = *after;
        else whole = false;
    }
    return whole;
}

// The frames the OpenDML indexes name, as many as "dmlh" states; CutIndex when an index was
// damaged or names fewer frames than stated, so the scan may find more.
TWalkResult TakeSuperIndex(TByteCursor& cursor, TAviIndex& index)
{
    TFrameTaker taker(index, cursor.FileSize());
    const bool whole = ForEachOpenDmlEntry(cursor, index, [&taker](std::int64_t position, std::int64_t size) {
        taker.Vote(position, size);
    });
    const std::int64_t stated = index.dmlhFrames.value_or(Limits::MaxRecordingFrames);
    if (!taker.Start(std::min<std::int64_t>(stated, Limits::MaxRecordingFrames))) return TWalkResult::NoIndex;
    bool more = true;
    ForEachOpenDmlEntry(cursor, index, [&taker, &more](std::int64_t position, std::int64_t size) {
        if (more) more = taker.Take(position, size);
    });
    if (!taker.Finish()) return TWalkResult::NoIndex;
    return whole && index.movieFrameCount >= stated ? TWalkResult::Indexed : TWalkResult::CutIndex;
}

// The super index of the first stream's list, from start (its first chunk) to end.
void FindSuperIndex(TByteCursor& cursor, TAviIndex& index, std::int64_t start, std::int64_t end)
{
    if (const std::optional<TChunkData> found = FindChunk(cursor, start, end, 0, IdIndx)) {
        index.openDml = true;
        index.superIndexStart = found->start;
        index.superIndexSize = found->size;
    }
}

// The total frames of "dmlh" in a "LIST odml" among the header list's chunks from start to end.
void FindOdmlHeader(TByteCursor& cursor, TAviIndex& index, std::int64_t start, std::int64_t end)
{
    const std::optional<TChunkData> list = FindChunk(cursor, start, end, IdList, IdOdml);
    if (!list) return;
    index.openDml = true;
    const std::optional<TChunkData> header = FindChunk(cursor, list->start, list->start + list->size, 0, IdDmlh);
    std::array<std::uint8_t, 4> frames{};
    if (header && header->size >= 4 && cursor.TrySeek(header->start) && cursor.Read(frames.data(), frames.size()) == frames.size()) {
        index.dmlhFrames = U32LE(frames.data());
    }
}

// Where the recovery scan starts: after the "movi" list type, or at the file's first non-zero
// byte (a capture that never wrote its headers); none when that byte lies past
// Limits::MaxFilePosition or there is none.
std::optional<std::int64_t> ScanStart(TByteCursor& cursor, const TAviIndex& index)
{
    if (index.moviPosition > 0) return index.moviPosition + 4;
    cursor.Seek(0);
    std::array<std::uint8_t, ScanBlockBytes> block{};
    for (;;) {
        const std::int64_t blockStart = cursor.Position();
        if (blockStart > Limits::MaxFilePosition) return std::nullopt;
        const std::size_t got = cursor.Read(block.data(), block.size());
        const auto end = block.begin() + static_cast<std::ptrdiff_t>(got);
        const auto nonZero = std::find_if(block.begin(), end, [](std::uint8_t b) { return b != 0; });
        if (nonZero != end) return blockStart + (nonZero - block.begin());
        if (got < block.size()) return std::nullopt;
    }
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

std::int64_t TAviIndex::RowStride() const
{
    const auto limit = static_cast<std::int64_t>(Limits::FrameBufferBytes);
    if (formatWidth <= 0 || formatHeight <= 0 || formatWidth > limit || formatHeight > limit) return -1;
    switch (frameKind) {
    case TFrameKind::Grey8: return formatWidth;
    case TFrameKind::Bitmap24: return 3 * std::int64_t{formatWidth} + mainWidth % 4;
    case TFrameKind::Grey16: return 2 * std::int64_t{formatWidth};
    }
    return -1;
}

std::int64_t TAviIndex::PictureBytes() const
{
    const std::int64_t stride = RowStride();
    if (stride < 0 || stride * formatHeight > static_cast<std::int64_t>(Limits::FrameBufferBytes)) return -1;
    return stride * formatHeight;
}

TWalkResult ReadHeaders(TByteCursor& cursor, TAviIndex& index, const std::function<void()>& unknownHandler)
{
    TChunkHeader header;
    cursor.Seek(0);
    if (!ReadChunkHeader(cursor, header) || !IsList(header, IdRiff, IdAvi)) return TWalkResult::Failed;
    if (!ReadChunkHeader(cursor, header) || !IsList(header, IdList, IdHdrl)) return TWalkResult::Failed;
    const std::int64_t headerListStart = cursor.Position();
    const std::int64_t headerListSize = header.size;

    if (!ReadChunkHeader(cursor, header) || !IsChunk(header, IdAvih) ||
        header.size != static_cast<std::int64_t>(MainHeaderBytes)) {
        return TWalkResult::Failed;
    }
    std::array<std::uint8_t, MainHeaderBytes> mainHeader{};
    cursor.ReadExact(mainHeader.data(), mainHeader.size());
    index.totalFrames = U32LE(mainHeader.data() + 16);
    index.movieFrameCount = static_cast<int>(std::min<std::int64_t>(index.totalFrames, std::numeric_limits<int>::max()));
    index.streamCount = U32LE(mainHeader.data() + 24);
    index.mainWidth = U32LE(mainHeader.data() + 32);
    index.mainHeight = U32LE(mainHeader.data() + 36);
    if (index.streamCount == 0) return TWalkResult::Failed;

    // Each stream list starts where the previous one ended, so the loop moves forward by at
    // least a list header per stream and ends at the end of the file whatever the count says.
    std::int64_t listStart = cursor.Position();
    std::int64_t listSize = 0;
    for (std::int64_t stream = 0; stream < index.streamCount; ++stream) {
        if (!SkipChunk(cursor, listStart, listSize)) return TWalkResult::Failed;
        if (!ReadChunkHeader(cursor, header) || !IsList(header, IdList, IdStrl)) return TWalkResult::Failed;
        listStart = cursor.Position();
        listSize = header.size;
        const TStreamResult result = ReadStream(cursor, index, stream == 0, unknownHandler);
        if (result == TStreamResult::Refused) return TWalkResult::Refused;
        if (result == TStreamResult::Failed) return TWalkResult::Failed;
        if (stream == 0) FindSuperIndex(cursor, index, listStart, listStart + listSize);
    }
    if (SkipChunk(cursor, listStart, listSize)) FindOdmlHeader(cursor, index, cursor.Position(), headerListStart + headerListSize);
    if (index.PictureBytes() < 0) {
        index.refusal = "picture size " + std::to_string(index.formatWidth) + " x " + std::to_string(index.formatHeight);
        return TWalkResult::Refused;
    }
    index.formatRead = true;

    if (!SkipChunk(cursor, headerListStart, headerListSize)) return TWalkResult::Failed;
    bool hasIdx1 = false;
    for (;;) {
        if (!ReadChunkHeader(cursor, header)) break;  // the end of the file, no index
        if (header.name == IdIdx1) {
            hasIdx1 = true;
            break;
        }
        if (header.name == IdMovi) index.moviPosition = cursor.Position() - 4;
        if (!SkipChunk(cursor, cursor.Position(), header.size)) break;
    }
    // Only the super index covers every RIFF list; when it is missing, or names no frame, the scan
    // walks them all.
    if (index.superIndexStart > 0) return TakeSuperIndex(cursor, index);
    if (!hasIdx1) return TWalkResult::NoIndex;
    // A stated size of 0 or one past the end (a writer that stopped early) leaves the file's end
    // as the only bound.
    const std::int64_t start = cursor.Position();
    const bool whole = header.size > 0 && start + header.size <= cursor.FileSize();
    if (!TakeIndexEntries(cursor, index, start, whole ? start + header.size : cursor.FileSize())) return TWalkResult::NoIndex;
    // "idx1" of an OpenDML movie covers its first RIFF list only: whole when that is every frame.
    const bool every = !index.openDml || (index.dmlhFrames && index.movieFrameCount >= *index.dmlhFrames);
    return whole && every ? TWalkResult::Indexed : TWalkResult::CutIndex;
}

bool ScanChunks(TByteCursor& cursor, TAviIndex& index, int maxFrames)
{
    const bool inMovi = index.moviPosition > 0;
    const std::optional<std::int64_t> start = ScanStart(cursor, index);
    index.framePositions.clear();
    index.movieFrameCount = 0;
    if (!start) return false;

    struct TCandidate {
        std::int64_t position;
        std::int64_t size;
    };
    std::vector<TCandidate> candidates;
    TChunkHeader header;
    for (std::int64_t at = *start; cursor.TrySeek(at) && ReadChunkHeader(cursor, header);) {
        if (inMovi && IsList(header, IdList, IdRec)) {  // a group of chunks: its frames count
            at = cursor.Position();
            continue;
        }
        // An OpenDML movie goes on in the "movi" lists of further RIFF lists.
        if (inMovi && index.openDml && (IsList(header, IdRiff, IdAvix) || IsList(header, IdList, IdMovi))) {
            at = cursor.Position();
            continue;
        }
        if (inMovi && !index.openDml && IsChunk(header, IdIdx1)) break;  // the "movi" list is over
        if (header.list == 0 && IsFrameChunk(header.name)) {
            if (at + ChunkHeaderBytes + header.size > cursor.FileSize()) break;  // cut here: nothing whole follows
            if (static_cast<int>(candidates.size()) >= maxFrames) break;
            candidates.push_back({at, header.size});
        }
        if (!SkipChunk(cursor, cursor.Position(), header.size)) break;
        at = cursor.Position();
    }

    if (!index.formatRead) index.frameKind = TFrameKind::Grey8;
    TFrameTaker taker(index, cursor.FileSize());
    for (const TCandidate& c : candidates) taker.Vote(c.position, c.size);
    if (!taker.Start(maxFrames)) return false;
    for (const TCandidate& c : candidates) taker.Take(c.position, c.size);
    return taker.Finish();
}

int CountRiffLists(TByteCursor& cursor, int most)
{
    int lists = 0;
    TChunkHeader header;
    for (std::int64_t at = 0; lists < most && cursor.TrySeek(at) && ReadChunkHeader(cursor, header) && header.list == IdRiff;) {
        ++lists;
        if (!SkipChunk(cursor, cursor.Position(), header.size)) break;
        at = cursor.Position();
    }
    return lists;
}

}  // namespace plenvora
