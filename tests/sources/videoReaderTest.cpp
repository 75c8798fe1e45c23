// Videos through FFmpeg: exact frames in and out of order, 16-bit sources, and what a refusal says.
#include "sourceTestFiles.h"
#include "sources/frameSource.h"
#include "sources/recordingFile.h"
#include "sources/videoReader.h"
#include "tools/videoWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace plenvora {
namespace {

using testing::ReadAllBytes;
using testing::TTempFolder;

// Builds the grey frames the tests compare against, each a diagonal ramp wrapped to 8 bits. Pixel
// (3, 2) of frame 1 is 27 + 8 + 23 = 58; pixel (33, 21) of frame 8 sums to 565 and wraps to 53.
// From one frame to the next every pixel moves by 23 modulo 256, so no two of the at most 40
// frames used here are equal and a read that returns a neighbouring frame cannot pass.
std::vector<std::vector<std::uint8_t>> Planes(int w, int h, int frames)
{
    std::vector<std::vector<std::uint8_t>> planes;
    for (int f = 0; f < frames; ++f) {
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) plane[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x * 9 + y * 4 + f * 23) & 255);
        planes.push_back(std::move(plane));
    }
    return planes;
}

TEST(VideoReader, LosslessGrey_DeliversEveryFrameExactly_InAnyOrder)
{
    const TTempFolder folder;
    const int w = 34, h = 22, frames = 9;
    const auto planes = Planes(w, h, frames);
    for (const char* pixelFormat : {"gray", "gray16le"}) {
        SCOPED_TRACE(pixelFormat);
        const auto path = folder / "clip.mkv";
        // Both formats reuse one path. The source lives only inside the loop body, so it is gone
        // before the next pass writes the file again.
        tools::WriteGreyVideo(path, {w, h, "ffv1", pixelFormat}, planes);
        const auto source = OpenRecordingFile(path, {}, nullptr);
        ASSERT_TRUE(source);
        const bool wide = std::string(pixelFormat) != "gray";
        EXPECT_EQ(source->Format(), wide ? TSampleFormat::Grey16 : TSampleFormat::Grey8);
        EXPECT_EQ(source->FrameCount(), frames);
        EXPECT_EQ(source->Width(), w);
        EXPECT_EQ(source->Height(), h);
        EXPECT_FALSE(source->Twin());  // decoded in order only
        TFramePlane plane;
        // The order covers sequential reads (0, 1, 2), a skip ahead (7), a step back (3), the last
        // frame twice in a row (8, 8), a return to the start and another skip.
        for (const int f : {0, 1, 2, 7, 3, 8, 8, 0, 5}) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(source->Read(f, plane));
            if (!wide) {
                EXPECT_EQ(plane.grey8, planes[static_cast<std::size_t>(f)]);
                continue;
            }
            // The size is asserted first because the loop below indexes the expected plane with
            // the same counter.
            ASSERT_EQ(plane.grey16.pixels.size(), planes[0].size());
            for (std::size_t i = 0; i < plane.grey16.pixels.size(); ++i) {
                // Widening 8 bits to 16 multiplies by 257, which maps 0 to 0 and 255 to 65535; a
                // sample of 58 must arrive as 14906.
                ASSERT_EQ(plane.grey16.pixels[i], planes[static_cast<std::size_t>(f)][i] * 257);
            }
        }
        // Valid indices run from 0 to frames - 1, so one past the end and -1 are both refused by
        // the return value.
        EXPECT_FALSE(source->Read(frames, plane));
        EXPECT_FALSE(source->Read(-1, plane));
    }
}

