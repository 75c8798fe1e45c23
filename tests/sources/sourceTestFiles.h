// Helpers for the frame source tests: byte patches of written files.
#pragma once

#include "support/tempFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace plenvora::testing {

using ::plenvora::TTempFolder;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty vector, not
// an error.
inline std::vector<std::uint8_t> ReadAllBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Stores the lowest byte first, so 1000 becomes E8 03 00 00. Indexing is unchecked: at + 4 must
// not exceed bytes.size().
inline void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Overwrites in place without a terminating zero or a bounds check.
inline void PutText(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) bytes[at + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace plenvora::testing
