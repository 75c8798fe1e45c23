// TIFF, PNG and FITS images read as outside input: samples, row order, colour, limits and refusals.
#include "imaging/imageReaders.h"

#include "imaging/imageFiles.h"
#include "sources/fitsReader.h"
#include "support/tempFolder.h"
#include "tools/fitsWriter.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

// Files are produced in several ways, by SaveImage, libtiff, libpng, the FITS writer or hand-built
// header text, and then read into a TImageFile of float planes. Successful reads are compared for
// exact float equality, so the scaling from integer samples has to round the same way as the
// expected expression. Refused reads must return false, give a reason and leave no channels. Ramp
// supplies predictable images whose seeds shift the values by 131, so swapped colour channels do
// not compare equal.
TImage16 Ramp(int width, int height, int seed)
{
    TImage16 image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.Sample(x, y) = static_cast<std::uint16_t>((x * 977 + y * 6151 + seed * 131) % 65536);
    }
    return image;
}

// An 8- or 16-bit grey or RGB TIFF written by libtiff itself, in strips of three rows.
void WriteTiff(const fs::path& path, int width, int height, int bits, int samples, const std::vector<std::uint16_t>& values)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // ASSERT macros return from the current function, which must therefore be void. Here that ends
    // only the helper; the calling test carries on.
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    // A height of 7 gives strips of 3, 3 and 1 rows, so the shorter last strip is covered as well.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    const std::size_t rowValues = static_cast<std::size_t>(width * samples);
    // The buffer is counted in bytes: 5 pixels x 3 samples x 2 bytes = 30 for 16-bit RGB.
    std::vector<std::uint8_t> row(rowValues * static_cast<std::size_t>(bits / 8));
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < rowValues; ++i) {
            const std::uint16_t v = values[static_cast<std::size_t>(y) * rowValues + i];
            // Eight-bit values are narrowed, so the caller keeps them at 255 or below. Sixteen-bit
            // ones are copied in host byte order, which is what libtiff takes for scanlines.
            if (bits == 8) row[i] = static_cast<std::uint8_t>(v);
            else std::memcpy(row.data() + 2 * i, &v, 2);
        }
        ASSERT_GE(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    // Closing flushes the last strip and writes the directory; until then the file cannot be read
    // back.
    TIFFClose(tiff);
}

// An 8-bit grey PNG with an alpha channel, written by libpng itself.
void WriteGreyAlphaPng(const fs::path& path, int width, int height, const std::vector<std::uint8_t>& grey)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY_ALPHA,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width * height * 2));
    // Adam7 passes draw on rows from the whole image, so png_write_image needs a pointer to each
    // row at once instead of one row at a time.
    std::vector<png_bytep> pointers(static_cast<std::size_t>(height));
    for (int i = 0; i < width * height; ++i) {
        rows[2 * static_cast<std::size_t>(i)] = grey[static_cast<std::size_t>(i)];
        // Alpha is neither 0 nor 255, so a reader that blended the grey with it would give
        // different values from one that drops it.
        rows[2 * static_cast<std::size_t>(i) + 1] = 200;
    }
    for (int y = 0; y < height; ++y) pointers[static_cast<std::size_t>(y)] = rows.data() + static_cast<std::size_t>(y * width * 2);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void ExpectPlane(const TFloatPlane& plane, const TImage16& image)
{
    // The sizes are asserted first because the loops below index the plane with the image's
    // dimensions.
    ASSERT_EQ(plane.width, image.Width());
    ASSERT_EQ(plane.height, image.Height());
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) ASSERT_EQ(plane.Row(y)[x], image.Get(x, y)) << x << "," << y;
    }
}

TEST(ReadImageFile, OurOwnSixteenBitTiffPngAndFloatFits_ReadBackSampleForSample)
{
    TTempFolder folder;
    // Three different planes let the comparison detect a wrong channel order.
    const TImage16 red = Ramp(13, 7, 1), green = Ramp(13, 7, 2), blue = Ramp(13, 7, 3);
    for (const char* name : {"stack.tif", "stack.png", "stack.fits"}) {
        SCOPED_TRACE(name);
        const fs::path path = folder.Path() / name;
        SaveImage(red, green, blue, path);
        TImageFile image;
        std::string reason;
        ASSERT_TRUE(ReadImageFile(path, image, &reason)) << reason;
        ASSERT_TRUE(image.Colour());
        // FITS marks 32-bit floats with a negative BITPIX, and the reader passes that number on.
        EXPECT_EQ(image.bitsPerSample, std::string(name) == "stack.fits" ? -32 : 16);
        ExpectPlane(image.channels[0], red);
        ExpectPlane(image.channels[1], green);
        ExpectPlane(image.channels[2], blue);
    }
}

