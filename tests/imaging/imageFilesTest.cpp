// TIFF and PNG files: read back through the libraries, tags, and failed saves leaving nothing behind.
#include "imaging/imageFiles.h"

#include "core/batchFailure.h"
#include "support/imageLoaders.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

// Images are saved with SaveImage and read back twice over: directly through libtiff or libpng,
// then through the loaders in the test support code. The direct reading checks tags and header
// fields, while the loaders give a whole TImage16 to compare. Failure tests compare folder
// listings from before and after a save, so a stray temporary file would show up. The random seed
// comes from the dimensions, so two images of the same size are identical and tests that need
// different ones use different sizes.
TImage16 TestImage(int width, int height)
{
    std::mt19937 random(width * 1000 + height);
    std::uniform_int_distribution<int> sample(0, 65535);
    TImage16 image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.Sample(x, y) = static_cast<std::uint16_t>(sample(random));
    }
    image.Sample(0, 0) = 0;
    image.Sample(width - 1, height - 1) = 65535;
    // The two bytes differ, so a byte-order mistake would show as 0x3412. Written last, it needs a
    // width of at least 2 to address its own pixel.
    image.Sample(1, 0) = 0x1234;
    return image;
}

std::set<std::string> Names(const fs::path& folder)
{
    // A set makes the comparison independent of the order in which the directory is listed. Only
    // direct entries are seen, not what lies inside subfolders.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

struct TTiffCloser {
    // Lets unique_ptr close the file even when an ASSERT leaves the test early.
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

TEST(SaveTiff, WrittenImage_ReadsBackThroughLibtiffWithTheTagsAndSamples)
{
    TTempFolder folder;
    const TImage16 image = TestImage(37, 23);
    const fs::path path = folder.Path() / "stack.tif";
    SaveImage(image, path);

    std::unique_ptr<TIFF, TTiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tiff);
    // TIFFGetField is variadic and writes through raw pointers, so the compiler cannot check these
    // types: width and length are 32-bit, the tags below 16-bit.
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = 0, bits = 0, samples = 0, compression = 0, planar = 0, format = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    // The Defaulted variant supplies the TIFF default when a tag is absent, so these two checks
    // accept a file that leaves them out.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(width, 37u);
    EXPECT_EQ(height, 23u);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(format, SAMPLEFORMAT_UINT);

    std::vector<std::uint16_t> row(37 * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        ASSERT_EQ(TIFFReadScanline(tiff.get(), row.data(), y, 0), 1);
        for (int x = 0; x < 37; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                // The single grey plane is expected in all three interleaved channels: pixel x
                // occupies row[3x] to row[3x + 2].
                ASSERT_EQ(row[3 * x + channel], image.Sample(x, static_cast<int>(y))) << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(testing::LoadTiff(path), image);
}

TEST(SavePng, WrittenImage_ReadsBackThroughLibpngWithTheSamples)
{
    TTempFolder folder;
    const TImage16 image = TestImage(29, 17);
    const fs::path path = folder.Path() / "stack.png";
    SaveImage(image, path);

    // libpng's simplified reader: a 16-bit file without a gamma chunk counts as linear, so the
    // linear format hands over its samples unchanged (host order, independent of our decoder).
    png_image reader{};
    // libpng checks this field before it opens the file, so it has to be set first; the other
    // fields start at zero.
    reader.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&reader, path.c_str()), 0) << reader.message;
    EXPECT_EQ(reader.width, 29u);
    EXPECT_EQ(reader.height, 17u);
    EXPECT_EQ(reader.format, static_cast<png_uint_32>(PNG_FORMAT_LINEAR_RGB));
    std::vector<std::uint16_t> samples(29 * 17 * 3);
    // A row stride of 0 means tightly packed rows, which is what the index (y x 29 + x) x 3 +
    // channel below relies on.
    ASSERT_NE(png_image_finish_read(&reader, nullptr, samples.data(), 0, nullptr), 0) << reader.message;
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 29; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                ASSERT_EQ(samples[(y * 29 + x) * 3 + channel], image.Sample(x, y)) << x << ", " << y;
            }
        }
    }

    // The header: RGB (colour type 2) with 16-bit samples.
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    // The signature takes 8 bytes, the chunk length and type 8, width and height 8, so bit depth
    // sits at offset 24 and colour type at 25.
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[24], 16);
    EXPECT_EQ(bytes[25], 2);
    EXPECT_EQ(testing::LoadPng(path), image);
}

TEST(SaveImage, ExtensionChoosesTheFormatAndAnExistingFileIsReplaced)
{
    TTempFolder folder;
    const TImage16 first = TestImage(5, 4);
    // The two sizes differ, so a file still holding the first image cannot compare equal to the
    // second.
    const TImage16 second = TestImage(7, 3);
    struct Case {
        const char* name;
        TImage16 (*load)(const fs::path&);
    };
    const Case cases[] = {{"a.TIF", testing::LoadTiff}, {"b.tiff", testing::LoadTiff}, {"c.Png", testing::LoadPng}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.Path() / c.name;
        SaveImage(first, path);
        SaveImage(second, path);
        EXPECT_EQ(c.load(path), second);
    }
    // The exact listing also shows that the letter case of the names is kept and that no helper
    // file remains.
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.TIF", "b.tiff", "c.Png"}));
}

TEST(SaveImage, FailedSave_ThrowsNamingTheFileAndLeavesNothingBehind)
{
    TTempFolder folder;
    const TImage16 image = TestImage(6, 5);
    // The temporary stream closes at the end of the statement, so the file exists before the
    // listing is taken.
    std::ofstream(folder.Path() / "plain") << "x";
    fs::create_directory(folder.Path() / "taken.tif");
    fs::create_directory(folder.Path() / "taken.png");
    // Taken after the obstacles are in place, so they count as part of the expected state.
    const std::set<std::string> before = Names(folder.Path());

    const fs::path targets[] = {
        folder.Path() / "missing" / "a.tif",  // folder missing
        folder.Path() / "missing" / "a.png",
        folder.Path() / "plain" / "a.tif",  // a regular file where a folder should be
        folder.Path() / "plain" / "a.png",
        folder.Path() / "taken.tif",  // a folder under the name: the rename fails
        folder.Path() / "taken.png",
        folder.Path() / "a.jpg",  // no such format
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        // A catch block is used so that the message can be examined too. An exception of another
        // type is not caught here and fails the test.
        try {
            SaveImage(image, target);
            ADD_FAILURE() << "no failure";
        } catch (const TBatchFailure& failure) {
            EXPECT_NE(std::string(failure.what()).find("Could not write " + target.string() + ": "), std::string::npos)
                << failure.what();
        }
        EXPECT_EQ(Names(folder.Path()), before);
        // The listing does not look into subfolders, so a file written inside the obstructing
        // folder needs its own check.
        EXPECT_TRUE(fs::is_empty(folder.Path() / "taken.tif"));
    }
    // An image without pixels is refused as a failed save, again with no file created.
    EXPECT_THROW(SaveImage(TImage16(0, 4), folder.Path() / "empty.tif"), TBatchFailure);
    EXPECT_EQ(Names(folder.Path()), before);
}

}  // namespace
}  // namespace plenvora
