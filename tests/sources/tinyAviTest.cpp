// AVI movies through the frame source: ffmpeg fixtures, crafted layouts, indexes and damaged files.
#include "core/limits.h"
#include "sourceTestFiles.h"
#include "support/allocationWatch.h"
#include "sources/aviIndex.h"
#include "sources/tinyAvi.h"
#include "tools/aviWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace plenvora {
namespace {

using testing::PutText;
using testing::PutU32;
using testing::ReadAllBytes;
using testing::TTempFolder;
using TPixel = std::array<std::uint8_t, 3>;  // blue, green, red
using TPixelRule = std::function<TPixel(int x, int y, int frame)>;
using TStoreRule = std::function<std::vector<std::uint8_t>(int width, int height, int frame)>;

// Expected when the handler code itself is refused. A refusal for compression or bit depth puts
// its reason in brackets after "format", as Layouts_OnlyThoseDecodedOpen checks.
constexpr char FormatMessage[] = "Invalid movie format; only Y8, Y16 and windows bitmap movies are supported!";

// Grey value of a pixel, wrapped to one byte. A step of one pixel, one row or one frame shifts the
// value by 3, 17 or 41, so mixed-up columns, rows or frames show. Pattern(2, 1, 3) is 6 + 17 + 123
// = 146.
std::uint8_t Pattern(int x, int y, int frame) { return static_cast<std::uint8_t>((3 * x + 17 * y + 41 * frame) & 255); }
// Sets the colour channels 60 apart, so swapped blue, green and red bytes cannot pass for each
// other. Where Pattern gives 250, the channels hold 250, 54 and 114.
std::uint8_t Channel(int x, int y, int frame, int c) { return static_cast<std::uint8_t>((Pattern(x, y, frame) + 60 * c) & 255); }
// Expected pixel of a grey movie: GetFrame must repeat the stored value in blue, green and red.
TPixel Grey(int x, int y, int frame)
{
    const std::uint8_t v = Pattern(x, y, frame);
    return {v, v, v};
}

// Frames as a movie stores them, built here byte by byte rather than by the writer's helpers.
std::vector<std::uint8_t> StoreGrey8(int w, int h, int frame)
{
    // Rows go top first and without padding, so a row of 13 pixels takes 13 bytes. The cast comes
    // before the product so that the size is computed as std::size_t.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[static_cast<std::size_t>(y) * w + x] = Pattern(x, y, frame);
    return bytes;
}

// Stores picture row y as stored row h - 1 - y, the order of a bitmap with positive height, and
// fills each row up to a multiple of 4 bytes.
std::vector<std::uint8_t> StoreBottomUp24(int w, int h, int frame)
{
    // Adding w % 4 rounds 3 * w up to a multiple of 4, because 3 * w + w is one already. Width 6
    // gives 18 + 2 = 20 bytes, width 641 gives 1923 + 1 = 1924.
    const int stride = 3 * w + w % 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * h, 0xEE);  // pad bytes must not show
    for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) bytes[row + 3 * x + c] = Channel(x, y, frame, c);
    }
    return bytes;
}

// Little-endian samples with the pattern in the high byte. The low byte follows a different rule,
// so a reader that took the wrong half would fail the comparison.
std::vector<std::uint8_t> StoreGrey16(int w, int h, int frame)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t at = 2 * (static_cast<std::size_t>(y) * w + x);
            bytes[at] = static_cast<std::uint8_t>(0xA5 ^ x);  // low byte, dropped
            bytes[at + 1] = Pattern(x, y, frame);
        }
    }
    return bytes;
}

// The defaults describe an 8-bit Y800 movie. Callers set further fields, such as writeIndex or
// totalFrames, on the returned value before they hand it to the writer.
tools::TAviFormat Format(int w, int h, const std::string& handler = "Y800", const std::string& compression = "Y800",
                         int bitsPerPixel = 8)
{
    tools::TAviFormat format;
    format.width = w;
    format.height = h;
    format.handler = handler;
    format.compression = compression;
    format.bitsPerPixel = bitsPerPixel;
    return format;
}

// Hands the writer one stored frame per number, so frame f of the movie carries the pattern of f.
// The store rule must match the format's layout: the default returns width * height bytes, which
// suits 8-bit formats only. Finish comes after the last frame, and the path is returned so that a
// test can pass it on to Open.
std::filesystem::path WriteMovie(const std::filesystem::path& path, const tools::TAviFormat& format, int frames,
                                 const TStoreRule& store = StoreGrey8)
{
    tools::TAviWriter writer(path, format);
    for (int f = 0; f < frames; ++f) writer.AddFrame(store(format.width, format.height, f));
    writer.Finish();
    return path;
}

// Replaces the whole file, so a shorter version leaves no tail of a longer one. The stream closes
// when the function returns, so the bytes are written out before a test opens the file.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every frame through GetFrame (blue, green, red as the rule says) and GetGreyFrame (the green bytes).
void ExpectFrames(TTinyAvi& avi, int frames, int w, int h, const TPixelRule& expected)
{
    // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_EQ(avi.FrameCount(), frames);
    // Both buffers are reused from frame to frame, so each call has to replace what the frame
    // before left in them.
    TBitmap24 bitmap;
    std::vector<std::uint8_t> plane;
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        ASSERT_TRUE(avi.GetFrame(f, bitmap));
        ASSERT_EQ(bitmap.width, w);
        ASSERT_EQ(bitmap.height, h);
        int planeWidth = 0, planeHeight = 0;
        ASSERT_TRUE(avi.GetGreyFrame(f, plane, planeWidth, planeHeight));
        ASSERT_EQ(planeWidth, w);
        ASSERT_EQ(planeHeight, h);
        ASSERT_EQ(plane.size(), static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const TPixel want = expected(x, y, f);
                // Row(y) counts from the top, so y means the same line in the bitmap, in the plane
                // and in the expected rule.
                const std::uint8_t* got = bitmap.Row(y) + 3 * x;
                ASSERT_EQ(TPixel({got[0], got[1], got[2]}), want) << "x " << x << " y " << y;
                ASSERT_EQ(plane[static_cast<std::size_t>(y) * w + x], want[1]) << "x " << x << " y " << y;
            }
        }
    }
}

