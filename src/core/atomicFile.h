// Replacing a file without ever leaving a half-written one under its name, and making output folders,
// safely in folders that other people can write.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace plenvora {

// Calls write with the descriptor of a new, empty temporary file in the target's folder, then
// renames it over the target. The temporary file gets a name nobody can foresee, is created with
// O_CREAT|O_EXCL|O_NOFOLLOW (never an existing file or a link's target) and mode 0666 less the
// umask (or mode when given), and stays locked (flock) until it is renamed. write must not close
// the descriptor. The first write into a folder in this process removes our stale temporary files
// there (RemoveStaleTemporaryFiles). When write throws, or a system call fails, the temporary file
// is removed and the target left as it was; the error is rethrown (a TBatchFailure naming the
// target and the failing call's reason for the system calls).
void ReplaceFile(const std::filesystem::path& target, const std::function<void(int fd)>& write,
                 std::optional<mode_t> mode = std::nullopt);

// Writes all of bytes to fd (inside ReplaceFile's write); throws TBatchFailure naming target.
void WriteBytes(int fd, std::string_view bytes, const std::filesystem::path& target);

// Writes bytes to the file through ReplaceFile; false with a reason instead of throwing.
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes, std::string* reason = nullptr,
                         std::optional<mode_t> mode = std::nullopt);

// True for the names ReplaceFile gives its temporary files.
bool IsTemporaryFileName(std::string_view name);

// Removes the temporary files of ours (our name pattern, our user, regular files) that no live
// process holds locked: those left by a kill or a power loss; also those of earlier builds whose
// writer process is gone. Links and other entries are left alone. Returns how many were removed; a folder that cannot be listed removes none.
int RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

// Makes an output folder that the program fills (its parents as needed). A final component that
// already exists must be a folder itself, not a symbolic link to one. Throws TBatchFailure naming
// the folder and the failing call's reason.
void MakeOutputFolder(const std::filesystem::path& folder);

// Test seam: when set, each system call of this file asks it first with the call's name ("mkdir",
// "open", "write", "fsync", "rename") and fails with the errno it returns (0: go on).
using TSystemCallFault = int (*)(std::string_view call);
void SetSystemCallFault(TSystemCallFault fault);

}  // namespace plenvora
