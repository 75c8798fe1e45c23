// Program folder and settings file location.
#include "appLocation.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace plenvora {
namespace {

// Works out where the settings file belongs. SettingsFilePath gathers the facts from the system:
// the program's folder, whether a settings file lies in it, and the configuration and home
// folders. ChooseSettingsFile then decides from its arguments alone, without touching the disk.
// The folder is created after that choice, when asked for.
constexpr const char* SettingsFileName = "Plenvora.ini";

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to name, and the buffer is then 16384 bytes. pw_dir
    // points into this buffer, which must live until the path is copied into the returned string.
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

std::filesystem::path ChooseSettingsFile(const std::filesystem::path& programFolder, bool portableFileExists,
                                         std::string_view xdgConfigHome, std::string_view home)
{
    if (portableFileExists) return programFolder / SettingsFileName;
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const std::filesystem::path config(xdgConfigHome);
    if (config.is_absolute()) return config / "plenvora" / SettingsFileName;
    return std::filesystem::path(home) / ".config" / "plenvora" / SettingsFileName;
}

std::filesystem::path SettingsFilePath(bool createFolder)
{
    const std::filesystem::path program = ProgramFolder();
    std::error_code error;
    // Looks at the link itself, so a settings file that is a link counts even when its target is
    // missing.
    const bool portable = std::filesystem::exists(std::filesystem::symlink_status(program / SettingsFileName, error));
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path file = ChooseSettingsFile(program, portable, xdg ? xdg : "", HomeFolder());
    if (createFolder && !portable) std::filesystem::create_directories(file.parent_path(), error);
    return file;
}

}  // namespace plenvora
