// The fuzz input as a file the readers open by path, kept in memory (memfd), and the check runner.
#pragma once

#include "support/tempFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace plenvora::fuzz {

// One anonymous in-memory file per process, rewritten for every input. Its path goes through
// /proc/self/fd, so each reader opens its own descriptor just as it would open a file on disk.
class TMemoryFile {
public:
    TMemoryFile() : fd(::memfd_create("plenvora-fuzz", MFD_CLOEXEC))
    {
        if (fd < 0) std::abort();  // no way to run the target at all
    }
    ~TMemoryFile() { ::close(fd); }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;

    // Replaces the file's contents with the input.
    const std::filesystem::path& Hold(const std::uint8_t* data, std::size_t size)
    {
        if (::ftruncate(fd, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        return path;
    }

private:
    int fd;
    std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);
};

// Runs one check of fuzzChecks.h on the input held as a file; a broken promise aborts, which
// libFuzzer reports as a finding with its input.
template <typename TCheck>
int RunCheck(const std::uint8_t* data, std::size_t size, TCheck check)
{
    static TMemoryFile input;
    static const TTempFolder scratch;  // ./do fuzz points TMPDIR at memory
    const std::string broken = check(input.Hold(data, size), scratch.Path());
    if (!broken.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

}  // namespace plenvora::fuzz
