// Folder-series mode of the frame source: listing, ordering, limits, names and frames by index.
#include "sourceTestFiles.h"
#include "sources/folderSeries.h"
#include "sources/tinyAvi.h"
#include "tools/fitsWriter.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

using testing::TTempFolder;

// A small FITS frame whose every value is `value`.
void WriteFrame(const std::filesystem::path& path, std::uint16_t value, int width = 3, int height = 2)
{
    // Casting before the multiplication makes the pixel count a std::size_t product. The default 3
    // x 2 size gives the six values that MixedFolder_ListsFitsFilesAsNamed compares with.
    tools::WriteFitsFile(path, width, height, std::vector<std::uint16_t>(static_cast<std::size_t>(width) * height, value));
}

// One byte is no FITS content, yet folders holding only such an "a.fit" still count in
// HundredFolders_FurtherOnesLeftOut, so a file has to be listed by its name alone, without being
// opened.
void Touch(const std::filesystem::path& path) { tools::WriteBytes(path, {'x'}); }

TEST(FolderSeries, FitsExtension_IgnoresCaseOnly)
{
    struct TCase {
        const char* name;
        bool fits;
    };
    // Only the end of the name decides: "x.txt.fit" fits and "a.fit.txt" does not. The dot is
    // required ("afit" and "fit" fail), but nothing needs to stand before it (".fits" passes).
    const std::vector<TCase> cases = {
        {"a.fit", true},   {"A.FIT", true},   {"b.fits", true},   {"c.Fitz", true},   {"x.txt.fit", true},
        {".fits", true},   {"a.fts", false},  {"a.fi", false},    {"fit", false},     {"a.fit.txt", false},
        {"a.", false},     {"afit", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(IsFitsName(c.name), c.fits) << c.name;
}

TEST(FolderSeries, MixedFolder_ListsFitsFilesAsNamed)
{
    TTempFolder dir;
    WriteFrame(dir / "img002.fits", 200);
    WriteFrame(dir / "IMG001.FIT", 100);
    Touch(dir / "notes.txt");
    // A directory whose name passes IsFitsName must still be left out of the list.
    std::filesystem::create_directory(dir / "sub.fit");

    const TImgFolder listed = ListFitsFolder(dir.Path());
    EXPECT_EQ(listed.files, (std::vector<std::string>{"IMG001.FIT", "img002.fits"}));

    TTinyAvi source;
    source.AddFolder(dir.Path());
    ASSERT_EQ(source.FolderCount(), 1);
    EXPECT_EQ(source.FolderFrameCount(0), 2);
    EXPECT_EQ(source.FolderPath(0), dir.Path());
    TImgWord image;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(source.GetFitFrame(0, frame, image)) << frame;  // opened by the name as listed
        EXPECT_EQ(image.pixels, std::vector<std::uint16_t>(6, static_cast<std::uint16_t>(100 * (frame + 1))));
    }
}

TEST(FolderSeries, FrameOrder_SortsNamesIgnoringCase)
{
    TTempFolder dir;
    // Each file's pixels hold its index in this array, so a frame's value tells which file it was
    // read from.
    const std::vector<std::string> names = {"frame10.fit", "Frame2.fit", "frame1.fit", "x.FITS", "B.fit"};
    for (std::size_t i = 0; i < names.size(); ++i) WriteFrame(dir / names[i], static_cast<std::uint16_t>(i));
    // Plain byte order would put "Frame2.fit" ahead of "frame1.fit". The comparison is by
    // character and not by number: '1' sorts before '2', so frame10 comes before Frame2.
    const std::vector<std::string> sorted = {"B.fit", "frame1.fit", "frame10.fit", "Frame2.fit", "x.FITS"};
    EXPECT_EQ(ListFitsFolder(dir.Path()).files, sorted);
    // The limit applies after sorting: the two names kept are the first in order, not the first
    // two written, frame10.fit and Frame2.fit.
    EXPECT_EQ(ListFitsFolder(dir.Path(), 2).files, (std::vector<std::string>{"B.fit", "frame1.fit"}));

    TTinyAvi source;
    source.AddFolder(dir.Path());
    TImgWord image;
    ASSERT_TRUE(source.GetFitFrame(0, 3, image));
    EXPECT_EQ(image.pixels.front(), 1);  // Frame2.fit, written second
}

TEST(FolderSeries, ScanDirs_AddsVisibleSubfoldersWithFitsByName)
{
    TTempFolder dir;
    // run2 is created before run1, so the expected order has to come from sorting. Of the other
    // three, "notes" has no FITS file, ".hidden" has one but is skipped for its name, and run3 has
    // one only a level too deep.
    for (const char* folder : {"run2", "run1", "notes", ".hidden", "run3"}) std::filesystem::create_directory(dir / folder);
    WriteFrame(dir / "run1" / "a.fit", 1);
    WriteFrame(dir / "run2" / "a.fit", 2);
    WriteFrame(dir / "run2" / "b.fit", 2);
    WriteFrame(dir / ".hidden" / "a.fit", 3);
    Touch(dir / "notes" / "readme.txt");
    std::filesystem::create_directory(dir / "run3" / "deeper");
    WriteFrame(dir / "run3" / "deeper" / "a.fit", 4);  // only direct subfolders are recordings
    WriteFrame(dir / "top.fit", 5);

    TTinyAvi source;
    source.ScanDirs(dir.Path());
    ASSERT_EQ(source.FolderCount(), 2);
    EXPECT_EQ(source.FolderName(0), "run1");
    EXPECT_EQ(source.FolderName(1), "run2");
    EXPECT_EQ(source.FolderFrameCount(1), 2);
    source.ClearFolders();
    EXPECT_EQ(source.FolderCount(), 0);
}

TEST(FolderSeries, HundredFolders_FurtherOnesLeftOut)
{
    TTempFolder dir;
    // Makes 101 folders, f000 to f100, one more than the source keeps. Three padded digits make
    // name order equal number order, so the one left out is f100; four characters and the
    // terminator fit into name[8].
    for (int i = 0; i <= 100; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03d", i);
        std::filesystem::create_directory(dir / name);
        Touch(dir / name / "a.fit");
    }
    TTinyAvi source;
    source.ScanDirs(dir.Path());
    ASSERT_EQ(source.FolderCount(), 100);
    EXPECT_EQ(source.FolderName(99), "f099");
    // The limit holds for AddFolder as well as for ScanDirs: f100 exists and holds a listed file,
    // and is still not added.
    source.AddFolder(dir / "f100");
    EXPECT_EQ(source.FolderCount(), 100);
}

TEST(FolderSeries, IndicesOutOfRange_GiveNothing)
{
    TTempFolder dir;
    WriteFrame(dir / "a.fit", 9);
    TTinyAvi source;
    source.AddFolder(dir / "missing");
    source.AddFolder(dir / "a.fit");
    EXPECT_EQ(source.FolderCount(), 0);
    source.AddFolder(dir.Path());
    ASSERT_EQ(source.FolderCount(), 1);

    EXPECT_EQ(source.FolderFrameCount(source.FolderCount()), 0);
    EXPECT_EQ(source.FolderFrameCount(-1), 0);
    EXPECT_EQ(source.FolderName(1), "");
    EXPECT_EQ(source.FolderPath(1), std::filesystem::path());
    TImgWord image;
    // The image is filled beforehand so that a change would show: a refused index must leave it as
    // it was, unlike a file that fails to read, which empties the pixels.
    image.width = 1;
    image.height = 1;
    image.pixels = {7};
    for (const auto& [folder, frame] : std::vector<std::pair<int, int>>{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        EXPECT_FALSE(source.GetFitFrame(folder, frame, image)) << folder << ", " << frame;
    }
    EXPECT_EQ(image.pixels, std::vector<std::uint16_t>{7});
}

TEST(FolderSeries, FrameSize_FollowsTheFileReadLast)
{
    TTempFolder dir;
    WriteFrame(dir / "a.fit", 1, 4, 3);
    WriteFrame(dir / "b.fit", 2, 7, 5);
    tools::WriteBytes(dir / "c.fit",
                      tools::FitsFileBytes(tools::StandardFitsCards(4097, 2), 1, 1, {0}, 32768));  // rejected
    TTinyAvi source;
    source.AddFolder(dir.Path());
    TImgWord image;
    // Frame 1 is read before frame 0, so a size taken once from the first file of the folder would
    // not pass.
    ASSERT_TRUE(source.GetFitFrame(0, 1, image));
    EXPECT_EQ(source.FrameWidth(), 7);
    EXPECT_EQ(source.FrameHeight(), 5);
    ASSERT_TRUE(source.GetFitFrame(0, 0, image));
    EXPECT_EQ(source.FrameWidth(), 4);
    EXPECT_EQ(source.FrameHeight(), 3);
    // c.fit is listed and its index is valid, but the read fails. The pixels are emptied, while
    // the source reports the 4097 x 2 of that file's header and not the size of the last good
    // frame.
    EXPECT_FALSE(source.GetFitFrame(0, 2, image));
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(source.FrameWidth(), 4097);
    EXPECT_EQ(source.FrameHeight(), 2);
}

TEST(FolderSeries, LastPathComponent_NamesTheFolder)
{
    const std::string longName(300, 'a');
    // 254 letters and the two-byte character make 255 characters in 256 bytes. A limit counted in
    // bytes would cut that character in half; the expected name keeps it whole and drops only the
    // "b".
    const std::string accented = std::string(254, 'a') + "\xC3\xA9" + "b";  // the 255th character is two bytes
    struct TCase {
        std::string path;
        std::string name;
    };
    const std::vector<TCase> cases = {
        {"/data/run1", "run1"},
        {"/data/run1/", "run1"},
        {"run1", "run1"},
        {"/", ""},
        {"/data/" + longName, std::string(255, 'a')},
        {"/data/" + accented + "/", std::string(254, 'a') + "\xC3\xA9"},
    };
    for (const TCase& c : cases) EXPECT_EQ(LastPathComponent(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace plenvora
