// Program and data folders.
#include "appLocation.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace plenvora {
namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

std::filesystem::path ProgramFolder()
{
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return std::filesystem::current_path(error) / "";
    return program.parent_path() / "";
}

std::filesystem::path ChooseDataFolder(const std::filesystem::path& programFolder, bool programFolderWritable,
                                       std::string_view xdgConfigHome, std::string_view home)
{
    if (programFolderWritable) return programFolder / "";
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const std::filesystem::path config(xdgConfigHome);
    if (config.is_absolute()) return config / "plenvora" / "";
    return std::filesystem::path(home) / ".config" / "plenvora" / "";
}

std::filesystem::path DataFolder()
{
    const std::filesystem::path program = ProgramFolder();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder =
        ChooseDataFolder(program, ::access(program.c_str(), W_OK) == 0, xdg ? xdg : "", HomeFolder());
    std::error_code ignored;  // a failure shows when the first file is written
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::filesystem::path SettingsFilePath() { return DataFolder() / "Plenvora.ini"; }

std::filesystem::path ReferenceImagePath() { return DataFolder() / "lastReferenceFrame.tif"; }

}  // namespace plenvora
