// FITS images as outside input (8 or 16 bits, 32-bit float) and the 32-bit float FITS writer.
//
// Layout read and written:
//   header: 80-byte text cards in 2880-byte blocks ending with "END"; SIMPLE = T first;
//           BITPIX 8, 16 or -32; NAXIS 2, or 3 with NAXIS3 1 or 3; NAXIS1 columns, NAXIS2 rows;
//           BSCALE (default 1) and BZERO (default 0): value = stored x BSCALE + BZERO
//   data:   from the block after END's, plane after plane (red, green, blue), each NAXIS2 rows
//           of NAXIS1 values, most significant byte first; the first row is the top of the image
#include "imageFiles.h"
#include "imageReaders.h"

#include "core/atomicFile.h"
#include "core/batchFailure.h"
#include "fitsCards.h"
#include "readFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace plenvora {
namespace {

// The needed cards as text, unset when the header lacks them, so that ReadFitsImage can tell a
// missing card from an unusable one and quote the text in its refusal. dataStart stays -1 until
// END is found.
struct TFitsHeader {
    std::optional<std::string> simple, bitpix, naxis, naxis1, naxis2, naxis3, bscale, bzero;
    bool simpleFirst = false;
    std::int64_t dataStart = -1;
};

// Reads cards block by block up to END, never past the file's end.
TFitsHeader ReadHeader(const TReadFile& file)
{
    TFitsHeader header;
    std::array<char, FitsBlockBytes> block{};
    std::size_t cardIndex = 0;
    for (std::int64_t start = 0; start < file.Size(); start += static_cast<std::int64_t>(FitsBlockBytes)) {
        const std::size_t got = file.ReadAt(start, block.data(), block.size());
        // Only whole cards are split: a short last read of 100 bytes yields one card and its other
        // 20 bytes are ignored.
        for (std::size_t at = 0; at + FitsCardBytes <= got; at += FitsCardBytes, ++cardIndex) {
            const TFitsCardText card = SplitFitsCard(std::string_view(block.data() + at, FitsCardBytes));
            if (card.isEnd) {
                // Data starts at the next block boundary, not right after the END card: with END
                // in the first block, that is byte 2880.
                header.dataStart = start + static_cast<std::int64_t>(FitsBlockBytes);
                return header;
            }
            if (!card.hasValue) continue;
            // cardIndex counts across blocks and also counts cards without a value, so only the
            // very first card of the file can set this.
            if (cardIndex == 0) header.simpleFirst = card.key == "SIMPLE";
            const auto take = [&card](std::optional<std::string>& slot) {
                // The first card of a key wins; later duplicates are ignored.
                if (!slot) slot = card.value;
            };
            if (card.key == "SIMPLE") take(header.simple);
            else if (card.key == "BITPIX") take(header.bitpix);
            else if (card.key == "NAXIS") take(header.naxis);
            else if (card.key == "NAXIS1") take(header.naxis1);
            else if (card.key == "NAXIS2") take(header.naxis2);
            else if (card.key == "NAXIS3") take(header.naxis3);
            else if (card.key == "BSCALE") take(header.bscale);
            else if (card.key == "BZERO") take(header.bzero);
        }
        if (got < FitsBlockBytes) break;
    }
    return header;
}

std::string CardText(const std::optional<std::string>& text)
{
    return text ? *text : std::string("missing");
}

// A missing card gives the fallback, an unreadable one gives -1. This works because ReadFitsImage
// accepts -1 for none of the fields it reads this way, so bad text always ends in a refusal.
std::int64_t IntegerOr(const std::optional<std::string>& text, std::int64_t fallback)
{
    if (!text) return fallback;
    return ParseFitsInteger(*text).value_or(-1);
}

// Empties the image before returning false, so a failure halfway through the rows leaves no partly
// filled channels behind. The constant result lets a caller refuse and return in one statement;
// reason may be null.
bool Refuse(TImageFile& image, std::string* reason, const std::string& why)
{
    image.channels.clear();
    image.bitsPerSample = 0;
    if (reason) *reason = why;
    return false;
}

float StoredValue(const std::uint8_t* p, int bits)
{
    if (bits == 8) return static_cast<float>(p[0]);
    // The cast to int16 makes the value signed: bytes FF FE are 65534 as assembled and -2 as
    // stored. 8-bit values above stay unsigned.
    if (bits == 16) return static_cast<float>(static_cast<std::int16_t>((p[0] << 8) | p[1]));
    const std::uint32_t word = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    return std::bit_cast<float>(word);
}

}  // namespace

