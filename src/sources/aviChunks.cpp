// Chunk headers, pad bytes and the search for a chunk among its siblings.
#include "aviChunks.h"

#include "core/limits.h"

#include <algorithm>
#include <array>

namespace plenvora {
namespace {

// Accepts what chunk ids such as "LIST", "idx1" or "00dc" are made of. A zero pad byte fails the
// test, which is what SkipChunk relies on.
bool LooksLikeId(const std::array<std::uint8_t, 4>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
        return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

}  // namespace

bool ReadChunkHeader(TByteCursor& cursor, TChunkHeader& header)
{
    // FindChunk reuses one header for all its steps, so the fields of the chunk before are cleared
    // first.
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
    // RIFF and LIST chunks carry a four-byte type after the size. It becomes the name, and the
    // cursor ends at the first chunk inside.
    if (cursor.Read(bytes.data() + 8, 4) < 4) return false;
    header.list = id;
    header.name = U32LE(bytes.data() + 8);
    // A stored size of 100 leaves 96 bytes of content; one below 4 gives 0 instead of a negative
    // size.
    header.size = size >= 4 ? static_cast<std::int64_t>(size) - 4 : 0;  // the type is counted in the size
    return true;
}

bool SkipChunk(TByteCursor& cursor, std::int64_t dataStart, std::int64_t size)
{
    const std::int64_t end = dataStart + size;
    // An even size needs no pad byte. An odd one normally has one, but some writers omit it, so
    // the next bytes decide.
    if ((size & 1) == 0 || end >= Limits::MaxFilePosition) return cursor.TrySeek(end + (size & 1));
    std::array<std::uint8_t, 4> bytes{};
    cursor.Seek(end);
    // With data from 100 and size 7, an id found at 107 means no padding; otherwise the next chunk
    // is taken to start at 108. Fewer than four bytes left also counts as padded.
    const bool unpadded = cursor.Read(bytes.data(), bytes.size()) == bytes.size() && LooksLikeId(bytes);
    return cursor.TrySeek(unpadded ? end : end + 1);
}

std::optional<TChunkData> FindChunk(TByteCursor& cursor, std::int64_t start, std::int64_t end, std::uint32_t list,
                                    std::uint32_t name)
{
    // The end may come from a size stored in the file and reach past its real length.
    end = std::min(end, cursor.FileSize());
    TChunkHeader header;
    // Each step moves past a whole chunk header at least.
    for (std::int64_t at = start; at < end && cursor.TrySeek(at) && ReadChunkHeader(cursor, header);) {
        // The cursor stands just behind the header, so its position is where the data starts.
        if (header.list == list && header.name == name) return TChunkData{cursor.Position(), header.size};
        // Lists that do not match are skipped whole, so only siblings are searched, not their
        // contents.
        if (!SkipChunk(cursor, cursor.Position(), header.size)) break;
        at = cursor.Position();
    }
    return std::nullopt;
}

}  // namespace plenvora
