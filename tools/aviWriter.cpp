// Uncompressed AVI writer: RIFF AVI / hdrl (avih, strl (strh, strf [indx]) [odml]) / movi / idx1 [RIFF AVIX ...].
#include "aviWriter.h"

#include <algorithm>
#include <stdexcept>

namespace plenvora::tools {
namespace {

// Taking the bytes by shifts fixes the order as least significant first, as RIFF requires,
// whatever the host's byte order: 0x10 goes out as 10 00 00 00.
void PutU32(std::ofstream& f, std::uint32_t v)
{
    char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                 static_cast<char>((v >> 24) & 0xFF)};
    f.write(b, 4);
}

void PutU16(std::ofstream& f, std::uint16_t v)
{
    char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    f.write(b, 2);
}

void PutU64(std::ofstream& f, std::uint64_t v)
{
    PutU32(f, static_cast<std::uint32_t>(v));
    PutU32(f, static_cast<std::uint32_t>(v >> 32));
}

void PutZeros(std::ofstream& f, std::size_t bytes) { f.write(std::string(bytes, '\0').data(), static_cast<std::streamsize>(bytes)); }

// Used for the list sizes as well as for the zero fill, so the two agree when it changes.
constexpr std::uint32_t DmlhBytes = 248;

// Writes exactly four bytes: a shorter id is filled with spaces and a longer one cut. An empty id
// would become four spaces, so callers that want a zero code must write it with PutU32.
void PutId(std::ofstream& f, const std::string& id)
{
    std::string four = id;
    four.resize(4, ' ');
    f.write(four.data(), 4);
}

// Overwrites four bytes written earlier and returns to the old write position, so appending goes
// on where it stopped.
void PatchU32(std::ofstream& f, std::streamoff at, std::uint32_t v)
{
    std::streamoff here = f.tellp();
    f.seekp(at);
    PutU32(f, v);
    f.seekp(here);
}

// A "JUNK" chunk of that many zero bytes; nothing for 0.
void PutJunk(std::ofstream& f, int bytes)
{
    if (bytes <= 0) return;
    PutId(f, "JUNK");
    PutU32(f, static_cast<std::uint32_t>(bytes));
    f.write(std::string(static_cast<std::size_t>(bytes), '\0').data(), bytes);
}

}  // namespace

