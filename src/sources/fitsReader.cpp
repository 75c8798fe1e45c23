// Reads one 16-bit monochrome FITS frame.
//
// Layout expected:
//   header: 80-byte text cards in 2880-byte blocks, "KEY = value / comment", ending with "END";
//           SIMPLE = T first; BITPIX = 16, NAXIS = 2, NAXIS1 1..4096, NAXIS2 >= 1 required;
//           BSCALE absent or 1, BZERO absent or a whole number (the zero point Z)
//   data:   from the first 2880-byte boundary after END, NAXIS2 rows of NAXIS1 values, 2 bytes
//           each, most significant first; a value is (256 x first + second - Z) mod 65536
// Files whose first seven cards are exactly SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, BSCALE, BZERO
// without comments but whose header holds no END are taken as a fixed one-block header: their
// data start at byte 2880.
#include "fitsReader.h"

#include "byteFile.h"
#include "core/limits.h"
#include "imaging/fitsCards.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace plenvora {
namespace {

constexpr std::size_t CardBytes = FitsCardBytes;
constexpr std::size_t BlockBytes = FitsBlockBytes;
constexpr std::size_t NarrowCardCount = 7;
constexpr double MaxExactZero = 9007199254740992.0;  // 2^53: every whole double below is exact

using TCard = TFitsCardText;
std::string_view Trim(std::string_view text) { return TrimFitsText(text); }
TCard SplitCard(std::string_view card) { return SplitFitsCard(card); }
std::optional<std::int64_t> ParseInteger(std::string_view text) { return ParseFitsInteger(text); }
std::optional<double> ParseReal(std::string_view text) { return ParseFitsReal(text); }

bool IsNarrowForm(const std::array<TCard, NarrowCardCount>& cards)
{
    static const std::array<std::string_view, NarrowCardCount> keys = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1",
                                                                       "NAXIS2", "BSCALE", "BZERO"};
    for (std::size_t i = 0; i < NarrowCardCount; ++i) {
        if (cards[i].key != keys[i]) return false;
    }
    const auto whole = [](const TCard& card) { return ParseInteger(card.rawValue).has_value(); };
    return cards[0].rawValue == "T" && cards[1].rawValue == "16" && cards[2].rawValue == "2" && whole(cards[3]) &&
           whole(cards[4]) && cards[5].rawValue == "1" && whole(cards[6]);
}

// The values a 16-bit image needs, each from its first card.
struct THeader {
    std::optional<std::string> simple, bitpix, naxis, naxis1, naxis2, bscale, bzero, dateObs, timeObs;
    bool simpleFirst = false;
    std::int64_t dataStart = -1;  // -1: no END card, so no data position

    void Take(const TCard& card, std::size_t cardIndex)
    {
        if (!card.hasValue) return;
        if (cardIndex == 0) simpleFirst = card.key == "SIMPLE";
        const auto take = [&card](std::optional<std::string>& slot) {
            if (!slot) slot = card.value;
        };
        if (card.key == "SIMPLE") take(simple);
        else if (card.key == "BITPIX") take(bitpix);
        else if (card.key == "NAXIS") take(naxis);
        else if (card.key == "NAXIS1") take(naxis1);
        else if (card.key == "NAXIS2") take(naxis2);
        else if (card.key == "BSCALE") take(bscale);
        else if (card.key == "BZERO") take(bzero);
        else if (card.key == "DATE-OBS") take(dateObs);
        else if (card.key == "TIME-OBS") take(timeObs);
    }
};

bool IsHeaderText(const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] < ' ' || bytes[i] > '~') return false;
    }
    return true;
}

// Reads cards block by block up to END. One fixed block buffer; a header that never ends is read
// to the end of the file and rejected there. A first block in the seven-card form without END
// is followed while the next blocks are header text: an END there starts the data after its
// block; otherwise the header was that one block and the data start at byte 2880.
THeader ReadHeader(const TByteFile& file)
{
    THeader header;
    std::array<char, BlockBytes> block{};
    std::array<TCard, NarrowCardCount> firstCards;
    std::size_t cardIndex = 0;
    bool narrowForm = false;
    for (std::int64_t blockStart = 0;; blockStart += static_cast<std::int64_t>(BlockBytes)) {
        if (blockStart > Limits::MaxFitsFilePosition) return header;  // files end before 2 GiB: no END
        const std::size_t got = file.ReadAt(blockStart, block.data(), block.size());
        if (narrowForm && (got < BlockBytes || !IsHeaderText(block.data(), got))) {
            header.dataStart = static_cast<std::int64_t>(BlockBytes);
            return header;
        }
        for (std::size_t at = 0; at + CardBytes <= got; at += CardBytes, ++cardIndex) {
            const TCard card = SplitCard(std::string_view(block.data() + at, CardBytes));
            if (card.isEnd) {
                header.dataStart = blockStart + static_cast<std::int64_t>(BlockBytes);
                return header;
            }
            header.Take(card, cardIndex);
            if (cardIndex < NarrowCardCount) firstCards[cardIndex] = card;
        }
        if (blockStart == 0 && got == BlockBytes && IsNarrowForm(firstCards)) narrowForm = true;
        if (got < BlockBytes) return header;
    }
}