TEST(ReadTiffImage, EightAndSixteenBitGreyAndRgbStrips_ScaleToFullRange)
{
    struct TCase {
        int bits, samples;
    };
    TTempFolder folder;
    const int width = 5, height = 7;
    for (const TCase& c : {TCase{8, 1}, TCase{8, 3}, TCase{16, 1}, TCase{16, 3}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.samples) + " samples");
        const int full = c.bits == 8 ? 255 : 65535;
        std::vector<std::uint16_t> values(static_cast<std::size_t>(width * height * c.samples));
        // The values wrap within the sample range: at 8 bits, i = 7 gives 259 % 256 = 3.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>((i * 37) % static_cast<std::size_t>(full + 1));
        // Puts full scale at the last sample of the last pixel, where the check after the loops
        // expects exactly 1.0.
        values.back() = static_cast<std::uint16_t>(full);
        const fs::path path = folder.Path() / "in.tif";
        WriteTiff(path, width, height, c.bits, c.samples, values);
        TImageFile image;
        std::string reason;
        ASSERT_TRUE(ReadTiffImage(path, image, &reason)) << reason;
        ASSERT_EQ(image.channels.size(), static_cast<std::size_t>(c.samples));
        EXPECT_EQ(image.bitsPerSample, c.bits);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int s = 0; s < c.samples; ++s) {
                    const std::uint16_t v = values[static_cast<std::size_t>((y * width + x) * c.samples + s)];
                    // The division is done in double and rounded to float once. Multiplying by a
                    // float reciprocal could differ in the last bit and fail this exact
                    // comparison.
                    ASSERT_EQ(image.channels[static_cast<std::size_t>(s)].Row(y)[x], static_cast<float>(v / static_cast<double>(full)));
                }
            }
        }
        EXPECT_EQ(image.channels.back().Row(height - 1)[width - 1], 1.0f);
    }
}

TEST(ReadPngImage, InterlacedGreyWithAlpha_GivesTheGreyAlone)
{
    TTempFolder folder;
    const int width = 9, height = 11;
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width * height));
    // The narrowing wraps at 256, so i = 12 gives 276 - 256 = 20.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 23);
    const fs::path path = folder.Path() / "in.png";
    WriteGreyAlphaPng(path, width, height, grey);
    TImageFile image;
    std::string reason;
    ASSERT_TRUE(ReadPngImage(path, image, &reason)) << reason;
    // A single channel shows that alpha was not returned as a plane of its own.
    ASSERT_EQ(image.channels.size(), 1u);
    EXPECT_EQ(image.bitsPerSample, 8);
    for (int i = 0; i < width * height; ++i) ASSERT_EQ(image.channels[0].samples[static_cast<std::size_t>(i)], static_cast<float>(grey[static_cast<std::size_t>(i)] / 255.0));
}

TEST(ReadFitsImage, SixteenBitFrame_MatchesTheFrameReaderRowForRow)
{
    TTempFolder folder;
    const int width = 6, height = 5;
    std::vector<std::uint16_t> values(static_cast<std::size_t>(width * height));
    // The largest value is 29 x 2111 = 61219, so nothing wraps and all 30 samples differ. A
    // flipped row order would therefore be noticed.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 2111);
    const fs::path path = folder.Path() / "frame.fit";
    tools::WriteFitsFile(path, width, height, values);
    TImgWord frame;
    // The frame reader serves as the reference, so both readers have to agree on row order as well
    // as on values.
    ASSERT_TRUE(ReadFitFile(path, frame));
    TImageFile image;
    std::string reason;
    ASSERT_TRUE(ReadFitsImage(path, image, &reason)) << reason;
    ASSERT_EQ(image.channels.size(), 1u);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(image.channels[0].Row(y)[x], TImage16::ToFloat(frame.Row(y)[x]));
    }
}

TEST(SaveFitsFloat, FloatsOutsideTheSampleRange_ComeBackUnchangedTopRowFirst)
{
    TTempFolder folder;
    TFloatPlane plane(3, 2);
    // Values below 0 and above 1 would be lost in a 16-bit sample, and 1e-7 would round to 0. All
    // six differ, so the order of rows and columns is checked too.
    plane.samples = {-0.5f, 0.0f, 1e-7f, 1.0f, 2.75f, 12345.5f};
    const fs::path path = folder.Path() / "master.fits";
    SaveFitsFloat({&plane}, path);
    // FITS files are made of 2880-byte blocks, so even these 24 bytes of pixels have to be padded
    // to a full block.
    EXPECT_EQ(fs::file_size(path) % 2880, 0u);
    TImageFile image;
    ASSERT_TRUE(ReadFitsImage(path, image));
    ASSERT_EQ(image.channels.size(), 1u);
    EXPECT_EQ(image.channels[0], plane);
    // The 16-bit frame reader refuses a float file by name rather than misreading it.
    TImgWord frame;
    std::string reason;
    EXPECT_FALSE(ReadFitFile(path, frame, nullptr, nullptr, &reason));
    EXPECT_EQ(reason, "BITPIX -32, not 16");
}

