// FITS frame writer.
#include "fitsWriter.h"

#include <fstream>
#include <stdexcept>

namespace plenvora::tools {

// The order matters: FITS wants SIMPLE first, then BITPIX, NAXIS and the axis lengths.
std::vector<TFitsCard> StandardFitsCards(int width, int height, int bzero)
{
    return {{"SIMPLE", "T", ""},
            {"BITPIX", "16", ""},
            {"NAXIS", "2", ""},
            {"NAXIS1", std::to_string(width), ""},
            {"NAXIS2", std::to_string(height), ""},
            {"BSCALE", "1", ""},
            {"BZERO", std::to_string(bzero), ""}};
}

std::string FormatFitsCard(const TFitsCard& card)
{
    std::string text = card.key;
    text.resize(8, ' ');
    // These keywords carry no "= " value indicator; their text starts directly in column 9.
    if (card.key != "END" && card.key != "COMMENT" && card.key != "HISTORY") {
        text += "= ";
        std::string value = card.value;
        // Key, "= " and 20 characters end at column 30. A longer value is kept whole and runs past
        // it.
        if (value.size() < 20) value.insert(0, 20 - value.size(), ' ');
        text += value;
        if (!card.comment.empty()) text += " / " + card.comment;
    } else if (!card.value.empty()) {
        text += card.value;
    }
    // Fills short cards and also cuts whatever goes beyond 80.
    text.resize(80, ' ');
    return text;
}

std::vector<std::uint8_t> FitsFileBytes(const std::vector<TFitsCard>& cards, int width, int height,
                                        const std::vector<std::uint16_t>& values, int bzero)
{
    std::string header;
    for (const auto& card : cards) header += FormatFitsCard(card);
    header += FormatFitsCard({"END", "", ""});
    // Rounds up to whole blocks: the seven standard cards and END take 640 bytes and become 2880.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    const std::size_t count = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < count && i < values.size(); ++i) {
        // With bzero 32768, 40000 is stored as 72768 - 65536 = 7232; a reader adds BZERO and gets
        // 40000 back.
        std::uint16_t stored = static_cast<std::uint16_t>(values[i] + bzero);
        bytes.push_back(static_cast<std::uint8_t>(stored >> 8));
        bytes.push_back(static_cast<std::uint8_t>(stored & 0xFF));
    }
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, 0);
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, because writing to an unopened stream sets its error state.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

void WriteFitsFile(const std::filesystem::path& path, int width, int height, const std::vector<std::uint16_t>& values,
                   int bzero)
{
    // The same bzero must reach both the card and the samples, or readers would restore shifted
    // values.
    WriteBytes(path, FitsFileBytes(StandardFitsCards(width, height, bzero), width, height, values, bzero));
}

}  // namespace plenvora::tools
