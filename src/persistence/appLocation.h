// Where the program lives and where it keeps its settings.
#pragma once

#include <filesystem>
#include <string_view>

namespace plenvora {

// The folder of the running program file; the current folder when that cannot be found.
std::filesystem::path ProgramFolder();

// The decision behind SettingsFilePath: programFolder/Plenvora.ini when portableFileExists (a
// portable install keeps its settings beside the program), else xdgConfigHome/plenvora/Plenvora.ini
// when xdgConfigHome is an absolute path, else home/.config/plenvora/Plenvora.ini.
std::filesystem::path ChooseSettingsFile(const std::filesystem::path& programFolder, bool portableFileExists,
                                         std::string_view xdgConfigHome, std::string_view home);

// ChooseSettingsFile for this process ($XDG_CONFIG_HOME, $HOME or the user's home folder). With
// createFolder, the file's folder is made when missing, so that a save can create the file; a
// folder that cannot be made shows when the file is written.
std::filesystem::path SettingsFilePath(bool createFolder = true);

}  // namespace plenvora
