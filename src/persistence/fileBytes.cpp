// Bounded, read-only, non-blocking reading of small outside files.
#include "fileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plenvora {
namespace {

// Reads the start of a file into a string after checking what was opened. ReadFileHead opens the
// path first and then asks fstat about the descriptor, so that type, owner, size and content
// belong to the same file even if the path changes meanwhile. TFileHandle closes the descriptor
// whichever return is taken, and Fail both words the reason and supplies the result to return.
class TFileHandle {
public:
    explicit TFileHandle(int fd) : fd(fd) {}
    ~TFileHandle() { if (fd >= 0) ::close(fd); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

TFileRead Fail(const std::filesystem::path& file, const std::string& why, std::string* reason)
{
    if (reason) *reason = "Could not read " + file.string() + ": " + why;
    return TFileRead::Failed;
}

}  // namespace

TFileRead ReadFileHead(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes, std::string* reason,
                       const TFileReadRules& rules, mode_t* mode)
{
    bytes.clear();
    const int noFollow = rules.refuseLinks ? O_NOFOLLOW : 0;
    TFileHandle handle(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow));
    if (handle.Get() < 0) {
        // Saved before any string is built, as that work may change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            if (reason) *reason = file.string() + " does not exist";
            return TFileRead::Missing;
        }
        if (error == ELOOP && rules.refuseLinks) return Fail(file, "a symbolic link, in a folder others may write", reason);
        return Fail(file, std::strerror(error), reason);
    }
    struct stat status{};
    if (::fstat(handle.Get(), &status) != 0) return Fail(file, std::strerror(errno), reason);
    if (!S_ISREG(status.st_mode)) return Fail(file, "not a regular file", reason);
    if (rules.owner && status.st_uid != *rules.owner) {
        return Fail(file, "owned by another user, in a folder others may write", reason);
    }

    const auto fileSize = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    // With maxBytes 4, a file of 10 bytes gives 4 and one of 3 bytes gives 3. Data appended after
    // fstat is not read.
    bytes.resize(std::min(fileSize, maxBytes));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(handle.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            bytes.clear();
            return Fail(file, std::strerror(error), reason);
        }
        if (n == 0) break;  // the file shrank since fstat
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky.
    if (mode) *mode = status.st_mode & 07777;
    return TFileRead::Read;
}

}  // namespace plenvora