// Opens the movie and fetches every frame both ways, holding no more memory than the file and the
// frame buffer justify. shows[f] is the frame whose pattern frame f delivers, or -1: unreadable.
void ExpectDamagedMovie(const std::filesystem::path& path, bool opens, const std::vector<int>& shows, int w, int h)
{
    // The file's size sets the memory budget at the end. A header or index that claims more than
    // the file holds must therefore not lead to an allocation of the claimed size.
    const std::size_t fileBytes = std::filesystem::file_size(path);
    testing::TAllocationWatch watch;
    {
        TTinyAvi avi;
        ASSERT_EQ(avi.Open(path), opens);
        // For a movie that must not open, shows is ignored and only the memory limit is left to
        // check.
        if (opens) {
            // The length of shows is the expected frame count. So {0, 2} means that frame 1 was
            // left out and the next one moved up, while {0, -1, 2} means that frame 1 kept its
            // number but cannot be fetched.
            ASSERT_EQ(avi.FrameCount(), static_cast<int>(shows.size()));
            for (int f = 0; f < avi.FrameCount(); ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                const int shown = shows[static_cast<std::size_t>(f)];
                // Fresh for each frame, so the check for empty bytes below shows that a failed
                // GetFrame wrote nothing.
                TBitmap24 bitmap;
                std::vector<std::uint8_t> plane;
                int pw = 0, ph = 0;
                EXPECT_EQ(avi.GetFrame(f, bitmap), shown >= 0);
                EXPECT_EQ(avi.GetGreyFrame(f, plane, pw, ph), shown >= 0);
                if (shown < 0) {
                    EXPECT_TRUE(bitmap.bytes.empty());
                    continue;
                }
                // The comparison is with StoreGrey8, so this helper suits 8-bit movies only.
                ASSERT_EQ(plane, StoreGrey8(w, h, shown));
            }
        }
    }
    EXPECT_LE(watch.PeakBytes(), testing::ReaderBudget(fileBytes));  // the frame buffer fits the file's frames
}