// Works in two stages: the header is checked completely, including that the file is long enough,
// and only then are the planes allocated and filled row by row. Each refusal goes through Refuse,
// so a false return comes with no channels. Samples are scaled so that 1.0 is full scale, as
// TFloatPlane expects.
bool ReadFitsImage(const std::filesystem::path& path, TImageFile& image, std::string* reason, const TImageReadLimits& limits)
{
    TReadFile file;
    std::string why;
    if (!file.Open(path, why)) return Refuse(image, reason, why);
    const TFitsHeader header = ReadHeader(file);
    // An absent SIMPLE card is an empty optional, which never equals "T", so it is refused here
    // too.
    if (!header.simpleFirst || header.simple != "T") return Refuse(image, reason, "no FITS header (SIMPLE = T first)");
    if (header.dataStart < 0) return Refuse(image, reason, "the header has no END");
    const std::int64_t bits = IntegerOr(header.bitpix, 0);
    if (bits != 8 && bits != 16 && bits != -32) return Refuse(image, reason, "BITPIX " + CardText(header.bitpix) + ": 8, 16 or -32 only");
    const std::int64_t axes = IntegerOr(header.naxis, 0);
    // With three axes NAXIS3 is required, since its fallback of -1 fails the plane check below.
    // With two axes a stray NAXIS3 card is ignored.
    const std::int64_t planes = axes == 3 ? IntegerOr(header.naxis3, -1) : 1;
    if (axes != 2 && axes != 3) return Refuse(image, reason, "NAXIS " + CardText(header.naxis) + ": 2 or 3 only");
    if (planes != 1 && planes != 3) return Refuse(image, reason, "NAXIS3 " + CardText(header.naxis3) + ": 1 or 3 planes only");
    const std::int64_t width = IntegerOr(header.naxis1, -1);
    const std::int64_t height = IntegerOr(header.naxis2, -1);
    if (width < 1 || height < 1) return Refuse(image, reason, "NAXIS1 " + CardText(header.naxis1) + ", NAXIS2 " + CardText(header.naxis2) + ": no pixels");
    // Both sides are tested before the product, so width * height is formed only from sides within
    // maxSide.
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels) {
        return Refuse(image, reason, "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    // The defaults apply only when the card is absent; a card that is present but unreadable gives
    // an empty optional and is refused below. A BSCALE of 0 is refused as well, because it would
    // turn every sample into BZERO.
    const std::optional<double> scale = header.bscale ? ParseFitsReal(*header.bscale) : 1.0;
    const std::optional<double> zero = header.bzero ? ParseFitsReal(*header.bzero) : 0.0;
    if (!scale || *scale == 0.0) return Refuse(image, reason, "BSCALE " + CardText(header.bscale) + " unusable");
    if (!zero) return Refuse(image, reason, "BZERO " + CardText(header.bzero) + " unusable");

    const std::int64_t valueBytes = std::abs(bits) / 8;
    const std::int64_t planeBytes = width * height * valueBytes;
    // Tested before allocating, so a header that promises more data than the file holds costs no
    // image memory. For 100 x 50 pixels, 16 bits and 3 planes the data must be 30000 bytes;
    // anything after that, such as block padding, is ignored.
    if (file.Size() - header.dataStart < planeBytes * planes) return Refuse(image, reason, "the file ends before its last row");

    // Whole numbers to the 0..1 scale (full scale 255 or 65535); floats as stored.
    const double full = bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0;
    image.channels.assign(static_cast<std::size_t>(planes), TFloatPlane(static_cast<int>(width), static_cast<int>(height)));
    image.bitsPerSample = static_cast<int>(bits);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width * valueBytes));
    for (std::int64_t p = 0; p < planes; ++p) {
        for (std::int64_t y = 0; y < height; ++y) {
            const std::int64_t at = header.dataStart + p * planeBytes + y * width * valueBytes;
            // The size test above does not cover a read that fails or comes up short, so each row
            // is checked again.
            if (file.ReadAt(at, row.data(), row.size()) != row.size()) return Refuse(image, reason, "the file ends before its last row");
            float* out = image.channels[static_cast<std::size_t>(p)].Row(static_cast<int>(y));
            for (std::int64_t x = 0; x < width; ++x) {
                // Multiplying by the double scale makes the whole sum double. With 16 bits, BSCALE
                // 1 and BZERO 32768, the usual way to store unsigned data, a stored -32768 gives
                // 0.0 and a stored 32767 gives 65535 / 65535 = 1.0.
                const double value = (StoredValue(row.data() + x * valueBytes, static_cast<int>(bits)) * *scale + *zero) / full;
                // Whole numbers outside the full scale (signed data, an odd BZERO) are clipped to it.
                const double kept = bits > 0 ? std::clamp(value, 0.0, 1.0) : value;
                // NaN and infinite float samples become black, while finite float samples below 0
                // or above 1 pass through unclipped.
                out[x] = std::isfinite(kept) ? static_cast<float>(kept) : 0.0f;
            }
        }
    }
    return true;
}

