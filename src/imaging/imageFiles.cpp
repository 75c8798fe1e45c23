// TIFF (libtiff) and PNG (libpng) writers and readers for TImage16.
#include "imageFiles.h"

#include "core/atomicFile.h"
#include "core/batchFailure.h"
#include "tiffClient.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plenvora {
namespace {

// CopyMessage uses this as the size of whatever target it is given, so a target must have at least
// this many characters.
constexpr std::size_t MessageCapacity = 256;

std::string WriteFailure(const std::filesystem::path& path, const std::string& reason)
{
    return "Could not write " + path.string() + ": " + reason;
}

// The system's reason when a system call failed, else the library's message.
std::string Reason(int systemError, const char* libraryMessage)
{
    // The system error comes first because it is the more exact cause: a failed PNG write also
    // leaves the plain text "write failed" in the message.
    if (systemError != 0) return std::strerror(systemError);
    if (libraryMessage[0] != '\0') return libraryMessage;
    return "unknown error";
}

// The target must start out zeroed, as its first character tells whether a message is already
// held. Longer texts are cut to fit, and the "%s" keeps percent signs in a library's text from
// being read as formats.
void CopyMessage(char* target, const char* text)
{
    if (target[0] != '\0') return;  // the first message is the cause
    std::snprintf(target, MessageCapacity, "%s", text);
}

// ---- TIFF ----

// The red, green and blue planes of an image; a grey image is one plane three times.
using TChannels = std::array<const TImage16*, 3>;

// Relies on SaveChecked for a non-empty image with channels of one size: a width of 0 would divide
// by zero in the strip size, and a height of 0 would give std::clamp an upper bound below its
// lower one.
void WriteTiffFile(const TChannels& channels, int fd, const std::filesystem::path& target)
{
    TTiffState state;  // outlives the handle, whose closing may still report
    state.fd = fd;
    // Takes state by reference, so the reason is looked up when the failure happens, not when the
    // lambda is made.
    auto fail = [&] { throw TBatchFailure(WriteFailure(target, state.Reason())); };

    TTiffHandle tiff = OpenTiffClient(target.filename().string(), "w", state);
    if (!tiff) fail();

    const TImage16& image = *channels[1];
    const auto width = static_cast<std::uint32_t>(image.Width());
    const auto height = static_cast<std::uint32_t>(image.Height());
    const std::uint32_t rowBytes = width * 3 * sizeof(std::uint16_t);
    // At width 1000 a row has 6000 bytes and a strip 65536 / 6000 = 10 rows. At width 20000 the
    // division gives 0 and the clamp raises it to 1; an image lower than a full strip uses its own
    // height.
    const std::uint32_t rowsPerStrip = std::clamp<std::uint32_t>(65536 / rowBytes, 1, height);
    // No predictor: horizontal differencing of 16-bit samples is where readers differ most.
    const bool tagged = TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 16) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
                        TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1;
    if (!tagged) fail();

    std::vector<std::uint16_t> rgb(static_cast<std::size_t>(width) * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint16_t* plane = channels[c]->Row(static_cast<int>(y));
            // Red, green and blue of pixel x land at 3x, 3x + 1 and 3x + 2. Every element is
            // overwritten for each row, so one buffer serves the whole image.
            for (std::uint32_t x = 0; x < width; ++x) rgb[3 * x + c] = plane[x];
        }
        // Rows must go in order from the top, because libtiff cannot write scanlines of a
        // compressed strip at random.
        if (TIFFWriteScanline(tiff.get(), rgb.data(), y, 0) < 0) fail();
    }
    // Flushing while the handle is open lets a late write error show up as a return value.
    if (TIFFFlush(tiff.get()) != 1) fail();
    tiff.reset();
    // Closing the handle returns no result, so an error during it can only be seen in state. This
    // check has to come after the reset.
    if (state.systemError != 0 || state.message[0] != '\0') fail();
}

// ---- PNG ----
// libpng reports errors by longjmp, so the functions it may jump through hold only plain data.

struct TPngWriteJob {
    int fd = -1;
    std::array<const std::uint16_t*, 3> samples{};  // red, green, blue planes, stride == width
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Borrowed from a vector in WritePngFile. EncodePng must not own such a buffer itself, since a
    // longjmp would skip its destructor.
    std::uint8_t* row = nullptr;  // 6 * width bytes
    // Stays 0 unless writing to fd failed; Reason then falls back to the message from libpng.
    int systemError = 0;
    char message[MessageCapacity] = {};
};

// TJob must be the very type whose address was given to libpng as error pointer, as the cast from
// void* is unchecked. libpng requires its error handler not to return; the jump lands at the
// setjmp in EncodePng.
template <typename TJob>
[[noreturn]] void PngError(png_structp png, png_const_charp text)
{
    CopyMessage(static_cast<TJob*>(png_get_error_ptr(png))->message, text);
    png_longjmp(png, 1);
}

// Warnings are dropped and not stored, so a later failure is not reported with a warning's text.
void PngWarning(png_structp, png_const_charp) {}

void PngWriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* job = static_cast<TPngWriteJob*>(png_get_io_ptr(png));
    const int error = WriteAllBytes(job->fd, data, length);
    if (error != 0) {
        // Must be stored before png_error, which does not return: it runs PngError and jumps back
        // into EncodePng.
        job->systemError = error;
        png_error(png, "write failed");
    }
}