// These movies come from ffmpeg, so a mistake shared by TAviWriter and the reader cannot hide
// here. Each pixel rule states the formula that the fixture's frames must follow, and ExpectFrames
// checks it for each pixel.
TEST(TinyAvi, FfmpegFixtures_DeliverTheirPattern)
{
    struct TCase {
        const char* file;
        int width, height, frames;
        TFrameKind kind;
        TPixelRule pixel;
    };
    const std::vector<TCase> cases = {
        {"grey17x9.avi", 17, 9, 5, TFrameKind::Grey8,
         [](int x, int y, int f) {
             const auto v = static_cast<std::uint8_t>((7 * x + 13 * y + 29 * f) & 255);
             return TPixel{v, v, v};
         }},
        // Top-down rows (negative height in the stream format), rows padded from 99 to 100 bytes.
        {"bgr33x7.avi", 33, 7, 4, TFrameKind::Bitmap24,
         [](int x, int y, int f) {
             return TPixel{static_cast<std::uint8_t>((5 * x + 31 * f) & 255),
                           static_cast<std::uint8_t>((3 * x + 11 * y + 17 * f) & 255),
                           static_cast<std::uint8_t>((200 - 2 * x - 9 * y + 23 * f) & 255)};
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TTinyAvi avi;
        const std::filesystem::path path = std::filesystem::path(PLENVORA_FIXTURES) / c.file;
        ASSERT_TRUE(avi.Open(path));
        EXPECT_EQ(avi.FileName(), path.string());
        EXPECT_EQ(avi.FrameWidth(), c.width);
        EXPECT_EQ(avi.FrameHeight(), c.height);
        EXPECT_EQ(avi.FrameKind(), c.kind);
        ExpectFrames(avi, c.frames, c.width, c.height, c.pixel);
    }
}

// Each case pairs a format with the function that lays out its bytes and the rule the decoded
// picture must follow. The rules know nothing of row order or padding, so a missed flip or a
// visible 0xEE byte fails the comparison. Width 7 at 24 bits, for example, is stored as 21 + 3
// bytes a row.
TEST(TinyAvi, StoredLayouts_BecomeTopDownPictures)
{
    struct TCase {
        const char* name;
        tools::TAviFormat format;
        TStoreRule store;
        TFrameKind kind;
        TPixelRule pixel;
    };
    const TPixelRule colour = [](int x, int y, int f) {
        return TPixel{Channel(x, y, f, 0), Channel(x, y, f, 1), Channel(x, y, f, 2)};
    };
    // Handler and compression vary separately: a grey movie is recognised by its handler with no
    // compression code, by its compression when the handler is blank, and an 8-bit DIB counts as
    // grey too.
    const std::vector<TCase> cases = {
        {"Y800, odd width", Format(13, 5), StoreGrey8, TFrameKind::Grey8, Grey},
        {"Y8 handler", Format(6, 3, "Y8  ", ""), StoreGrey8, TFrameKind::Grey8, Grey},
        {"GREY handler", Format(6, 3, "GREY", ""), StoreGrey8, TFrameKind::Grey8, Grey},
        {"no handler, Y800 compression", Format(5, 4, "", "Y800"), StoreGrey8, TFrameKind::Grey8, Grey},
        {"DIB 641 wide: rows of 1923 + 1 bytes, bottom-up", Format(641, 3, "DIB ", "", 24), StoreBottomUp24,
         TFrameKind::Bitmap24, colour},
        {"BMP 6 wide: 2 pad bytes", Format(6, 4, "BMP ", "", 24), StoreBottomUp24, TFrameKind::Bitmap24, colour},
        {"no handler, 24-bit", Format(7, 2, "", "", 24), StoreBottomUp24, TFrameKind::Bitmap24, colour},
        {"8-bit DIB read as grey", Format(20, 4, "DIB ", "", 8), StoreGrey8, TFrameKind::Grey8, Grey},
        {"Y16: high bytes", Format(7, 3, "Y16 ", "Y16 ", 16), StoreGrey16, TFrameKind::Grey16, Grey},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file; the reader of the case before has gone out of scope
        // by then.
        const auto path = WriteMovie(dir / "layout.avi", c.format, 3, c.store);
        TTinyAvi avi;
        ASSERT_TRUE(avi.Open(path));
        EXPECT_EQ(avi.FrameKind(), c.kind);
        ExpectFrames(avi, 3, c.format.width, c.format.height, c.pixel);
    }
}

// Compares raw stored bytes instead of going through the colour rule: picture row 0 must equal
// stored row 2, which begins at 2 * 1924 = 3848.
TEST(TinyAvi, DibRows_LastStoredRowOnTop)
{
    TTempFolder dir;
    const auto path = WriteMovie(dir / "dib.avi", Format(641, 3, "DIB ", "", 24), 1, StoreBottomUp24);
    const std::vector<std::uint8_t> stored = StoreBottomUp24(641, 3, 0);
    TTinyAvi avi;
    ASSERT_TRUE(avi.Open(path));
    TBitmap24 bitmap;
    ASSERT_TRUE(avi.GetFrame(0, bitmap));
    for (int y = 0; y < 3; ++y) {
        const std::uint8_t* storedRow = stored.data() + static_cast<std::size_t>(2 - y) * 1924;
        // Compares 1923 of the 1924 bytes, since the last one is padding and not part of the
        // picture.
        EXPECT_EQ(0, std::memcmp(bitmap.Row(y), storedRow, 1923)) << "row " << y;
    }
}

// Handler codes are matched by case and by all four bytes: "dib " is refused although "DIB " opens
// in other tests, and "Y16" with a zero byte is refused although "Y16 " opens.
TEST(TinyAvi, HandlerCodes_DecideOpenAndMessage)
{
    struct TCase {
        std::string handler;
        bool opens;
        int bitsPerPixel = 8;
    };
    // The length 4 is passed explicitly, since a string built from the literal alone would end at
    // the zero byte and hold three characters.
    const std::vector<TCase> cases = {
        {"MJPG", false}, {"dib ", false},      {std::string("Y16\0", 4), false},
        {"Y800", true},  {"Y16 ", true, 16}, {"BMP ", true},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE("handler " + c.handler);
        const auto path = WriteMovie(dir / "handler.avi", Format(4, 2, c.handler, "", c.bitsPerPixel), 2,
                                     c.bitsPerPixel == 16 ? StoreGrey16 : StoreGrey8);
        TTinyAvi avi;
        std::vector<std::string> messages;
        avi.SetMessageSink([&messages](const std::string& text) { messages.push_back(text); });
        // The second Open runs on an object that already holds a movie or a refusal, and must give
        // the same answer.
        EXPECT_EQ(avi.Open(path), c.opens);
        EXPECT_EQ(avi.Open(path), c.opens);
        if (c.opens) {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(messages, std::vector<std::string>(2, FormatMessage));  // once per Open
            EXPECT_EQ(avi.FileName(), "");
        }
    }
}

// The frame count is the smaller of the index entries and the header's total: 998 entries against
// 1000 give 998, and 1002 against 1000 give 1000. A total of 0xFFFFFFFF is therefore held down to
// the 3 entries present.
TEST(TinyAvi, IndexEntriesAgainstTotalFrames_CountTheSmaller)
{
    struct TCase {
        int written;
        std::uint32_t total;
        int expected;
    };
    const std::vector<TCase> cases = {
        {998, 1000, 998}, {1002, 1000, 1000}, {3, 0xFFFFFFFF, 3},
        {3, 0, 3},  // the index can name no frame, so the scan finds them
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " entries, total " + std::to_string(c.total));
        tools::TAviFormat format = Format(3, 2);
        format.totalFrames = c.total;
        const auto path = WriteMovie(dir / "count.avi", format, c.written);
        TTinyAvi avi;
        ASSERT_TRUE(avi.Open(path));
        EXPECT_EQ(avi.FrameCount(), c.expected);
        TBitmap24 bitmap;
        // The last counted frame must be readable and the number after it refused, even with 1002
        // frames written, where frame 1000 does exist in the file.
        const int last = c.expected - 1;
        ASSERT_TRUE(avi.GetFrame(last, bitmap));
        // Blue byte of the bottom right pixel: x 2, y 1 in a picture of 3 x 2.
        EXPECT_EQ(bitmap.Row(1)[3 * 2], Pattern(2, 1, last));
        EXPECT_FALSE(avi.GetFrame(c.expected, bitmap));
    }
}

// Index offsets count from the "movi" list type, not from the first chunk after it. With the type
// at 2044, offset 4 is file position 2048. The second chunk begins 8 + 640 * 480 = 307,208 bytes
// later, at 309,256.
TEST(TinyAvi, RelativeOffsets_CountFromMoviListType)
{
    TTempFolder dir;
    tools::TAviFormat format = Format(640, 480);
    format.junkBytes = 1816;  // puts the "movi" list type at byte 2044
    tools::TAviWriter writer(dir / "movi2044.avi", format);
    // Checked first, because the positions expected below hold for this layout only.
    ASSERT_EQ(writer.MoviTypePosition(), 2044);
    for (int f = 0; f < 2; ++f) writer.AddFrame(StoreGrey8(640, 480, f));
    writer.Finish();

    TTinyAvi avi;
    ASSERT_TRUE(avi.Open(dir / "movi2044.avi"));
    EXPECT_EQ(avi.FramePosition(0), 2048);    // offset 4
    EXPECT_EQ(avi.FramePosition(1), 309256);  // offset 307,212
    TBitmap24 bitmap;
    ASSERT_TRUE(avi.GetFrame(1, bitmap));
    // Green byte of the bottom right pixel, the last one stored, so a shifted or short read shows
    // here.
    EXPECT_EQ(bitmap.Row(479)[3 * 639 + 1], Pattern(639, 479, 1));
}

// The first entry's offset settles how offsets are read: up to 99 it counts from the "movi" list
// type, from 100 on it is a file position. The lead chunk has an 8-byte header and no pad byte, so
// 87 bytes put the first frame at 4 + 8 + 87 = 99 and 88 bytes put it at 100.
TEST(TinyAvi, FirstIndexOffset_DecidesRelativeOrAbsolute)
{
    struct TCase {
        const char* name;
        int leadBytes;       // a chunk before the first frame inside "movi"
        bool absolute;
        std::int64_t firstPosition;  // from the "movi" list type, or -1: the offset itself
        bool readable;
    };
    const std::vector<TCase> cases = {
        {"offset 4, relative", 0, false, 4, true},
        {"offset 99 still relative", 87, false, 99, true},
        {"offset 100 taken as a file position", 88, false, -1, false},
        {"file positions", 0, true, 4, true},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        tools::TAviFormat format = Format(5, 3);
        format.moviLeadBytes = c.leadBytes;
        format.absoluteOffsets = c.absolute;
        tools::TAviWriter writer(dir / "offsets.avi", format);
        const std::int64_t movi = writer.MoviTypePosition();
        for (int f = 0; f < 2; ++f) writer.AddFrame(StoreGrey8(5, 3, f));
        writer.Finish();

        TTinyAvi avi;
        ASSERT_TRUE(avi.Open(dir / "offsets.avi"));
        // An offset of 100 taken as a file position falls among the headers before "movi", where
        // no frame chunk lies. The movie still opens, but neither frame can be fetched.
        EXPECT_EQ(avi.FramePosition(0), c.firstPosition < 0 ? 100 : movi + c.firstPosition);
        TBitmap24 bitmap;
        EXPECT_EQ(avi.GetFrame(0, bitmap), c.readable);
        EXPECT_EQ(avi.GetFrame(1, bitmap), c.readable);
        if (c.readable) {
            EXPECT_EQ(bitmap.Row(2)[3 * 4], Pattern(4, 2, 1));
        }
    }
}

TEST(TinyAvi, AudioStream_DoesNotOpen)
{
    // A movie with sound fails the walk, and the recovery scan finds nothing outside its RIFF list.
    tools::TAviFormat sound = Format(32, 32);
    sound.audioStream = true;
    TTempFolder dir;
    const auto path = WriteMovie(dir / "movie.avi", sound, 10);
    TTinyAvi avi;
    int messages = 0;
    avi.SetMessageSink([&messages](const std::string&) { ++messages; });
    EXPECT_FALSE(avi.Open(path));
    EXPECT_EQ(avi.FrameCount(), 0);
    // This failure is silent, unlike that of a refused format, which sends a message.
    EXPECT_EQ(messages, 0);
}

TEST(TinyAvi, NoIndex_ScanRecoversEveryFrameAndSaysHowMany)
{
    // A sound RIFF size but no index, as a capture that stopped just before writing it leaves.
    tools::TAviFormat noIndex = Format(32, 32);
    noIndex.writeIndex = false;
    TTempFolder dir;
    const auto path = WriteMovie(dir / "movie.avi", noIndex, 10);
    TTinyAvi avi;
    std::vector<std::string> messages;
    avi.SetMessageSink([&messages](const std::string& text) { messages.push_back(text); });
    ASSERT_TRUE(avi.Open(path));
    // One message for the whole Open, with the number of frames the scan found.
    EXPECT_EQ(messages, std::vector<std::string>{
                            "The movie's frame index is missing or damaged; 10 frames recovered by scanning the movie."});
    ExpectFrames(avi, 10, 32, 32, Grey);
}

TEST(TinyAvi, UnfinishedCapture_RecoveryScanFindsFrames)
{
    // A capture that stopped before writing its index and sizes: RIFF and movi sizes still 0.
    TTempFolder dir;
    tools::TAviFormat format = Format(32, 32);
    format.writeIndex = false;
    tools::TAviWriter writer(dir / "unfinished.avi", format);
    // Position of the "movi" list type. The list's size field is the 4 bytes before it, and the
    // first frame's chunk begins 4 bytes after it.
    const auto movi = static_cast<std::size_t>(writer.MoviTypePosition());
    for (int f = 0; f < 10; ++f) writer.AddFrame(StoreGrey8(32, 32, f));
    writer.Finish();
    std::vector<std::uint8_t> bytes = ReadAllBytes(dir / "unfinished.avi");
    // Byte 4 holds the RIFF size. Finish has already run, so the two sizes are set to 0 by hand.
    PutU32(bytes, 4, 0);
    PutU32(bytes, movi - 4, 0);
    WriteFile(dir / "unfinished.avi", bytes);

    TTinyAvi avi;
    ASSERT_TRUE(avi.Open(dir / "unfinished.avi"));
    EXPECT_EQ(avi.FrameKind(), TFrameKind::Grey8);
    EXPECT_EQ(avi.FramePosition(0), static_cast<std::int64_t>(movi) + 4);
    ExpectFrames(avi, 10, 32, 32, Grey);  // the stream format from the failed walk still applies

    // Its last chunk claiming 20 MiB, past the end of the file: the nine frames before it.
    PutU32(bytes, movi + 4 + 9 * (8 + 32 * 32) + 4, 20 << 20);
    WriteFile(dir / "unfinished.avi", bytes);
    std::vector<int> nine(9);
    std::iota(nine.begin(), nine.end(), 0);
    ExpectDamagedMovie(dir / "unfinished.avi", true, nine, 32, 32);
}

// Bare frame chunks without a RIFF header: the scan has to pass over the zeros and then step from
// chunk to chunk. Each takes 8 + 1000 = 1008 bytes, so after 5000 zeros frame 3 begins at 8024 and
// its data crosses byte 8192.
TEST(TinyAvi, LeadingZerosThenChunks_ScanFindsEightBitFrames)
{
    // 100 zero bytes: a file shorter than the scan's block of 8192 bytes.
    for (const std::size_t zeros : {std::size_t{5000}, std::size_t{100}}) {
        SCOPED_TRACE(std::to_string(zeros) + " zero bytes");
        std::vector<std::uint8_t> bytes(zeros, 0);
        const std::uint32_t size = 1000;
        for (int f = 0; f < 6; ++f) {
            const std::size_t at = bytes.size();
            // The fill covers the 8 header bytes too, which PutText and PutU32 then overwrite. The
            // ids alternate because "00db" and "00dc" both count as frames.
            bytes.resize(at + 8 + size, static_cast<std::uint8_t>(f + 1));
            PutText(bytes, at, f % 2 ? "00dc" : "00db");
            PutU32(bytes, at + 4, size);
        }
        TTempFolder dir;
        WriteFile(dir / "raw.avi", bytes);

        TTinyAvi avi;
        ASSERT_TRUE(avi.Open(dir / "raw.avi"));
        EXPECT_EQ(avi.FrameCount(), 6);
        EXPECT_EQ(avi.FrameKind(), TFrameKind::Grey8);
        for (int f = 0; f < 6; ++f) EXPECT_EQ(avi.FramePosition(f), static_cast<std::int64_t>(zeros) + f * 1008);
        TBitmap24 bitmap;
        EXPECT_FALSE(avi.GetFrame(0, bitmap));  // no stream format: the picture size is unknown
    }
}

// Calls ScanChunks directly, with a limit of 3, on a frame, a list, a frame, junk, two more frames
// and junk. The frame inside the list must be skipped along with it, and the last frame must stay
// uncounted.
TEST(TinyAvi, RecoveryScan_SkipsListsAndStopsAtItsLimit)
{
    std::vector<std::uint8_t> bytes(100, 0);
    // Appends a chunk and returns where its header begins. It returns a position and not a
    // pointer, since bytes may move in memory whenever it grows.
    const auto chunk = [&bytes](const std::string& id, std::uint32_t size) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 8 + size, 7);
        PutText(bytes, at, id);
        PutU32(bytes, at + 4, size);
        return at;
    };
    const std::size_t first = chunk("00db", 16);
    // The size of 28 covers the 4-byte list type, the inner chunk's 8-byte header and its 16 bytes
    // of data.
    const std::size_t list = chunk("LIST", 4 + 24);  // a list whose contents hold a frame chunk
    PutText(bytes, list + 8, "rec ");
    PutText(bytes, list + 12, "00db");
    PutU32(bytes, list + 16, 16);
    const std::size_t second = chunk("00dc", 16);
    chunk("JUNK", 30);
    const std::size_t third = chunk("00db", 16);
    chunk("00db", 16);
    // Makes the file longer than 8192 bytes, so it does not fit into one block of the scan.
    chunk("JUNK", 8192);
    TTempFolder dir;
    WriteFile(dir / "scan.avi", bytes);

    TByteFile file(dir / "scan.avi");
    TByteCursor cursor(file);
    TAviIndex index;
    ASSERT_TRUE(ScanChunks(cursor, index, 3));
    EXPECT_EQ(index.movieFrameCount, 3);
    EXPECT_EQ(index.FramePosition(0), static_cast<std::int64_t>(first));
    // The list takes bytes 124 to 159, so this is position 160. A scan that entered the list would
    // report the inner chunk at 136 instead.
    EXPECT_EQ(index.FramePosition(1), static_cast<std::int64_t>(second));
    EXPECT_EQ(index.FramePosition(2), static_cast<std::int64_t>(third));
}

