// SER recordings: every layout delivered as grey, the byte-order decision, frame counts, refusals
// and damaged files.
#include "sourceTestFiles.h"
#include "support/allocationWatch.h"
#include "sources/frameSource.h"
#include "sources/recordingFile.h"
#include "sources/serReader.h"
#include "tools/fitsWriter.h"
#include "tools/serWriter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plenvora {
namespace {

using testing::PutU32;
using testing::ReadAllBytes;
using testing::TTempFolder;

// A smooth picture below 2^depth: neighbouring samples differ little, as in a real frame.
std::uint16_t Smooth(int x, int y, int frame, int depth)
{
    // The sum is scaled so that 200 would reach full scale, and anything above is held there. At
    // (5, 3) in frame 1 with 12 bits, 25 + 9 + 7 = 41 gives 41 * 4095 / 200 = 839.
    const int top = (1 << depth) - 1;
    return static_cast<std::uint16_t>(std::min(top, (x * 5 + y * 3 + frame * 7) * top / 200));
}

// One frame's stored samples: every pixel's value repeated per sample (RGB: blue, green, red get
// value - 1, value, value + 1 within range so the green is the one to find).
std::vector<std::uint16_t> Samples(const tools::TSerFormat& format, int frame)
{
    const bool rgb = format.colorId == 100 || format.colorId == 101;
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < format.height; ++y) {
        for (int x = 0; x < format.width; ++x) {
            const std::uint16_t v = Smooth(x, y, frame, format.depth);
            if (!rgb) {
                samples.push_back(v);
                continue;
            }
            // The neighbours are held within range, so they cannot wrap: 839 is stored as 838,
            // 839, 840, and a full-scale 255 as 254, 255, 255. Green is the middle sample for both
            // colour ids, so the test does not depend on which end is blue.
            const std::uint16_t top = static_cast<std::uint16_t>((1 << format.depth) - 1);
            samples.push_back(v > 0 ? v - 1 : 0);
            samples.push_back(v);
            samples.push_back(v < top ? v + 1 : top);
        }
    }
    return samples;
}

void WriteSer(const std::filesystem::path& path, const tools::TSerFormat& format, int frames)
{
    tools::TSerWriter writer(path, format);
    for (int f = 0; f < frames; ++f) writer.AddFrame(Samples(format, f));
    // Finish comes after the last frame, and the writer closes with the end of the function, so
    // callers can read or patch the file at once.
    writer.Finish();
}

// The grey value the reader must deliver at (x, y), on the scale of its path: the sample itself,
// the green of RGB, and for a mosaic the green its demosaicing gives (edge-aware, the default).
std::uint16_t Expected(const tools::TSerFormat& format, int x, int y, int frame)
{
    // Depths above 8 are moved up to fill 16 bits, so a 12-bit 839 becomes 839 << 4 = 13424.
    // Depths of 8 or less are not scaled: 6-bit samples arrive with their stored values.
    const int shift = format.depth > 8 ? 16 - format.depth : 0;
    const bool bayer = format.colorId >= 8 && format.colorId <= 11;
    // Mono, RGB and the CMY ids all end here. For RGB this works because Samples stores the
    // unchanged value as green.
    if (!bayer) return static_cast<std::uint16_t>(Smooth(x, y, frame, format.depth) << shift);
    // The cast relies on TBayerPattern listing its patterns in the order of the colour ids 8 to
    // 11.
    const auto pattern = static_cast<TBayerPattern>(format.colorId - 8);
    const int w = format.width, h = format.height;
    const std::size_t at = static_cast<std::size_t>(y) * w + x;
    // Demosaicing needs the neighbours, so the whole mosaic is rebuilt for each single pixel asked
    // for. The cost of checking a frame grows with the square of its pixel count, so the test
    // frames have to stay small.
    std::vector<std::uint16_t> mosaic;
    for (int my = 0; my < h; ++my) {
        for (int mx = 0; mx < w; ++mx) mosaic.push_back(static_cast<std::uint16_t>(Smooth(mx, my, frame, format.depth) << shift));
    }
    if (format.depth > 8) {
        std::vector<std::uint16_t> green;
        DemosaicGreen(TView<std::uint16_t>{mosaic.data(), w, h, w}, pattern, TDebayer::EdgeAware, green);
        return green[at];
    }
    // Nothing is lost in narrowing: this path is reached only at depths up to 8, where no shift
    // applies and values stay within 255. It makes the 8-bit version of DemosaicGreen run, as the
    // plane compared with it is 8-bit too.
    const std::vector<std::uint8_t> narrow(mosaic.begin(), mosaic.end());
    std::vector<std::uint8_t> green;
    DemosaicGreen(TView<std::uint8_t>{narrow.data(), w, h, w}, pattern, TDebayer::EdgeAware, green);
    return green[at];
}

