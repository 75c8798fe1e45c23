// Lenient parsing, lookup and in-place rewriting of sectioned settings text.
#include "iniFile.h"

#include "core/limits.h"
#include "core/numberText.h"
#include "fileBytes.h"

#include <algorithm>

namespace plenvora {
namespace {

// Keeps settings text as a list of lines, so that a change to one entry leaves the other lines and
// their order as they were. Parse splits the text and ClassifyLine marks where the name and value
// of each section or entry lie. The read methods find their line through FindEntry and fall back
// to the caller's default; the write methods end in WriteString, which replaces or inserts a line.
// Text joins the lines again for saving.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsControl(char c)
{
    // char may be signed, and without the cast the bytes of UTF-8 letters would be negative and
    // pass for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// [first, first + length) of text without blanks at either end.
void TrimRange(std::string_view text, std::size_t& first, std::size_t& length)
{
    while (length > 0 && IsBlank(text[first])) { ++first; --length; }
    while (length > 0 && IsBlank(text[first + length - 1])) --length;
}

bool IsBlankLine(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

// A line feed inside a value would split it into two lines at the next parse, so "a\nb" becomes "a
// b". Tabs stay.
std::string OneLine(std::string_view value)
{
    std::string line(value);
    std::replace_if(line.begin(), line.end(), IsControl, ' ');
    return line;
}

}  // namespace

// Names and values are stored as offsets into the line's own text, which stay right when the line
// is moved or copied. Text that is too long, holds control characters, is a comment or fits no
// form keeps the default kind, and its text is still written back.
TIniFile::TLine TIniFile::ClassifyLine(std::string text)
{
    TLine line;
    line.text = std::move(text);
    const std::string_view view = line.text;
    if (view.size() > MaxLineLength || std::any_of(view.begin(), view.end(), IsControl)) return line;

    std::size_t first = 0, length = view.size();
    TrimRange(view, first, length);
    if (length == 0 || view[first] == ';' || view[first] == '#') return line;

    if (view[first] == '[') {
        // What follows the bracket is ignored: "[ Main ] x" has close 7, a name of 6 characters
        // from 1, and after trimming 4 characters from 2, "Main".
        const std::size_t close = view.find(']', first + 1);
        if (close == std::string_view::npos) return line;
        line.kind = TKind::Section;
        line.nameStart = first + 1;
        line.nameLength = close - first - 1;
        TrimRange(view, line.nameStart, line.nameLength);
        return line;
    }

    // The first equals sign divides the line, so "a = b=c" has the name "a" and the value "b=c".
    const std::size_t equals = view.find('=', first);
    if (equals == std::string_view::npos) return line;
    line.nameStart = first;
    line.nameLength = equals - first;
    TrimRange(view, line.nameStart, line.nameLength);
    if (line.nameLength == 0) return line;
    line.kind = TKind::Entry;
    line.valueStart = equals + 1;
    line.valueLength = view.size() - line.valueStart;
    TrimRange(view, line.valueStart, line.valueLength);
    return line;
}

TIniFile TIniFile::Parse(std::string_view text)
{
    text = text.substr(0, MaxFileBytes);
    TIniFile ini;
    if (text.starts_with(ByteOrderMark)) {  // from an editor; kept so that a rewrite reads the same
        ini.byteOrderMark = true;
        text.remove_prefix(ByteOrderMark.size());
    }
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Every trailing CR, or a rewrite with LF would turn "x=1\r\r" into a different line.
        while (line.ends_with('\r')) line.remove_suffix(1);
        ini.lines.push_back(ClassifyLine(std::string(line)));
        // The last line may have no line feed; the cap keeps the step within the text.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return ini;
}

TIniFile TIniFile::Load(const std::filesystem::path& file)
{
    std::string bytes;
    // A missing and an unreadable file both give an empty object, so reads return their defaults.
    if (ReadFileHead(file, MaxFileBytes, bytes) != TFileRead::Read) return {};
    return Parse(bytes);
}

// Returns the first match, or lines.size() when there is none, which callers must test before
// indexing. Sections of the same name are searched as if they were one, and entries above the
// first section header are not found.
std::size_t TIniFile::FindEntry(std::string_view section, std::string_view key) const
{
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TLine& line = lines[i];
        if (line.kind == TKind::Section) inSection = EqualNoCase(line.Name(), section);
        else if (inSection && line.kind == TKind::Entry && EqualNoCase(line.Name(), key)) return i;
    }
    return lines.size();
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const
{
    const std::size_t i = FindEntry(section, key);
    if (i == lines.size()) return defaultValue;
    return ParseInteger(lines[i].Value()).value_or(defaultValue);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const std::size_t i = FindEntry(section, key);
    if (i == lines.size()) return std::string(defaultValue);
    std::string_view value = lines[i].Value();
    if (value.size() > Limits::MaxSettingsText) {
        // value[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut
        // moves back, so a three-byte character with just its first byte inside the limit is left
        // out whole.
        std::size_t cut = Limits::MaxSettingsText;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        value = value.substr(0, cut);
    }
    return std::string(value);
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string cleanValue = OneLine(value);
    if (const std::size_t i = FindEntry(section, key); i < lines.size()) {
        const std::string_view text = lines[i].text;
        // Keeps the line up to its equals sign, with the indentation and spelling of the key: "
        // Size = 5" set to 7 becomes "  Size =7".
        lines[i] = ClassifyLine(std::string(text.substr(0, text.find('=') + 1)) + cleanValue);
        return;
    }
    TLine entry = ClassifyLine(OneLine(key) + "=" + cleanValue);

    const auto header = std::find_if(lines.begin(), lines.end(), [&](const TLine& line) {
        return line.kind == TKind::Section && EqualNoCase(line.Name(), section);
    });
    if (header == lines.end()) {
        // Puts one blank line before a new section, unless the text is empty or already ends with
        // one.
        if (!lines.empty() && !IsBlankLine(lines.back().text)) lines.push_back(ClassifyLine(""));
        std::string opening(1, '[');  // not "[" + string: GCC 12 warns falsely (-Wrestrict)
        opening += OneLine(section);
        opening += ']';
        lines.push_back(ClassifyLine(std::move(opening)));
        lines.push_back(std::move(entry));
        return;
    }
    // After the section's last non-blank line, so the blank line before the next section stays.
    auto end = std::find_if(header + 1, lines.end(), [](const TLine& line) { return line.kind == TKind::Section; });
    while (end - 1 != header && IsBlankLine((end - 1)->text)) --end;
    // Adding y=2 to section A of "[A]", "x=1", "", "[B]" moves end back from "[B]" to the blank
    // line, so the entry lands right after "x=1".
    lines.insert(end, std::move(entry));
}

// Each line ends in a plain LF, so CRLF text comes back with LF, and a last line without a line
// end gains one.
std::string TIniFile::Text() const
{
    std::size_t size = ByteOrderMark.size();
    for (const TLine& line : lines) size += line.text.size() + 1;
    std::string text;
    text.reserve(size);
    if (byteOrderMark) text = ByteOrderMark;
    for (const TLine& line : lines) {
        text += line.text;
        text += '\n';
    }
    return text;
}

}  // namespace plenvora