// Tries each length from an empty file to the whole one, once with the RIFF size as written and
// once with it fitted to the cut. The index comes after the frames, so shorter lengths cut into it
// or lose it, and the whole frames must still be delivered.
TEST(TinyAvi, CutAnywhere_OpensWithEveryWholeFrame)
{
    // Frames of 15 bytes, so every chunk is followed by a pad byte.
    const int w = 5, h = 3, frames = 4;
    // 8 header bytes, 15 of data and 1 of padding make 24.
    const std::size_t chunkBytes = 8 + w * h + 1;
    TTempFolder dir;
    tools::TAviWriter writer(dir / "whole.avi", Format(w, h));
    const auto firstChunk = static_cast<std::size_t>(writer.MoviTypePosition()) + 4;
    for (int f = 0; f < frames; ++f) writer.AddFrame(StoreGrey8(w, h, f));
    writer.Finish();
    const std::vector<std::uint8_t> whole = ReadAllBytes(dir / "whole.avi");
    for (const bool corrected : {false, true}) {
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            SCOPED_TRACE("length " + std::to_string(length) + (corrected ? ", RIFF size corrected" : ""));
            std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            // The RIFF size leaves out the 8 bytes of id and size before it. A file shorter than
            // that has no complete size field to correct.
            if (corrected && length >= 8) PutU32(cut, 4, static_cast<std::uint32_t>(length - 8));
            WriteFile(dir / "cut.avi", cut);
            // A frame counts as soon as its data is complete, even if its pad byte is missing: the
            // first needs 23 bytes from firstChunk on, the second 47.
            int wholeFrames = 0;
            while (wholeFrames < frames && firstChunk + wholeFrames * chunkBytes + chunkBytes - 1 <= length) ++wholeFrames;
            std::vector<int> shows(static_cast<std::size_t>(wholeFrames));
            std::iota(shows.begin(), shows.end(), 0);
            ExpectDamagedMovie(dir / "cut.avi", wholeFrames > 0, shows, w, h);
        }
    }
}

