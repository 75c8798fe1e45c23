// Analysis windows kept in a file for recordings that can only be read in order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace plenvora {

// A video decoder reads in order only: a window the store had no room for would cost a decode from
// the start each time a stage wants it again. Such windows go to a file instead, one slot per frame,
// and come back with one read. The file has no name (O_TMPFILE, else unlinked at once), so nothing
// is left behind by a crash; the page cache, not the process, holds what is hot.
class TWindowSpill {
public:
    TWindowSpill() = default;
    ~TWindowSpill();
    TWindowSpill(const TWindowSpill&) = delete;
    TWindowSpill& operator=(const TWindowSpill&) = delete;

    // Opens a new file in folder for frames 0..frames-1 of slotBytes each, closing any before;
    // false with the reason when the folder takes none.
    bool Open(const std::filesystem::path& folder, int frames, std::size_t slotBytes, std::string* reason = nullptr);
    void Close();
    bool Active() const { return fd >= 0; }

    // Frame n's window of slotBytes. A window never changes once cut, so Put writes a frame once.
    // Put may run for different frames at once, as may Get; a Put that fails (a full disk) leaves
    // the frame out, so that Get says no and it is read again.
    void Put(int n, const void* bytes);
    bool Get(int n, void* bytes) const;

private:
    int fd = -1;
    std::size_t slotBytes = 0;
    std::vector<unsigned char> held;  // per frame: its slot was written whole
};

}  // namespace plenvora