bool ReadInteger(const std::optional<std::string>& text, std::int64_t& value)
{
    if (!text) return false;
    const auto parsed = ParseInteger(*text);
    if (!parsed) return false;
    value = *parsed;
    return true;
}

}  // namespace

bool ReadFitFile(const std::filesystem::path& path, TImgWord& image, int* width, int* height, std::string* reason)
{
    const auto reject = [&image, reason](const std::string& why) {
        if (reason) *reason = why;
        image.width = 0;
        image.height = 0;
        image.pixels.clear();
        return false;
    };
    try {
        TByteFile file(path);
        const THeader header = ReadHeader(file);

        std::int64_t columns = 0;
        std::int64_t rows = 0;
        const bool hasColumns = ReadInteger(header.naxis1, columns);
        const bool hasRows = ReadInteger(header.naxis2, rows);
        const auto fitsInt = [](std::int64_t v) {
            return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
        };
        if (width && hasColumns && fitsInt(columns)) *width = static_cast<int>(columns);
        if (height && hasRows && fitsInt(rows)) *height = static_cast<int>(rows);

        std::int64_t bits = 0;
        std::int64_t axes = 0;
        const auto card = [](const std::optional<std::string>& text) { return text ? *text : std::string("missing"); };
        if (!header.simpleFirst || header.simple != "T") return reject("no FITS header (SIMPLE = T first)");
        if (!ReadInteger(header.bitpix, bits) || bits != 16) return reject("BITPIX " + card(header.bitpix) + ", not 16");
        if (!ReadInteger(header.naxis, axes) || axes != 2) return reject("NAXIS " + card(header.naxis) + ", not 2");
        if (!hasColumns || columns < 1 || columns > Limits::MaxFitsWidth) return reject("NAXIS1 " + card(header.naxis1) + " out of range");
        if (!hasRows || rows < 1 || rows > std::numeric_limits<int>::max()) return reject("NAXIS2 " + card(header.naxis2) + " out of range");
        if (header.bscale) {
            const auto scale = ParseReal(*header.bscale);
            if (!scale || *scale != 1.0) return reject("BSCALE " + *header.bscale + ", not 1");
        }
        std::int64_t zero = 0;
        if (header.bzero) {
            const auto value = ParseReal(*header.bzero);
            if (!value || std::trunc(*value) != *value || std::fabs(*value) >= MaxExactZero) return reject("BZERO " + *header.bzero + " unusable");
            zero = static_cast<std::int64_t>(*value);
        }
        if (header.dataStart < 0) return reject("the header has no END");

        // The file must hold every row, within the 2 GiB of file positions, before the image is sized.
        const std::int64_t dataBytes = 2 * columns * rows;
        if (file.Size() - header.dataStart < dataBytes) return reject("the file ends before its last row");
        if (header.dataStart + dataBytes - 1 > Limits::MaxFitsFilePosition) return reject("too large");

        const int w = static_cast<int>(columns);
        const int h = static_cast<int>(rows);
        image.width = w;
        image.height = h;
        image.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        // The stored bytes land in the pixel memory and are turned into values in place.
        auto* bytes = reinterpret_cast<std::uint8_t*>(image.pixels.data());
        if (file.ReadAt(header.dataStart, bytes, static_cast<std::size_t>(dataBytes)) != static_cast<std::size_t>(dataBytes)) {
            return reject("the file ends before its last row");
        }
        const auto zeroPoint = static_cast<std::uint32_t>(((zero % 65536) + 65536) % 65536);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            const std::uint32_t stored = U16BE(bytes + 2 * i);
            image.pixels[i] = static_cast<std::uint16_t>((stored + 65536 - zeroPoint) & 0xFFFF);
        }
        return true;
    } catch (const TFormatError& error) {
        return reject(error.what());
    }
}

std::string ReadFitsCaptureTime(const std::filesystem::path& path)
{
    // A string value in quotes, its trailing blanks not part of it.
    const auto text = [](const std::optional<std::string>& value) {
        if (!value || value->size() < 2 || value->front() != '\'' || value->back() != '\'') return std::string();
        return std::string(Trim(std::string_view(*value).substr(1, value->size() - 2)));
    };
    try {
        const THeader header = ReadHeader(TByteFile(path));
        std::string when = text(header.dateObs);
        if (when.size() == 10 && header.timeObs) {
            const std::string time = text(header.timeObs);
            if (!time.empty()) when += 'T' + time;
        }
        return when;
    } catch (const TFormatError&) {
        return {};
    }
}

}  // namespace plenvora