// Frames of 7 x 3 = 21 bytes each need a pad byte. The cases combine them with odd JUNK chunks,
// some padded and some not, so neither a reader that ignores padding nor one that expects it after
// every odd chunk gets through.
TEST(TinyAvi, OddSizedChunks_AreFollowedByTheirPadByte)
{
    struct TCase {
        const char* name;
        bool writeIndex;
        bool padded;  // the movie's last chunk before "movi" is a JUNK chunk of 5 bytes and a pad byte
        int unpaddedJunk = 0;  // a JUNK chunk of this many bytes first inside "movi", without its pad byte
    };
    const std::vector<TCase> cases = {
        {"odd JUNK before movi", true, true},
        {"crashed capture of odd frames", false, false},
        {"crashed capture of odd frames after odd JUNK", false, true},
        {"odd JUNK without its pad byte, as some writers leave it", true, false, 7},
        {"crashed capture after JUNK without its pad byte", false, false, 7},
    };
    const int w = 7, h = 3, frames = 20;
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        tools::TAviFormat format = Format(w, h);
        format.writeIndex = c.writeIndex;
        format.moviLeadBytes = c.unpaddedJunk;
        tools::TAviWriter writer(dir / "movie.avi", format);
        // The list's header begins 8 bytes before its type: 4 for "LIST" and 4 for the size.
        const auto moviList = static_cast<std::ptrdiff_t>(writer.MoviTypePosition()) - 8;
        for (int f = 0; f < frames; ++f) writer.AddFrame(StoreGrey8(w, h, f));
        writer.Finish();
        std::vector<std::uint8_t> bytes = ReadAllBytes(dir / "movie.avi");
        if (c.padded) {
            // Offsets in the index count from "movi", so moving the whole list leaves them right.
            const std::vector<std::uint8_t> junk = {'J', 'U', 'N', 'K', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0};
            bytes.insert(bytes.begin() + moviList, junk.begin(), junk.end());
        }
        if (c.writeIndex) {
            // The 14 inserted bytes lie inside the RIFF list, so its size has to grow with the
            // file.
            PutU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
        } else {  // the RIFF and movi sizes a crashed capture leaves
            PutU32(bytes, 4, 0);
            // The size field lies 4 bytes into the list header, which the inserted JUNK chunk has
            // moved by 14 bytes.
            PutU32(bytes, static_cast<std::size_t>(moviList) + (c.padded ? 14 : 0) + 4, 0);
        }
        WriteFile(dir / "movie.avi", bytes);
        std::vector<int> all(frames);
        std::iota(all.begin(), all.end(), 0);
        ExpectDamagedMovie(dir / "movie.avi", true, all, w, h);
    }
}

// Checks which combinations open and which reason the others give. Compression is judged before
// bit depth: the BI_BITFIELDS case names the compression although its depth of 32 is refused as
// well. Depth alone does not decide either, since 16 bits open as Y16 but not as a DIB.
TEST(TinyAvi, Layouts_OnlyThoseDecodedOpen)
{
    struct TCase {
        const char* name;
        std::string handler;
        std::string compression;
        int bitsPerPixel;
        std::optional<std::uint32_t> compressionCode;  // written over the format's code
        std::string refusal;                           // empty: opens
        TFrameKind kind = TFrameKind::Grey8;
    };
    const std::vector<TCase> cases = {
        {"Y800", "Y800", "Y800", 8, {}, ""},
        {"8-bit DIB", "DIB ", "", 8, {}, ""},
        {"24-bit BI_RGB", "DIB ", "", 24, {}, "", TFrameKind::Bitmap24},
        {"Y16", "Y16 ", "Y16 ", 16, {}, "", TFrameKind::Grey16},
        {"32-bit DIB", "DIB ", "", 32, {}, "bit depth 32"},
        {"16-bit DIB", "", "", 16, {}, "bit depth 16"},
        {"4-bit DIB", "DIB ", "", 4, {}, "bit depth 4"},
        {"BI_BITFIELDS", "DIB ", "", 32, 3, "compression BI_BITFIELDS"},
        {"BI_RLE8", "DIB ", "", 8, 1, "compression BI_RLE8"},
        {"Y800 claiming 24 bits", "Y800", "Y800", 24, {}, "bit depth 24"},
        {"I420 under a grey handler", "Y800", "I420", 12, {}, "compression I420"},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tools::TAviFormat format = Format(8, 2, c.handler, c.compression, c.bitsPerPixel);
        tools::TAviWriter writer(dir / "layout.avi", format);
        // Sixteen pixels in the given depth: 48 bytes at 24 bits, 24 at 12 bits, 8 at 4 bits. At
        // 24 bits a row of 8 pixels has 24 bytes, already a multiple of 4, so no padding is
        // needed.
        for (int f = 0; f < 2; ++f) writer.AddFrame(std::vector<std::uint8_t>(static_cast<std::size_t>(8 * 2 * c.bitsPerPixel / 8), 9));
        writer.Finish();
        // The compression code lies 16 bytes into the stream format, which begins at byte 172.
        // Here 3 stands for BI_BITFIELDS and 1 for BI_RLE8.
        if (c.compressionCode) {
            std::vector<std::uint8_t> bytes = ReadAllBytes(dir / "layout.avi");
            PutU32(bytes, 172 + 16, *c.compressionCode);
            WriteFile(dir / "layout.avi", bytes);
        }
        TTinyAvi avi;
        std::vector<std::string> messages;
        avi.SetMessageSink([&messages](const std::string& text) { messages.push_back(text); });
        EXPECT_EQ(avi.Open(dir / "layout.avi"), c.refusal.empty());
        // The reason stays empty for a movie that opened; otherwise the message below repeats it
        // in brackets.
        EXPECT_EQ(avi.RefusalReason(), c.refusal);
        if (c.refusal.empty()) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(avi.FrameKind(), c.kind);
            TBitmap24 bitmap;
            EXPECT_TRUE(avi.GetFrame(1, bitmap));
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{"Invalid movie format (" + c.refusal +
                                                         "); only Y8, Y16 and windows bitmap movies are supported!"});
        }
    }
}

