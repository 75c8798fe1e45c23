// AVI movies through the frame source: ffmpeg fixtures, crafted layouts, indexes and damaged files.
#include "core/limits.h"
#include "sourceTestFiles.h"
#include "support/allocationWatch.h"
#include "sources/aviIndex.h"
#include "sources/tinyAvi.h"
#include "tools/aviWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <numeric>

namespace plenvora {
namespace {

using testing::PutText;
using testing::PutU32;
using testing::ReadAllBytes;
using testing::TTempFolder;
using TPixel = std::array<std::uint8_t, 3>;  // blue, green, red
using TPixelRule = std::function<TPixel(int x, int y, int frame)>;
using TStoreRule = std::function<std::vector<std::uint8_t>(int width, int height, int frame)>;

constexpr char FormatMessage[] = "Invalid movie format; only Y8, Y16 and windows bitmap movies are supported!";

std::uint8_t Pattern(int x, int y, int frame) { return static_cast<std::uint8_t>((3 * x + 17 * y + 41 * frame) & 255); }
std::uint8_t Channel(int x, int y, int frame, int c) { return static_cast<std::uint8_t>((Pattern(x, y, frame) + 60 * c) & 255); }
TPixel Grey(int x, int y, int frame)
{
    const std::uint8_t v = Pattern(x, y, frame);
    return {v, v, v};
}

// Frames as a movie stores them, built here byte by byte rather than by the writer's helpers.
std::vector<std::uint8_t> StoreGrey8(int w, int h, int frame)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[static_cast<std::size_t>(y) * w + x] = Pattern(x, y, frame);
    return bytes;
}

std::vector<std::uint8_t> StoreBottomUp24(int w, int h, int frame)
{
    const int stride = 3 * w + w % 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * h, 0xEE);  // pad bytes must not show
    for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) bytes[row + 3 * x + c] = Channel(x, y, frame, c);
    }
    return bytes;
}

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

std::filesystem::path WriteMovie(const std::filesystem::path& path, const tools::TAviFormat& format, int frames,
                                 const TStoreRule& store = StoreGrey8)
{
    tools::TAviWriter writer(path, format);
    for (int f = 0; f < frames; ++f) writer.AddFrame(store(format.width, format.height, f));
    writer.Finish();
    return path;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every frame through GetFrame (blue, green, red as the rule says) and GetGreyFrame (the green bytes).
void ExpectFrames(TTinyAvi& avi, int frames, int w, int h, const TPixelRule& expected)
{
    ASSERT_EQ(avi.FrameCount(), frames);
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
    const std::size_t fileBytes = std::filesystem::file_size(path);
    testing::TAllocationWatch watch;
    {
        TTinyAvi avi;
        ASSERT_EQ(avi.Open(path), opens);
        if (opens) {
            ASSERT_EQ(avi.FrameCount(), static_cast<int>(shows.size()));
            for (int f = 0; f < avi.FrameCount(); ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                const int shown = shows[static_cast<std::size_t>(f)];
                TBitmap24 bitmap;
                std::vector<std::uint8_t> plane;
                int pw = 0, ph = 0;
                EXPECT_EQ(avi.GetFrame(f, bitmap), shown >= 0);
                EXPECT_EQ(avi.GetGreyFrame(f, plane, pw, ph), shown >= 0);
                if (shown < 0) {
                    EXPECT_TRUE(bitmap.bytes.empty());
                    continue;
                }
                ASSERT_EQ(plane, StoreGrey8(w, h, shown));
            }
        }
    }
    EXPECT_LE(watch.PeakBytes(), testing::ReaderBudget(fileBytes, Limits::FrameBufferBytes + 8));
}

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
        const auto path = WriteMovie(dir / "layout.avi", c.format, 3, c.store);
        TTinyAvi avi;
        ASSERT_TRUE(avi.Open(path));
        EXPECT_EQ(avi.FrameKind(), c.kind);
        ExpectFrames(avi, 3, c.format.width, c.format.height, c.pixel);
    }
}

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
        EXPECT_EQ(0, std::memcmp(bitmap.Row(y), storedRow, 1923)) << "row " << y;
    }
}

