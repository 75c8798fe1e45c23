// Locale-independent number parsing and formatting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plenvora {

// A signed decimal whole number that fits 32 bits; surrounding blanks allowed.
std::optional<int> ParseWholeNumber(std::string_view text);

// As ParseWholeNumber, also accepting hexadecimal written with a leading 0x or 0X.
std::optional<int> ParseInteger(std::string_view text);

// A decimal real written with the given decimal separator (sign, digits, one separator,
// optional exponent); surrounding blanks allowed. Nothing else is a number.
std::optional<double> ParseReal(std::string_view text, char decimalSeparator);

// General form: at most 15 significant digits, no trailing zeros, plain digits for 0 and for
// magnitudes from 0.0001 with at most 15 integer digits, else mantissa "E" exponent (5E-5).
std::string FormatGeneral(double value, char decimalSeparator);

// n with a comma between groups of three digits ("3,304"), for log lines.
std::string FormatThousands(long long value);

// n with at least `digits` digits, zero padded ("00345").
std::string FormatPadded(long long value, int digits);

}  // namespace plenvora