TEST(TinyAvi, OneFrameNamedOverAndOver_CountsOnce)
{
    // 200,000 index entries naming the one frame: each would cost the analysis a window.
    TTempFolder dir;
    tools::TAviFormat format = Format(4, 2);
    // A total of 1 would hold the count to one frame by itself. With 200,000 the repeated entries
    // have to be recognised as such.
    format.totalFrames = 200000;
    const auto path = WriteMovie(dir / "repeats.avi", format, 1);
    std::vector<std::uint8_t> bytes = ReadAllBytes(path);
    // The file ends with its index, so the single entry is the last 16 bytes. It is copied out
    // first, because the vector it comes from grows below.
    const std::vector<std::uint8_t> entry(bytes.end() - 16, bytes.end());
    bytes.reserve(bytes.size() + 200000 * 16);
    for (int i = 1; i < 200000; ++i) bytes.insert(bytes.end(), entry.begin(), entry.end());
    // The index's size field lies directly before its entries. With the copies they take 200,000 *
    // 16 = 3,200,000 bytes, and the RIFF size has to cover them too.
    PutU32(bytes, bytes.size() - 200000 * 16 - 4, 200000 * 16);
    PutU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    WriteFile(path, bytes);
    ExpectDamagedMovie(path, true, {0}, 4, 2);
}

// Each case writes wrong 32-bit values into an otherwise good movie of three frames. Chunks take 8
// + 24 = 32 bytes, so the good index offsets are 4, 36 and 68. Damage to the stream's headers can
// keep the movie from opening, while damage to one index entry or one frame's chunk costs that
// frame only.
TEST(TinyAvi, DamagedFields_GiveFalseOrUnreadableFrames)
{
    TTempFolder dir;
    const int w = 6, h = 4, frames = 3;
    const std::size_t frameBytes = w * h;
    tools::TAviWriter writer(dir / "good.avi", Format(w, h));
    const auto movi = static_cast<std::size_t>(writer.MoviTypePosition());
    for (int f = 0; f < frames; ++f) writer.AddFrame(StoreGrey8(w, h, f));
    writer.Finish();
    const std::vector<std::uint8_t> good = ReadAllBytes(dir / "good.avi");
    // An index entry has 16 bytes: the chunk id, the flags, the offset at 8 and the length at 12.
    // The patches below are placed by these distances.
    const std::size_t index = good.size() - frames * 16;          // first entry
    const std::size_t chunk1 = movi + 4 + 8 + frameBytes;          // frame 1's chunk header
    // Where the data of the two headers begins in the written file. In the main header the total
    // lies at 16 and the stream count at 24; in the stream format the width lies at 4 and the
    // height at 8.
    constexpr std::size_t mainHeader = 32, streamFormat = 172;

    const std::vector<int> all = {0, 1, 2};
    constexpr std::uint32_t Stream1Audio = 0x62773130;  // "01wb"
    struct TCase {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint32_t>> patches;
        bool opens;
        std::vector<int> shows;
    };
    // The picture's size comes from the stream format, so the main header's width and height do
    // not matter. A width of 7 is refused because 7 * 4 = 28 bytes exceed the 24 a frame holds.
    // Offsets must lead past the frame before: 67 is the last byte of frame 1, so an entry with it
    // is left out. A length that does not fit the picture also drops its entry, and if none is
    // left the scan takes over.
    const std::vector<TCase> cases = {
        {"RIFF size", {{4, 0xFFFFFFFF}}, true, all},
        {"RIFF size 0", {{4, 0}}, true, all},
        {"hdrl size", {{16, 0xFFFFFFFF}}, false, {}},
        {"hdrl size 0: the walk goes on from the main header", {{16, 0}}, true, all},
        {"total frames", {{mainHeader + 16, 0xFFFFFFFF}}, true, all},
        {"stream count", {{mainHeader + 24, 0xFFFFFFFF}}, false, {}},
        {"stream count 0", {{mainHeader + 24, 0}}, false, {}},
        {"main width", {{mainHeader + 32, 0xFFFFFFFF}}, true, all},
        {"main height 0", {{mainHeader + 36, 0}}, true, all},
        {"strh size", {{104, 0xFFFFFFFF}}, false, {}},
        {"strh size 0", {{104, 0}}, false, {}},
        {"strf width", {{streamFormat + 4, 0x7FFFFFFF}}, false, {}},
        {"strf width 0", {{streamFormat + 4, 0}}, false, {}},
        {"strf width -6", {{streamFormat + 4, static_cast<std::uint32_t>(-6)}}, false, {}},
        {"strf width above the frames", {{streamFormat + 4, w + 1}}, false, {}},
        {"strf height", {{streamFormat + 8, 0x80000000}}, false, {}},
        {"strf height 2^30", {{streamFormat + 8, 0x40000000}}, false, {}},
        {"strf height 0", {{streamFormat + 8, 0}}, false, {}},
        {"strf height -4: top-down rows", {{streamFormat + 8, static_cast<std::uint32_t>(-4)}}, true, all},
        {"strf height -5", {{streamFormat + 8, static_cast<std::uint32_t>(-5)}}, false, {}},
        {"movi size: the scan finds the frames", {{movi - 4, 0xFFFFFFFF}}, true, all},
        {"movi size 0: its chunks are walked", {{movi - 4, 0}}, true, all},
        {"idx1 size", {{index - 4, 0xFFFFFFFF}}, true, all},
        {"idx1 size 0", {{index - 4, 0}}, true, all},
        {"offset beyond 2 GiB", {{index + 16 + 8, 0xFFFFFFF0}}, true, {0, 2}},
        {"offset past the end", {{index + 16 + 8, 0x10000}}, true, {0, 2}},
        {"offset 0xFFFFFFFF", {{index + 16 + 8, 0xFFFFFFFF}}, true, {0, 2}},
        {"first offset back on the movi list type", {{index + 8, 0}}, true, {-1, 1, 2}},
        {"offset back on frame 0", {{index + 32 + 8, 4}}, true, {0, 1}},
        {"offset repeating the one before", {{index + 32 + 8, 4 + 8 + frameBytes}}, true, {0, 1}},
        {"offset inside the frame before", {{index + 32 + 8, 4 + 2 * 8 + 2 * frameBytes - 1}}, true, {0, 1}},
        {"last length 0xFFFFFFFF", {{index + 32 + 12, 0xFFFFFFFF}}, true, {0, 1}},
        {"last length above 10 MiB", {{index + 32 + 12, 10485761}}, true, {0, 1}},
        {"last length 0", {{index + 32 + 12, 0}}, true, {0, 1}},
        {"first length one short", {{index + 12, frameBytes - 1}}, true, {1, 2}},
        {"every length wrong: the scan finds the frames", {{index + 12, 1}, {index + 28, 1}, {index + 44, 1}}, true, all},
        {"frame chunk size", {{chunk1 + 4, 0xFFFFFFFF}}, true, {0, -1, 2}},
        {"frame chunk size 0", {{chunk1 + 4, 0}}, true, {0, -1, 2}},
        {"frame chunk is a list", {{chunk1, 0x5453494C}}, true, {0, -1, 2}},
        {"frame chunk of another stream", {{chunk1, Stream1Audio}}, true, {0, -1, 2}},
        {"another stream's chunk in the index", {{chunk1, Stream1Audio}, {index + 16, Stream1Audio}}, true, {0, 2}},
        {"index entry of another stream", {{index + 16, 0x63643130}}, true, {0, 2}},  // "01dc"
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so that one case's damage does not reach the next.
        std::vector<std::uint8_t> bytes = good;
        for (const auto& [at, value] : c.patches) PutU32(bytes, at, value);
        WriteFile(dir / "damaged.avi", bytes);
        ExpectDamagedMovie(dir / "damaged.avi", c.opens, c.shows, w, h);
    }
}