// A failed ASSERT leaves only this helper; the calling test goes on with its next statement. The
// plane is reused for all frames, so leftovers of an earlier frame would show up as wrong values.
void ExpectFrames(TFrameSource& source, const tools::TSerFormat& format, int frames)
{
    ASSERT_EQ(source.FrameCount(), frames);
    ASSERT_EQ(source.Width(), format.width);
    ASSERT_EQ(source.Height(), format.height);
    const bool wide = format.depth > 8;
    // This has to hold before the pixel loop, because the depth decides which of the plane's two
    // buffers is indexed there.
    ASSERT_EQ(source.Format(), wide ? TSampleFormat::Grey16 : TSampleFormat::Grey8);
    TFramePlane plane;
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(source.Read(f, plane));
        ASSERT_EQ(plane.width, format.width);
        ASSERT_EQ(plane.height, format.height);
        for (int y = 0; y < format.height; ++y) {
            for (int x = 0; x < format.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * format.width + x;
                const unsigned got = wide ? plane.grey16.pixels[i] : plane.grey8[i];
                ASSERT_EQ(got, Expected(format, x, y, f)) << "at " << x << "," << y;
            }
        }
    }
    EXPECT_FALSE(source.Read(frames, plane));
    EXPECT_FALSE(source.Read(-1, plane));
}

TEST(SerReader, EveryLayout_DeliversItsGreyPlanes)
{
    struct TCase {
        const char* name;
        int colorId, depth;
        bool bigEndian;
        int width, height;
    };
    // Sizes are mostly uneven on purpose: odd widths and heights in the Bayer cases leave
    // incomplete 2 x 2 cells at the edges. Wide depths come in both byte orders, and 6 bits covers
    // the narrow path below a full byte.
    const TCase cases[] = {
        {"mono 8", 0, 8, false, 13, 7},        {"mono 6", 0, 6, false, 9, 5},
        {"mono 16", 0, 16, false, 11, 6},      {"mono 16 big", 0, 16, true, 11, 6},
        {"mono 12", 0, 12, false, 12, 9},      {"mono 12 big", 0, 12, true, 12, 9},
        {"mono 10 big", 0, 10, true, 7, 3},    {"bayer rggb 8", 8, 8, false, 14, 8},
        {"bayer grbg 12", 9, 12, false, 15, 9}, {"bayer gbrg 16 big", 10, 16, true, 10, 6},
        {"bayer bggr 8 odd", 11, 8, false, 9, 7}, {"rgb 8", 100, 8, false, 8, 5},
        {"bgr 14", 101, 14, true, 6, 7},       {"cmy 8 raw", 16, 8, false, 8, 6},
        {"cmy 16 raw", 19, 16, false, 8, 6},
    };
    const TTempFolder folder;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        tools::TSerFormat format;
        format.width = c.width;
        format.height = c.height;
        format.colorId = c.colorId;
        format.depth = c.depth;
        format.bigEndianSamples = c.bigEndian;
        format.littleEndianField = c.bigEndian ? 1 : 0;  // the opposite of what the field would mean
        const auto path = folder / "layout.ser";
        WriteSer(path, format, 3);
        std::string reason;
        const auto source = OpenSerFile(path, {}, reason);
        ASSERT_TRUE(source) << reason;
        ExpectFrames(*source, format, 3);
        // The twin is opened without options or path of its own, so it must take over the layout
        // and byte order settled for the first reader.
        const auto twin = source->Twin();
        ASSERT_TRUE(twin);
        ExpectFrames(*twin, format, 3);
    }
}

