// Test-side readers of the image writers' files, through the libraries' plainest interfaces.
#include "imageLoaders.h"

#include <png.h>
#include <tiffio.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace plenvora::testing {
namespace {

// The attribute tells the compiler that control stops here, so a check can stand as a plain
// statement and a value-returning caller needs no return after it.
[[noreturn]] void Fail(const std::filesystem::path& path, const char* reason)
{
    throw std::runtime_error("Could not read " + path.string() + ": " + reason);
}

// Grey value of pixel x from three interleaved channels, which must be equal.
std::uint16_t Grey(const std::uint16_t* rgb, std::uint32_t x, const std::filesystem::path& path)
{
    // Widening x before multiplying keeps the offset from wrapping at 32 bits. Pixel 2 starts at
    // sample 6.
    const std::uint16_t* pixel = rgb + 3 * std::size_t{x};
    if (pixel[1] != pixel[0] || pixel[2] != pixel[0]) Fail(path, "the colour channels differ");
    return pixel[0];
}

// The file's interleaved samples, width x height x 3.
std::vector<std::uint16_t> ReadTiffRgb(const std::filesystem::path& path, std::uint32_t& width, std::uint32_t& height)
{
    // The owner closes the file on each way out, including a throw from Fail. A null handle never
    // reaches TIFFClose, as unique_ptr skips its deleter then.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tiff) Fail(path, "libtiff cannot open it");
    std::uint16_t bits = 0, channels = 0, planar = 0;
    // A missing tag leaves the variable as it was. Both callers pass zeros, so the test below also
    // catches a file without dimensions. The other three tags are read with libtiff's defaults, so
    // an absent one still yields a defined value.
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (width == 0 || height == 0 || bits != 16 || channels != 3 || planar != PLANARCONFIG_CONTIG) {
        Fail(path, "not interleaved 16-bit RGB");
    }
    // The form check has to come first: with three interleaved 16-bit channels a scanline is
    // exactly width * 3 samples, the stride used below.
    std::vector<std::uint16_t> rgb(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff.get(), rgb.data() + std::size_t{y} * width * 3, y, 0) < 0) Fail(path, "a row cannot be read");
    }
    return rgb;
}

std::vector<std::uint16_t> ReadPngRgb(const std::filesystem::path& path, std::uint32_t& width, std::uint32_t& height)
{
    // Without a gamma chunk a 16-bit file counts as linear, and the linear format hands its samples
    // over unchanged, in host order.
    png_image png{};
    // libpng refuses the struct unless its version is set and the rest is zero.
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) Fail(path, png.message);
    if (png.format != PNG_FORMAT_LINEAR_RGB) {
        // After a successful begin the struct owns the open file and read state, and Fail would
        // leak them. Failed begin and finish calls release that state themselves.
        png_image_free(&png);
        Fail(path, "not 16-bit RGB");
    }
    std::vector<std::uint16_t> rgb(std::size_t{png.width} * png.height * 3);
    // A row stride of 0 means tightly packed rows, matching the buffer size. No background or
    // colour map is passed, as the accepted format has neither alpha nor a palette.
    if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) Fail(path, png.message);
    width = png.width;
    height = png.height;
    return rgb;
}

TImage16 GreyOf(const std::vector<std::uint16_t>& rgb, std::uint32_t width, std::uint32_t height,
                const std::filesystem::path& path)
{
    // Grey runs on each pixel, so a single one with unequal channels rejects the whole file.
    TImage16 image(static_cast<int>(width), static_cast<int>(height));
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint16_t* row = rgb.data() + std::size_t{y} * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) image.Sample(static_cast<int>(x), static_cast<int>(y)) = Grey(row, x, path);
    }
    return image;
}

}  // namespace

TImage16 LoadTiff(const std::filesystem::path& path)
{
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint16_t> rgb = ReadTiffRgb(path, width, height);
    return GreyOf(rgb, width, height, path);
}

TImage16 LoadPng(const std::filesystem::path& path)
{
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint16_t> rgb = ReadPngRgb(path, width, height);
    return GreyOf(rgb, width, height, path);
}

std::array<TImage16, 3> LoadChannels(const std::filesystem::path& path)
{
    std::uint32_t width = 0, height = 0;
    // The comparison is exact: any extension other than lower-case ".png" goes to the TIFF reader.
    const std::vector<std::uint16_t> rgb =
        path.extension() == ".png" ? ReadPngRgb(path, width, height) : ReadTiffRgb(path, width, height);
    std::array<TImage16, 3> channels;
    for (std::size_t c = 0; c < 3; ++c) {
        channels[c].Reset(static_cast<int>(width), static_cast<int>(height));
        // One flat index covers the whole picture, which relies on data() holding rows without
        // padding. Channel 1 of pixel 2 comes from sample 7.
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i) channels[c].data()[i] = rgb[3 * i + c];
    }
    return channels;
}

}  // namespace plenvora::testing
