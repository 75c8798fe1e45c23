// FITS header card text: keys, values and numbers.
#include "fitsCards.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace plenvora {

// The cast to unsigned char matters where char is signed: a byte of 128 or more would otherwise
// compare as negative and be trimmed as if it were a blank. The result points into the caller's
// text and must not outlive it.
std::string_view TrimFitsText(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

namespace {

// A value's text without its comment. Quoted strings are never needed, so a "/" inside one may
// cut it short without harm.
std::string_view WithoutComment(std::string_view raw) { return TrimFitsText(raw.substr(0, raw.find('/'))); }

}  // namespace

TFitsCardText SplitFitsCard(std::string_view card)
{
    TFitsCardText result;
    const std::string_view keyField = TrimFitsText(card.substr(0, 8));
    if (keyField == "END") {
        result.isEnd = true;
        return result;
    }
    // These return with hasValue false, so an "=" inside a comment card cannot pass for a keyword.
    if (keyField.empty() || keyField == "COMMENT" || keyField == "HISTORY") return result;
    const std::size_t equals = card.find('=');
    if (equals == std::string_view::npos) return result;
    result.hasValue = true;
    result.key = std::string(TrimFitsText(card.substr(0, equals)));
    // A card "BITPIX  = -32 / bits" gives the key "BITPIX", rawValue "-32 / bits" and value "-32".
    const std::string_view raw = TrimFitsText(card.substr(equals + 1));
    result.rawValue = std::string(raw);
    result.value = std::string(WithoutComment(raw));
    return result;
}

std::optional<std::int64_t> ParseFitsInteger(std::string_view text)
{
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // std::from_chars reads a minus but no plus, so one plus is dropped above and a second sign is
    // refused here: "+12" is 12, "+-5" is nothing.
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping short of the end refuses text such as "12.0"; a number beyond 64 bits fails through
    // the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> ParseFitsReal(std::string_view text)
{
    std::string normal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && (i == 0 || text[i - 1] == 'E' || text[i - 1] == 'D' || text[i - 1] == 'e' || text[i - 1] == 'd')) {
            continue;
        }
        // std::from_chars knows no "D" exponent, so "1.5D+03" becomes "1.5E03", which is 1500.
        // Other letters are refused below, which keeps out the "inf" and "nan" spellings that it
        // would accept.
        if (c == 'D' || c == 'd') {
            normal += 'E';
        } else if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'E' || c == 'e') {
            normal += c;
        } else {
            return std::nullopt;
        }
    }
    if (normal.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (error != std::errc() || end != normal.data() + normal.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace plenvora