// An OpenDML movie of frames w x h from our writer, in RIFF lists of about riffBytes, with room
// for four standard indexes in its super index.
std::filesystem::path WriteOpenDml(const std::filesystem::path& path, int w, int h, int frames, std::int64_t riffBytes,
                                   int* riffCount = nullptr)
{
    tools::TAviFormat format = Format(w, h);
    format.openDml = true;
    // Sets how many frame chunks go into a list before the next one starts: with chunks of 32
    // bytes, 3 * 32 spreads 7 frames over lists of 3, 3 and 1.
    format.riffBytes = riffBytes;
    format.superIndexEntries = 4;
    tools::TAviWriter writer(path, format);
    for (int f = 0; f < frames; ++f) writer.AddFrame(StoreGrey8(w, h, f));
    writer.Finish();
    if (riffCount) *riffCount = writer.RiffCount();
    return path;
}

// Where the n-th (0-based) occurrence of text begins in bytes.
std::size_t FindText(const std::vector<std::uint8_t>& bytes, const std::string& text, int n = 0)
{
    auto at = bytes.begin();
    for (int i = 0; i <= n; ++i) {
        // Each further search begins one byte after the last hit, so n = 1 finds the second
        // occurrence. A missing text throws, so a caller cannot patch a position that was never
        // found.
        at = std::search(i == 0 ? bytes.begin() : at + 1, bytes.end(), text.begin(), text.end());
        if (at == bytes.end()) throw std::logic_error(text + " not found");
    }
    return static_cast<std::size_t>(at - bytes.begin());
}

// Eight frames in chunks of 74 bytes fill lists of 3, 3 and 2. The main header's total is 3, so a
// reader that relied on it would deliver 3 frames instead of 8.
TEST(TinyAvi, OpenDmlOfThreeRiffLists_DeliversEveryFrameFromItsIndexes)
{
    TTempFolder dir;
    int riffs = 0;
    const auto path = WriteOpenDml(dir / "odml.avi", 13, 5, 8, 3 * 74, &riffs);  // chunks of 8 + 65 + 1 bytes
    ASSERT_EQ(riffs, 3);
    const std::vector<std::uint8_t> bytes = ReadAllBytes(path);
    // The total lies 16 bytes into the header's data, which follows 4 bytes of id and 4 of size.
    // Looking at one byte is enough, since the lowest byte comes first.
    ASSERT_EQ(bytes[FindText(bytes, "avih") + 8 + 16], 3);  // the main header counts the first list only

    TTinyAvi avi;
    std::vector<std::string> messages;
    avi.SetMessageSink([&messages](const std::string& text) { messages.push_back(text); });
    ASSERT_TRUE(avi.Open(path));
    EXPECT_TRUE(messages.empty());  // read from the indexes, not recovered by a scan
    // The second "AVIX" belongs to the third list, so the last frame must lie beyond it.
    EXPECT_GT(avi.FramePosition(7), static_cast<std::int64_t>(FindText(bytes, "AVIX", 1)));
    ExpectFrames(avi, 8, 13, 5, Grey);
}

// Chunks of 8 + 24 = 32 bytes put the 7 frames into three lists with a standard index each, and
// the super index points to those indexes. The cases damage one level or another and check which
// frames arrive and whether the indexes or the scan supplied them.
TEST(TinyAvi, OpenDmlDamaged_GivesWholeFramesOrUnreadableOnes)
{
    const int w = 6, h = 4, frames = 7;
    TTempFolder dir;
    const std::vector<std::uint8_t> good = ReadAllBytes(WriteOpenDml(dir / "good.avi", w, h, frames, 3 * 32));  // 3, 3, 1
    // FindText gives the position of a chunk's id, so 8 more bytes skip the id and the size and
    // reach the data.
    const std::size_t super = FindText(good, "indx") + 8;      // the super index's data
    // The entries follow a 24-byte head. Each has 16 bytes and begins with an 8-byte file
    // position, so the second entry's low half is at superEntry + 16 and its high half at
    // superEntry + 20.
    const std::size_t superEntry = super + 24;                  // its first entry
    const std::size_t dmlh = FindText(good, "dmlh") + 8;
    const std::size_t ix0 = FindText(good, "ix00");             // the first standard index's chunk
    const std::size_t ix1 = FindText(good, "ix00", 1);
    // The 32 bytes are the chunk header and a 24-byte head. Counted from the chunk's start, the
    // number of entries is at 12 and the 8-byte base position at 20. Each entry has 8 bytes: an
    // offset from the base, then a size.
    const std::size_t ix1Entry = ix1 + 32;                      // its first entry
    // The list's "RIFF" id stands 8 bytes before its "AVIX" type.
    const std::size_t avix = FindText(good, "AVIX") - 8;
    TTinyAvi probe;
    ASSERT_TRUE(probe.Open(dir / "good.avi"));
    const auto chunk3 = static_cast<std::size_t>(probe.FramePosition(3));  // the second list's first frame
    const auto chunk4 = static_cast<std::size_t>(probe.FramePosition(4));
    // The RIFF header and the header of the "movi" list take 12 bytes each, so the list's first
    // frame chunk begins 24 bytes in.
    ASSERT_EQ(chunk3, avix + 24);
    // A list's index comes after its frames, so ix1 describes the second list and ix1Entry belongs
    // to frame 3.
    ASSERT_LT(chunk4, ix1);
    probe.Close();

    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6};
    struct TCase {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint32_t>> patches;
        std::vector<int> shows;
        bool scanned;  // the indexes named fewer frames than the scan then found
    };
    const auto u32 = [](std::size_t at, std::uint32_t value) { return std::pair{at, value}; };
    // Standard index offsets lead to a frame's data, not to its chunk header. With the base at
    // avix + 20, frame 3 has offset 12; offset 4 leads to the header, so the frame is counted but
    // cannot be fetched. Bit 31 of a size is a flag and must be removed before the size is
    // compared with 24. A total of 5 limits the count without a scan, while a total of 0 leaves
    // the indexes no frame to name and brings the scan in.
    const std::vector<TCase> cases = {
        {"dmlh total 0xFFFFFFFF", {u32(dmlh, 0xFFFFFFFF)}, all, false},
        {"dmlh total 0: the scan walks every list", {u32(dmlh, 0)}, all, true},
        {"dmlh total 5", {u32(dmlh, 5)}, {0, 1, 2, 3, 4}, false},
        {"super index count 0xFFFFFFFF", {u32(super + 4, 0xFFFFFFFF)}, all, false},
        {"super index count 0", {u32(super + 4, 0)}, all, true},
        {"super index of chunks, not of indexes", {u32(super, 0x01000004)}, all, true},
        {"super index chunk size 0", {u32(super - 4, 0)}, all, true},
        {"super index chunk size 0xFFFFFFFF", {u32(super - 4, 0xFFFFFFFF)}, all, false},
        {"standard index past the end", {u32(superEntry + 16, 0xFFFFFFF0)}, all, true},
        {"standard index beyond every position", {u32(superEntry + 16 + 4, 0x10000)}, all, true},
        {"standard index at the super index itself", {u32(superEntry, static_cast<std::uint32_t>(super - 8))}, all, true},
        {"super index looping back to the first standard index", {u32(superEntry + 16, static_cast<std::uint32_t>(ix0)),
                                                                  u32(superEntry + 32, static_cast<std::uint32_t>(ix0))}, all, true},
        {"standard index at a frame", {u32(superEntry + 16, static_cast<std::uint32_t>(chunk3))}, all, true},
        {"standard index count 0xFFFFFFFF", {u32(ix1 + 12, 0xFFFFFFFF)}, all, false},
        {"standard index chunk size 0xFFFFFFFF", {u32(ix1 + 4, 0xFFFFFFFF)}, all, false},
        {"standard index chunk size 0", {u32(ix1 + 4, 0)}, all, true},
        {"standard index base past the end", {u32(ix1 + 20, 0x7FFFFFF0)}, all, true},
        {"standard index base beyond every position", {u32(ix1 + 24, 0xFFFFFFFF)}, all, true},
        {"frame offset past the end", {u32(ix1Entry, 0xFFFFFFFF)}, all, true},
        {"frame offset to the chunk header, as idx1 has it", {u32(ix1Entry, static_cast<std::uint32_t>(chunk3 - (avix + 20)))},
         {0, 1, 2, -1, 4, 5, 6}, false},
        {"frame size 0xFFFFFFFF", {u32(ix1Entry + 4, 0xFFFFFFFF)}, all, true},
        {"bit 31 of a size: no key frame, still a frame", {u32(ix1Entry + 4, 0x80000000 | (w * h))}, all, false},
        {"frame 4's chunk size 0xFFFFFFFF", {u32(chunk4 + 4, 0xFFFFFFFF)}, {0, 1, 2, 3, -1, 5, 6}, false},
        {"AVIX list size 0", {u32(avix + 4, 0), u32(dmlh, 0)}, all, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        for (const auto& [at, value] : c.patches) PutU32(bytes, at, value);
        WriteFile(dir / "damaged.avi", bytes);
        ExpectDamagedMovie(dir / "damaged.avi", true, c.shows, w, h);
        // ExpectDamagedMovie listens to no messages, so the movie is opened again with a sink. The
        // recovery message contains "recovered", which tells whether the scan supplied the frames.
        TTinyAvi avi;
        bool scanned = false;
        avi.SetMessageSink([&scanned](const std::string& text) { scanned = text.find("recovered") != std::string::npos; });
        avi.Open(dir / "damaged.avi");
        EXPECT_EQ(scanned, c.scanned);
    }
}

