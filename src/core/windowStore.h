// Fixed-size slots for the analysis windows of one recording, within a byte budget.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace plenvora {

// The windows of one recording are all W x H samples of one width, so the store hands out slots
// of one size, carved from a few large mappings made as the slots are first needed. It never maps
// more than the budget allows (at least two slots, so that a budget smaller than a window still
// runs), and a slot given back is handed out again, so no frame costs an allocation. Slots are
// owned by frame number; Take and Give are thread-safe.
class TWindowStore {
public:
    TWindowStore() = default;
    ~TWindowStore();
    TWindowStore(const TWindowStore&) = delete;
    TWindowStore& operator=(const TWindowStore&) = delete;

    // Forgets every slot and unmaps the memory: slots of slotBytes each for frames 0..frames-1,
    // at most budgetBytes in all.
    void Reset(int frames, std::size_t slotBytes, std::size_t budgetBytes);
    // Forgets every slot and unmaps the memory; until the next Reset, windows keep blocks of their own.
    void Clear();
    bool Active() const { return slotBytes > 0; }
    // Active, for frame n of the recording it was set up for.
    bool Covers(int n) const { return Active() && n >= 0 && static_cast<std::size_t>(n) < frameCount; }

    // Frame n's slot: the one it holds, else a free one; null when the budget is spent or n is
    // not a frame of the recording. A slot handed out again holds what its last frame left.
    void* Take(int n);
    void Give(int n);  // frame n's slot, if it holds one, becomes free
    void* Slot(int n) const;

    std::size_t SlotBytes() const { return slotBytes; }
    int Capacity() const { return capacity; }  // slots the budget allows
    int Held() const;                          // slots frames hold
    std::size_t MappedBytes() const;

private:
    void Unmap();
    void* CarveSlot();  // under the lock; null when the budget is spent

    struct TMapping {
        void* base = nullptr;
        std::size_t bytes = 0;
    };

    mutable std::mutex lock;
    std::size_t slotBytes = 0;
    std::size_t frameCount = 0;
    int capacity = 0;
    int carved = 0;                    // slots handed out for the first time so far
    std::vector<TMapping> mappings;
    char* carveNext = nullptr;         // in the last mapping: the next fresh slot
    char* carveEnd = nullptr;
    char* populatedEnd = nullptr;      // its pages before this are mapped in
    std::vector<void*> freeSlots;
    std::vector<void*> slotOf;  // per frame, null for none
    int held = 0;
};

// Half of the physical memory, in MB: the default memory limit.
int DefaultMemoryLimitMb();

}  // namespace plenvora
