// One 16-bit FITS file into a TImgWord: header forms, zero points, limits and truncated files.
#include "sourceTestFiles.h"
#include "support/allocationWatch.h"
#include "sources/fitsReader.h"
#include "tools/fitsWriter.h"

#include <gtest/gtest.h>

#include <limits>

namespace plenvora {
namespace {

using testing::TTempFolder;
using tools::TFitsCard;

// Builds FITS files from lists of header cards, writes them to a temporary folder and compares
// what ReadFitFile returns with the known pixels. Most cases start from one valid card list and
// change a single card, so a failure points at that card. Files that must be refused are also
// checked for what they leave behind: an image without pixels, the height read so far, and a peak
// of memory bounded by the real file size and not by the size the header claims.
constexpr int Width = 5;
constexpr int Height = 3;

std::vector<std::uint16_t> Values()
{
    std::vector<std::uint16_t> values(Width * Height);
    // All 15 values differ and none overflows: the last is 14 * 4099 + 7 = 57393. From index 8 on
    // (32799) they pass 32768, so the stored words take both signs.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 4099 + 7);
    return values;
}

// Cards with their comments, in the order a capture program might write them.
std::vector<TFitsCard> CommentedCards()
{
    // The quoted OBJECT value holds a slash and an equals sign, which elsewhere in a card start
    // the comment and follow the key. A reader must not split the card there.
    return {{"SIMPLE", "T", "file conforms to FITS standard"},
            {"BITPIX", "16", "number of bits per data pixel"},
            {"NAXIS", "2", "number of data axes"},
            {"NAXIS1", std::to_string(Width), "length of data axis 1"},
            {"NAXIS2", std::to_string(Height), "length of data axis 2"},
            {"EXTEND", "T", "FITS dataset may contain extensions"},
            {"OBJECT", "'Jupiter / Io = moon'", ""},
            {"BZERO", "32768", "offset data range to that of unsigned short"},
            {"BSCALE", "1", "default scaling factor"}};
}

// Works on its own copy. An existing card is changed in place, so the order of the header and the
// comment of the card stay as they were; a key not found is added at the end.
std::vector<TFitsCard> WithCard(std::vector<TFitsCard> cards, const std::string& key, const std::string& value)
{
    for (TFitsCard& card : cards) {
        if (card.key == key) {
            card.value = value;
            return cards;
        }
    }
    cards.push_back({key, value, ""});
    return cards;
}

// Removes every card with this key and changes nothing if there is none.
std::vector<TFitsCard> WithoutCard(std::vector<TFitsCard> cards, const std::string& key)
{
    std::erase_if(cards, [&key](const TFitsCard& card) { return card.key == key; });
    return cards;
}

std::vector<TFitsCard> LongHeader()
{
    std::vector<TFitsCard> cards = CommentedCards();
    // 9 cards, 40 more and END make 50 cards of 80 bytes, 4000 in all. A block holds 2880, so the
    // header needs a second one and the data start at byte 5760.
    for (int i = 0; i < 40; ++i) cards.push_back({"HISTORY", " step " + std::to_string(i), ""});
    return cards;
}

// Header text of the cards, optionally without END, not padded.
std::string CardText(const std::vector<TFitsCard>& cards, bool end)
{
    std::string text;
    for (const TFitsCard& card : cards) text += tools::FormatFitsCard(card);
    if (end) text += tools::FormatFitsCard({"END", "", ""});
    return text;
}

void AppendBigEndian(std::vector<std::uint8_t>& bytes, const std::vector<std::uint16_t>& stored)
{
    // FITS stores the high byte first: 0x1234 becomes 0x12, 0x34.
    for (std::uint16_t v : stored) {
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
}

TEST(FitsReader, AcceptedHeaders_GiveTheValues)
{
    struct TCase {
        const char* name;
        std::vector<TFitsCard> cards;
    };
    // The BSCALE and BZERO rows write the same number in different forms, among them the Fortran
    // exponent D, and a missing BSCALE counts as 1. The pixels are stored for a zero point of
    // 32768 in every case, so they only come back right if the text is read as that number.
    const std::vector<TCase> cases = {
        {"the seven narrow cards", tools::StandardFitsCards(Width, Height)},
        {"comments and EXTEND", CommentedCards()},
        {"BSCALE 1.0", WithCard(CommentedCards(), "BSCALE", "1.0")},
        {"BSCALE 1.", WithCard(CommentedCards(), "BSCALE", "1.")},
        {"BSCALE 1.0E0", WithCard(CommentedCards(), "BSCALE", "1.0E0")},
        {"BSCALE +1", WithCard(CommentedCards(), "BSCALE", "+1")},
        {"BSCALE absent", WithoutCard(CommentedCards(), "BSCALE")},
        {"BZERO 32768.0", WithCard(CommentedCards(), "BZERO", "32768.0")},
        {"BZERO 3.2768D4", WithCard(CommentedCards(), "BZERO", "3.2768D4")},
        {"two-block header", LongHeader()},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        tools::WriteBytes(dir / "frame.fit", tools::FitsFileBytes(c.cards, Width, Height, Values(), 32768));
        TImgWord image;
        int width = 0, height = 0;
        ASSERT_TRUE(ReadFitFile(dir / "frame.fit", image, &width, &height));
        EXPECT_EQ(width, Width);
        EXPECT_EQ(height, Height);
        EXPECT_EQ(image.width, Width);
        EXPECT_EQ(image.height, Height);
        EXPECT_EQ(image.pixels, Values());
    }
}

TEST(FitsReader, RejectedHeaders_GiveFalseAndAnEmptyImage)
{
    std::vector<TFitsCard> bitpixFirst = CommentedCards();
    // Every card is still there; only the rule that SIMPLE comes first is broken.
    std::swap(bitpixFirst[0], bitpixFirst[1]);
    struct TCase {
        const char* name;
        std::vector<TFitsCard> cards;
    };
    // Several numbers are picked to catch silent wrapping. The long BITPIX is 2^64 + 16, which cut
    // to 64 bits would be the valid 16, and 2147483648 is one more than a 32-bit int holds.
    const std::vector<TCase> cases = {
        {"BITPIX 8", WithCard(CommentedCards(), "BITPIX", "8")},
        {"BITPIX 32", WithCard(CommentedCards(), "BITPIX", "32")},
        {"BITPIX -32", WithCard(CommentedCards(), "BITPIX", "-32")},
        {"NAXIS 3", WithCard(CommentedCards(), "NAXIS", "3")},
        {"SIMPLE F", WithCard(CommentedCards(), "SIMPLE", "F")},
        {"SIMPLE not first", bitpixFirst},
        {"BSCALE 2", WithCard(CommentedCards(), "BSCALE", "2")},
        {"BSCALE 1.5", WithCard(CommentedCards(), "BSCALE", "1.5")},
        {"BZERO 32768.5", WithCard(CommentedCards(), "BZERO", "32768.5")},
        {"BZERO text", WithCard(CommentedCards(), "BZERO", "'zero'")},
        {"NAXIS1 0", WithCard(CommentedCards(), "NAXIS1", "0")},
        {"NAXIS1 5.0", WithCard(CommentedCards(), "NAXIS1", "5.0")},
        {"NAXIS2 0", WithCard(CommentedCards(), "NAXIS2", "0")},
        {"NAXIS2 -3", WithCard(CommentedCards(), "NAXIS2", "-3")},
        {"NAXIS2 absent", WithoutCard(CommentedCards(), "NAXIS2")},
        {"NAXIS1 -5", WithCard(CommentedCards(), "NAXIS1", "-5")},
        {"NAXIS1 2^31", WithCard(CommentedCards(), "NAXIS1", "2147483648")},
        {"NAXIS1 past 64 bits", WithCard(CommentedCards(), "NAXIS1", "99999999999999999999")},
        {"NAXIS2 2^31", WithCard(CommentedCards(), "NAXIS2", "2147483648")},
        {"NAXIS2 2^63 - 1", WithCard(CommentedCards(), "NAXIS2", "9223372036854775807")},
        {"NAXIS2 past 64 bits", WithCard(CommentedCards(), "NAXIS2", "-99999999999999999999")},
        {"BITPIX past 64 bits", WithCard(CommentedCards(), "BITPIX", "18446744073709551632")},
        {"BZERO 1E300", WithCard(CommentedCards(), "BZERO", "1E300")},
        {"BZERO 2^53 + 2", WithCard(CommentedCards(), "BZERO", "9007199254740994")},
        {"BZERO past double", WithCard(CommentedCards(), "BZERO", "1E999")},
        {"BSCALE NaN", WithCard(CommentedCards(), "BSCALE", "NAN")},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        tools::WriteBytes(dir / "frame.fit", tools::FitsFileBytes(c.cards, Width, Height, Values(), 32768));
        TImgWord image;
        // Filled beforehand, so the empty image afterwards shows that a refused read clears what
        // the caller passed in.
        image.width = 1;
        image.height = 1;
        image.pixels = {42};
        EXPECT_FALSE(ReadFitFile(dir / "frame.fit", image));
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(FitsReader, ZeroPoints_MapStoredBytes)
{
    struct TCase {
        const char* bzero;  // nullptr: no BZERO card
        std::uint16_t stored;
        std::uint16_t value;
    };
    // With BZERO 32768 the stored word counts as signed: 0x8000 is -32768 and gives 0, and 0x7FFF
    // is 32767 and gives 65535. Without a BZERO card the zero point is 0 and the bits stay as they
    // are, so 0xFFFE gives 65534.
    const std::vector<TCase> cases = {
        {"32768", 0x8000, 0}, {"32768", 0x7FFF, 65535}, {"32768", 0x0000, 32768}, {"0", 0x0005, 5},
        {nullptr, 0xFFFE, 65534}, {"-32768", 0x0000, 32768}, {"65537", 0x0001, 0},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.bzero ? c.bzero : "no BZERO");
        // The standard card is taken out first, so that the header holds one BZERO card at most.
        std::vector<TFitsCard> cards = WithoutCard(tools::StandardFitsCards(2, 1), "BZERO");
        if (c.bzero) cards.push_back({"BZERO", c.bzero, ""});
        std::string header = CardText(cards, true);
        // Blanks fill the header up to one full block, because the data begin at the next block
        // boundary.
        header.resize(2880, ' ');
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        // The second word only completes the 2 x 1 image.
        AppendBigEndian(bytes, {c.stored, 0x1234});
        tools::WriteBytes(dir / "zero.fits", bytes);
        TImgWord image;
        ASSERT_TRUE(ReadFitFile(dir / "zero.fits", image));
        ASSERT_EQ(image.pixels.size(), 2u);
        EXPECT_EQ(image.Row(0)[0], c.value);
    }
}

TEST(FitsReader, NarrowCards_DataAfterTheEndBlockOrFromTheSecondBlock)
{
    std::vector<std::uint16_t> stored = Values();
    // Adding 32768 modulo 65536 gives the same bits as subtracting it, which is the stored form
    // for BZERO 32768.
    for (std::uint16_t& v : stored) v = static_cast<std::uint16_t>(v + 32768);
    TTempFolder dir;
    // Puts the data directly behind the header text and adds no padding, so the caller's header
    // length decides where the data start.
    auto read = [&](const std::string& header, TImgWord& image) {
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        AppendBigEndian(bytes, stored);
        tools::WriteBytes(dir / "frame.fit", bytes);
        return ReadFitFile(dir / "frame.fit", image);
    };
    TImgWord image;

    // The seven narrow cards and no END in the first block: data still from byte 2880.
    std::vector<TFitsCard> cards = tools::StandardFitsCards(Width, Height);
    // 7 + 29 = 36 cards of 80 bytes fill the 2880 bytes exactly and leave no room for END.
    for (int i = 0; i < 29; ++i) cards.push_back({"COMMENT", " padding", ""});
    ASSERT_EQ(CardText(cards, false).size(), 2880u);
    ASSERT_TRUE(read(CardText(cards, false), image));
    EXPECT_EQ(image.pixels, Values());

    // A standard header that starts with the seven cards but ends in its second block.
    std::vector<TFitsCard> longCards = tools::StandardFitsCards(Width, Height);
    // 7 + 40 cards and END take 3840 bytes and are padded to 5760. A reader that went by the first
    // seven cards alone would take header text from byte 2880 for pixels.
    for (int i = 0; i < 40; ++i) longCards.push_back({"HISTORY", " long header", ""});
    std::string longHeader = CardText(longCards, true);
    longHeader.resize(2 * 2880, ' ');
    // Emptied so that the pixels of the read before cannot satisfy the comparison.
    image = TImgWord{};
    ASSERT_TRUE(read(longHeader, image));
    EXPECT_EQ(image.pixels, Values());

    // Without END but with a comment on a card it is not a header that ends.
    cards[1].comment = "bits";
    EXPECT_FALSE(read(CardText(cards, false).substr(0, 2880), image));
}

TEST(FitsReader, WidthLimit_4096ReadAnd4097Rejected)
{
    TTempFolder dir;
    for (const int width : {4096, 4097}) {
        SCOPED_TRACE(width);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(width) * 2);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i);
        tools::WriteFitsFile(dir / "wide.fit", width, 2, values);
        TImgWord image;
        int readWidth = 0, readHeight = 0;
        EXPECT_EQ(ReadFitFile(dir / "wide.fit", image, &readWidth, &readHeight), width == 4096);
        // Both sizes are reported even for the refused width.
        EXPECT_EQ(readWidth, width);
        EXPECT_EQ(readHeight, 2);
        if (width == 4096) {
            // The pixels count up from 0, so the last one of the second row is 2 * 4096 - 1 =
            // 8191. A wrong row length would give another number.
            EXPECT_EQ(image.Row(1)[4095], static_cast<std::uint16_t>(2 * 4096 - 1));
        }
    }
}

// Refused without a picture, and without holding more memory than the file justifies.
void ExpectRefused(const std::filesystem::path& path, int statedHeight)
{
    // Started before the read, so that the peak covers everything the reader allocates.
    testing::TAllocationWatch watch;
    TImgWord image;
    int height = 0;
    EXPECT_FALSE(ReadFitFile(path, image, nullptr, &height));
    // The height is expected as far as the header could be read, and stays 0 if NAXIS2 was not
    // reached.
    EXPECT_EQ(height, statedHeight);
    EXPECT_EQ(image.pixels.capacity(), 0u);  // never sized
    // The budget follows from the size on disk, so a small file with a huge stated height cannot
    // justify a large buffer.
    EXPECT_LE(watch.PeakBytes(), testing::ReaderBudget(std::filesystem::file_size(path)));
}

TEST(FitsReader, ShortFiles_GiveFalseBeforeSizingTheImage)
{
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int height;  // NAXIS2 as stated
    };
    const std::vector<std::uint8_t> whole = tools::FitsFileBytes(tools::StandardFitsCards(Width, Height), Width,
                                                                  Height, Values(), 32768);
    // Copies the first bytes of the valid file; length must not exceed its size.
    const auto cut = [&whole](std::size_t length) {
        return std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    };
    // The whole image needs 2880 + 30 bytes, so the first case stops at 2909. 1000 bytes hold 12
    // full cards, enough to know the height. The last two headers claim about 64 GiB and 16 TiB,
    // products that would overflow 32-bit arithmetic.
    const std::vector<TCase> cases = {
        {"data one byte short", cut(2880 + 2 * Width * Height - 1), Height},
        {"header only", cut(2880), Height},
        {"inside the header", cut(1000), Height},
        {"empty", {}, 0},
        {"NAXIS2 2^31 - 1 in a small file",
         tools::FitsFileBytes(tools::StandardFitsCards(16, std::numeric_limits<int>::max()), 16, 1, Values(), 32768),
         std::numeric_limits<int>::max()},
        {"NAXIS1 4096, NAXIS2 2^31 - 1, two header blocks",
         tools::FitsFileBytes(WithCard(WithCard(LongHeader(), "NAXIS1", "4096"), "NAXIS2", "2147483647"), 4096, 1,
                              Values(), 32768),
         std::numeric_limits<int>::max()},
    };
    TTempFolder dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        tools::WriteBytes(dir / "short.fit", c.bytes);
        ExpectRefused(dir / "short.fit", c.height);
    }
    TImgWord image;
    EXPECT_FALSE(ReadFitFile(dir / "missing.fit", image));
}