TEST(TinyAvi, HandlerCodes_DecideOpenAndMessage)
{
    struct TCase {
        std::string handler;
        bool opens;
    };
    const std::vector<TCase> cases = {
        {"MJPG", false}, {"dib ", false}, {std::string("Y16\0", 4), false},
        {"Y800", true},  {"Y16 ", true},  {"BMP ", true},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE("handler " + c.handler);
        const auto path = WriteMovie(dir / "handler.avi", Format(4, 2, c.handler, "", 8), 2);
        TTinyAvi avi;
        std::vector<std::string> messages;
        avi.SetMessageSink([&messages](const std::string& text) { messages.push_back(text); });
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

TEST(TinyAvi, IndexEntriesAgainstTotalFrames_CountTheSmaller)
{
    struct TCase {
        int written;
        std::uint32_t total;
        int expected;  // 0: does not open
    };
    const std::vector<TCase> cases = {
        {998, 1000, 998}, {1002, 1000, 1000}, {3, 0xFFFFFFFF, 3}, {3, 0, 0},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " entries, total " + std::to_string(c.total));
        tools::TAviFormat format = Format(3, 2);
        format.totalFrames = c.total;
        const auto path = WriteMovie(dir / "count.avi", format, c.written);
        TTinyAvi avi;
        EXPECT_EQ(avi.Open(path), c.expected > 0);
        if (c.expected == 0) continue;
        EXPECT_EQ(avi.FrameCount(), c.expected);
        TBitmap24 bitmap;
        const int last = c.expected - 1;
        ASSERT_TRUE(avi.GetFrame(last, bitmap));
        EXPECT_EQ(bitmap.Row(1)[3 * 2], Pattern(2, 1, last));
        EXPECT_FALSE(avi.GetFrame(c.expected, bitmap));
    }
}

TEST(TinyAvi, RelativeOffsets_CountFromMoviListType)
{
    TTempFolder dir;
    tools::TAviFormat format = Format(640, 480);
    format.junkBytes = 1816;  // puts the "movi" list type at byte 2044
    tools::TAviWriter writer(dir / "movi2044.avi", format);
    ASSERT_EQ(writer.MoviTypePosition(), 2044);
    for (int f = 0; f < 2; ++f) writer.AddFrame(StoreGrey8(640, 480, f));
    writer.Finish();

    TTinyAvi avi;
    ASSERT_TRUE(avi.Open(dir / "movi2044.avi"));
    EXPECT_EQ(avi.FramePosition(0), 2048);    // offset 4
    EXPECT_EQ(avi.FramePosition(1), 309256);  // offset 307,212
    TBitmap24 bitmap;
    ASSERT_TRUE(avi.GetFrame(1, bitmap));
    EXPECT_EQ(bitmap.Row(479)[3 * 639 + 1], Pattern(639, 479, 1));
}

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
        EXPECT_EQ(avi.FramePosition(0), c.firstPosition < 0 ? 100 : movi + c.firstPosition);
        TBitmap24 bitmap;
        EXPECT_EQ(avi.GetFrame(0, bitmap), c.readable);
        EXPECT_EQ(avi.GetFrame(1, bitmap), c.readable);
        if (c.readable) {
            EXPECT_EQ(bitmap.Row(2)[3 * 4], Pattern(4, 2, 1));
        }
    }
}

TEST(TinyAvi, AudioStreamOrNoIndex_DoesNotOpen)
{
    // A movie with sound fails the walk; one without an index but with a sound RIFF size leaves
    // the recovery scan nothing outside its RIFF list. Neither shows the format message.
    tools::TAviFormat sound = Format(32, 32);
    sound.audioStream = true;
    tools::TAviFormat noIndex = Format(32, 32);
    noIndex.writeIndex = false;
    TTempFolder dir;
    for (const tools::TAviFormat& format : {sound, noIndex}) {
        SCOPED_TRACE(format.audioStream ? "audio stream" : "no index");
        const auto path = WriteMovie(dir / "movie.avi", format, 10);
        TTinyAvi avi;
        int messages = 0;
        avi.SetMessageSink([&messages](const std::string&) { ++messages; });
        EXPECT_FALSE(avi.Open(path));
        EXPECT_EQ(avi.FrameCount(), 0);
        EXPECT_EQ(messages, 0);
    }
}

