// Test-side readers of the image writers' files, through the libraries' plainest interfaces.
#include "imageLoaders.h"

#include <png.h>
#include <tiffio.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace plenvora::testing {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const char* reason)
{
    throw std::runtime_error("Could not read " + path.string() + ": " + reason);
}

// Grey value of pixel x from three interleaved channels, which must be equal.
std::uint16_t Grey(const std::uint16_t* rgb, std::uint32_t x, const std::filesystem::path& path)
{
    const std::uint16_t* pixel = rgb + 3 * std::size_t{x};
    if (pixel[1] != pixel[0] || pixel[2] != pixel[0]) Fail(path, "the colour channels differ");
    return pixel[0];
}

}  // namespace

TImage16 LoadTiff(const std::filesystem::path& path)
{
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tiff) Fail(path, "libtiff cannot open it");
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, channels = 0, planar = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (width == 0 || height == 0 || bits != 16 || channels != 3 || planar != PLANARCONFIG_CONTIG) {
        Fail(path, "not interleaved 16-bit RGB");
    }
    TImage16 image(static_cast<int>(width), static_cast<int>(height));
    std::vector<std::uint16_t> rgb(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff.get(), rgb.data(), y, 0) < 0) Fail(path, "a row cannot be read");
        for (std::uint32_t x = 0; x < width; ++x) image.Sample(static_cast<int>(x), static_cast<int>(y)) = Grey(rgb.data(), x, path);
    }
    return image;
}

TImage16 LoadPng(const std::filesystem::path& path)
{
    // Without a gamma chunk a 16-bit file counts as linear, and the linear format hands its samples
    // over unchanged, in host order.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) Fail(path, png.message);
    if (png.format != PNG_FORMAT_LINEAR_RGB) {
        png_image_free(&png);
        Fail(path, "not 16-bit RGB");
    }
    std::vector<std::uint16_t> rgb(std::size_t{png.width} * png.height * 3);
    if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) Fail(path, png.message);

    TImage16 image(static_cast<int>(png.width), static_cast<int>(png.height));
    for (std::uint32_t y = 0; y < png.height; ++y) {
        const std::uint16_t* row = rgb.data() + std::size_t{y} * png.width * 3;
        for (std::uint32_t x = 0; x < png.width; ++x) image.Sample(static_cast<int>(x), static_cast<int>(y)) = Grey(row, x, path);
    }
    return image;
}

}  // namespace plenvora::testing
