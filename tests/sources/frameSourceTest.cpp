// The frame source: the reader chosen by content, planes and pictures, and second readers.
#include "sourceTestFiles.h"
#include "sources/folderSeries.h"
#include "sources/frameSource.h"
#include "sources/tinyAvi.h"
#include "tools/aviWriter.h"
#include "tools/fitsWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

namespace plenvora {
namespace {

using testing::TTempFolder;

std::vector<std::uint8_t> Plane8(int w, int h, int frame)
{
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>((i * 7 + 31 * frame) & 255);
    return plane;
}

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
        EXPECT_FALSE(source->Read(3, plane));
        EXPECT_FALSE(source->Read(-1, plane));

        const auto twin = source->Twin();
        ASSERT_TRUE(twin);
        TFramePlane twinPlane;
        ASSERT_TRUE(twin->Read(2, twinPlane));
        ASSERT_TRUE(source->Read(2, plane));
        EXPECT_EQ(twinPlane.grey8, plane.grey8);
    }
}

TEST(FrameSource, NothingReadable_OpensNothing)
{
    const TTempFolder folder;
    WriteBytes(folder / "text.avi", "not a movie at all, only words");
    WriteBytes(folder / "empty.avi", "");
    for (const char* name : {"text.avi", "empty.avi", "missing.avi"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OpenRecordingFile(folder / name, {}, nullptr));
    }
}

// Capture times from the FITS headers: DATE-OBS with the time, or the day with TIME-OBS.
TEST(FrameSource, FitsFolder_CaptureTimesFromTheHeader)
{
    using namespace std::chrono;
    const TFrameTime base = TFrameTime(sys_days(year(2026) / 12 / 15)) + hours(3) + minutes(4) + seconds(5);
    struct TCase {
        std::vector<tools::TFitsCard> cards;
        std::optional<TFrameTime> expected;
    };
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
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(source->FrameTime(static_cast<int>(i)), cases[i].expected) << i;
    EXPECT_EQ(source->FrameTime(static_cast<int>(cases.size())), std::nullopt);
}

TEST(FrameSource, FitsFolder_Delivers16BitPlanes_SizeKnownOnceRead_PicturesFromTheHighByte)
{
    const TTempFolder folder;
    const int w = 5, h = 3;
    tools::WriteFitsFile(folder / "b.fit", w, h, Plane16(w, h, 1));
    tools::WriteFitsFile(folder / "a.fit", w, h, Plane16(w, h, 0));
    tools::WriteBytes(folder / "c.fits", {1, 2, 3});  // listed, but no FITS file
    const auto source = OpenFitsFolder(ListFitsFolder(folder.Path()));
    EXPECT_EQ(source->FrameCount(), 3);
    EXPECT_EQ(source->Format(), TSampleFormat::Grey16);
    EXPECT_EQ(source->Width(), 0);

    TFramePlane plane;
    ASSERT_TRUE(source->Read(1, plane));
    EXPECT_EQ(plane.format, TSampleFormat::Grey16);
    EXPECT_EQ(source->Width(), w);
    EXPECT_EQ(source->Height(), h);
    EXPECT_EQ(plane.grey16.pixels, Plane16(w, h, 1));
    EXPECT_FALSE(source->Read(2, plane));
    EXPECT_FALSE(source->Read(3, plane));

    TBitmap24 picture;
    ASSERT_TRUE(source->Twin()->ReadPicture(0, picture));
    const auto values = Plane16(w, h, 0);
    ASSERT_EQ(picture.bytes.size(), values.size() * 3);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto high = static_cast<std::uint8_t>(values[i] >> 8);
        EXPECT_EQ(picture.bytes[3 * i], high);
        EXPECT_EQ(picture.bytes[3 * i + 1], high);
        EXPECT_EQ(picture.bytes[3 * i + 2], high);
    }
}

}  // namespace
}  // namespace plenvora
