// Folder listing for FITS series and the folder-name text rules.
#include "folderSeries.h"

#include "core/outputNames.h"

#include <algorithm>
#include <system_error>

namespace plenvora {
namespace {

// Lists folders and takes path text apart. ListFitsFolder and ListSubfolders gather names through
// ForEachEntry, each with its own filter, and order them with SortNames, so both follow the same
// ASCII case rule. LastPathComponent and FolderPart split a path's text at its last separator.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    // Compared as unsigned bytes, so UTF-8 bytes from 0x80 up sort after ASCII even where char is
    // signed. Digits have no special weight: "img10" comes before "img2".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(LowerAscii(x)) < static_cast<unsigned char>(LowerAscii(y));
    });
}

// Cuts UTF-8 text after maxCharacters code points, never inside a sequence.
std::string CutCharacters(const std::string& text, std::size_t maxCharacters)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (continuation) continue;
        // Cuts where the next character starts, so the last kept one retains its continuation
        // bytes: "aéb" cut to 2 stops at byte 3 and gives "aé".
        if (characters == maxCharacters) return text.substr(0, i);
        ++characters;
    }
    return text;
}

}  // namespace

bool IsFitsName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    // The length from the dot on must be at least that of ".fit", which also keeps dot + 3 inside
    // the name.
    if (dot == std::string::npos || name.size() - dot < 4) return false;
    return LowerAscii(name[dot + 1]) == 'f' && LowerAscii(name[dot + 2]) == 'i' && LowerAscii(name[dot + 3]) == 't';
}

void SortNames(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), LessIgnoringCase); }

// Calls take(name, isFolder) for each entry of the folder; nothing when it cannot be listed.
template <typename F>
void ForEachEntry(const std::filesystem::path& folder, F&& take)
{
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
        // Separate from the loop's error, so one entry whose type cannot be read does not end the
        // listing; it counts as no folder.
        std::error_code typeError;
        const bool isFolder = entry->is_directory(typeError);
        take(entry->path().filename().string(), isFolder);
    }
}

TImgFolder ListFitsFolder(const std::filesystem::path& folder, int maxFiles)
{
    TImgFolder result;
    result.path = folder;
    ForEachEntry(folder, [&result](std::string name, bool isFolder) {
        if (!isFolder && IsFitsName(name)) result.files.push_back(std::move(name));
    });
    // Sorted before the cut, so which files a full folder keeps does not depend on the listing.
    SortNames(result.files);
    // A negative limit would turn into a huge one in the cast, so it becomes 0 first.
    const auto kept = static_cast<std::size_t>(std::max(maxFiles, 0));
    if (result.files.size() > kept) result.files.resize(kept);
    return result;
}

std::vector<std::string> ListSubfolders(const std::filesystem::path& parent)
{
    std::vector<std::string> names;
    ForEachEntry(parent, [&names](std::string name, bool isFolder) {
        if (isFolder && !name.empty() && name.front() != '.') names.push_back(std::move(name));
    });
    SortNames(names);
    return names;
}

std::string LastPathComponent(const std::string& folderPath)
{
    std::string text = WithTrailingSeparator(folderPath);
    text.pop_back();
    // base() points just past the separator found: "/a/b" gives "b". Without a separator it is the
    // start, and the whole text is the name.
    const auto separator = std::find_if(text.rbegin(), text.rend(), IsPathSeparator);
    const std::string name(separator.base(), text.end());
    return CutCharacters(name, Limits::MaxFolderNameLength);
}

std::string FolderPart(const std::string& path)
{
    const auto separator = std::find_if(path.rbegin(), path.rend(), IsPathSeparator);
    return std::string(path.begin(), separator.base());
}

}  // namespace plenvora
