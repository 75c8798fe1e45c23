// A sectioned key=value settings file held as its lines, read leniently and rewritten in place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plenvora {

// "[section]" lines open sections; "key=value" lines inside them are settings. Section and key
// names match without regard to ASCII letter case. Every line is kept as it came, so a rewrite
// preserves other programs' keys, comments and even lines it could not make sense of.
//
// Reading never fails and never throws on content: a line without "=", with control bytes, or
// longer than MaxLineLength is skipped; entries before the first section belong to none. When a
// key occurs more than once in a section (or in several sections of one name), the first wins,
// for reading and for replacing. Only the first MaxFileBytes of a file are read.
class TIniFile {
public:
    static constexpr std::size_t MaxFileBytes = 65536;  // ours holds about 1 KiB
    static constexpr std::size_t MaxLineLength = 8192;

    TIniFile() = default;
    // Lines end in LF or CRLF; a UTF-8 byte order mark is allowed.
    static TIniFile Parse(std::string_view text);
    // A missing, unreadable or non-regular file gives an empty TIniFile.
    static TIniFile Load(const std::filesystem::path& file);

    // "0" is off, any other whole number (decimal or 0x hex) on; a value that is no number, or a
    // missing key, gives defaultValue.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // A signed decimal or 0x/0X hexadecimal 32-bit number; otherwise defaultValue.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // The value with surrounding blanks removed, at most Limits::MaxSettingsText bytes (cut
    // before a partial UTF-8 character); an empty value is returned as empty, only a missing key
    // gives defaultValue.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    // An existing key is replaced in its line; a new key goes after the last setting of its
    // section; a new section goes at the end. Line breaks in a value become spaces, as one value
    // holds one line.
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // The whole file, every line ending in LF. Parse(Text()) reads the same as this file.
    std::string Text() const;

private:
    enum class TKind { Other, Section, Entry };
    // One line as it came, and where its trimmed name (section or key) and value stand in it.
    struct TLine {
        std::string text;
        TKind kind = TKind::Other;
        std::size_t nameStart = 0, nameLength = 0;
        std::size_t valueStart = 0, valueLength = 0;

        std::string_view Name() const { return std::string_view(text).substr(nameStart, nameLength); }
        std::string_view Value() const { return std::string_view(text).substr(valueStart, valueLength); }
    };

    static TLine ClassifyLine(std::string text);
    // Index of the first line holding key in section, or lines.size().
    std::size_t FindEntry(std::string_view section, std::string_view key) const;
    std::vector<TLine> lines;
    bool byteOrderMark = false;
};

}  // namespace plenvora
