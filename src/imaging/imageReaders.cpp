// TIFF (libtiff) and PNG (libpng) images read as outside input, and the choice of reader by content.
#include "imageReaders.h"

#include "readFile.h"
#include "tiffClient.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

namespace plenvora {
namespace {

// Clears whatever was decoded so far, so a refusal halfway through the rows leaves an empty image
// and not a partial one. It returns false so that a caller can report and leave in one statement;
// with a null reason the text is dropped.
bool Refuse(TImageFile& image, std::string* reason, const std::string& why)
{
    image.channels.clear();
    image.bitsPerSample = 0;
    if (reason) *reason = why;
    return false;
}

std::string SizeText(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Why a width x height image is refused before anything is allocated, or empty.
std::string SizeProblem(std::int64_t width, std::int64_t height, const TImageReadLimits& limits)
{
    if (width < 1 || height < 1) return "the image has no pixels (" + SizeText(width, height) + ")";
    // The sides are tested before the product is formed, so both factors are already within
    // maxSide and the product fits 64 bits. With maxSide 100 and maxPixels 5000, 80 x 60 passes
    // (4800) and 80 x 70 is refused (5600).
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels) {
        return "the image is too large (" + SizeText(width, height) + ")";
    }
    return {};
}

// Replaces any planes left from an earlier read. The allocation can throw bad_alloc, which
// ReadOpened turns into a refusal.
void SizeChannels(TImageFile& image, int count, int width, int height, int bits)
{
    image.channels.assign(static_cast<std::size_t>(count), TFloatPlane(width, height));
    image.bitsPerSample = bits;
}

// Samples first, first + stride, ... of one row (8 bits, or 16 in the given byte order) as 0..1 floats.
void ConvertRow(const std::uint8_t* bytes, int bits, int stride, int first, bool bigEndian, float* out, int width)
{
    const double full = bits == 8 ? 255.0 : 65535.0;  // divided in double, as TImage16::ToFloat does
    for (int x = 0; x < width; ++x) {
        // Counted in samples, not bytes: pixel 2 of a 4-sample row, channel 1, gives 2 * 4 + 1 =
        // 9, which for 16 bits is the byte pair 18 and 19.
        const std::size_t at = static_cast<std::size_t>(x) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(first);
        unsigned value = bytes[at];
        if (bits == 16) {
            const std::uint8_t* p = bytes + 2 * at;
            // The bytes 0x12 0x34 give 0x1234 = 4660 (about 0.0711) in big-endian order, but
            // 0x3412 = 13330 in little-endian order.
            value = bigEndian ? (unsigned{p[0]} << 8) | p[1] : (unsigned{p[1]} << 8) | p[0];
        }
        out[x] = static_cast<float>(value / full);
    }
}

// One row of interleaved pixels (stride samples each, the first ones the channels) into the planes.
void TakeRow(TImageFile& image, int y, const std::uint8_t* bytes, int bits, int stride, bool bigEndian)
{
    // Runs over the planes, not the stride, so a sample beyond the channels, such as the fourth of
    // an RGB pixel, is stepped over and never stored.
    for (std::size_t c = 0; c < image.channels.size(); ++c) {
        ConvertRow(bytes, bits, stride, static_cast<int>(c), bigEndian, image.channels[c].Row(y), image.Width());
    }
}

// ---- TIFF ----

bool ReadTiff(int fd, const std::filesystem::path& path, TImageFile& image, std::string* reason,
              const TImageReadLimits& limits)
{
    // Declared before the handle, so it is destroyed after it and outlives the open TIFF that was
    // given a reference to it.
    TTiffState state;
    state.fd = fd;
    // The allocation ceiling follows the pixel limit at 8 bytes a pixel, but stays between 1 MiB
    // and 1 GiB: a limit of 1000 pixels still allows 1048576 bytes, not 8000.
    const auto maxAllocation = static_cast<std::size_t>(std::clamp<std::int64_t>(limits.maxPixels * 8, 1 << 20, std::int64_t{1} << 30));
    TTiffHandle tiff = OpenTiffClient(path.filename().string(), "r", state, maxAllocation);
    if (!tiff) return Refuse(image, reason, "not a readable TIFF file: " + state.Reason());

    // A missing width or height leaves its variable at 0, which SizeProblem then refuses. The
    // other tags, except photometric, fall back to the TIFF defaults, so a file without a bit
    // depth counts as 1 bit and is refused below.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        return Refuse(image, reason, "the TIFF file does not say how its samples are coloured");
    }
    // The size is checked while it is still held in 64 bits; only after this are the casts of
    // width and height to int known to keep their values.
    if (const std::string problem = SizeProblem(width, height, limits); !problem.empty()) return Refuse(image, reason, problem);
    if (bits != 8 && bits != 16) return Refuse(image, reason, "8- or 16-bit TIFF only, this one has " + std::to_string(bits) + " bits a sample");
    if (format != SAMPLEFORMAT_UINT) return Refuse(image, reason, "TIFF samples must be unsigned whole numbers");
    if (TIFFIsTiled(tiff.get())) return Refuse(image, reason, "tiled TIFF images are not read, only strips");
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int channels = grey ? 1 : 3;
    if (!grey && photometric != PHOTOMETRIC_RGB) {
        return Refuse(image, reason, "grey or RGB TIFF only, this one has photometric interpretation " + std::to_string(photometric));
    }
    // One sample beyond the colours is accepted and ignored: grey may have 1 or 2 samples, RGB 3
    // or 4.
    if (samples < channels || samples > channels + 1) {
        return Refuse(image, reason, std::string(grey ? "grey" : "RGB") + " TIFF with " + std::to_string(samples) + " samples a pixel");
    }
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    // In separate planes a scanline holds one sample a pixel, otherwise all of them: 100 pixels of
    // four 16-bit samples give 800 bytes interleaved, but 200 separate.
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * (separate ? 1 : samples) * (bits / 8);
    // TIFFReadScanline takes no buffer size and writes a whole scanline, so libtiff's own figure
    // must equal the length of the row buffer allocated from rowBytes.
    if (static_cast<std::int64_t>(TIFFScanlineSize64(tiff.get())) != rowBytes) return Refuse(image, reason, "the TIFF rows are not the size their tags give");