// Writes everything up to the opening of the first "movi" list. Values known only later go out as
// zeros, and their positions are kept for CloseRiff() and Finish() to patch.
TAviWriter::TAviWriter(const std::filesystem::path& path, const TAviFormat& fmt) : format(fmt)
{
    // Checked before the file is opened, so a refused format does not truncate an existing file.
    if (format.openDml && format.audioStream) throw std::invalid_argument("OpenDML movies are written without sound");
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot create " + path.string());
    // A 24-bit row is padded to 4 bytes by width % 4, because 3w + w is a multiple of 4: width 5
    // gives 15 + 1 = 16.
    const std::uint32_t frameBytes = static_cast<std::uint32_t>(
        format.bitsPerPixel == 24 ? (3 * format.width + format.width % 4) * format.height
                                  : format.width * format.height * (format.bitsPerPixel / 8));
    PutId(file, "RIFF");
    riffSizePosition = file.tellp();
    PutU32(file, 0);
    PutId(file, "AVI ");

    // hdrl: 4 (type) + avih (8 + 56) + strl list (12 + strh (8 + 56) + strf (8 + 40))
    //       [+ audio strl list (12 + strh (8 + 56) + strf (8 + 16))]
    //       [+ indx (8 + 24 + 16 per entry) + odml list (12 + dmlh (8 + DmlhBytes))]
    const std::uint32_t audioListBytes = format.audioStream ? 12 + 64 + 24 : 0;
    // The chunk's size without its 8-byte header: 256 entries give 24 + 4096 = 4120. A negative
    // entry count is taken as 0.
    const auto superIndexBytes = static_cast<std::uint32_t>(24 + 16 * std::max(format.superIndexEntries, 0));
    const std::uint32_t indexBytes = format.openDml ? 8 + superIndexBytes : 0;
    const std::uint32_t odmlBytes = format.openDml ? 12 + 8 + DmlhBytes : 0;
    PutId(file, "LIST");
    // Computed up front, not patched, so a field added to any header below must be counted here
    // too. A plain movie has 4 + 64 + 12 + 64 + 48 = 192.
    PutU32(file, 4 + 64 + 12 + 64 + 48 + audioListBytes + indexBytes + odmlBytes);
    PutId(file, "hdrl");
    PutId(file, "avih");
    PutU32(file, 56);
    // Microseconds per frame, rounded down: 30 frames per second give 33333. The rate must not be
    // 0.
    PutU32(file, static_cast<std::uint32_t>(1000000 / format.framesPerSecond));
    PutU32(file, frameBytes * static_cast<std::uint32_t>(format.framesPerSecond));
    PutU32(file, 0);       // padding granularity
    PutU32(file, 0x10);    // flags: has index
    totalFramesPosition = file.tellp();
    PutU32(file, 0);       // total frames, patched
    PutU32(file, 0);       // initial frames
    PutU32(file, format.audioStream ? 2 : 1);  // streams
    PutU32(file, frameBytes);
    PutU32(file, static_cast<std::uint32_t>(format.width));
    PutU32(file, static_cast<std::uint32_t>(format.height));
    // Reserved fields; with the ten above they fill the 14 x 4 = 56 bytes announced for "avih".
    for (int i = 0; i < 4; ++i) PutU32(file, 0);

    PutId(file, "LIST");
    // Leaves out the list's own id and size field: 116 for a plain movie, against the 12 + 64 + 48
    // = 124 counted in "hdrl".
    PutU32(file, 4 + 64 + 48 + indexBytes);
    PutId(file, "strl");
    PutId(file, "strh");
    PutU32(file, 56);
    PutId(file, "vids");
    // PutId would turn an empty code into four spaces, so zero is written directly.
    if (format.handler.empty()) PutU32(file, 0);
    else PutId(file, format.handler);
    PutU32(file, 0);  // flags
    PutU16(file, 0);  // priority
    PutU16(file, 0);  // language
    PutU32(file, 0);  // initial frames
    PutU32(file, 1);  // scale
    PutU32(file, static_cast<std::uint32_t>(format.framesPerSecond));  // rate
    PutU32(file, 0);  // start
    PutU32(file, 0);  // length, not read
    PutU32(file, frameBytes);
    PutU32(file, 0xFFFFFFFF);  // quality
    PutU32(file, 0);           // sample size
    // The frame rectangle as left, top, right and bottom, 16 bits each.
    PutU16(file, 0);
    PutU16(file, 0);
    PutU16(file, static_cast<std::uint16_t>(format.width));
    PutU16(file, static_cast<std::uint16_t>(format.height));

    PutId(file, "strf");
    PutU32(file, 40);
    // The bitmap header starts with its own size, which happens to equal the chunk size just
    // written.
    PutU32(file, 40);
    PutU32(file, static_cast<std::uint32_t>(format.width));
    // In a 24-bit bitmap a positive height means bottom row first, the order BitmapFrameBytes
    // produces.
    PutU32(file, static_cast<std::uint32_t>(format.height));
    PutU16(file, 1);
    PutU16(file, static_cast<std::uint16_t>(format.bitsPerPixel));
    // Zero is the code for plain RGB, which WriteGreyAvi selects for 24-bit movies by clearing the
    // string.
    if (format.compression.empty()) PutU32(file, 0);
    else PutId(file, format.compression);
    PutU32(file, frameBytes);
    PutU32(file, 0);
    PutU32(file, 0);
    PutU32(file, 0);
    PutU32(file, 0);

    // Room for all entries is reserved now, because the header cannot grow once frames follow it.
    // Finish() fills in the entries.
    if (format.openDml) {
        PutId(file, "indx");
        PutU32(file, superIndexBytes);
        PutU16(file, 4);  // longs per entry
        file.put('\0');  // sub type
        file.put('\0');  // an index of indexes
        superIndexPosition = file.tellp();
        PutU32(file, 0);  // entries in use, patched
        PutId(file, format.chunkId);
        // The fields above took 2 + 1 + 1 + 4 + 4 = 12 bytes; the zeros cover 12 reserved bytes
        // and the entries.
        PutZeros(file, superIndexBytes - 12);
    }

    // Only the stream's header is written: AddFrame stores video chunks and no sound data follows.
    if (format.audioStream) {
        PutId(file, "LIST");
        PutU32(file, audioListBytes - 8);
        PutId(file, "strl");
        PutId(file, "strh");
        PutU32(file, 56);
        PutId(file, "auds");
        PutU32(file, 0);  // handler
        for (int i = 0; i < 3; ++i) PutU32(file, 0);  // flags, priority and language, initial frames
        PutU32(file, 1);      // scale
        PutU32(file, 8000);   // rate
        for (int i = 0; i < 7; ++i) PutU32(file, 0);  // start .. frame rectangle
        PutId(file, "strf");
        PutU32(file, 16);
        PutU16(file, 1);      // PCM
        PutU16(file, 1);      // channels
        PutU32(file, 8000);   // samples per second
        PutU32(file, 16000);  // bytes per second
        PutU16(file, 2);      // block align
        PutU16(file, 16);     // bits per sample
    }

    if (format.openDml) {
        PutId(file, "LIST");
        PutU32(file, 4 + 8 + DmlhBytes);
        PutId(file, "odml");
        PutId(file, "dmlh");
        PutU32(file, DmlhBytes);
        dmlhPosition = file.tellp();
        PutZeros(file, DmlhBytes);  // total frames, patched
    }

    PutJunk(file, format.junkBytes);

    PutId(file, "LIST");
    moviSizePosition = file.tellp();
    PutU32(file, 0);
    // Relative "idx1" offsets count from this id, so a frame directly behind it has offset 4.
    moviTypePosition = file.tellp();
    riffMoviType = moviTypePosition;
    PutId(file, "movi");
    PutJunk(file, format.moviLeadBytes);
}

