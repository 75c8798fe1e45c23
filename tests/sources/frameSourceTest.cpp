// The frame source: the reader chosen by content, planes and pictures, and second readers.
#include "sourceTestFiles.h"
#include "sources/folderSeries.h"
#include "sources/frameSource.h"
#include "sources/recordingFile.h"
#include "sources/tinyAvi.h"
#include "tools/aviWriter.h"
#include "tools/fitsWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace plenvora {
namespace {

using testing::TTempFolder;

// Sample i of a frame is (7i + 31 * frame) mod 256: sample 2 of frame 1 is 14 + 31 = 45, and
// sample 37 of frame 0 wraps from 259 to 3. The step of 31 between frames makes neighbouring
// frames differ in every sample, so a wrong frame index cannot go unnoticed.
std::vector<std::uint8_t> Plane8(int w, int h, int frame)
{
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>((i * 7 + 31 * frame) & 255);
    return plane;
}

// The 16-bit counterpart of Plane8, with steps large enough to change both bytes: sample 1 of
// frame 0 is 977 (0x03D1), and sample 68 wraps from 66436 to 900.
std::vector<std::uint16_t> Plane16(int w, int h, int frame)
{
    std::vector<std::uint16_t> plane(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint16_t>((i * 977 + 4099 * frame) & 0xFFFF);
    return plane;
}

TEST(FrameSource, MovieByContent_DeliversTheMoviesGreyPlanesAndPictures)
{
    const TTempFolder folder;
    const int w = 13, h = 7;
    // A movie named like something else: the content decides.
    for (const bool bitmap24 : {false, true}) {
        SCOPED_TRACE(bitmap24);
        const auto path = folder / (bitmap24 ? "rgb.dat" : "grey.ser.bak");
        tools::WriteGreyAvi(path, w, h, {Plane8(w, h, 0), Plane8(w, h, 1), Plane8(w, h, 2)}, bitmap24);
        const auto source = OpenRecordingFile(path, {}, nullptr);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->FrameCount(), 3);
        EXPECT_EQ(source->Width(), w);
        EXPECT_EQ(source->Height(), h);
        EXPECT_EQ(source->Format(), TSampleFormat::Grey8);

        // The reference is the same file read directly through TTinyAvi. The comparison therefore
        // shows that the frame source passes the movie's planes and pictures on unchanged, not
        // that the movie reader itself decodes them correctly.
        TTinyAvi movie;
        ASSERT_TRUE(movie.Open(path));
        TFramePlane plane;
        for (int f = 0; f < 3; ++f) {
            std::vector<std::uint8_t> expected;
            int ew = 0, eh = 0;
            ASSERT_TRUE(movie.GetGreyFrame(f, expected, ew, eh));
            ASSERT_TRUE(source->Read(f, plane));
            EXPECT_EQ(plane.format, TSampleFormat::Grey8);
            EXPECT_EQ(plane.width, w);
            EXPECT_EQ(plane.height, h);
            EXPECT_EQ(plane.grey8, expected);
            TBitmap24 picture, moviePicture;
            ASSERT_TRUE(source->ReadPicture(f, picture));
            ASSERT_TRUE(movie.GetFrame(f, moviePicture));
            EXPECT_EQ(picture.bytes, moviePicture.bytes);
        }
        // The first index past the end and the one before the start are both refused.
        EXPECT_FALSE(source->Read(3, plane));
        EXPECT_FALSE(source->Read(-1, plane));

        // The twin is a second reader of the same recording. It is asked for frame 2 without
        // having read anything before, and must deliver what the first reader gives for that
        // index.
        const auto twin = source->Twin();
        ASSERT_TRUE(twin);
        TFramePlane twinPlane;
        ASSERT_TRUE(twin->Read(2, twinPlane));
        ASSERT_TRUE(source->Read(2, plane));
        EXPECT_EQ(twinPlane.grey8, plane.grey8);
    }
}

// A 16-bit "Y16 " movie of the frames, with sample `largest` somewhere in the first; OpenDML with
// riffBytes > 0.
std::filesystem::path WriteY16Movie(const std::filesystem::path& path, const std::vector<std::vector<std::uint16_t>>& frames,
                                    int w, int h, std::int64_t riffBytes = 0)
{
    tools::TAviFormat format;
    format.width = w;
    format.height = h;
    format.handler = format.compression = "Y16 ";
    format.bitsPerPixel = 16;
    // riffBytes does two jobs: a value above zero turns OpenDML on and is the size limit of each
    // RIFF list; zero leaves a plain AVI and the writer's default limit.
    format.openDml = riffBytes > 0;
    if (format.openDml) format.riffBytes = riffBytes;
    tools::TAviWriter writer(path, format);
    for (const auto& values : frames) {
        std::vector<std::uint8_t> stored;
        // Each sample is stored low byte first, so 4095 (0x0FFF) becomes FF 0F.
        for (const std::uint16_t v : values) {
            stored.push_back(static_cast<std::uint8_t>(v & 0xFF));
            stored.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        writer.AddFrame(stored);
    }
    // The file has to be completed before its path goes back, since callers open it at once.
    writer.Finish();
    return path;
}

// Frames whose samples lie in 0..largest, largest among them.
std::vector<std::vector<std::uint16_t>> FramesUpTo(int w, int h, int count, std::uint16_t largest)
{
    std::vector<std::vector<std::uint16_t>> frames;
    for (int f = 0; f < count; ++f) {
        auto plane = Plane16(w, h, f);
        // largest + 1 is computed as int, so 65535 gives a divisor of 65536. In 16 bits it would
        // wrap to zero and the modulo would divide by zero.
        for (std::uint16_t& v : plane) v = static_cast<std::uint16_t>(v % (largest + 1));
        frames.push_back(std::move(plane));
    }
    // The modulo alone need not hit the largest value, so it is planted here. This matters most
    // for 4096, the only value in 0..4096 that needs a thirteenth bit. The fixed position requires
    // at least two frames of six samples or more.
    frames[1][5] = largest;
    return frames;
}

TEST(FrameSource, Y16Movie_ScaledToFullScaleFromTheDepthItsSamplesUse)
{
    const TTempFolder folder;
    const int w = 13, h = 7;
    struct TCase {
        const char* name;
        std::uint16_t largest;
        int sampleDepth;
        int shift;
        const char* text;
    };
    // The shift is 16 minus the depth used. A largest value of 4095 needs 12 bits, so samples move
    // up by 4; 40 would need only 6 bits, but the depth never goes below 8, hence a shift of 8. A
    // depth asked for replaces the one found, even if it is too small. The text names the used
    // bits only when they are fewer than 16.
    const TCase cases[] = {
        {"12 bits found", 4095, 0, 4, "AVI, 16-bit (12 used), 13 x 7, 3 frames"},
        {"one more bit", 4096, 0, 3, "AVI, 16-bit (13 used), 13 x 7, 3 frames"},
        {"16 bits found", 65535, 0, 0, "AVI, 16-bit, 13 x 7, 3 frames"},
        {"dark frames: at least 8", 40, 0, 8, "AVI, 16-bit (8 used), 13 x 7, 3 frames"},
        {"depth asked for", 4095, 14, 2, "AVI, 16-bit (14 used), 13 x 7, 3 frames"},
        {"asked below the samples: held at full scale", 4095, 10, 6, "AVI, 16-bit (10 used), 13 x 7, 3 frames"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = FramesUpTo(w, h, 3, c.largest);
        // Each case rewrites the same file. That works because the source and its twin are locals
        // of the loop body and are gone before the next case writes.
        const auto path = WriteY16Movie(folder / "deep.avi", frames, w, h);
        TReadOptions options;
        options.sampleDepth = c.sampleDepth;
        const auto source = OpenRecordingFile(path, options, nullptr);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->Format(), TSampleFormat::Grey16);
        EXPECT_EQ(source->Description(), c.text);
        const auto twin = source->Twin();
        ASSERT_TRUE(twin);
        TFramePlane plane, twinPlane;
        for (int f = 0; f < 3; ++f) {
            std::vector<std::uint16_t> expected;
            for (const std::uint16_t v : frames[static_cast<std::size_t>(f)]) {
                // The shift is done in int, so nothing is lost before the limit is applied: with
                // depth 10 asked for, 4095 << 6 is 262080 and is held at 65535 instead of
                // wrapping.
                expected.push_back(static_cast<std::uint16_t>(std::min(v << c.shift, 0xFFFF)));
            }
            ASSERT_TRUE(source->Read(f, plane));
            EXPECT_EQ(plane.format, TSampleFormat::Grey16);
            EXPECT_EQ(plane.width, w);
            EXPECT_EQ(plane.height, h);
            EXPECT_EQ(plane.grey16.pixels, expected);
            // The twin has to scale by the same depth as the reader it came from, whether that
            // depth was found or asked for.
            ASSERT_TRUE(twin->Read(f, twinPlane));
            EXPECT_EQ(twinPlane.grey16.pixels, expected);
            // Pictures show the scaled samples' high bytes.
            TBitmap24 picture;
            ASSERT_TRUE(source->ReadPicture(f, picture));
            // Three bytes per pixel and nothing more: a row of 13 pixels takes 39 bytes without
            // padding, which is why sample i can be found at 3 * i below.
            ASSERT_EQ(picture.bytes.size(), 3 * expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(picture.bytes[3 * i + 1], expected[i] >> 8);
        }
        EXPECT_FALSE(source->Read(3, plane));
    }
}

TEST(FrameSource, MovieDescription_NamesOpenDmlListsAndWhatPlainMoviesNeverSaid)
{
    const TTempFolder folder;
    const int w = 13, h = 5;
    std::vector<std::vector<std::uint8_t>> planes;
    for (int f = 0; f < 8; ++f) planes.push_back(Plane8(w, h, f));
    tools::WriteGreyAvi(folder / "plain.avi", w, h, planes);
    tools::TAviFormat format;
    format.width = w;
    format.height = h;
    format.openDml = true;
    format.riffBytes = 3 * 74;  // three frame chunks of 8 + 65 + 1 bytes a list
    {
        // The inner block ends the writer's life before the movie is opened further down. Eight
        // frames at three a list split into 3 + 3 + 2, hence three RIFFs.
        tools::TAviWriter writer(folder / "odml.avi", format);
        for (const auto& plane : planes) writer.AddFrame(plane);
        writer.Finish();
        ASSERT_EQ(writer.RiffCount(), 3);
    }
    // A 16-bit frame chunk is 8 + 130 = 138 bytes, already even and so without a padding byte. Two
    // fit in a list, so three frames need two RIFFs.
    WriteY16Movie(folder / "odml16.avi", FramesUpTo(w, h, 3, 4095), w, h, 2 * 138);
    // An 8-bit movie with a single plain RIFF has an empty description; only OpenDML lists or
    // 16-bit samples give it a text.
    const std::pair<const char*, const char*> cases[] = {
        {"plain.avi", ""},
        {"odml.avi", "AVI (OpenDML, 3 RIFFs), 8-bit, 13 x 5, 8 frames"},
        {"odml16.avi", "AVI (OpenDML, 2 RIFFs), 16-bit (12 used), 13 x 5, 3 frames"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const auto source = OpenRecordingFile(folder / name, {}, nullptr);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->Description(), text);
    }
}

TEST(FrameSource, NothingReadable_OpensNothing)
{
    const TTempFolder folder;
    WriteBytes(folder / "text.avi", "not a movie at all, only words");
    WriteBytes(folder / "empty.avi", "");
    // Wrong content, no content and no file at all end the same way, with a null source. The
    // ".avi" in the name does not help, and failing without a message callback must be possible.
    for (const char* name : {"text.avi", "empty.avi", "missing.avi"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OpenRecordingFile(folder / name, {}, nullptr));
    }
}

// Capture times from the FITS headers: DATE-OBS with the time, or the day with TIME-OBS.
TEST(FrameSource, FitsFolder_CaptureTimesFromTheHeader)
{
    using namespace std::chrono;
    // All valid cases share this moment and differ only in the fraction. TFrameTime counts in
    // steps of 100 ns, as the second case shows: .1234567 seconds is 1234567 ticks.
    const TFrameTime base = TFrameTime(sys_days(year(2026) / 12 / 15)) + hours(3) + minutes(4) + seconds(5);
    struct TCase {
        std::vector<tools::TFitsCard> cards;
        std::optional<TFrameTime> expected;
    };
    // A time is given only when day and time are both complete and real. A day without TIME-OBS, a
    // day written with slashes, 30 February, hour 24, a decimal point without digits and an
    // unquoted number all yield no time, rather than a guess or a rounded date.
    const std::vector<TCase> cases = {
        {{{"DATE-OBS", "'2026-12-15T03:04:05'", ""}}, base},
        {{{"DATE-OBS", "'2026-12-15T03:04:05.1234567Z'", "UTC"}}, base + TFrameTime::duration(1234567)},
        {{{"DATE-OBS", "'2026-12-15T03:04:05.25'", ""}}, base + milliseconds(250)},
        {{{"DATE-OBS", "'2026-12-15'", ""}, {"TIME-OBS", "'03:04:05.5  '", ""}}, base + milliseconds(500)},
        {{{"DATE-OBS", "'2026-12-15'", ""}}, std::nullopt},
        {{{"DATE-OBS", "'15/12/26'", ""}}, std::nullopt},
        {{{"DATE-OBS", "'2026-02-30T03:04:05'", ""}}, std::nullopt},
        {{{"DATE-OBS", "'2026-12-15T24:00:00'", ""}}, std::nullopt},
        {{{"DATE-OBS", "'2026-12-15T03:04:05.'", ""}}, std::nullopt},
        {{{"DATE-OBS", "2026", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    const TTempFolder folder;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<tools::TFitsCard> cards = tools::StandardFitsCards(4, 2);
        cards.insert(cards.end(), cases[i].cards.begin(), cases[i].cards.end());
        const std::string name = std::to_string(10 + i) + ".fit";  // two digits: listed in this order
        tools::WriteBytes(folder / name, tools::FitsFileBytes(cards, 4, 2, Plane16(4, 2, 0)));
    }
    const auto source = OpenFitsFolder(ListFitsFolder(folder.Path()));
    ASSERT_EQ(source->FrameCount(), static_cast<int>(cases.size()));
    // No frame has been read at this point, so the time must not depend on an earlier Read.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(source->FrameTime(static_cast<int>(i)), cases[i].expected) << i;
    EXPECT_EQ(source->FrameTime(static_cast<int>(cases.size())), std::nullopt);
}

TEST(FrameSource, FitsFolder_Delivers16BitPlanes_SizeKnownOnceRead_PicturesFromTheHighByte)
{
    const TTempFolder folder;
    const int w = 5, h = 3;
    // b.fit is written before a.fit, so reading index 1 as b.fit proves that frames follow the
    // listed order and not the order of creation.
    tools::WriteFitsFile(folder / "b.fit", w, h, Plane16(w, h, 1));
    tools::WriteFitsFile(folder / "a.fit", w, h, Plane16(w, h, 0));
    tools::WriteBytes(folder / "c.fits", {1, 2, 3});  // listed, but no FITS file
    const auto source = OpenFitsFolder(ListFitsFolder(folder.Path()));
    EXPECT_EQ(source->FrameCount(), 3);
    EXPECT_EQ(source->Format(), TSampleFormat::Grey16);
    // Opening the folder reads no size; the width stays 0 until the first successful Read, after
    // which it is that of the frame read.
    EXPECT_EQ(source->Width(), 0);

    TFramePlane plane;
    ASSERT_TRUE(source->Read(1, plane));
    EXPECT_EQ(plane.format, TSampleFormat::Grey16);
    EXPECT_EQ(source->Width(), w);
    EXPECT_EQ(source->Height(), h);
    EXPECT_EQ(plane.grey16.pixels, Plane16(w, h, 1));
    // Two different failures: index 2 is valid but its file is no FITS file, while index 3 lies
    // past the end.
    EXPECT_FALSE(source->Read(2, plane));
    EXPECT_FALSE(source->Read(3, plane));

    TBitmap24 picture;
    // The twin is a temporary that is gone after this statement; the picture stays valid because
    // it belongs to the caller.
    ASSERT_TRUE(source->Twin()->ReadPicture(0, picture));
    const auto values = Plane16(w, h, 0);
    ASSERT_EQ(picture.bytes.size(), values.size() * 3);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // All three channels carry the same high byte, which makes the picture grey: sample 1 is
        // 977 (0x03D1), so its three bytes are all 3.
        const auto high = static_cast<std::uint8_t>(values[i] >> 8);
        EXPECT_EQ(picture.bytes[3 * i], high);
        EXPECT_EQ(picture.bytes[3 * i + 1], high);
        EXPECT_EQ(picture.bytes[3 * i + 2], high);
    }
}

}  // namespace
}  // namespace plenvora
