// libtiff on a file descriptor we own: its messages collected per handle, never printed.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <memory>
#include <string>

namespace plenvora {

constexpr std::size_t TiffMessageCapacity = 256;

// What libtiff reports on one handle, and the system error of our file procedures. Must outlive
// the handle, whose closing may still report.
struct TTiffState {
    int fd = -1;
    int systemError = 0;
    char message[TiffMessageCapacity] = {};

    // The system's reason when a system call failed, else libtiff's first message.
    std::string Reason() const;
};

struct TTiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

// Opens state.fd with mode "r" or "w"; null on failure (the reason in state). maxAllocation caps
// each of libtiff's own allocations (0: libtiff's default).
TTiffHandle OpenTiffClient(const std::string& name, const char* mode, TTiffState& state, std::size_t maxAllocation = 0);

// Writes all bytes to fd; the errno of the failure, else 0.
int WriteAllBytes(int fd, const void* data, std::size_t size);

}  // namespace plenvora
