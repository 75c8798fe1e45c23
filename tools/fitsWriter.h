// Writes 16-bit FITS frames for test fixtures and sample folder series.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plenvora::tools {

// One header card: key and value, optionally a comment ("/ text" after the value).
struct TFitsCard {
    std::string key;
    std::string value;
    std::string comment;
};

// The seven cards the narrow form requires: SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, BSCALE, BZERO.
std::vector<TFitsCard> StandardFitsCards(int width, int height, int bzero = 32768);

// An 80-character card: key padded to 8, "= ", value right-aligned to column 30, comment.
std::string FormatFitsCard(const TFitsCard& card);

// Header cards (END appended) padded to 2880-byte blocks, then width x height values stored as
// (value + bzero) mod 65536, most significant byte first, padded to a block.
std::vector<std::uint8_t> FitsFileBytes(const std::vector<TFitsCard>& cards, int width, int height,
                                        const std::vector<std::uint16_t>& values, int bzero = 32768);

void WriteFitsFile(const std::filesystem::path& path, int width, int height, const std::vector<std::uint16_t>& values,
                   int bzero = 32768);

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace plenvora::tools
