// Zero-filled memory for the analysis windows, carved from large chunks.
#pragma once

#include <cstddef>

namespace plenvora {

// A block of zero-filled bytes, 64-byte aligned. Blocks are carved one after another from chunks
// of 32 MiB, so that the windows of thousands of frames take no system call and no clearing each
// (fresh pages are zero) and pack without gaps; a chunk goes back to the system when its last
// block is freed. Copies copy the bytes. Allocation and release are thread-safe; a failed
// allocation throws std::bad_alloc.
class TSampleBlock {
public:
    TSampleBlock() = default;
    explicit TSampleBlock(std::size_t bytes);
    TSampleBlock(const TSampleBlock& other);
    TSampleBlock& operator=(const TSampleBlock& other);
    TSampleBlock(TSampleBlock&& other) noexcept;
    TSampleBlock& operator=(TSampleBlock&& other) noexcept;
    ~TSampleBlock();

    void* Data() const { return data; }
    std::size_t Size() const { return size; }
    // The memory the block takes in its chunk: its size rounded up to 64 bytes, and a 64-byte header.
    std::size_t Footprint() const { return size == 0 ? 0 : (size + 63) / 64 * 64 + 64; }

private:
    void Release() noexcept;

    void* data = nullptr;
    std::size_t size = 0;
};

}  // namespace plenvora
