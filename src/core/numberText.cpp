// Locale-independent number parsing and formatting.
#include "numberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plenvora {
namespace {

// Converts text to numbers and numbers to text without consulting the locale. The parsers trim
// blanks, check the characters themselves and return an empty optional if anything is left over.
// Both integer parsers end in one digit loop, while the real parser rewrites its input into the
// form std::from_chars takes. The formatters patch the output of std::to_string or std::to_chars.
// Nothing is kept between calls, so they can come in any order.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<int> ParseDigits(std::string_view text, int base, bool negative)
{
    // A lone sign arrives here as empty text and is refused.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * base + digit;
        // Leaving as soon as the value passes 2^32 keeps the 64-bit sum from overflowing on long
        // input; the exact limits are checked after the loop.
        if (value > std::int64_t{1} << 32) return std::nullopt;
    }
    if (negative) value = -value;
    // Hexadecimal is read as a 32-bit pattern: 0x80000000 is 2147483648, less 4294967296 gives
    // -2147483648. 0x100000000 passes the loop but is not wrapped, so the range check refuses it.
    if (base == 16 && !negative && value <= 0xFFFFFFFF && value > std::numeric_limits<int>::max()) {
        value -= std::int64_t{1} << 32;  // 0xFFFFFFFF is -1, as a 32-bit word
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<int> ParseWholeNumber(std::string_view text)
{
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return ParseDigits(text, 10, negative);
}

std::optional<int> ParseInteger(std::string_view text)
{
    std::string_view trimmed = Trim(text);
    // "0x" alone and a signed "-0x10" fail this test, and the decimal parser then refuses them at
    // the x.
    if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        return ParseDigits(trimmed.substr(2), 16, false);
    }
    return ParseWholeNumber(trimmed);
}

std::optional<double> ParseReal(std::string_view text, char decimalSeparator)
{
    text = Trim(text);
    std::string plain;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // A plus sign is dropped because std::from_chars does not accept one in front.
        if (text[i] == '-') plain += '-';
        ++i;
    }
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') { plain += text[i++]; ++digits; }
    if (i < text.size() && text[i] == decimalSeparator) {
        plain += '.';
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') { plain += text[i++]; ++digits; }
    }
    // Digits on both sides of the separator are counted together, so "5." and ".5" pass and "."
    // does not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        int exponentDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') { plain += text[i++]; ++exponentDigits; }
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0.0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // A well-formed number can still be too large for a double, such as 1e999, and is refused
    // here.
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string FormatGeneral(double value, char decimalSeparator)
{
    // This also drops the sign of negative zero.
    if (value == 0.0) return "0";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    // to_chars writes "5e-05"; the report writes "5E-5".
    if (auto e = text.find('e'); e != std::string::npos) {
        std::string mantissa = text.substr(0, e);
        int exponent = 0;
        // std::from_chars refuses a plus, so it is skipped. Reading the exponent as an int removes
        // its leading zeros: "-05" becomes -5.
        std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
        text = mantissa + "E" + std::to_string(exponent);
    }
    if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = decimalSeparator;
    return text;
}

std::string FormatPadded(long long value, int digits)
{
    std::string text = std::to_string(value < 0 ? -value : value);
    // Padding comes before the sign, which does not count as a digit: -5 with 3 digits gives
    // "-005".
    if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
    return value < 0 ? "-" + text : text;
}

std::string FormatThousands(long long value)
{
    const std::string digits = std::to_string(value);
    const std::size_t first = digits[0] == '-' ? 1 : 0;
    std::string text = digits.substr(0, first);
    for (std::size_t i = first; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: in 3304, at i = 1, 4 - 1 = 3.
        if (i > first && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace plenvora
