// Replacing files in folders others can write: links planted at temporary names, modes, locks,
// temporary files left by a kill, output folders that are links, failing system calls.
#include "core/atomicFile.h"
#include "core/batchFailure.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives no fixed order, so results can be compared with literal
// lists. Names starting with a dot are included, so a temporary file left behind shows up.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat reports on a link itself, not on its target. The mask drops the file type bits: 0100644
// becomes 0644.
mode_t ModeOf(const fs::path& file)
{
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// The path a descriptor of ours names.
fs::path PathOf(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)); }

// The umask belongs to the whole process, and umask() hands back the previous value when setting a
// new one; the destructor puts that value back even when an ASSERT leaves the test early.
class TUmask {
public:
    explicit TUmask(mode_t mask) : old(::umask(mask)) {}
    ~TUmask() { ::umask(old); }

private:
    mode_t old;
};

// The destructor clears the fault rather than restoring an earlier one, so these objects must not
// be nested.
class TInjectedFault {
public:
    explicit TInjectedFault(TSystemCallFault fault) { SetSystemCallFault(fault); }
    ~TInjectedFault() { SetSystemCallFault(nullptr); }
};

TEST(AtomicFile, LinksPlantedAtTemporaryNames_AreNeverFollowed)
{
    TTempFolder folder;
    const fs::path victim = folder / "victim.txt";
    WriteBytes(victim, "private");
    const fs::path target = folder / "report.txt";
    // Every name the counter-and-pid scheme could pick, and a link at the target itself.
    for (int n = 0; n < 200; ++n) {
        // For pid 4711 the first link is .report.txt.part4711-0. Writing through any of them would
        // overwrite the victim.
        fs::create_symlink(victim, folder / (".report.txt.part" + std::to_string(::getpid()) + "-" + std::to_string(n)));
    }
    // A write that opened the target would land in the victim; the replacement must take the place
    // of the link itself.
    fs::create_symlink(victim, target);
    ASSERT_TRUE(ReplaceFileContents(target, "written"));
    EXPECT_EQ(ReadBytes(victim), "private");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadBytes(target), "written");
}

TEST(AtomicFile, TemporaryFiles_HaveUnforeseeableNamesAndAreLockedWhileWritten)
{
    TTempFolder folder;
    std::vector<fs::path> temporaries;
    for (int k = 0; k < 2; ++k) {
        // Both rounds write the same target, so differing temporary names cannot come from the
        // target's name.
        ReplaceFile(folder / "image.tif", [&](int fd) {
            const fs::path temporary = PathOf(fd);
            temporaries.push_back(temporary);
            // A rename cannot cross file systems, so the temporary file has to sit beside its
            // target.
            EXPECT_EQ(temporary.parent_path(), folder.path);
            EXPECT_TRUE(IsTemporaryFileName(temporary.filename().string())) << temporary;
            // Another open of the file finds it locked, and a sweep leaves it alone.
            const int other = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            // An flock belongs to the open file description, so a second open conflicts even
            // within one process, where a dup of fd would not. LOCK_NB turns the wait into
            // EWOULDBLOCK.
            EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
            EXPECT_EQ(errno, EWOULDBLOCK);
            ::close(other);
            EXPECT_EQ(RemoveStaleTemporaryFiles(folder.path), 0);
            ASSERT_EQ(::write(fd, "abc", 3), 3);
        });
    }
    ASSERT_EQ(temporaries.size(), 2u);
    EXPECT_NE(temporaries[0], temporaries[1]);
    EXPECT_EQ(Names(folder.path), std::vector<std::string>{"image.tif"});
    EXPECT_EQ(ReadBytes(folder / "image.tif"), "abc");
}

