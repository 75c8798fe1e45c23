// The file procedures and message handlers that libtiff calls for our descriptors.
#include "tiffClient.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace plenvora {
namespace {

// Lets libtiff read and write through a descriptor that its caller has opened. OpenTiffClient
// hands libtiff the address of one TTiffState, both as the handle of the file procedures and as
// the user data of the error handler. The procedures take the descriptor from it and leave the
// errno of a failed read, write or seek there, while libtiff's own messages go into its text
// buffer. Reason turns the two into one explanation once something has failed.
void CopyMessage(char* target, const char* text)
{
    if (target[0] != '\0') return;  // the first message is the cause
    std::snprintf(target, TiffMessageCapacity, "%s", text);
}

int CollectTiffError(TIFF*, void* userData, const char*, const char* format, va_list arguments)
{
    auto* state = static_cast<TTiffState*>(userData);
    char text[TiffMessageCapacity];
    std::vsnprintf(text, sizeof text, format, arguments);
    CopyMessage(state->message, text);
    return 1;  // handled: nothing reaches stderr
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

TTiffState& StateOf(thandle_t handle)
{
    return *static_cast<TTiffState*>(handle);
}

// A short count is passed on as it is, and 0 means the end of the file; a read interrupted by a
// signal is repeated.
tmsize_t TiffRead(thandle_t handle, void* data, tmsize_t size)
{
    ssize_t n;
    do n = ::read(StateOf(handle).fd, data, static_cast<std::size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n < 0) StateOf(handle).systemError = errno;
    return n;
}

tmsize_t TiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    TTiffState& state = StateOf(handle);
    const int error = WriteAllBytes(state.fd, data, static_cast<std::size_t>(size));
    if (error != 0) {
        // A later write failure must not replace the errno that came first.
        if (state.systemError == 0) state.systemError = error;
        return -1;
    }
    return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    const off_t position = ::lseek(StateOf(handle).fd, static_cast<off_t>(offset), whence);
    if (position < 0) {
        StateOf(handle).systemError = errno;
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(position);
}

int TiffClose(thandle_t)
{
    return 0;  // the descriptor is closed by its owner
}

toff_t TiffSize(thandle_t handle)
{
    struct stat status {};
    if (::fstat(StateOf(handle).fd, &status) != 0) return 0;
    return static_cast<toff_t>(status.st_size);
}

// Returning 0 says that mapping is not available, so libtiff uses the read and seek procedures
// instead.
int TiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

struct TTiffOptionsCloser {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

std::string TTiffState::Reason() const
{
    if (systemError != 0) return std::strerror(systemError);
    if (message[0] != '\0') return message;
    return "unknown error";
}

// write may take just a part: if it takes 4 of 10 bytes, the pointer moves on by 4 and the other 6
// are tried next. A size of 0 returns 0 without a system call.
int WriteAllBytes(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno and could repeat forever, so it ends the loop as EIO.
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

TTiffHandle OpenTiffClient(const std::string& name, const char* mode, TTiffState& state, std::size_t maxAllocation)
{
    // libtiff copies the settings while opening, so the options can be freed on return; state,
    // however, is kept by address.
    std::unique_ptr<TIFFOpenOptions, TTiffOptionsCloser> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), CollectTiffError, &state);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreTiffWarning, nullptr);
    if (maxAllocation > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxAllocation));
    return TTiffHandle(TIFFClientOpenExt(name.c_str(), mode, &state, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                         TiffMap, TiffUnmap, options.get()));
}

}  // namespace plenvora
