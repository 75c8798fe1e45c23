// The replaced global operator new and delete that keep count of the heap bytes held.
#include "allocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace plenvora::testing {
namespace {

// Routes the program's operator new and delete through Take and Give, which keep a running total
// of heap bytes and its highest value. A TAllocationWatch notes the total when it is built and
// later reports how far the peak rose above it. Both counters are atomic and shared by all threads
// and watches, so a new watch also restarts the peak for those already alive. Memory obtained by
// calling malloc directly is not counted.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* Take(std::size_t size, std::size_t alignment)
{
    // operator new must return a usable pointer even for zero bytes, whereas malloc(0) may return
    // null.
    if (size == 0) size = 1;
    // The plain operators pass alignment 0 and so use malloc. For larger alignments the size is
    // rounded up to a multiple: 100 bytes at alignment 64 become 128.
    void* block = alignment <= alignof(std::max_align_t)
                      ? std::malloc(size)
                      : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr) return nullptr;
    // The usable size, not the request: it is what free gives back, so the count stays exact.
    const std::size_t now = held.fetch_add(::malloc_usable_size(block)) + ::malloc_usable_size(block);
    std::size_t highest = peak.load();
    // A failed exchange loads the current peak into highest, so the loop ends as soon as another
    // thread has stored a value at least as high, and otherwise tries again.
    while (now > highest && !peak.compare_exchange_weak(highest, now)) {
    }
    return block;
}

void Give(void* block)
{
    if (block == nullptr) return;
    // The size must be read before free, after which the block may no longer be inspected.
    held.fetch_sub(::malloc_usable_size(block));
    std::free(block);
}

// Turns the null from Take into the exception that the ordinary forms of new promise; the nothrow
// forms call Take directly.
void* TakeOrThrow(std::size_t size, std::size_t alignment)
{
    void* block = Take(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

// The peak is lowered to the current total, so earlier highs do not count for this watch.
TAllocationWatch::TAllocationWatch() : start(held.load()) { peak.store(start); }

std::size_t TAllocationWatch::PeakBytes() const
{
    const std::size_t highest = peak.load();
    // The peak can lie below start when a later watch reset it after memory was freed, say start
    // 1000 and peak 600. The unsigned difference would then wrap to a huge number.
    return highest > start ? highest - start : 0;
}

}  // namespace plenvora::testing

using plenvora::testing::Give;
using plenvora::testing::Take;
using plenvora::testing::TakeOrThrow;

// The scalar, array, aligned and nothrow forms are replaced together, so that what Give subtracts
// was added by Take before.
void* operator new(std::size_t size) { return TakeOrThrow(size, 0); }
void* operator new[](std::size_t size) { return TakeOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return TakeOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return TakeOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return Take(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return Take(size, static_cast<std::size_t>(a)); }
// Blocks from malloc and aligned_alloc are both released by free, so the delete forms can ignore
// the size and alignment they are given.
void operator delete(void* block) noexcept { Give(block); }
void operator delete[](void* block) noexcept { Give(block); }
void operator delete(void* block, std::size_t) noexcept { Give(block); }
void operator delete[](void* block, std::size_t) noexcept { Give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Give(block); }
void operator delete(void* block, std::align_val_t) noexcept { Give(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Give(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Give(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Give(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Give(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Give(block); }