TEST(TinyAvi, UnfinishedCapture_RecoveryScanFindsFrames)
{
    // A capture that stopped before writing its index and sizes: RIFF and movi sizes still 0.
    TTempFolder dir;
    tools::TAviFormat format = Format(32, 32);
    format.writeIndex = false;
    tools::TAviWriter writer(dir / "unfinished.avi", format);
    const auto movi = static_cast<std::size_t>(writer.MoviTypePosition());
    for (int f = 0; f < 10; ++f) writer.AddFrame(StoreGrey8(32, 32, f));
    writer.Finish();
    std::vector<std::uint8_t> bytes = ReadAllBytes(dir / "unfinished.avi");
    PutU32(bytes, 4, 0);
    PutU32(bytes, movi - 4, 0);
    WriteFile(dir / "unfinished.avi", bytes);

    TTinyAvi avi;
    ASSERT_TRUE(avi.Open(dir / "unfinished.avi"));
    EXPECT_EQ(avi.FrameKind(), TFrameKind::Grey8);
    EXPECT_EQ(avi.FramePosition(0), static_cast<std::int64_t>(movi) + 4);
    ExpectFrames(avi, 10, 32, 32, Grey);  // the stream format from the failed walk still applies

    // Its last chunk claiming 20 MiB: the scan takes that size for every frame, and none is read.
    PutU32(bytes, movi + 4 + 9 * (8 + 32 * 32) + 4, 20 << 20);
    WriteFile(dir / "unfinished.avi", bytes);
    ExpectDamagedMovie(dir / "unfinished.avi", true, std::vector<int>(10, -1), 32, 32);
}

TEST(TinyAvi, LeadingZerosThenChunks_ScanFindsEightBitFrames)
{
    std::vector<std::uint8_t> bytes(5000, 0);
    const std::uint32_t size = 1000;
    for (int f = 0; f < 6; ++f) {
        const std::size_t at = bytes.size();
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
    for (int f = 0; f < 6; ++f) EXPECT_EQ(avi.FramePosition(f), 5000 + f * 1008);
    TBitmap24 bitmap;
    EXPECT_FALSE(avi.GetFrame(0, bitmap));  // no stream format: the picture size is unknown
}

TEST(TinyAvi, RecoveryScan_SkipsListsAndStopsAtItsLimit)
{
    std::vector<std::uint8_t> bytes(100, 0);
    const auto chunk = [&bytes](const std::string& id, std::uint32_t size) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 8 + size, 7);
        PutText(bytes, at, id);
        PutU32(bytes, at + 4, size);
        return at;
    };
    const std::size_t first = chunk("00db", 16);
    const std::size_t list = chunk("LIST", 4 + 24);  // a list whose contents hold a frame chunk
    PutText(bytes, list + 8, "rec ");
    PutText(bytes, list + 12, "00db");
    PutU32(bytes, list + 16, 16);
    const std::size_t second = chunk("00dc", 16);
    chunk("JUNK", 30);
    const std::size_t third = chunk("00db", 16);
    chunk("00db", 16);
    chunk("JUNK", 8192);  // the scan wants its first block whole
    TTempFolder dir;
    WriteFile(dir / "scan.avi", bytes);

    TByteFile file(dir / "scan.avi");
    TByteCursor cursor(file);
    TAviIndex index;
    ASSERT_TRUE(ScanChunks(cursor, index, 3));
    EXPECT_EQ(index.movieFrameCount, 3);
    EXPECT_EQ(index.FramePosition(0), static_cast<std::int64_t>(first));
    EXPECT_EQ(index.FramePosition(1), static_cast<std::int64_t>(second));
    EXPECT_EQ(index.FramePosition(2), static_cast<std::int64_t>(third));
}

