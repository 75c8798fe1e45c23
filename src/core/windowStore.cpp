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
constexpr std::size_t PopulateBytes = std::size_t{4} << 20;
constexpr std::size_t PageBytes = 4096;
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

// An anonymous mapping of `bytes` that starts on a huge-page boundary and asks for huge pages:
// on a virtual machine every small page's first touch costs far more than the copy into it,
// and a huge page takes 512 of them at once. The tail past the last whole huge page stays in
// small pages, so the resident size never runs past the bytes asked for.
void* MapSlots(std::size_t bytes)
{
    const std::size_t padded = bytes + HugePageBytes;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* const first = static_cast<char*>(raw);
    char* const base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(first) + HugePageBytes - 1) /
                                               HugePageBytes * HugePageBytes);
    char* const end = base + (bytes + PageBytes - 1) / PageBytes * PageBytes;
    if (base > first) ::munmap(first, static_cast<std::size_t>(base - first));
    if (first + padded > end) ::munmap(end, static_cast<std::size_t>(first + padded - end));
    ::madvise(base, bytes, MADV_HUGEPAGE);  // a hint: small pages serve otherwise
    return base;
}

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
    carved = 0;
    carveNext = carveEnd = populatedEnd = nullptr;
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
    carved = 0;
    carveNext = carveEnd = populatedEnd = nullptr;
    held = 0;
    freeSlots.clear();
    std::vector<void*>().swap(slotOf);
}

// Fresh slots come from the last mapping in order. Its pages are mapped in a few megabytes at a
// time with one call, ahead of the slots that use them: on a virtual machine a page fault on
// every first touch costs more than the copy that touches the page.
void* TWindowStore::CarveSlot()
{
    if (carved >= capacity) return nullptr;
    if (carveNext == nullptr || static_cast<std::size_t>(carveEnd - carveNext) < slotBytes) {
        const std::size_t perMapping = std::max<std::size_t>(MappingBytes / slotBytes, 1);
        const std::size_t count = std::min(perMapping, static_cast<std::size_t>(capacity - carved));
        const std::size_t bytes = count * slotBytes;
        void* base = MapSlots(bytes);
        mappings.push_back({base, bytes});
        carveNext = static_cast<char*>(base);
        carveEnd = carveNext + bytes;
        populatedEnd = carveNext;
    }
    char* slot = carveNext;
    carveNext += slotBytes;
    if (populatedEnd < carveNext) {
        char* from = populatedEnd;
        const auto step = static_cast<std::ptrdiff_t>(std::max(PopulateBytes, slotBytes));
        populatedEnd = std::min(carveEnd, from + step);
        // Page-aligned: the mapping starts on a page, and the range before `from` is mapped in.
        char* start = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(from) / PageBytes * PageBytes);
        ::madvise(start, static_cast<std::size_t>(populatedEnd - start), MADV_POPULATE_WRITE);  // a hint: faults do it otherwise
    }
    ++carved;
    return slot;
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
        own = CarveSlot();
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