TEST(SerReader, ByteOrderAndDepthOptions_OverrideTheDecision)
{
    const TTempFolder folder;
    tools::TSerFormat format;
    format.width = 6;
    format.height = 4;
    format.depth = 12;
    const auto path = folder / "twelve.ser";
    WriteSer(path, format, 2);
    // The last sample of frame 1, at index 3 * 6 + 5 = 23. Its 12-bit value is 839, or 0x0347,
    // whose two bytes differ, so a swap cannot go unnoticed.
    const std::uint16_t stored = Smooth(5, 3, 1, 12);
    const std::size_t last = 6 * 4 - 1;
    struct TCase {
        TByteOrder order;
        int depth;
        std::uint16_t value;
    };
    // Depth 0 keeps the 12 bits of the header, so 839 becomes 13424; depth 14 gives 839 << 2 =
    // 3356 and depth 16 leaves it alone. Read as big-endian, the bytes give 0x4703 = 18179, and
    // shifting that by 4 gives 290864, which is held at 65535.
    const TCase cases[] = {
        {TByteOrder::Auto, 0, static_cast<std::uint16_t>(stored << 4)},
        {TByteOrder::Little, 16, stored},
        {TByteOrder::Little, 14, static_cast<std::uint16_t>(stored << 2)},
        // Swapped bytes shifted left by 4 overflow 16 bits: held at full scale.
        {TByteOrder::Big, 0, static_cast<std::uint16_t>(std::min(0xFFFF, ((stored & 0xFF) << 8 | stored >> 8) << 4))},
        {TByteOrder::Big, 16, static_cast<std::uint16_t>((stored & 0xFF) << 8 | stored >> 8)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.depth);
        std::string reason;
        const auto source = OpenSerFile(path, {c.order, c.depth}, reason);
        ASSERT_TRUE(source);
        TFramePlane plane;
        ASSERT_TRUE(source->Read(1, plane));
        EXPECT_EQ(plane.grey16.pixels[last], c.value);
    }
}

TEST(SerReader, FrameCount_WholeFramesPresentWhenZeroOrTooLarge)
{
    const TTempFolder folder;
    tools::TSerFormat format;
    format.width = 5;
    format.height = 3;
    format.depth = 16;
    format.timestamps = true;
    struct TCase {
        std::int32_t declared;
        int written;
        int extraBytes;  // a frame cut short at the end
        int expected;
    };
    // The trailer of 5 frames (40 bytes) holds one whole 30-byte frame when the count is not trusted.
    const TCase cases[] = {{0, 5, 0, 6}, {9, 5, 7, 6}, {5, 5, 0, 5}, {3, 5, 0, 3}, {0, 2, 10, 2}};
    // A frame is 5 * 3 * 2 = 30 bytes. With a declared count of 0 or 9, five frames and their
    // trailer make 190 or, with the extra bytes, 197 bytes, which hold 6 whole frames. A count of
    // 3 with five frames present is believed. In the last case 60 + 16 + 10 = 86 bytes hold 2.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.declared);
        // The header's count is set apart from the number of frames written, which lets the two
        // disagree.
        format.frameCount = c.declared;
        const auto path = folder / "count.ser";
        WriteSer(path, format, c.written);
        if (c.extraBytes > 0) {
            std::vector<std::uint8_t> bytes = ReadAllBytes(path);
            bytes.resize(bytes.size() + static_cast<std::size_t>(c.extraBytes), 0);
            tools::WriteBytes(path, bytes);
        }
        std::string reason;
        const auto source = OpenSerFile(path, {}, reason);
        ASSERT_TRUE(source) << reason;
        EXPECT_EQ(source->FrameCount(), c.expected);
        TFramePlane plane;
        // The last frame counted must also be readable, even where its bytes are really those of
        // the trailer.
        EXPECT_TRUE(source->Read(c.expected - 1, plane));
    }
}