void WriteText(const fs::path& path, const std::string& bytes)
{
    // Binary mode keeps the bytes as given, without newline translation on platforms that do it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each card is 80 characters: the keyword padded to 8, then "= " and the value. The final resize
// fills one 2880-byte block, room for 35 cards and END; further cards would be cut off.
std::string FitsHeader(const std::vector<std::pair<std::string, std::string>>& cards)
{
    std::string text;
    for (const auto& [key, value] : cards) {
        std::string card = key;
        card.resize(8, ' ');
        card += "= " + value;
        card.resize(80, ' ');
        text += card;
    }
    text += std::string("END").append(77, ' ');
    text.resize(2880, ' ');
    return text;
}

TEST(ReadImageFile, DamagedOrUnsupportedFiles_AreRefusedWithAReasonAndNoImage)
{
    TTempFolder folder;
    const fs::path tif = folder.Path() / "whole.tif";
    const fs::path png = folder.Path() / "whole.png";
    SaveImage(Ramp(40, 30, 4), tif);
    SaveImage(Ramp(40, 30, 5), png);
    const auto cut = [](const fs::path& path, std::size_t keep) {
        // Reads the whole file and keeps its first bytes, so the signature survives and the format
        // is still recognised before the damage is met.
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return bytes.substr(0, keep);
    };
    struct TCase {
        const char* name;
        std::string bytes;
        const char* reason;  // a part of the reason
    };
    const std::vector<std::pair<std::string, std::string>> fitsBase = {{"SIMPLE", "T"}, {"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "4"}, {"NAXIS2", "4"}};
    // Replaces the value of a card already in the base header; a key that is not there changes
    // nothing. The zero block that follows is ample for the 4 x 4 x 2 = 32 bytes of the base
    // image.
    auto fitsWith = [&](const std::string& key, const std::string& value) {
        auto cards = fitsBase;
        for (auto& card : cards) {
            if (card.first == key) card.second = value;
        }
        return FitsHeader(cards) + std::string(2880, '\0');
    };
    // Each entry breaks one thing. fitsShort has 31 of the 32 bytes needed, fitsCube claims three
    // axes without a NAXIS3 card, and fitsNoEnd is one complete 80-character card with no END
    // after it.
    const std::vector<TCase> cases = {
        {"empty", "", "too short"},
        {"text", "hello, world", "neither a TIFF, a PNG nor a FITS file"},
        {"cutTiff", cut(tif, 300), "not a readable TIFF file"},
        {"cutPng", cut(png, 100), "not a readable PNG file"},
        {"fits32", fitsWith("BITPIX", "32"), "BITPIX 32: 8, 16 or -32 only"},
        {"fitsCube", fitsWith("NAXIS", "3"), "NAXIS3 missing: 1 or 3 planes only"},
        {"fitsHuge", fitsWith("NAXIS1", "20000"), "too large"},
        {"fitsShort", FitsHeader(fitsBase) + std::string(31, '\0'), "the file ends before its last row"},
        {"fitsNoEnd", std::string("SIMPLE  = T").append(69, ' '), "no END"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The names carry no extension, so the reader has only the content to tell the formats
        // apart.
        const fs::path path = folder.Path() / c.name;
        WriteText(path, c.bytes);
        TImageFile image;
        // Starting with a channel shows that a refused read clears the image and does not merely
        // leave it untouched.
        image.channels.resize(1);
        std::string reason;
        EXPECT_FALSE(ReadImageFile(path, image, &reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_TRUE(image.channels.empty());
    }
}

TEST(ReadImageFile, ImagesPastTheLimits_AreRefusedBeforeDecoding)
{
    TTempFolder folder;
    // Both sides of 40 x 30 are within 64, but 1200 pixels exceed 1000, so it is the pixel limit
    // that refuses these files.
    const TImageReadLimits limits{.maxSide = 64, .maxPixels = 1000};
    for (const char* name : {"big.tif", "big.png", "big.fits"}) {
        SCOPED_TRACE(name);
        const fs::path path = folder.Path() / name;
        SaveImage(Ramp(40, 30, 6), path);
        TImageFile image;
        std::string reason;
        EXPECT_FALSE(ReadImageFile(path, image, &reason, limits));
        EXPECT_NE(reason.find("too large (40 x 30)"), std::string::npos) << reason;
    }
}

}  // namespace
}  // namespace plenvora