// Like CutAnywhere_OpensWithEveryWholeFrame, but with the frames spread over lists of 2, 2 and 1.
// Headers and indexes between the lists make the distances uneven, so the frames' ends are taken
// from the whole movie instead of being computed.
TEST(TinyAvi, OpenDmlCutAnywhere_OpensWithEveryWholeFrame)
{
    const int w = 5, h = 3, frames = 5;  // frames of 15 bytes: every chunk has a pad byte
    TTempFolder dir;
    const auto path = WriteOpenDml(dir / "whole.avi", w, h, frames, 2 * 24);  // 2, 2, 1
    std::vector<std::size_t> ends;  // where each frame's data ends
    {
        TTinyAvi avi;
        ASSERT_TRUE(avi.Open(path));
        // FramePosition gives the chunk header, so the data ends 8 + 15 = 23 bytes later. The pad
        // byte is left out, as a frame is whole without it.
        for (int f = 0; f < frames; ++f) ends.push_back(static_cast<std::size_t>(avi.FramePosition(f)) + 8 + w * h);
    }
    const std::vector<std::uint8_t> whole = ReadAllBytes(path);
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        WriteFile(dir / "cut.avi", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        std::vector<int> shows;
        // The frames lie in file order, so the loop can stop at the first one that the cut has
        // reached.
        for (int f = 0; f < frames && ends[static_cast<std::size_t>(f)] <= length; ++f) shows.push_back(f);
        ExpectDamagedMovie(dir / "cut.avi", !shows.empty(), shows, w, h);
    }
}

// A failed GetFrame must leave the caller's bitmap alone before an Open, with a number out of
// range and after Close. One bitmap with known bytes goes through all these calls and is compared
// at the end.
TEST(TinyAvi, NoMovieOrIndexOutOfRange_LeavesBitmapUnchanged)
{
    TTempFolder dir;
    const auto path = WriteMovie(dir / "movie.avi", Format(4, 2), 2);
    TTinyAvi avi;
    TBitmap24 bitmap;
    bitmap.Resize(1, 1);
    bitmap.bytes = {9, 8, 7};
    const TBitmap24 before = bitmap;
    EXPECT_FALSE(avi.GetFrame(0, bitmap));
    EXPECT_FALSE(avi.Open(dir / "missing.avi"));
    // A directory is refused just as a missing file is.
    EXPECT_FALSE(avi.Open(dir.Path()));
    ASSERT_TRUE(avi.Open(path));
    // The movie has two frames, so 2 is the first number past the end.
    for (int index : {-1, 2, 1000}) EXPECT_FALSE(avi.GetFrame(index, bitmap)) << index;
    EXPECT_TRUE(avi.Close());
    EXPECT_EQ(avi.FileName(), "");
    EXPECT_FALSE(avi.GetFrame(0, bitmap));
    EXPECT_EQ(bitmap.bytes, before.bytes);
    EXPECT_EQ(bitmap.width, 1);
}

// The failed Open in between must already have dropped the colour movie, which is why the empty
// file name is checked before the grey one opens. Kind, size and frame count differ between the
// two movies, so a value left over from the first would show.
TEST(TinyAvi, OpenAnotherMovie_ReplacesTheFirst)
{
    TTempFolder dir;
    const auto colour = WriteMovie(dir / "colour.avi", Format(9, 5, "DIB ", "", 24), 2, StoreBottomUp24);
    const auto grey = WriteMovie(dir / "grey.avi", Format(3, 7), 4);
    TTinyAvi avi;
    ASSERT_TRUE(avi.Open(colour));
    EXPECT_FALSE(avi.Open(dir / "missing.avi"));
    EXPECT_EQ(avi.FileName(), "");
    ASSERT_TRUE(avi.Open(grey));
    EXPECT_EQ(avi.FileName(), grey.string());
    EXPECT_EQ(avi.FrameKind(), TFrameKind::Grey8);
    EXPECT_EQ(avi.FrameWidth(), 3);
    EXPECT_EQ(avi.FrameHeight(), 7);
    ExpectFrames(avi, 4, 3, 7, Grey);
}

}  // namespace
}  // namespace plenvora
