// Reading the head of a small outside file without trusting it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace plenvora {

enum class TFileRead { Read, Missing, Failed };

// Reads at most maxBytes from the start of a regular file, opened read only and without
// blocking (a FIFO or a device is refused, never waited on). Missing: no such file, or a path
// through something that is not a folder. Failed: anything else, with a reason naming the file.
// bytes holds what was read; its allocation never exceeds the file's size nor maxBytes.
TFileRead ReadFileHead(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes,
                       std::string* reason = nullptr);

}  // namespace plenvora
