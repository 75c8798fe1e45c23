// One regular file opened read-only for the image readers, read by position.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plenvora {

class TReadFile {
public:
    TReadFile() = default;
    ~TReadFile()
    {
        if (fd >= 0) ::close(fd);
    }
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    // Never waits: a FIFO or a device is refused at once. False with the reason.
    bool Open(const std::filesystem::path& path, std::string& reason)
    {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            reason = std::strerror(errno);
            return false;
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            reason = "not a regular file";
            return false;
        }
        size = status.st_size;
        return true;
    }

    int Descriptor() const { return fd; }
    std::int64_t Size() const { return size; }

    // Up to count bytes at position; fewer only at the end of the file or on an error.
    std::size_t ReadAt(std::int64_t position, void* destination, std::size_t count) const
    {
        std::size_t done = 0;
        auto* bytes = static_cast<std::uint8_t*>(destination);
        while (done < count) {
            const ssize_t n = ::pread(fd, bytes + done, count - done, static_cast<off_t>(position + static_cast<std::int64_t>(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd = -1;
    std::int64_t size = 0;
};

}  // namespace plenvora