    SizeChannels(image, channels, static_cast<int>(width), static_cast<int>(height), bits);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    const bool bigEndian = false;  // libtiff hands samples over in the machine's order
    // The fixed bigEndian = false holds only on a little-endian machine; a build for any other
    // kind stops here instead of swapping the bytes of 16-bit samples.
    static_assert(std::endian::native == std::endian::little);
    // Interleaved files need one pass, separate ones a pass for each colour plane, which leaves an
    // extra plane unread. Rows go from the top down within a plane because compressed strips can
    // only be decoded in sequence.
    for (int plane = 0; plane < (separate ? channels : 1); ++plane) {
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff.get(), row.data(), y, static_cast<std::uint16_t>(plane)) < 0) {
                return Refuse(image, reason, "row " + std::to_string(y) + " cannot be read: " + state.Reason());
            }
            if (separate) {
                ConvertRow(row.data(), bits, 1, 0, bigEndian, image.channels[static_cast<std::size_t>(plane)].Row(static_cast<int>(y)),
                           static_cast<int>(width));
            } else {
                TakeRow(image, static_cast<int>(y), row.data(), bits, samples, bigEndian);
            }
        }
    }
    // In this interpretation 0 is white, so the scale is turned over once all rows are in: a
    // stored 8-bit 51 became 0.2 and ends as 0.8.
    if (photometric == PHOTOMETRIC_MINISWHITE) {
        for (float& v : image.channels[0].samples) v = 1.0f - v;
    }
    return true;
}

// ---- PNG ----
// libpng reports errors by longjmp, so the function it may jump through holds only plain data.