TEST(TinyAvi, TruncatedAnywhere_OpensOnlyWithCompleteIndexEntries)
{
    TTempFolder dir;
    const auto path = WriteMovie(dir / "whole.avi", Format(4, 2), 3);
    const std::vector<std::uint8_t> whole = ReadAllBytes(path);
    const std::size_t indexData = whole.size() - 3 * 16;
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        WriteFile(dir / "cut.avi", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        const int entries = length < indexData ? 0 : static_cast<int>((length - indexData) / 16);
        std::vector<int> shows(static_cast<std::size_t>(entries));
        std::iota(shows.begin(), shows.end(), 0);
        ExpectDamagedMovie(dir / "cut.avi", entries > 0, shows, 4, 2);
    }
}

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
    const std::size_t index = good.size() - frames * 16;          // first entry
    const std::size_t chunk1 = movi + 4 + 8 + frameBytes;          // frame 1's chunk header
    constexpr std::size_t mainHeader = 32, streamFormat = 172;

    const std::vector<int> all = {0, 1, 2}, none = {-1, -1, -1};
    struct TCase {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        bool opens;
        std::vector<int> shows;
    };
    const std::vector<TCase> cases = {
        {"RIFF size", 4, 0xFFFFFFFF, true, all},
        {"RIFF size 0", 4, 0, true, all},
        {"hdrl size", 16, 0xFFFFFFFF, false, {}},
        {"hdrl size 0: the walk goes on from the main header", 16, 0, true, all},
        {"total frames", mainHeader + 16, 0xFFFFFFFF, true, all},
        {"stream count", mainHeader + 24, 0xFFFFFFFF, false, {}},
        {"stream count 0", mainHeader + 24, 0, false, {}},
        {"main width", mainHeader + 32, 0xFFFFFFFF, true, all},
        {"main height 0", mainHeader + 36, 0, true, all},
        {"strh size", 104, 0xFFFFFFFF, false, {}},
        {"strh size 0", 104, 0, false, {}},
        {"strf width", streamFormat + 4, 0x7FFFFFFF, true, none},
        {"strf width 0", streamFormat + 4, 0, true, none},
        {"strf width -6", streamFormat + 4, static_cast<std::uint32_t>(-6), true, none},
        {"strf width above the frame", streamFormat + 4, w + 1, true, none},
        {"strf height", streamFormat + 8, 0x80000000, false, {}},
        {"strf height 2^30", streamFormat + 8, 0x40000000, true, none},
        {"strf height 0", streamFormat + 8, 0, true, none},
        {"strf height -4: top-down rows", streamFormat + 8, static_cast<std::uint32_t>(-4), true, all},
        {"strf height -5", streamFormat + 8, static_cast<std::uint32_t>(-5), true, none},
        {"movi size", movi - 4, 0xFFFFFFFF, false, {}},
        {"movi size 0: its chunks are walked", movi - 4, 0, true, all},
        {"idx1 size", index - 4, 0xFFFFFFFF, true, all},
        {"idx1 size 0", index - 4, 0, true, all},
        {"offset beyond 2 GiB", index + 16 + 8, 0xFFFFFFF0, true, {0, -1, 2}},
        {"offset past the end", index + 16 + 8, 0x10000, true, {0, -1, 2}},
        {"offset 0xFFFFFFFF", index + 16 + 8, 0xFFFFFFFF, true, {0, -1, 2}},
        {"first offset back on the movi list type", index + 8, 0, true, {-1, 1, 2}},
        {"offset back on frame 0", index + 32 + 8, 4, true, {0, 1, 0}},
        {"last length 0xFFFFFFFF", index + 32 + 12, 0xFFFFFFFF, true, none},
        {"last length above 10 MiB", index + 32 + 12, 10485761, true, none},
        {"last length 0", index + 32 + 12, 0, true, none},
        {"frame chunk size", chunk1 + 4, 0xFFFFFFFF, true, {0, -1, 2}},
        {"frame chunk size 0", chunk1 + 4, 0, true, {0, -1, 2}},
        {"frame chunk is a list", chunk1, 0x5453494C, true, {0, -1, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        PutU32(bytes, c.at, c.value);
        WriteFile(dir / "damaged.avi", bytes);
        ExpectDamagedMovie(dir / "damaged.avi", c.opens, c.shows, w, h);
    }
}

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
    EXPECT_FALSE(avi.Open(dir.Path()));
    ASSERT_TRUE(avi.Open(path));
    for (int index : {-1, 2, 1000}) EXPECT_FALSE(avi.GetFrame(index, bitmap)) << index;
    EXPECT_TRUE(avi.Close());
    EXPECT_EQ(avi.FileName(), "");
    EXPECT_FALSE(avi.GetFrame(0, bitmap));
    EXPECT_EQ(bitmap.bytes, before.bytes);
    EXPECT_EQ(bitmap.width, 1);
}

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