TEST(AtomicFile, NewFiles_GetTheModeLessTheUmaskOrTheGivenMode)
{
    struct TCase {
        mode_t umask;
        std::optional<mode_t> given;
        mode_t expected;
    };
    // Without a given mode the result is 0666 less the umask: 0666 & ~022 is 0644. A given mode is
    // exact: 0664 stays 0664 under umask 077, which a mode passed to open() alone would not
    // achieve.
    const TCase cases[] = {{022, std::nullopt, 0644}, {0, std::nullopt, 0666}, {077, std::nullopt, 0600}, {022, 0600, 0600}, {077, 0664, 0664}};
    for (const TCase& c : cases) {
        // The trace prints the mode in decimal, so 0644 appears as 420.
        SCOPED_TRACE(c.expected);
        TTempFolder folder;
        const TUmask mask(c.umask);
        ASSERT_TRUE(ReplaceFileContents(folder / "a.txt", "x", nullptr, c.given));
        EXPECT_EQ(ModeOf(folder / "a.txt"), c.expected);
    }
}

TEST(AtomicFile, StaleTemporaryFiles_OnlyOursAndUnheldAreRemoved)
{
    TTempFolder folder;
    const std::string stale = ".a.tif.part-0123456789abcdef";
    const std::string held = ".b.tif.part-zyxwvutsrqponmlk";
    const std::string link = ".c.tif.part-aaaaaaaaaaaaaaaa";
    const std::string fifo = ".d.tif.part-bbbbbbbbbbbbbbbb";
    // Earlier builds' names carry the writer's pid: stale only once that process is gone.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and stdio buffers the child copied from the test process.
    if (gone == 0) ::_exit(0);
    // Until it is reaped, a finished child is a zombie and its pid still counts as existing.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string earlierStale = ".i.tif.part" + std::to_string(gone) + "-4";
    // Near misses that must survive: the pid of this live process, no marker at all, upper-case
    // letters, a suffix that is too short, a letter inside the pid, and nothing after the last
    // hyphen.
    const std::string others[] = {".e.tif.part" + std::to_string(::getpid()) + "-4", "f.tif", ".g.part-0123456789ABCDEF",
                                  ".h.part-0123", ".j.tif.part12x-4", ".k.part" + std::to_string(gone) + "-"};
    WriteBytes(folder / stale, "half");
    WriteBytes(folder / earlierStale, "half");
    WriteBytes(folder / held, "being written");
    WriteBytes(folder / "victim", "kept");
    fs::create_symlink(folder / "victim", folder / link);
    // A plain blocking open of a fifo for reading waits for a writer, so a careless sweep would
    // hang here.
    ASSERT_EQ(::mkfifo((folder / fifo).c_str(), 0600), 0);
    for (const std::string& name : others) WriteBytes(folder / name, "other");
    const int holder = ::open((folder / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // The two are stale and earlierStale; the held file, the link, the fifo and the near misses
    // stay.
    EXPECT_EQ(RemoveStaleTemporaryFiles(folder.path), 2);
    ::close(holder);
    EXPECT_FALSE(fs::exists(folder / stale));
    EXPECT_FALSE(fs::exists(folder / earlierStale));
    EXPECT_TRUE(fs::exists(folder / held));
    EXPECT_TRUE(fs::is_symlink(folder / link));
    EXPECT_EQ(ReadBytes(folder / "victim"), "kept");
    EXPECT_TRUE(fs::is_fifo(folder / fifo));
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(RemoveStaleTemporaryFiles(folder.path), 1);  // no longer held
    EXPECT_EQ(RemoveStaleTemporaryFiles(folder / "missing"), 0);
}

TEST(AtomicFile, WriterKilledMidWrite_ItsTemporaryFileGoesAtTheNextWriteThere)
{
    TTempFolder folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            ReplaceFile(folder / "stack.tif", [&](int fd) {
                // The child reports trouble by exiting. That closes the last write end of the
                // pipe, so the parent's read returns 0 and its assertion fails instead of hanging.
                if (::write(fd, "half an image", 13) != 13) ::_exit(3);
                // Sent only after the data is written, so the parent looks at the folder when the
                // temporary file surely exists.
                if (::write(ready[1], "w", 1) != 1) ::_exit(4);
                for (;;) ::pause();
            });
        } catch (...) {
        }
        ::_exit(5);
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(Names(folder.path).size(), 1u);
    EXPECT_EQ(RemoveStaleTemporaryFiles(folder.path), 0) << "a live writer's file was taken";
    // SIGKILL cannot be caught, so no cleanup code runs in the child, but the kernel closes its
    // descriptors and thereby drops the lock.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = Names(folder.path);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsTemporaryFileName(left[0])) << left[0];

    // The target has another name than stack.tif, so the sweep must cover the whole folder, not
    // just leftovers of the same file.
    ASSERT_TRUE(ReplaceFileContents(folder / "report.txt", "r"));
    EXPECT_EQ(Names(folder.path), std::vector<std::string>{"report.txt"});
}

TEST(AtomicFile, OutputFolderThatIsALink_IsRefusedAndNothingLandsInItsTarget)
{
    TTempFolder folder;
    fs::create_directory(folder / "elsewhere");
    fs::create_directory_symlink(folder / "elsewhere", folder / "PV_f200");
    try {
        MakeOutputFolder(folder / "PV_f200");
        ADD_FAILURE() << "a link was taken for a folder";
    } catch (const TBatchFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("PV_f200 is a symbolic link"), std::string::npos) << failure.what();
    }
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    EXPECT_THROW(MakeOutputFolder(folder / "dangling"), TBatchFailure);
    // exists() follows links, so this would be true if the folder had been created through the
    // dangling link.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    WriteBytes(folder / "plain", "x");
    EXPECT_THROW(MakeOutputFolder(folder / "plain"), TBatchFailure);

    // Covers a missing parent and a trailing slash, which makes the path's last component empty.
    MakeOutputFolder(folder / "new" / "PV_p10/");
    EXPECT_TRUE(fs::is_directory(folder / "new" / "PV_p10"));
    MakeOutputFolder(folder / "new" / "PV_p10");  // an existing folder is fine
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
}

