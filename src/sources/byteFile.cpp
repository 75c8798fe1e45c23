// Read-only positioned file reads (POSIX pread) and the buffered byte cursor.
#include "byteFile.h"

#include "core/limits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plenvora {

// Serves reads by absolute position from one owned descriptor, with a read-ahead window on top for
// small requests. Seeking only changes the cursor's number; the next read decides whether the
// window covers it or must be refilled through ReadAt. The cursor keeps a reference, so the
// TByteFile must outlive it. End of file shows as a short count, and only ReadExact turns that
// into an error.
TByteFile::TByteFile(const std::filesystem::path& path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer where no stop request reaches it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw TFormatError(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // The destructor does not run when a constructor throws, so the descriptor must be
        // released here.
        Close();
        throw TFormatError("not a regular file");
    }
    size = info.st_size;
}

TByteFile::~TByteFile() { Close(); }

// Leaving -1 behind makes the source's own Close a no-op, so the descriptor has one owner.
TByteFile::TByteFile(TByteFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), size(std::exchange(other.size, 0))
{
}

TByteFile& TByteFile::operator=(TByteFile&& other) noexcept
{
    if (this != &other) {
        Close();
        fd = std::exchange(other.fd, -1);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

bool TByteFile::Close()
{
    if (fd < 0) return true;
    // fd becomes -1 before the result is known, so a second Close cannot hit a descriptor number
    // the system has reused.
    const int result = ::close(std::exchange(fd, -1));
    size = 0;
    return result == 0;
}

std::size_t TByteFile::ReadAt(std::int64_t position, void* destination, std::size_t count) const
{
    if (fd < 0 || position < 0) throw TFormatError("read outside the file");
    auto* out = static_cast<std::uint8_t*>(destination);
    std::size_t done = 0;
    while (done < count) {
        // pread may return less than asked before the end, so each round resumes at position +
        // done.
        const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(position + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw TFormatError(std::string("read failed: ") + std::strerror(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool TByteCursor::TrySeek(std::int64_t target)
{
    // A target past the file's end is accepted; the next read then returns 0 bytes.
    if (target < 0 || target > Limits::MaxFilePosition) return false;
    position = target;
    return true;
}

void TByteCursor::Seek(std::int64_t target)
{
    if (!TrySeek(target)) throw TFormatError("seek outside the readable range");
}

std::size_t TByteCursor::Read(void* destination, std::size_t count)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    // Large reads bypass the window, which stays valid for its own range.
    if (count >= WindowBytes) {
        const std::size_t got = file.ReadAt(position, out, count);
        position += static_cast<std::int64_t>(got);
        return got;
    }
    const bool inWindow = position >= windowStart &&
                          position + static_cast<std::int64_t>(count) <= windowStart + static_cast<std::int64_t>(windowLength);
    // A request that straddles the window's end reloads from position: with bytes 0 to 4095 held,
    // 8 bytes at 4090 would end at 4098, so the window restarts at 4090.
    if (!inWindow) {
        window.resize(WindowBytes);
        windowStart = position;
        windowLength = file.ReadAt(position, window.data(), WindowBytes);
    }
    const std::int64_t skip = position - windowStart;
    const std::size_t available = windowLength - static_cast<std::size_t>(skip);
    const std::size_t got = std::min(count, available);
    std::memcpy(out, window.data() + skip, got);
    position += static_cast<std::int64_t>(got);
    return got;
}

void TByteCursor::ReadExact(void* destination, std::size_t count)
{
    if (Read(destination, count) != count) throw TFormatError("unexpected end of file");
}

}  // namespace plenvora
