// The OpenDML indexes of an AVI past 2 GiB, its "dmlh" frame count and its RIFF lists.
//
// The indexes (24-byte head: longs per entry u16, sub type u8, type u8, entries u32, chunk id,
// then 12 bytes: reserved in a super index, base offset u64 + reserved u32 in a standard index):
//   "indx": type 0, 16-byte entries { standard index position u64, size u32, duration u32 }
//   "ix##": type 1, 8-byte entries { offset u32 of the frame's DATA from the base, size u32 }; bit 31
//           of a size marks a frame that is no key frame
#include "openDmlIndex.h"

#include "aviChunks.h"
#include "core/limits.h"

#include <algorithm>
#include <array>
#include <optional>

namespace plenvora {
namespace {

constexpr std::uint32_t IdIndx = FourCc("indx");
constexpr std::uint32_t IdOdml = FourCc("odml");
constexpr std::uint32_t IdDmlh = FourCc("dmlh");
constexpr std::size_t OdmlHeadBytes = 24;
constexpr std::size_t SuperEntryBytes = 16;
constexpr std::size_t StandardEntryBytes = 8;
constexpr std::uint8_t IndexOfIndexes = 0;
constexpr std::uint8_t IndexOfChunks = 1;
constexpr std::uint32_t SizeBits = 0x7FFFFFFF;  // bit 31 of a standard index size: not a key frame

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

}  // namespace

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
