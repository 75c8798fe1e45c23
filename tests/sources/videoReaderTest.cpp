// Videos through FFmpeg: exact frames in and out of order, 16-bit sources, and what a refusal says.
#include "sourceTestFiles.h"
#include "sources/frameSource.h"
#include "sources/videoReader.h"
#include "tools/videoWriter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plenvora {
namespace {

using testing::ReadAllBytes;
using testing::TTempFolder;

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
        for (const int f : {0, 1, 2, 7, 3, 8, 8, 0, 5}) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(source->Read(f, plane));
            if (!wide) {
                EXPECT_EQ(plane.grey8, planes[static_cast<std::size_t>(f)]);
                continue;
            }
            ASSERT_EQ(plane.grey16.pixels.size(), planes[0].size());
            for (std::size_t i = 0; i < plane.grey16.pixels.size(); ++i) {
                ASSERT_EQ(plane.grey16.pixels[i], planes[static_cast<std::size_t>(f)][i] * 257);
            }
        }
        EXPECT_FALSE(source->Read(frames, plane));
        EXPECT_FALSE(source->Read(-1, plane));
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
    const std::size_t media = text.find("mdat");
    ASSERT_NE(media, std::string::npos);
    const std::size_t mediaEnd = media - 4 + ((std::size_t{bytes[media - 4]} << 24) | (std::size_t{bytes[media - 3]} << 16) |
                                              (std::size_t{bytes[media - 2]} << 8) | bytes[media - 1]);
    ASSERT_LE(mediaEnd, bytes.size());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(media + 4), bytes.begin() + static_cast<std::ptrdiff_t>(mediaEnd), 0);
    WriteBytes(folder / "zeroed.mp4", std::string(bytes.begin(), bytes.end()));
    WriteBytes(folder / "words.avi", "no video here, only text that no reader takes");

    std::string found;
    EXPECT_FALSE(OpenVideoFile(folder / "words.avi", found));
    EXPECT_EQ(found, "");
    std::vector<std::string> messages;
    const TMessageSink sink = [&messages](const std::string& m) { messages.push_back(m); };
    EXPECT_FALSE(OpenRecordingFile(folder / "words.avi", {}, sink));
    EXPECT_TRUE(messages.empty());

    EXPECT_FALSE(OpenRecordingFile(folder / "zeroed.mp4", {}, sink));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Invalid movie format"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("codec mpeg4"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("pixel format "), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("-pix_fmt gray"), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace plenvora