TEST(SerReader, BadHeaders_AreRefusedWithTheirReason)
{
    const TTempFolder folder;
    tools::TSerFormat format;
    format.width = 4;
    format.height = 4;
    const auto good = folder / "good.ser";
    WriteSer(good, format, 2);
    const std::vector<std::uint8_t> bytes = ReadAllBytes(good);
    struct TCase {
        std::size_t at;
        std::uint32_t value;
        const char* reason;
    };
    // The patched fields are the width at byte 26, the height at 30 and the depth at 34. They are
    // read as signed, so 0xFFFFFFFF is reported as -1. A width of 16000 is refused for another
    // reason than 70000: it is an allowed size, but one such frame needs more bytes than the whole
    // file has.
    const TCase cases[] = {
        {26, 0, "frame size 0 x 4"},          {30, 0, "frame size 4 x 0"},
        {26, 0xFFFFFFFF, "frame size -1 x 4"}, {30, 70000, "is outside"},
        {34, 0, "sample depth 0"},            {34, 17, "sample depth 17"},
        {34, 0xFFFFFFFF, "sample depth -1"},  {26, 16000, "larger than the file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case starts again from the intact bytes, so exactly one field is wrong and the
        // reason must name that one.
        std::vector<std::uint8_t> patched = bytes;
        PutU32(patched, c.at, c.value);
        const auto path = folder / "bad.ser";
        tools::WriteBytes(path, patched);
        std::string reason;
        EXPECT_FALSE(OpenSerFile(path, {}, reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // Through the frame source the reason reaches the message sink.
        std::vector<std::string> messages;
        EXPECT_FALSE(OpenRecordingFile(path, {}, [&messages](const std::string& m) { messages.push_back(m); }));
        // Exactly one message is expected: the refusal must be reported, and not repeated by a
        // further attempt to open the file.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
    }
}

TEST(SerReader, EveryTruncation_OpensOrRefusesWithinItsBudget)
{
    const TTempFolder folder;
    tools::TSerFormat format;
    format.width = 7;
    format.height = 5;
    format.depth = 12;
    format.timestamps = true;
    const auto good = folder / "good.ser";
    WriteSer(good, format, 3);
    const std::vector<std::uint8_t> bytes = ReadAllBytes(good);
    const std::size_t frameBytes = 7 * 5 * 2;
    // Runs from an empty file up to and including the full length, so the cuts fall inside the
    // header, inside each frame and inside the trailer.
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE(size);
        const auto path = folder / "cut.ser";
        tools::WriteBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
        // Watching starts after the shortened file has been written, so the peak covers the
        // opening and reading and not the test's own copy of the bytes.
        testing::TAllocationWatch watch;
        std::string reason;
        const auto source = OpenSerFile(path, {}, reason);
        // The size is compared with the header first because the unsigned subtraction would wrap
        // below it. A frame is 70 bytes: 139 bytes after the header give one whole frame and 140
        // give two. One whole frame is enough to open the file.
        const std::size_t whole = size < SerHeaderBytes ? 0 : std::min<std::size_t>(3, (size - SerHeaderBytes) / frameBytes);
        ASSERT_EQ(source != nullptr, whole > 0) << reason;
        if (!source) continue;
        EXPECT_EQ(source->FrameCount(), static_cast<int>(whole));
        TFramePlane plane;
        for (int f = 0; f < source->FrameCount(); ++f) EXPECT_TRUE(source->Read(f, plane));
        EXPECT_LE(watch.PeakBytes(), testing::ReaderBudget(bytes.size()));
    }
}

TEST(SerReader, Description_NamesLayoutDepthOrderSizeAndCount)
{
    const TTempFolder folder;
    struct TCase {
        int colorId, depth;
        bool big;
        const char* text;
    };
    // The used bits are named only below 16, and the byte order only for samples of two bytes,
    // since it means nothing for single ones. Plain mono adds nothing after the count; other
    // layouts add their name, and for a CMY mosaic the note that it is delivered without
    // demosaicing.
    const TCase cases[] = {
        {0, 12, false, "SER, 16-bit (12 used), little-endian, 16 x 8, 3 frames"},
        {0, 16, true, "SER, 16-bit, big-endian, 16 x 8, 3 frames"},
        {0, 8, false, "SER, 8-bit, 16 x 8, 3 frames"},
        {9, 8, false, "SER, 8-bit, 16 x 8, 3 frames, Bayer GRBG"},
        {100, 8, false, "SER, 8-bit, 16 x 8, 3 frames, RGB"},
        {17, 8, false, "SER, 8-bit, 16 x 8, 3 frames, CMY mosaic 17 read as grey (its raw samples)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        tools::TSerFormat format;
        format.width = 16;
        format.height = 8;
        format.colorId = c.colorId;
        format.depth = c.depth;
        format.bigEndianSamples = c.big;
        const auto path = folder / "d.ser";
        WriteSer(path, format, 3);
        std::string reason;
        const auto source = OpenSerFile(path, {}, reason);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->Description(), c.text);
    }
}

}  // namespace
}  // namespace plenvora