namespace {

// Builds the fixed format: the key padded to 8 characters, "= ", then the value right-aligned in
// 20, so a short value ends in column 30. Blanks fill the card to 80 bytes, which the header's
// block arithmetic relies on.
std::string Card(const std::string& key, const std::string& value)
{
    std::string card = key;
    card.resize(8, ' ');
    card += "= ";
    card += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
    card.resize(FitsCardBytes, ' ');
    return card;
}

}  // namespace

// Checks the channels and builds the whole header in memory before ReplaceFile is called, so an
// unsuitable set of channels throws without the target being touched.
void SaveFitsFloat(const std::vector<const TFloatPlane*>& channels, const std::filesystem::path& path)
{
    const auto failure = [&path](const std::string& why) { return TBatchFailure("Could not write " + path.string() + ": " + why); };
    if (channels.size() != 1 && channels.size() != 3) throw failure("one or three channels only");
    const int width = channels[0]->width;
    const int height = channels[0]->height;
    if (width < 1 || height < 1) throw failure("the image has no pixels");
    // The row buffer and the NAXIS cards below are shared by all channels, so one size must hold
    // for each of them.
    for (const TFloatPlane* channel : channels) {
        if (channel->width != width || channel->height != height) throw failure("the channels differ in size");
    }
    // SIMPLE has to stay the first card: ReadFitsImage refuses a file that begins with anything
    // else.
    std::string header = Card("SIMPLE", "T") + Card("BITPIX", "-32") + Card("NAXIS", channels.size() == 3 ? "3" : "2") +
                         Card("NAXIS1", std::to_string(width)) + Card("NAXIS2", std::to_string(height));
    if (channels.size() == 3) header += Card("NAXIS3", "3");
    header += Card("BSCALE", "1") + Card("BZERO", "0");
    header += std::string("END").append(FitsCardBytes - 3, ' ');
    // Rounds up to whole blocks. One plane needs 8 cards, 640 bytes, and (640 + 2879) / 2880 = 1
    // block. The header is filled with blanks, the data further down with zero bytes.
    header.resize((header.size() + FitsBlockBytes - 1) / FitsBlockBytes * FitsBlockBytes, ' ');

    ReplaceFile(path, [&](int fd) {
        WriteBytes(fd, header, path);
        std::string row(static_cast<std::size_t>(width) * 4, '\0');
        std::size_t written = 0;
        for (const TFloatPlane* channel : channels) {
            for (int y = 0; y < height; ++y) {
                const float* in = channel->Row(y);
                for (int x = 0; x < width; ++x) {
                    // The float's bits are copied unchanged and sent highest byte first whatever
                    // the machine's own order: 1.0 is 3F800000 and is written as 3F 80 00 00.
                    const std::uint32_t word = std::bit_cast<std::uint32_t>(in[x]);
                    const std::size_t at = 4 * static_cast<std::size_t>(x);
                    row[at] = static_cast<char>(word >> 24);
                    row[at + 1] = static_cast<char>((word >> 16) & 0xFF);
                    row[at + 2] = static_cast<char>((word >> 8) & 0xFF);
                    row[at + 3] = static_cast<char>(word & 0xFF);
                }
                WriteBytes(fd, row, path);
                written += row.size();
            }
        }
        // Only data bytes are counted, since the header already fills whole blocks. A 100 x 50
        // plane has 20000 bytes, 2720 past a block boundary, so 160 are added. The outer remainder
        // makes the padding 0, not 2880, when the data already ends on a boundary.
        const std::size_t padding = (FitsBlockBytes - written % FitsBlockBytes) % FitsBlockBytes;
        WriteBytes(fd, std::string(padding, '\0'), path);
    });
}

}  // namespace plenvora
