// The 24-bit BMP writer: header fields, bottom-up rows, padding, failures.
#include "imaging/bmpFile.h"

#include "core/batchFailure.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace plenvora {
namespace {

// Checks the BMP writer by reading its file back as raw bytes and comparing header fields, row
// order and padding at fixed offsets. The two helpers assemble little-endian fields byte by byte,
// so the host's byte order does not matter; they check no bounds, so the file size is asserted
// first. A second test covers input that must throw and leave no file behind.
std::uint32_t U32LE(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // The top byte is widened to unsigned before its shift, because a value such as 255 << 24 does
    // not fit a signed 32-bit int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

std::uint16_t U16LE(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST(SaveBmp, OddWidth_WritesHeadersAndPaddedBottomUpRows)
{
    TTempFolder folder;
    TBitmap24 bitmap;
    bitmap.Resize(5, 3);  // 15 bytes a row, padded to 16
    // Counting starts at 1, so no pixel byte of this small bitmap is 0 and none can pass for
    // padding.
    for (std::size_t k = 0; k < bitmap.bytes.size(); ++k) bitmap.bytes[k] = static_cast<std::uint8_t>(k + 1);
    const auto path = folder.Path() / "f00000_00001.bmp";
    SaveBmp(bitmap, path);

    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(bytes.size(), 54u + 3 * 16);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(U32LE(bytes, 2), 102u);  // file size
    EXPECT_EQ(U32LE(bytes, 6), 0u);
    EXPECT_EQ(U32LE(bytes, 10), 54u);  // pixel offset
    EXPECT_EQ(U32LE(bytes, 14), 40u);  // info header size
    EXPECT_EQ(U32LE(bytes, 18), 5u);
    EXPECT_EQ(U32LE(bytes, 22), 3u);   // positive: bottom-up
    EXPECT_EQ(U16LE(bytes, 26), 1);    // planes
    EXPECT_EQ(U16LE(bytes, 28), 24);   // bits per pixel
    EXPECT_EQ(U32LE(bytes, 30), 0u);   // no compression
    EXPECT_EQ(U32LE(bytes, 34), 48u);  // pixel bytes
    for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32LE(bytes, at), 0u);
    for (int fileRow = 0; fileRow < 3; ++fileRow) {
        SCOPED_TRACE(fileRow);
        const std::size_t start = 54 + 16 * static_cast<std::size_t>(fileRow);
        // Rows are stored last first: file row 0 holds bitmap row 2.
        const std::uint8_t* expected = bitmap.Row(2 - fileRow);
        EXPECT_TRUE(std::equal(expected, expected + 15, bytes.begin() + start));
        EXPECT_EQ(bytes[start + 15], 0);
    }
}

TEST(SaveBmp, MissingFolderOrEmptyBitmap_ThrowsAndWritesNothing)
{
    TTempFolder folder;
    TBitmap24 bitmap;
    bitmap.Resize(4, 2);
    EXPECT_THROW(SaveBmp(bitmap, folder.Path() / "missing" / "a.bmp"), TBatchFailure);
    EXPECT_THROW(SaveBmp(TBitmap24{}, folder.Path() / "b.bmp"), TBatchFailure);
    // Also rules out an empty b.bmp left over from the refused bitmap.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

}  // namespace
}  // namespace plenvora
