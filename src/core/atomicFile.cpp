// Temporary-file-then-rename writing, stale temporary files, output folders.
#include "atomicFile.h"

#include "batchFailure.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace plenvora {
namespace {

constexpr std::string_view TemporaryMark = ".part-";
constexpr std::size_t RandomLetters = 16;
constexpr std::size_t MaxKeptNameBytes = 200;  // room for the mark within a 255-byte name
constexpr int MaxNameAttempts = 64;

std::atomic<TSystemCallFault> systemCallFault{nullptr};

// The errno a test wants this call to fail with, else 0.
int InjectedFault(std::string_view call)
{
    const TSystemCallFault fault = systemCallFault.load();
    return fault ? fault(call) : 0;
}

// errno after the call, or the injected one before it: the call is not made when one is injected.
template <typename F>
int Call(std::string_view name, F&& call)
{
    if (const int injected = InjectedFault(name)) {
        errno = injected;
        return -1;
    }
    int result;
    do result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

[[noreturn]] void Fail(const std::filesystem::path& target, int error)
{
    throw TBatchFailure("Could not write " + target.string() + ": " + std::strerror(error));
}

class TDescriptor {
public:
    explicit TDescriptor(int fd = -1) : fd(fd) {}
    TDescriptor(TDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~TDescriptor() { Reset(); }
    int Get() const { return fd; }
    void Reset()
    {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    // Closes and returns the errno of a failing close, else 0.
    int Close()
    {
        const int result = ::close(std::exchange(fd, -1));
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd;
};

std::string RandomName()
{
    static constexpr char Letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[RandomLetters];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TBatchFailure(std::string("No random bytes for a temporary name: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    std::string name;
    for (unsigned char b : bytes) name += Letters[b % (sizeof Letters - 1)];
    return name;
}

std::filesystem::path TemporaryName(const std::filesystem::path& target)
{
    std::string name(1, '.');
    name += target.filename().string().substr(0, MaxKeptNameBytes);
    name += TemporaryMark;
    name += RandomName();
    return target.parent_path() / name;
}

// A new temporary file, locked, still linked under its name.
struct TTemporary {
    std::filesystem::path path;
    TDescriptor fd;
};

TTemporary CreateTemporary(const std::filesystem::path& target)
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        TTemporary temporary{TemporaryName(target), TDescriptor()};
        const char* name = temporary.path.c_str();
        temporary.fd = TDescriptor(Call("open", [&] {
            return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        }));
        if (temporary.fd.Get() < 0) {
            if (errno == EEXIST) continue;
            Fail(target, errno);
        }
        // A sweep of another process may hold it for a moment and remove it: then take a new name.
        // Where the file system has no flock, sweeps cannot lock it either and leave it alone.
        if (::flock(temporary.fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        struct stat status {};
        if (::fstat(temporary.fd.Get(), &status) != 0) {
            const int error = errno;
            ::unlink(name);
            Fail(target, error);
        }
        if (status.st_nlink == 0) continue;
        return temporary;
    }
    Fail(target, EEXIST);
}

// Earlier builds named their temporary files ".NAME.part<pid>-<n>" and took no lock, so only a
// dead writer's pid tells that one is stale. Returns that pid, or 0 when the name is not of that form.
pid_t EarlierWriter(std::string_view name)
{
    const std::size_t dash = name.rfind('-');
    const std::size_t mark = name.rfind(".part", dash);
    if (name.size() < 2 || name.front() != '.' || dash == std::string_view::npos || mark == std::string_view::npos ||
        mark == 0) {
        return 0;
    }
    auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = name.substr(mark + 5, dash - mark - 5);
    if (!digits(pid) || !digits(name.substr(dash + 1))) return 0;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

bool IsStale(std::string_view name)
{
    if (IsTemporaryFileName(name)) return true;
    const pid_t writer = EarlierWriter(name);
    return writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH;
}

bool SweptBefore(const std::filesystem::path& folder)
{
    static std::mutex guard;
    static std::set<std::string> swept;
    std::lock_guard lock(guard);
    return !swept.insert(folder.string()).second;
}

void SweepOnce(const std::filesystem::path& folder)
{
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    if (!SweptBefore(where)) RemoveStaleTemporaryFiles(where);
}

}  // namespace

void SetSystemCallFault(TSystemCallFault fault) { systemCallFault = fault; }

bool IsTemporaryFileName(std::string_view name)
{
    if (name.size() < 2 + TemporaryMark.size() + RandomLetters || name.front() != '.') return false;
    const std::string_view tail = name.substr(name.size() - RandomLetters);
    const std::string_view mark = name.substr(name.size() - RandomLetters - TemporaryMark.size(), TemporaryMark.size());
    return mark == TemporaryMark && std::all_of(tail.begin(), tail.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
           });
}

int RemoveStaleTemporaryFiles(const std::filesystem::path& folder)
{
    int removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
        if (!IsStale(entry->path().filename().string())) continue;
        const std::filesystem::path path = entry->path();
        TDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat held {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
            continue;
        }
        // A writer holds its lock from creation to rename; a lock we get means nobody writes it.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

void ReplaceFile(const std::filesystem::path& target, const std::function<void(int fd)>& write, std::optional<mode_t> mode)
{
    SweepOnce(target.parent_path());
    TTemporary temporary = CreateTemporary(target);
    const int fd = temporary.fd.Get();
    auto discard = [&] {
        ::unlink(temporary.path.c_str());
        temporary.fd.Reset();
    };
    try {
        if (mode && Call("fchmod", [&] { return ::fchmod(fd, *mode); }) != 0) Fail(target, errno);
        write(fd);
        if (Call("fsync", [&] { return ::fsync(fd); }) != 0) Fail(target, errno);
        // The lock lives on in a duplicate until the rename, so a close error is still reported
        // while the target is untouched.
        TDescriptor lockHolder(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (lockHolder.Get() < 0) Fail(target, errno);
        if (const int error = temporary.fd.Close()) {
            temporary.fd = std::move(lockHolder);
            Fail(target, error);
        }
        temporary.fd = std::move(lockHolder);
        if (Call("rename", [&] { return std::rename(temporary.path.c_str(), target.c_str()); }) != 0) Fail(target, errno);
    } catch (...) {
        discard();
        throw;
    }
}

void WriteBytes(int fd, std::string_view bytes, const std::filesystem::path& target)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = Call("write", [&] {
            return static_cast<int>(::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 30)));
        });
        if (n < 0) Fail(target, errno);
        if (n == 0) Fail(target, EIO);
        done += static_cast<std::size_t>(n);
    }
}

bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes, std::string* reason,
                         std::optional<mode_t> mode)
{
    try {
        ReplaceFile(target, [&](int fd) { WriteBytes(fd, bytes, target); }, mode);
        return true;
    } catch (const std::exception& failure) {
        if (reason) *reason = failure.what();
        return false;
    }
}

void MakeOutputFolder(const std::filesystem::path& folder)
{
    std::filesystem::path path = folder;
    if (!path.has_filename()) path = path.parent_path();  // "a/b/" names a/b
    auto fail = [&](int error) {
        throw TBatchFailure("Could not write " + path.string() + ": " + std::strerror(error));
    };
    int made = Call("mkdir", [&] { return ::mkdir(path.c_str(), 0777); });
    if (made != 0 && errno == ENOENT && path.has_parent_path()) {
        // Parents the user named; only the final folder is ours to check.
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) fail(error.value());
        made = Call("mkdir", [&] { return ::mkdir(path.c_str(), 0777); });
    }
    if (made == 0) return;
    const int error = errno;
    if (error != EEXIST) fail(error);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) fail(errno);
    if (S_ISLNK(status.st_mode)) {
        throw TBatchFailure("Not written: " + path.string() + " is a symbolic link, not a folder.");
    }
    if (!S_ISDIR(status.st_mode)) throw TBatchFailure("Not written: " + path.string() + " exists and is not a folder.");
}

}  // namespace plenvora
