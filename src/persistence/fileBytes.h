// Reading the head of a small outside file without trusting it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace plenvora {

enum class TFileRead { Read, Missing, Failed };

// Extra refusals for a file that others could have put in place.
struct TFileReadRules {
    bool refuseLinks = false;    // a symbolic link is Failed ("a symbolic link"), never followed
    std::optional<uid_t> owner;  // a file of any other owner is Failed
};

// Reads at most maxBytes from the start of a regular file, opened read only and without
// blocking (a FIFO or a device is refused, never waited on). Missing: no such file, or a path
// through something that is not a folder. Failed: anything else, with a reason naming the file.
// bytes holds what was read; its allocation never exceeds the file's size nor maxBytes. mode, when
// given, receives the file's permission bits once it is read.
TFileRead ReadFileHead(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes,
                       std::string* reason = nullptr, const TFileReadRules& rules = {}, mode_t* mode = nullptr);

}  // namespace plenvora
