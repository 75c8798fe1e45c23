// The window store's slots: anonymous mappings of 64 MiB, carved into equal slots.
#include "windowStore.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace plenvora {
namespace {

constexpr std::size_t MappingBytes = std::size_t{64} << 20;
constexpr std::size_t SlotAlignment = 64;
constexpr int MinimumSlots = 2;

}  // namespace

TWindowStore::~TWindowStore() { Unmap(); }

void TWindowStore::Unmap()
{
    for (const TMapping& m : mappings) ::munmap(m.base, m.bytes);
    mappings.clear();
}

void TWindowStore::Reset(int frames, std::size_t bytes, std::size_t budgetBytes)
{
    const std::lock_guard guard(lock);
    Unmap();
    slotBytes = (std::max<std::size_t>(bytes, 1) + SlotAlignment - 1) / SlotAlignment * SlotAlignment;
    const std::size_t most = static_cast<std::size_t>(std::max(frames, MinimumSlots));
    capacity = static_cast<int>(std::clamp<std::size_t>(budgetBytes / slotBytes, MinimumSlots, most));
    mapped = 0;
    held = 0;
    freeSlots.clear();
    frameCount = static_cast<std::size_t>(std::max(frames, 0));
    slotOf.assign(frameCount, nullptr);
}

void TWindowStore::Clear()
{
    const std::lock_guard guard(lock);
    Unmap();
    slotBytes = 0;
    frameCount = 0;
    capacity = 0;
    mapped = 0;
    held = 0;
    freeSlots.clear();
    std::vector<void*>().swap(slotOf);
}

void* TWindowStore::MapMoreSlots()
{
    if (mapped >= capacity) return nullptr;
    const std::size_t perMapping = std::max<std::size_t>(MappingBytes / slotBytes, 1);
    const std::size_t count = std::min(perMapping, static_cast<std::size_t>(capacity - mapped));
    const std::size_t bytes = count * slotBytes;
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    mappings.push_back({base, bytes});
    // Handed out from the start of the mapping, so that its pages are touched in order.
    for (std::size_t i = count; i-- > 1;) freeSlots.push_back(static_cast<char*>(base) + i * slotBytes);
    mapped += static_cast<int>(count);
    return base;
}

void* TWindowStore::Take(int n)
{
    const std::lock_guard guard(lock);
    if (n < 0 || static_cast<std::size_t>(n) >= frameCount) return nullptr;
    void*& own = slotOf[static_cast<std::size_t>(n)];
    if (own) return own;
    if (!freeSlots.empty()) {
        own = freeSlots.back();
        freeSlots.pop_back();
    } else {
        own = MapMoreSlots();
        if (!own) return nullptr;
    }
    ++held;
    return own;
}

void TWindowStore::Give(int n)
{
    const std::lock_guard guard(lock);
    if (n < 0 || static_cast<std::size_t>(n) >= frameCount) return;
    void*& own = slotOf[static_cast<std::size_t>(n)];
    if (!own) return;
    freeSlots.push_back(own);
    own = nullptr;
    --held;
}

void* TWindowStore::Slot(int n) const
{
    const std::lock_guard guard(lock);
    if (n < 0 || static_cast<std::size_t>(n) >= frameCount) return nullptr;
    return slotOf[static_cast<std::size_t>(n)];
}

int TWindowStore::Held() const
{
    const std::lock_guard guard(lock);
    return held;
}

std::size_t TWindowStore::MappedBytes() const
{
    const std::lock_guard guard(lock);
    std::size_t bytes = 0;
    for (const TMapping& m : mappings) bytes += m.bytes;
    return bytes;
}

int DefaultMemoryLimitMb()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return 1024;
    const long long megabytes = static_cast<long long>(pages) * pageBytes / (std::int64_t{1} << 20);
    return static_cast<int>(std::clamp<long long>(megabytes / 2, 64, 1 << 30));
}

}  // namespace plenvora