// Completes a movie that was left open, for example when an exception unwinds the caller. Errors
// are swallowed because a destructor must not throw; a caller that wants to hear of them calls
// Finish() itself.
TAviWriter::~TAviWriter()
{
    if (!finished) {
        try {
            Finish();
        } catch (...) {
        }
    }
}

void TAviWriter::AddFrame(const std::vector<std::uint8_t>& bytes)
{
    // Chunk header, data and the pad byte that keeps chunks at even positions: 5 bytes take 8 + 5
    // + 1 = 14.
    const auto chunkBytes = static_cast<std::int64_t>(8 + bytes.size() + bytes.size() % 2);
    // Tested before writing, so a list stays within the limit: with riffBytes 100 and chunks of
    // 40, the third frame opens a new list. An empty list takes its frame however large it is.
    if (format.openDml && !riffFrames.empty() && riffFrameBytes + chunkBytes > format.riffBytes) StartRiff();
    riffFrameBytes += chunkBytes;
    std::streamoff chunk = file.tellp();
    PutId(file, format.chunkId);
    // The size leaves out the pad byte, as RIFF demands.
    PutU32(file, static_cast<std::uint32_t>(bytes.size()));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (bytes.size() % 2) file.put('\0');
    ++frameCount;
    if (format.openDml) riffFrames.push_back({chunk, static_cast<std::uint32_t>(bytes.size())});
    // CloseRiff() adds an entry here for each list, so a non-empty vector means the first list is
    // closed and "idx1" takes no more frames.
    if (!riffIndexes.empty()) return;
    offsets.push_back(static_cast<std::uint32_t>(format.absoluteOffsets ? chunk : chunk - moviTypePosition));
    sizes.push_back(static_cast<std::uint32_t>(bytes.size()));
}

// Closing comes first because it patches through riffSizePosition, moviSizePosition and
// riffMoviType, which are then overwritten for the new list.
void TAviWriter::StartRiff()
{
    CloseRiff();
    // The list just closed is already counted: with room for 2 entries, closing the second list
    // throws, so no third is begun.
    if (static_cast<int>(riffIndexes.size()) >= format.superIndexEntries) throw std::runtime_error("more RIFF lists than the super index holds");
    ++riffCount;
    riffStart = file.tellp();
    PutId(file, "RIFF");
    riffSizePosition = file.tellp();
    PutU32(file, 0);
    PutId(file, "AVIX");
    PutId(file, "LIST");
    moviSizePosition = file.tellp();
    PutU32(file, 0);
    riffMoviType = file.tellp();
    PutId(file, "movi");
}

