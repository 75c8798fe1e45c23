// Listing folders of FITS frames, and the path-text rules for folder names and parent folders.
#pragma once

#include "core/limits.h"
#include "tinyAvi.h"

#include <filesystem>
#include <string>
#include <vector>

namespace plenvora {

// True when the name's extension (from its last ".", the dot included) begins with ".fit",
// letter case ignored: .fit, .FIT, .fits, .fitz count; .fts does not.
bool IsFitsName(const std::string& name);

// Sorts names case-insensitively (ASCII letters), equal names keeping their listed order.
void SortNames(std::vector<std::string>& names);

// The folder's FITS files (every entry that is not itself a folder, hidden ones included), sorted
// by SortNames and cut to maxFiles. A folder that cannot be listed gives no files.
TImgFolder ListFitsFolder(const std::filesystem::path& folder, int maxFiles = Limits::MaxFilesPerFolder);

// The names of the folder's direct subfolders that are not hidden (leading "."), by SortNames.
std::vector<std::string> ListSubfolders(const std::filesystem::path& parent);

// The last component of a folder path given with or without a trailing separator, at most
// Limits::MaxFolderNameLength characters (UTF-8 code points).
std::string LastPathComponent(const std::string& folderPath);

// The path up to and including its last separator; empty when it has none.
std::string FolderPart(const std::string& path);

}  // namespace plenvora