// Every frame read in order, then again out of order (seeking back and past key frames): the
// same samples each time, for intra-coded and predicted streams.
TEST(VideoReader, FramesReadAgain_AreTheFramesDecodedInOrder)
{
    const TTempFolder folder;
    const int w = 32, h = 24, frames = 40;  // key frames every 12
    const auto planes = Planes(w, h, frames);
    struct TCase {
        const char* name;
        tools::TVideoFormat format;
    };
    const TCase cases[] = {
        {"clip.mkv", {w, h, "ffv1", "gray"}},
        {"mpeg4.mkv", {w, h, "mpeg4", "yuv420p"}},
        {"h264.mkv", {w, h, "libx264", "yuv420p"}},  // B frames: shown in another order than decoded
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An encoder that is not available skips its case instead of failing the test.
        if (!tools::HasVideoEncoder(c.format.codec)) continue;
        tools::WriteGreyVideo(folder / c.name, c.format, planes);
        const auto source = OpenRecordingFile(folder / c.name, {}, nullptr);
        ASSERT_TRUE(source);
        ASSERT_EQ(source->FrameCount(), frames);
        TFramePlane plane;
        // The in-order pass is the reference for the later reads. Each plane is copied because the
        // next Read reuses the same object.
        std::vector<std::vector<std::uint8_t>> inOrder;
        for (int f = 0; f < frames; ++f) {
            ASSERT_TRUE(source->Read(f, plane)) << f;
            inOrder.push_back(plane.grey8);
        }
        // Only ffv1 is lossless, so only its frames can be held against the source planes; the
        // other two codecs are compared with their own first decoding.
        if (c.format.codec == "ffv1") {
            EXPECT_EQ(inOrder, planes);
        }
        // With key frames at 0, 12, 24 and 36, the list hits each of them, the frames just before
        // (11, 23) and just after (13, 25), and the last frame. The pairs 13, 12 and 24, 23 step
        // back by one, the second across a key frame.
        for (const int f : {30, 5, 13, 12, 39, 24, 23, 0, 25, 38, 11, 36}) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(source->Read(f, plane)) << source->Failure();
            EXPECT_EQ(plane.grey8, inOrder[static_cast<std::size_t>(f)]);
        }
    }
}