// Ends the RIFF list being written: its standard index, the "movi" and RIFF sizes, and in the
// first list "idx1".
void TAviWriter::CloseRiff()
{
    if (format.openDml && format.writeIndex) {
        const auto count = static_cast<std::uint32_t>(riffFrames.size());
        // Position and full size as the super index needs them, header included: 3 frames give 32
        // + 24 = 56, while the chunk's own size field says 48.
        riffIndexes.push_back({file.tellp(), 32 + 8 * count, count});
        PutId(file, "ix" + format.chunkId.substr(0, 2));
        PutU32(file, 24 + 8 * count);
        PutU16(file, 2);  // longs per entry
        file.put('\0');   // sub type
        file.put('\1');   // an index of chunks
        PutU32(file, count);
        PutId(file, format.chunkId);
        PutU64(file, static_cast<std::uint64_t>(riffMoviType));  // the base of the offsets
        PutU32(file, 0);
        for (const TIndexedChunk& frame : riffFrames) {
            // Skips the 8-byte chunk header: a frame directly behind "movi" gets 4 + 8 = 12, where
            // "idx1" would say 4.
            PutU32(file, static_cast<std::uint32_t>(frame.position + 8 - riffMoviType));  // to the frame's data
            PutU32(file, frame.size);                                                     // bit 31 clear: a key frame
        }
    } else if (format.openDml) {
        riffIndexes.push_back({0, 0, 0});  // counts the list; written as no entry
    }
    riffFrames.clear();
    riffFrameBytes = 0;
    std::streamoff moviEnd = file.tellp();
    // Measured after the standard index, which belongs to the "movi" list, and before "idx1",
    // which does not.
    PatchU32(file, moviSizePosition, static_cast<std::uint32_t>(moviEnd - riffMoviType));
    // riffStart is 0 only for the first list, since StartRiff() sets it to a later position.
    if (format.writeIndex && riffStart == 0) {
        PutId(file, "idx1");
        PutU32(file, static_cast<std::uint32_t>(16 * offsets.size()));
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            PutId(file, format.chunkId);
            PutU32(file, 0x10);  // key frame
            PutU32(file, offsets[i]);
            PutU32(file, sizes[i]);
        }
    }
    std::streamoff end = file.tellp();
    PatchU32(file, riffSizePosition, static_cast<std::uint32_t>(end - riffStart - 8));
}

void TAviWriter::Finish()
{
    // Set before anything can throw, so the destructor does not run a failed Finish() again.
    finished = true;
    CloseRiff();
    // Here offsets holds the first list's frames only; the count over all lists goes into "dmlh".
    PatchU32(file, totalFramesPosition, format.totalFrames.value_or(static_cast<std::uint32_t>(offsets.size())));
    if (format.openDml) {
        PatchU32(file, dmlhPosition, static_cast<std::uint32_t>(frameCount));
        std::uint32_t used = 0;
        const std::streamoff end = file.tellp();
        file.seekp(superIndexPosition + 20);  // past the count, the chunk id and 12 reserved bytes
        for (const TStandardIndex& standard : riffIndexes) {
            // Placeholders from a movie written without indexes get no entry.
            if (standard.bytes == 0) continue;
            PutU64(file, static_cast<std::uint64_t>(standard.position));
            PutU32(file, standard.bytes);
            PutU32(file, standard.frames);
            ++used;
        }
        file.seekp(superIndexPosition);
        PutU32(file, used);
        file.seekp(end);
    }
    file.close();
    // The stream keeps its error state, so this one check after the flush in close() covers the
    // earlier writes too.
    if (!file) throw std::runtime_error("AVI write failed");
}

// Rows are stored without padding. The plane must hold at least width x height values; further
// ones are left out.
std::vector<std::uint8_t> GreyFrameBytes(const std::vector<std::uint8_t>& plane, int width, int height)
{
    return std::vector<std::uint8_t>(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(width) * height);
}

std::vector<std::uint8_t> BitmapFrameBytes(const std::vector<std::uint8_t>& plane, int width, int height)
{
    const int stride = 3 * width + width % 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0);
    // With height 3, stored row 0 takes plane row 2. Padding bytes at each row's end keep the zero
    // from the initial fill.
    for (int stored = 0; stored < height; ++stored) {
        const int row = height - 1 - stored;  // bottom-up
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = plane[static_cast<std::size_t>(row) * width + x];
            std::size_t at = static_cast<std::size_t>(stored) * stride + 3 * x;
            bytes[at] = bytes[at + 1] = bytes[at + 2] = v;
        }
    }
    return bytes;
}

void WriteGreyAvi(const std::filesystem::path& path, int width, int height,
                  const std::vector<std::vector<std::uint8_t>>& planes, bool bitmap24)
{
    TAviFormat format;
    format.width = width;
    format.height = height;
    if (bitmap24) {
        format.handler = "DIB ";
        format.compression = "";
        format.bitsPerPixel = 24;
    }
    TAviWriter writer(path, format);
    for (const auto& plane : planes) {
        writer.AddFrame(bitmap24 ? BitmapFrameBytes(plane, width, height) : GreyFrameBytes(plane, width, height));
    }
    // Called explicitly so that a write error reaches the caller instead of vanishing in the
    // destructor.
    writer.Finish();
}

}  // namespace plenvora::tools
