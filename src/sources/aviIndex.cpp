// AVI structure walk, the idx1 index and the recovery scan.
//
// Layout the walk expects (little-endian sizes; a chunk of odd size is followed by one pad byte):
//   "RIFF" size "AVI "
//     "LIST" size "hdrl"
//       "avih" 56 bytes: total frames @16, streams @24, width @32, height @36
//       "LIST" size "strl"  (once per stream)
//         "strh" size: type "vids" @0, handler @4
//         "strf" size: bitmap info header (width @4, height @8, bit count @14, compression @16)
//         ["indx" size: super index (OpenDML; openDmlIndex.cpp)]
//       ["LIST" size "odml" / "dmlh" size: total frames @0, of every RIFF list]
//     any top-level chunks, among them "LIST" size "movi" (frame chunks "00db"/"00dc")
//     "idx1" size: 16-byte entries { id, flags, offset, length }; offsets of chunk headers
//   ["RIFF" size "AVIX" / "LIST" size "movi" ...]  (OpenDML: any number, each up to 4 GiB)
//
// Damaged captures are the rule rather than the exception (a capture cut short by a full disk or
// a crash, a writer that got one entry wrong), so the index is trusted entry by entry and the
// scan rescues what a missing or useless index leaves.
#include "aviIndex.h"

#include "aviChunks.h"
#include "core/limits.h"
#include "openDmlIndex.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace plenvora {
namespace {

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
constexpr std::uint32_t BiRgb = 0;

constexpr std::size_t MainHeaderBytes = 56;
constexpr std::size_t StreamFormatBytes = 40;
constexpr std::size_t IndexEntryBytes = 16;
constexpr std::size_t ScanBlockBytes = 8192;
constexpr std::uint32_t FirstAbsoluteOffset = 100;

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

}  // namespace plenvora
