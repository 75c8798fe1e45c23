// The 24-bit BMP writer.
#include "bmpFile.h"

#include "core/atomicFile.h"
#include "core/batchFailure.h"

#include <cstdint>
#include <limits>
#include <string>

namespace plenvora {
namespace {

void PutU16LE(std::string& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

void PutU32LE(std::string& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

void SaveBmp(const TBitmap24& bitmap, const std::filesystem::path& path)
{
    // File layout, little-endian:
    //   0  "BM", file size (4), reserved (2 + 2), offset of the pixels (4)          14 bytes
    //  14  info header size 40, width, height (> 0: bottom-up), planes 1, bits 24,
    //      compression 0, pixel bytes, horizontal and vertical resolution 0,
    //      colours used 0, important colours 0                                      40 bytes
    //  54  rows from the bottom up, B G R per pixel, each row padded to 4 bytes
    constexpr std::uint32_t HeadersSize = 14 + 40;
    const auto failure = [&](const std::string& reason) {
        return TBatchFailure("Could not write " + path.string() + ": " + reason);
    };
    if (bitmap.Empty()) throw failure("the picture has no pixels");
    const std::uint64_t rowBytes = std::uint64_t{3} * static_cast<std::uint32_t>(bitmap.width);
    if (bitmap.bytes.size() != rowBytes * static_cast<std::uint32_t>(bitmap.height)) {
        throw failure("the picture's bytes do not match its size");
    }
    const std::uint64_t stride = (rowBytes + 3) / 4 * 4;
    const std::uint64_t pixelBytes = stride * static_cast<std::uint32_t>(bitmap.height);
    if (pixelBytes + HeadersSize > std::numeric_limits<std::uint32_t>::max()) throw failure("the picture is too large for a BMP file");

    std::string file;
    file.reserve(HeadersSize + pixelBytes);
    file += "BM";
    PutU32LE(file, static_cast<std::uint32_t>(HeadersSize + pixelBytes));
    PutU32LE(file, 0);
    PutU32LE(file, HeadersSize);
    PutU32LE(file, 40);
    PutU32LE(file, static_cast<std::uint32_t>(bitmap.width));
    PutU32LE(file, static_cast<std::uint32_t>(bitmap.height));
    PutU16LE(file, 1);
    PutU16LE(file, 24);
    PutU32LE(file, 0);
    PutU32LE(file, static_cast<std::uint32_t>(pixelBytes));
    for (int field = 0; field < 4; ++field) PutU32LE(file, 0);
    for (int y = bitmap.height - 1; y >= 0; --y) {
        const std::uint8_t* row = bitmap.Row(y);
        file.append(reinterpret_cast<const char*>(row), rowBytes);
        file.append(stride - rowBytes, '\0');
    }

    std::string reason;
    if (!ReplaceFileContents(path, file, &reason)) throw TBatchFailure(reason);
}

}  // namespace plenvora
