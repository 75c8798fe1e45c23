// FIFOs and devices where movies and FITS frames are expected: refused at once with the reason,
// never waited on; refused FITS frames name what was wrong.
#include "sources/tinyAvi.h"
#include "support/tempFolder.h"
#include "tools/fitsWriter.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

// The type has to be checked before any data is awaited: the FIFO has no writer and /dev/zero
// never ends. A link is judged by its target.
TEST(SpecialFiles, FifoOrDeviceAsAMovie_IsRefusedAtOnceAsNotARegularFile)
{
    TTempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "capture.avi").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.avi");
    for (const fs::path& movie : {folder / "capture.avi", folder / "zero.avi", fs::path("/dev/null")}) {
        SCOPED_TRACE(movie);
        TTinyAvi source;
        EXPECT_FALSE(source.Open(movie));  // returns: a blocking open would wait here for a writer
        EXPECT_EQ(source.Failure(), "not a regular file");
    }
    // A missing file gives the system's error text, so it can be told from a file of the wrong
    // type.
    TTinyAvi source;
    EXPECT_FALSE(source.Open(folder / "missing.avi"));
    EXPECT_EQ(source.Failure(), "No such file or directory");
}

// Puts four unusable files beside one good frame: each is still counted, and each is refused with
// its own reason.
TEST(SpecialFiles, FitsFramesThatCannotBeUsed_SayWhy)
{
    TTempFolder folder;
    const fs::path run = folder / "run";
    fs::create_directory(run);
    tools::TPlanetSpec spec;
    spec.frames = 1;
    tools::WritePlanetFitsFolder(run, spec);
    // Builds a whole 4 x 3 file of 12 zero samples with one header value replaced, so that value
    // alone is wrong. A key missing from the standard cards would change nothing.
    auto cards = [](const std::string& key, const std::string& value) {
        std::vector<tools::TFitsCard> all = tools::StandardFitsCards(4, 3);
        for (auto& card : all) {
            if (card.key == key) card.value = value;
        }
        return tools::FitsFileBytes(all, 4, 3, std::vector<std::uint16_t>(12, 0));
    };
    tools::WriteBytes(run / "b_float.fit", cards("BITPIX", "-32"));
    tools::WriteBytes(run / "c_cube.fit", cards("NAXIS", "3"));
    ASSERT_EQ(::mkfifo((run / "d_pipe.fit").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", run / "e_zero.fit");
    TTinyAvi source;
    source.AddFolder(run);
    // One planet frame plus the four files added here. The numbers below follow the names b, c, d,
    // e, with the planet's frame last as number 4.
    ASSERT_EQ(source.FolderFrameCount(0), 5);
    const std::pair<int, std::string> refused[] = {
        {0, "BITPIX -32, not 16"}, {1, "NAXIS 3, not 2"}, {2, "not a regular file"}, {3, "not a regular file"}};
    for (const auto& [frame, reason] : refused) {
        SCOPED_TRACE(frame);
        TImgWord image;
        EXPECT_FALSE(source.GetFitFrame(0, frame, image));
        EXPECT_EQ(source.Failure(), reason);
    }
    TImgWord image;
    // The source still delivers a good frame after four refusals.
    EXPECT_TRUE(source.GetFitFrame(0, 4, image));
    EXPECT_EQ(image.width, spec.width);
}

}  // namespace
}  // namespace plenvora