// Nothing is buffered on this side, so there is nothing to do. It is still passed to libpng, whose
// default flush would treat the job pointer as a FILE*.
void PngFlush(png_structp) {}

// Returns false on any failure and leaves the reason in the job. WritePngFile turns that into an
// exception, so none has to pass through libpng's C frames.
bool EncodePng(TPngWriteJob* job)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, PngError<TPngWriteJob>, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Set before the first call that may report an error through it. After a jump execution
    // resumes here with a nonzero result; png and info were assigned earlier and not changed
    // since, so they still hold their values and can be freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, job, PngWriteBytes, PngFlush);
    png_set_IHDR(png, info, job->width, job->height, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < job->height; ++y) {
        // Index of the row's first sample in a plane, widened first so that large images do not
        // overflow 32 bits.
        const std::size_t row = static_cast<std::size_t>(y) * job->width;
        for (std::uint32_t x = 0; x < job->width; ++x) {
            std::uint8_t* pixel = job->row + 6 * static_cast<std::size_t>(x);
            for (std::size_t channel = 0; channel < 3; ++channel) {
                const std::uint16_t v = job->samples[channel][row + x];
                // A sample of 0x1234 is stored as the bytes 12 34.
                pixel[2 * channel] = static_cast<std::uint8_t>(v >> 8);  // PNG samples are big-endian
                pixel[2 * channel + 1] = static_cast<std::uint8_t>(v & 0xFF);
            }
        }
        png_write_row(png, job->row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void WritePngFile(const TChannels& channels, int fd, const std::filesystem::path& target)
{
    const TImage16& image = *channels[1];
    std::vector<std::uint8_t> row(6 * static_cast<std::size_t>(image.Width()));
    TPngWriteJob job;
    job.fd = fd;
    job.samples = {channels[0]->data(), channels[1]->data(), channels[2]->data()};
    job.width = static_cast<std::uint32_t>(image.Width());
    job.height = static_cast<std::uint32_t>(image.Height());
    job.row = row.data();
    if (!EncodePng(&job)) throw TBatchFailure(WriteFailure(target, Reason(job.systemError, job.message)));
}

// Runs the checks both writers depend on before ReplaceFile is called, so a refused image leaves
// an existing target alone. The writer sends its bytes to the descriptor it is handed and uses the
// path for naming, as in its failure texts.
void SaveChecked(const TChannels& channels, const std::filesystem::path& path,
                 void (*write)(const TChannels&, int, const std::filesystem::path&))
{
    if (channels[1]->Empty()) throw TBatchFailure(WriteFailure(path, "the image has no pixels"));
    for (const TImage16* channel : channels) {
        if (channel->Width() != channels[1]->Width() || channel->Height() != channels[1]->Height()) {
            throw TBatchFailure(WriteFailure(path, "the channels differ in size"));
        }
    }
    ReplaceFile(path, [&](int fd) { write(channels, fd, path); });
}

}  // namespace

namespace {

bool IsFitsExtension(const std::string& extension)
{
    return extension == ".fit" || extension == ".fits" || extension == ".fts";
}

std::string LowerExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    // Only A to Z are changed, independent of the locale: "Scan.TIFF" gives ".tiff", and other
    // bytes stay as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

}  // namespace

// Has to accept the same extensions as the branches of SaveImage; a new format must be added in
// both places.
bool HasImageExtension(const std::filesystem::path& path)
{
    const std::string extension = LowerExtension(path);
    return extension == ".tif" || extension == ".tiff" || extension == ".png" || IsFitsExtension(extension);
}

void SaveImage(const TImage16& image, const std::filesystem::path& path)
{
    // Passing one object three times is what lets the FITS branch recognise a grey image by
    // address.
    SaveImage(image, image, image, path);
}

void SaveImage(const TImage16& red, const TImage16& green, const TImage16& blue, const std::filesystem::path& path)
{
    const std::string extension = LowerExtension(path);
    if (extension == ".tif" || extension == ".tiff") {
        SaveChecked({&red, &green, &blue}, path, WriteTiffFile);
    } else if (extension == ".png") {
        SaveChecked({&red, &green, &blue}, path, WritePngFile);
    } else if (IsFitsExtension(extension)) {
        const TFloatPlane r = ToFloatPlane(red);
        // Compares addresses, not samples: three separate images are stored as three planes even
        // if their contents are equal. SaveFitsFloat makes its own checks for size and emptiness,
        // so SaveChecked is not used here.
        if (&red == &green && &green == &blue) {
            SaveFitsFloat({&r}, path);
        } else {
            const TFloatPlane g = ToFloatPlane(green);
            const TFloatPlane b = ToFloatPlane(blue);
            SaveFitsFloat({&r, &g, &b}, path);
        }
    } else {
        throw TBatchFailure(WriteFailure(path, "no image format has the extension \"" + path.extension().string() + "\""));
    }
}

// Writes TIFF whatever the path's extension is; only SaveImage chooses the format by name.
void SaveTiff(const TImage16& image, const std::filesystem::path& path)
{
    SaveChecked({&image, &image, &image}, path, WriteTiffFile);
}

void SavePng(const TImage16& image, const std::filesystem::path& path)
{
    SaveChecked({&image, &image, &image}, path, WritePngFile);
}

}  // namespace plenvora
