// Temporary-file-then-rename writing.
#include "atomicFile.h"

#include "batchFailure.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plenvora {
namespace {

std::filesystem::path TemporaryName(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    std::string name(1, '.');
    name += target.filename().string();
    name += ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return target.parent_path() / name;
}

}  // namespace

void ReplaceFile(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write)
{
    const std::filesystem::path temporary = TemporaryName(target);
    try {
        write(temporary);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw TBatchFailure("Could not write " + target.string() + ": " + reason);
    }
}

bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes, std::string* reason)
{
    try {
        ReplaceFile(target, [&](const std::filesystem::path& temporary) {
            int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) throw TBatchFailure("Could not write " + target.string() + ": " + std::strerror(errno));
            std::size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    std::string why = n < 0 ? std::strerror(errno) : "nothing written";
                    ::close(fd);
                    throw TBatchFailure("Could not write " + target.string() + ": " + why);
                }
                done += static_cast<std::size_t>(n);
            }
            const bool synced = ::fsync(fd) == 0;
            const std::string why = synced ? std::string() : std::strerror(errno);
            if (::close(fd) != 0 || !synced) {
                throw TBatchFailure("Could not write " + target.string() + ": " + (synced ? std::strerror(errno) : why));
            }
        });
        return true;
    } catch (const std::exception& failure) {
        if (reason) *reason = failure.what();
        return false;
    }
}

}  // namespace plenvora
