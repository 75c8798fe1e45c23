// The files a run wrote, for comparing whole outputs.
#pragma once

#include "support/tempFolder.h"

#include <filesystem>
#include <map>
#include <string>

namespace plenvora::testing {

// Every file under a folder, by its path relative to the folder, with its bytes.
inline std::map<std::string, std::string> FilesUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), folder).string()] = ReadBytes(entry.path());
    }
    return files;
}

}  // namespace plenvora::testing
