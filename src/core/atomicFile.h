// Replacing a file without ever leaving a half-written one under its name.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace plenvora {

// Calls write with a temporary path in the target's folder, then renames it over the target.
// When write throws, or the rename fails, the temporary file is removed and the target is left
// as it was; the error is rethrown (a TBatchFailure naming the file for the rename).
void ReplaceFile(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write);

// Writes bytes to the file through ReplaceFile; false with a reason instead of throwing.
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes, std::string* reason = nullptr);

}  // namespace plenvora
