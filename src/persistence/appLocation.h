// Where the program lives and where it keeps its settings and reference image.
#pragma once

#include <filesystem>
#include <string_view>

namespace plenvora {

// The folder of the running program file; the current folder when that cannot be found.
std::filesystem::path ProgramFolder();

// The decision behind DataFolder: the program's folder when it can be written, else
// xdgConfigHome/plenvora when that is an absolute path, else home/.config/plenvora. Each
// result ends in a separator.
std::filesystem::path ChooseDataFolder(const std::filesystem::path& programFolder, bool programFolderWritable,
                                       std::string_view xdgConfigHome, std::string_view home);

// ChooseDataFolder for this process ($XDG_CONFIG_HOME, $HOME or the user's home folder), created
// when missing. A folder that cannot be created is still returned; writing there then fails.
std::filesystem::path DataFolder();

// DataFolder() / "Plenvora.ini".
std::filesystem::path SettingsFilePath();

// DataFolder() / "lastReferenceFrame.tif".
std::filesystem::path ReferenceImagePath();

}  // namespace plenvora