struct TPngReadJob {
    int fd = -1;
    // The errno of a failed read. It stays 0 when the file merely ends, which is how ReadPng tells
    // the two cases apart.
    int systemError = 0;
    char message[TiffMessageCapacity] = {};
    std::uint32_t maxSide = 0;
    std::size_t maxAllocation = 0;
    // Set by the header: the size, bits and channels after the transformations.
    std::uint32_t width = 0, height = 0;
    int bits = 0, channels = 0;
    std::size_t rowBytes = 0;
    // Asked for the image's bytes once the header is known (null: refuse); plain callback, no throw.
    std::uint8_t** (*allocate)(void* owner, std::size_t bytes) = nullptr;
    void* owner = nullptr;
    std::uint8_t** rows = nullptr;
    // Separates a refusal by the callback, whose text is in TPngBuffer::problem, from an error
    // raised by libpng.
    bool allocationRefused = false;
};

// Keeps the first message only, cut to the buffer's size, then jumps to the setjmp in DecodePng.
// libpng requires that an error handler does not return.
[[noreturn]] void PngReadError(png_structp png, png_const_charp text)
{
    auto* job = static_cast<TPngReadJob*>(png_get_error_ptr(png));
    if (job->message[0] == '\0') std::snprintf(job->message, sizeof job->message, "%s", text);
    png_longjmp(png, 1);
}

// Deliberately empty: with a null handler libpng would print its warnings to stderr.
void PngReadWarning(png_structp, png_const_charp) {}

void PngReadBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* job = static_cast<TPngReadJob*>(png_get_io_ptr(png));
    // read may deliver fewer bytes than asked for, while libpng expects the full length, so the
    // loop goes on until it is filled. An interrupted call is repeated; an end of file or a real
    // error leaves through png_error.
    while (length > 0) {
        const ssize_t n = ::read(job->fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) job->systemError = errno;
        if (n <= 0) png_error(png, "the file ends inside the image");
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

bool DecodePng(TPngReadJob* job)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngReadError, PngReadWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Errors in the libpng calls below come back here with a nonzero value. png and info are set
    // before this point and not changed after it, so their values are still valid for the
    // clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, job, PngReadBytes);
    png_set_user_limits(png, job->maxSide, job->maxSide);
    png_set_chunk_malloc_max(png, job->maxAllocation);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // These transformations leave only 8- or 16-bit samples, the two depths ConvertRow knows. They
    // must be requested before png_read_update_info, which makes the getters below describe the
    // converted rows: an opaque 2-bit palette image 5 pixels wide then reports 8 bits, 3 channels
    // and 15 bytes a row.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if ((type & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    job->bits = png_get_bit_depth(png, info);
    job->channels = png_get_channels(png, info);
    job->rowBytes = png_get_rowbytes(png, info);
    // Called between libpng calls, not from inside one. The vectors it fills belong to ReadPng's
    // frame, so a later longjmp into this function skips no destructor.
    job->rows = job->allocate(job->owner, job->rowBytes * job->height);
    if (job->rows == nullptr) {
        job->allocationRefused = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Needs all rows in memory at once, since an interlaced image is filled in over several
    // passes.
    png_read_image(png, job->rows);
    // Reads on to the end chunk, so a file cut off after its pixel data is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The bytes of the image and the row pointers into them; sized by the header, checked against the limits.
struct TPngBuffer {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t*> rows;
    TImageReadLimits limits;
    TPngReadJob* job = nullptr;
    std::string problem;
};

std::uint8_t** AllocatePng(void* owner, std::size_t bytes)
{
    auto* buffer = static_cast<TPngBuffer*>(owner);
    const TPngReadJob& job = *buffer->job;
    // Checks the limits before the resize, as png_set_user_limits bounds the sides but not their
    // product.
    buffer->problem = SizeProblem(job.width, job.height, buffer->limits);
    if (buffer->problem.empty() && job.channels != 1 && job.channels != 3) buffer->problem = "grey or RGB PNG only";
    if (!buffer->problem.empty()) return nullptr;
    try {
        buffer->bytes.resize(bytes);
        buffer->rows.resize(job.height);
    } catch (const std::bad_alloc&) {
        buffer->problem = "not enough memory for " + SizeText(job.width, job.height);
        return nullptr;
    }
    // The pointers are taken after the resize and stay valid only while bytes is not resized
    // again.
    for (std::uint32_t y = 0; y < job.height; ++y) buffer->rows[y] = buffer->bytes.data() + y * job.rowBytes;
    return buffer->rows.data();
}

bool ReadPng(int fd, TImageFile& image, std::string* reason, const TImageReadLimits& limits)
{
    TPngReadJob job;
    TPngBuffer buffer;
    buffer.limits = limits;
    buffer.job = &job;
    job.fd = fd;
    job.maxSide = static_cast<std::uint32_t>(limits.maxSide);
    job.maxAllocation = static_cast<std::size_t>(std::clamp<std::int64_t>(limits.maxPixels, 1 << 20, std::int64_t{1} << 28));
    job.allocate = AllocatePng;
    job.owner = &buffer;
    if (!DecodePng(&job)) {
        // The most specific reason goes first: the callback's refusal, then the system's error,
        // then libpng's message. The system error must precede the message, because PngReadBytes
        // reports a failed read to libpng as an early end of file.
        if (job.allocationRefused) return Refuse(image, reason, buffer.problem);
        if (job.systemError != 0) return Refuse(image, reason, std::strerror(job.systemError));
        return Refuse(image, reason, std::string("not a readable PNG file: ") + (job.message[0] ? job.message : "unknown error"));
    }
    SizeChannels(image, job.channels, static_cast<int>(job.width), static_cast<int>(job.height), job.bits);
    // PNG stores 16-bit samples with the high byte first and no swap was requested, hence
    // bigEndian is true.
    for (std::uint32_t y = 0; y < job.height; ++y) TakeRow(image, static_cast<int>(y), buffer.rows[y], job.bits, job.channels, true);
    return true;
}

template <typename TRead>
bool ReadOpened(const std::filesystem::path& path, TImageFile& image, std::string* reason, TRead read)
{
    TReadFile file;
    std::string why;
    if (!file.Open(path, why)) return Refuse(image, reason, why);
    // Covers the planes and row buffers of both readers; Refuse then frees what was partly built.
    try {
        return read(file);
    } catch (const std::bad_alloc&) {
        return Refuse(image, reason, "not enough memory for the image");
    }
}

}  // namespace

bool ReadTiffImage(const std::filesystem::path& path, TImageFile& image, std::string* reason, const TImageReadLimits& limits)
{
    return ReadOpened(path, image, reason, [&](TReadFile& file) { return ReadTiff(file.Descriptor(), path, image, reason, limits); });
}

bool ReadPngImage(const std::filesystem::path& path, TImageFile& image, std::string* reason, const TImageReadLimits& limits)
{
    return ReadOpened(path, image, reason, [&](TReadFile& file) { return ReadPng(file.Descriptor(), image, reason, limits); });
}

bool ReadImageFile(const std::filesystem::path& path, TImageFile& image, std::string* reason, const TImageReadLimits& limits)
{
    // Zero-filled, so a file of 4 to 8 bytes is compared against zeros past its end.
    std::array<std::uint8_t, 9> head{};
    {
        TReadFile file;
        std::string why;
        if (!file.Open(path, why)) return Refuse(image, reason, why);
        if (file.ReadAt(0, head.data(), head.size()) < 4) return Refuse(image, reason, "too short for an image file");
    }
    const auto starts = [&head](std::string_view text) { return std::memcmp(head.data(), text.data(), text.size()) == 0; };
    // The explicit length is needed because a plain literal would stop at the NUL after MM.
    if (starts("II*") || starts(std::string_view("MM\0*", 4))) return ReadTiffImage(path, image, reason, limits);
    if (starts("\x89PNG")) return ReadPngImage(path, image, reason, limits);
    if (starts("SIMPLE  =")) return ReadFitsImage(path, image, reason, limits);
    return Refuse(image, reason, "neither a TIFF, a PNG nor a FITS file");
}

}  // namespace plenvora