TEST(FitsReader, DataPast2GiB_RefusedWithoutReadingIt)
{
    // The file (sparse, 3 GiB) holds the 2.4 GB the header states, but past the positions a
    // recording may use.
    TTempFolder dir;
    // Only one row is written; resizing then extends the file with zeros. The header states 4096 *
    // 300000 * 2 = 2457600000 bytes, more than 2^31 = 2147483648.
    tools::WriteBytes(dir / "huge.fit",
                      tools::FitsFileBytes(tools::StandardFitsCards(4096, 300000), 4096, 1, Values(), 32768));
    // The shift is done in uintmax_t because 3 << 30 does not fit into an int. At 3 GiB the file
    // is longer than the stated data, so it cannot be refused as truncated.
    std::filesystem::resize_file(dir / "huge.fit", std::uintmax_t{3} << 30);
    testing::TAllocationWatch watch;
    TImgWord image;
    EXPECT_FALSE(ReadFitFile(dir / "huge.fit", image));
    // The budget is the one for an empty file, so the size of this file earns the reader no extra
    // memory.
    EXPECT_LE(watch.PeakBytes(), testing::ReaderBudget(0));
}

TEST(FitsReader, TruncatedAtEveryBoundary_ReadOnlyWithEveryDataByte)
{
    // Cut next to every card boundary (the block boundaries among them) and at every data byte.
    const std::vector<std::uint8_t> whole = tools::FitsFileBytes(LongHeader(), Width, Height, Values(), 32768);
    const std::size_t dataStart = 2 * 2880;
    const std::size_t dataEnd = dataStart + 2 * Width * Height;
    std::vector<std::size_t> lengths;
    // 5760 / 80 = 72 card positions, each cut at its first byte, one byte later and one byte
    // before the next card.
    for (std::size_t card = 0; card * 80 < dataStart; ++card) {
        for (const std::size_t length : {card * 80, card * 80 + 1, card * 80 + 79}) lengths.push_back(length);
    }
    // Runs from 5760 to 5791. The data end at 5790, so the last length already includes a byte of
    // the padding that follows them.
    for (std::size_t length = dataStart; length <= dataEnd + 1; ++length) lengths.push_back(length);
    lengths.push_back(whole.size());
    TTempFolder dir;
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        tools::WriteBytes(dir / "cut.fit", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        // 5790 bytes are enough and 5789 are not: padding after the data may be missing, a data
        // byte may not.
        if (length >= dataEnd) {
            TImgWord image;
            ASSERT_TRUE(ReadFitFile(dir / "cut.fit", image));
            ASSERT_EQ(image.pixels, Values());
            continue;
        }
        // NAXIS2 is the fifth card: known once the file holds it.
        ExpectRefused(dir / "cut.fit", length >= 5 * 80 ? Height : 0);
    }
}

}  // namespace
}  // namespace plenvora
