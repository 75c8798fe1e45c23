// The chunk allocator behind TSampleBlock: anonymous mappings, bump allocation, a live count per chunk.
#include "sampleBlock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace plenvora {
namespace {

constexpr std::size_t ChunkBytes = std::size_t{32} << 20;
constexpr std::size_t PageBytes = 4096;
constexpr std::size_t Alignment = 64;  // also the room for a block's header

// At the start of every chunk. Guarded by the arena's lock.
struct TChunk {
    std::size_t bytes = 0;  // of the mapping
    std::size_t live = 0;   // blocks not yet freed
    bool retired = false;   // no longer the chunk new blocks come from
};

// Trivially destructible, so that a block freed while the program exits still finds it.
struct TArena {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    TChunk* current = nullptr;
    char* next = nullptr;
    char* end = nullptr;
};

constinit TArena arena;

class TArenaLock {
public:
    TArenaLock()
    {
        while (arena.lock.test_and_set(std::memory_order_acquire)) arena.lock.wait(true, std::memory_order_relaxed);
    }
    ~TArenaLock()
    {
        arena.lock.clear(std::memory_order_release);
        arena.lock.notify_one();
    }
    TArenaLock(const TArenaLock&) = delete;
    TArenaLock& operator=(const TArenaLock&) = delete;
};

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// A fresh zero-filled mapping of at least `bytes`. Its pages are faulted in as the windows are
// written. (Huge pages were tried: on virtual machines that hand free memory back to their host,
// the first touch of a huge page can cost more than all the small faults it saves.)
TChunk* MapChunk(std::size_t bytes)
{
    bytes = RoundUp(bytes, PageBytes);
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    TChunk* chunk = std::construct_at(static_cast<TChunk*>(base));
    chunk->bytes = bytes;
    return chunk;
}

void UnmapChunk(TChunk* chunk)
{
    if (chunk) ::munmap(chunk, chunk->bytes);
}

// The block's chunk is stored in the header just before it.
TChunk*& ChunkOf(void* block) { return *reinterpret_cast<TChunk**>(static_cast<char*>(block) - Alignment); }

void* Allocate(std::size_t bytes)
{
    const std::size_t needed = RoundUp(bytes, Alignment) + Alignment;
    TChunk* unmap = nullptr;
    char* block = nullptr;
    {
        TArenaLock lock;
        if (!arena.current || static_cast<std::size_t>(arena.end - arena.next) < needed) {
            TChunk* fresh = MapChunk(std::max(ChunkBytes, needed + Alignment));
            if (TChunk* old = arena.current) {
                old->retired = true;
                if (old->live == 0) unmap = old;
            }
            arena.current = fresh;
            arena.next = reinterpret_cast<char*>(fresh) + Alignment;
            arena.end = reinterpret_cast<char*>(fresh) + fresh->bytes;
        }
        block = arena.next + Alignment;
        arena.next += needed;
        ++arena.current->live;
        ChunkOf(block) = arena.current;
    }
    UnmapChunk(unmap);
    return block;
}

void Free(void* block)
{
    TChunk* unmap = nullptr;
    {
        TArenaLock lock;
        TChunk* chunk = ChunkOf(block);
        if (--chunk->live == 0 && chunk->retired) unmap = chunk;
    }
    UnmapChunk(unmap);
}

}  // namespace

TSampleBlock::TSampleBlock(std::size_t bytes)
{
    if (bytes == 0) return;
    data = Allocate(bytes);
    size = bytes;
}

TSampleBlock::TSampleBlock(const TSampleBlock& other) : TSampleBlock(other.size)
{
    if (size > 0) std::memcpy(data, other.data, size);
}

TSampleBlock& TSampleBlock::operator=(const TSampleBlock& other)
{
    if (this != &other) *this = TSampleBlock(other);
    return *this;
}

TSampleBlock::TSampleBlock(TSampleBlock&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0))
{
}

TSampleBlock& TSampleBlock::operator=(TSampleBlock&& other) noexcept
{
    if (this != &other) {
        Release();
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

TSampleBlock::~TSampleBlock() { Release(); }

void TSampleBlock::Release() noexcept
{
    if (data) Free(data);
    data = nullptr;
    size = 0;
}

}  // namespace plenvora