// A colour planet in RGB and YUV pixel formats, 8 and 16 bits: with colour asked for, the colour
// samples are the scene's and the grey plane is the luma delivered without colour.
TEST(VideoReader, ColourStream_DeliversRgbBesideTheSameLuma)
{
    const TTempFolder folder;
    const int w = 24, h = 16, frames = 3;
    // Writes interleaved RGB by index without resizing, so the caller must supply 3 * w * h
    // elements. The same function feeds the writer and later gives the expected values. Pixel 30
    // of frame 2 has red (210 + 80) % 200 + 20 = 110, stored as 28270. Red and green change with
    // the frame, blue does not.
    auto scene = [&](int f, std::vector<std::uint16_t>& rgb) {
        for (int i = 0; i < w * h; ++i) {
            rgb[3 * static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(((i * 7 + f * 40) % 200 + 20) * 257);
            rgb[3 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint16_t>(((i * 3 + f * 10) % 180 + 30) * 257);
            rgb[3 * static_cast<std::size_t>(i) + 2] = static_cast<std::uint16_t>(((i * 11) % 160 + 40) * 257);
        }
    };
    struct TCase {
        const char* pixelFormat;
        bool wide;
        int tolerance;  // on the 0..255 scale: YUV rounds
    };
    for (const TCase& c : {TCase{"bgr0", false, 1}, TCase{"yuv444p", false, 3}, TCase{"gbrp16le", true, 0},
                           TCase{"yuv444p16le", true, 1}}) {
        SCOPED_TRACE(c.pixelFormat);
        const auto path = folder / "colour.mkv";
        tools::WriteColourVideo(path, {w, h, "ffv1", c.pixelFormat}, frames, scene);
        TReadOptions colour;
        colour.colour = true;
        const auto grey = OpenRecordingFile(path, {}, nullptr);
        const auto coloured = OpenRecordingFile(path, colour, nullptr);
        ASSERT_TRUE(grey && coloured);
        EXPECT_EQ(grey->Colour(), TColourLayout::None);
        EXPECT_EQ(coloured->Colour(), TColourLayout::Rgb);
        EXPECT_EQ(coloured->Format(), c.wide ? TSampleFormat::Grey16 : TSampleFormat::Grey8);
        std::vector<std::uint16_t> expected(3 * static_cast<std::size_t>(w) * h);
        for (const int f : {2, 0, 1}) {
            SCOPED_TRACE(f);
            TFramePlane luma, both;
            // Colour is requested twice: in the options when the recording is opened and here on
            // the plane that receives it.
            both.keepColour = true;
            ASSERT_TRUE(grey->Read(f, luma));
            ASSERT_TRUE(coloured->Read(f, both));
            // Comparing both grey vectors covers the 8-bit and the 16-bit cases without a branch
            // on the width.
            EXPECT_EQ(both.grey8, luma.grey8);
            EXPECT_EQ(both.grey16.pixels, luma.grey16.pixels);
            scene(f, expected);
            ASSERT_EQ((c.wide ? both.colour16.size() : both.colour8.size()), expected.size());
            int worst = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // Both sides are brought to the 0..255 scale by integer division, which truncates:
                // a 16-bit sample of 28269 gives 109, one step off an expected 110.
                const int got = c.wide ? both.colour16[i] / 257 : both.colour8[i];
                worst = std::max(worst, std::abs(got - expected[i] / 257));
            }
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

TEST(VideoReader, Unreadable_NamesWhatWasFound_AndTheMovieMessageAppearsOnlyThen)
{
    const TTempFolder folder;
    const int w = 32, h = 24;
    tools::WriteGreyVideo(folder / "clip.mp4", {w, h, "mpeg4", "yuv420p"}, Planes(w, h, 4));
    std::vector<std::uint8_t> bytes = ReadAllBytes(folder / "clip.mp4");
    // The container intact, the coded frames zeroed: FFmpeg knows the stream but decodes nothing.
    const std::string text(bytes.begin(), bytes.end());
    // An MP4 box starts with a 4-byte big-endian size, followed by its 4-character type; the size
    // counts these 8 bytes too.
    const std::size_t media = text.find("mdat");
    ASSERT_NE(media, std::string::npos);
    // The box begins 4 bytes before its type. With the type found at 44 and a size of 1000, it
    // runs from 40 to 1040, and the fill below clears 48 up to 1039, leaving size and type intact.
    const std::size_t mediaEnd = media - 4 + ((std::size_t{bytes[media - 4]} << 24) | (std::size_t{bytes[media - 3]} << 16) |
                                              (std::size_t{bytes[media - 2]} << 8) | bytes[media - 1]);
    // Keeps the fill inside the buffer should the size field not describe a box that ends within
    // the file.
    ASSERT_LE(mediaEnd, bytes.size());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(media + 4), bytes.begin() + static_cast<std::ptrdiff_t>(mediaEnd), 0);
    WriteBytes(folder / "zeroed.mp4", std::string(bytes.begin(), bytes.end()));
    WriteBytes(folder / "words.avi", "no video here, only text that no reader takes");

    std::string found;
    // A file that is no video leaves the description empty, and opening it through the general
    // entry point sends no message.
    EXPECT_FALSE(OpenVideoFile(folder / "words.avi", found));
    EXPECT_EQ(found, "");
    std::vector<std::string> messages;
    const TMessageSink sink = [&messages](const std::string& m) { messages.push_back(m); };
    EXPECT_FALSE(OpenRecordingFile(folder / "words.avi", {}, sink));
    EXPECT_TRUE(messages.empty());

    EXPECT_FALSE(OpenRecordingFile(folder / "zeroed.mp4", {}, sink));
    // The sink is still empty after the text file, so the single message counted here comes from
    // the zeroed movie.
    ASSERT_EQ(messages.size(), 1u);
    // Only fragments are checked: the refusal itself, the codec the clip was written with, the
    // mention of a pixel format and the conversion option offered. The rest of the wording may
    // change freely.
    EXPECT_NE(messages[0].find("Invalid movie format"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("codec mpeg4"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("pixel format "), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("-pix_fmt gray"), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace plenvora
