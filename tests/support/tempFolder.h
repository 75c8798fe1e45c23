// A unique scratch folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace plenvora {

// Copying is disabled because the first copy destroyed would delete the folder the other still
// uses.
class TTempFolder {
public:
    TTempFolder()
    {
        std::random_device random;
        // Two random numbers keep tests running at the same time apart.
        path = std::filesystem::temp_directory_path() /
               ("plenvora-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~TTempFolder()
    {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    const std::filesystem::path& Path() const { return path; }

    std::filesystem::path path;
};

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes)
{
    // Binary mode keeps line ends unchanged. The temporary stream closes at the end of the
    // statement, so the file can be read back right after.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& file)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace plenvora