TEST(AtomicFile, FailingSystemCalls_ReportTheirOwnErrorAndLeaveNothing)
{
    struct TCase {
        const char* call;
        int error;
        bool folder;  // MakeOutputFolder, else a file write
    };
    // Static, so the lambda below can read it without a capture.
    static const TCase* current = nullptr;
    const TCase cases[] = {
        {"mkdir", EROFS, true}, {"mkdir", EACCES, true}, {"open", EACCES, false}, {"open", EROFS, false},
        {"write", ENOSPC, false}, {"fsync", EIO, false}, {"rename", EACCES, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::strerror(c.error));
        TTempFolder folder;
        WriteBytes(folder / "old.txt", "old");
        fs::create_directory(folder / "out");
        // Set before the fault is installed, because the hook dereferences it on every call.
        current = &c;
        // A result of 0 lets the call go ahead; anything else is the errno to fail with. Declared
        // after the folder, so the fault is cleared before the folder is destroyed.
        const TInjectedFault fault([](std::string_view call) { return call == current->call ? current->error : 0; });
        std::string message;
        // Folder failures arrive as an exception, file failures as false plus a message. If
        // nothing is thrown, message stays empty and the search below fails.
        if (c.folder) {
            try {
                MakeOutputFolder(folder / "out" / "PV_f200");
            } catch (const TBatchFailure& failure) {
                message = failure.what();
            }
        } else {
            EXPECT_FALSE(ReplaceFileContents(folder / "old.txt", "new", &message));
        }
        EXPECT_NE(message.find(std::strerror(c.error)), std::string::npos) << message;
        // ENOENT here would mean that a later call had overwritten the errno of the one that
        // failed.
        EXPECT_EQ(message.find(std::strerror(ENOENT)), std::string::npos) << message;
        EXPECT_EQ(ReadBytes(folder / "old.txt"), "old");
        EXPECT_EQ(Names(folder.path), (std::vector<std::string>{"old.txt", "out"}));
        EXPECT_TRUE(fs::is_empty(folder / "out"));
    }
}

}  // namespace
}  // namespace plenvora
