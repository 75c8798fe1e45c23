// The text of FITS header cards: splitting a card into key and value, and the value's numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenvora {

constexpr std::size_t FitsCardBytes = 80;
constexpr std::size_t FitsBlockBytes = 2880;

// The text without leading and trailing blanks and control characters.
std::string_view TrimFitsText(std::string_view text);

struct TFitsCardText {
    std::string key;
    std::string rawValue;   // the text after the first "=", trimmed, comment included
    std::string value;      // with the comment removed
    bool isEnd = false;
    bool hasValue = false;
};

// One 80-byte card. COMMENT, HISTORY, blank keys and cards without "=" have no value.
TFitsCardText SplitFitsCard(std::string_view card);

// An integer written as digits with an optional sign.
std::optional<std::int64_t> ParseFitsInteger(std::string_view text);

// A FITS number: sign, digits with an optional point, optional exponent "E" or "D" ("1", "1.",
// "1.0", "1.0E0" and "+1" are all one). Never an infinity or NaN.
std::optional<double> ParseFitsReal(std::string_view text);

}  // namespace plenvora
