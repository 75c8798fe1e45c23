// Windows written to an unnamed file and read back.
#include "windowSpill.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plenvora {
namespace {

// Returns a descriptor, or -1 with errno left as the failing call set it, which Open turns into
// its reason.
int OpenUnnamed(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these three errors lead to the named fallback; others, such as a missing folder, go
    // straight back to the caller.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // File systems without O_TMPFILE: a name nobody can foresee, gone before anything is written.
    std::string name = (folder / ".plenvora-windows-XXXXXX").string();
    // mkostemp fills in the X's within name itself, so the unlink below removes the file actually
    // created.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// Moves count bytes at offset with p(fd, buffer, count, offset), taking short transfers in turn.
template <typename Buffer, typename Call>
bool Transfer(int fd, Buffer* bytes, std::size_t count, off_t offset, Call call)
{
    while (count > 0) {
        const ssize_t done = call(fd, bytes, count, offset);
        if (done < 0 && errno == EINTR) continue;
        // Zero counts as failure too: pread returns it at end of file, and looping on it would
        // never finish.
        if (done <= 0) return false;
        bytes += done;
        count -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}

}  // namespace

TWindowSpill::~TWindowSpill() { Close(); }

bool TWindowSpill::Open(const std::filesystem::path& folder, int frames, std::size_t bytes, std::string* reason)
{
    // Closing first means a failed open leaves the spill inactive, with no flags from the earlier
    // file.
    Close();
    const int opened = OpenUnnamed(folder.empty() ? std::filesystem::path(".") : folder);
    if (opened < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    fd = opened;
    slotBytes = bytes;
    held.assign(static_cast<std::size_t>(frames > 0 ? frames : 0), 0);
    return true;
}

void TWindowSpill::Close()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    held.clear();
}

void TWindowSpill::Put(int n, const void* bytes)
{
    if (fd < 0 || n < 0 || static_cast<std::size_t>(n) >= held.size() || held[static_cast<std::size_t>(n)]) return;
    const auto offset = static_cast<off_t>(static_cast<std::size_t>(n) * slotBytes);
    // pwrite takes its own offset, so calls for different frames share no file position; frame 3
    // with 1000-byte slots starts at 3000. Each flag is a separate byte, set only after the whole
    // slot is written.
    held[static_cast<std::size_t>(n)] = Transfer(fd, static_cast<const unsigned char*>(bytes), slotBytes, offset, ::pwrite);
}

bool TWindowSpill::Get(int n, void* bytes) const
{
    if (fd < 0 || n < 0 || static_cast<std::size_t>(n) >= held.size() || !held[static_cast<std::size_t>(n)]) return false;
    const auto offset = static_cast<off_t>(static_cast<std::size_t>(n) * slotBytes);
    // On false, the buffer may already be partly overwritten.
    return Transfer(fd, static_cast<unsigned char*>(bytes), slotBytes, offset, ::pread);
}

}  // namespace plenvora
