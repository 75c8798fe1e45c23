// The window store: slots within the budget, handed out again once given back, never shared.
#include "core/windowStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <unistd.h>

namespace plenvora {
namespace {

// Takes a store of equal memory slots through its life: Reset sets the frame count, slot size and
// budget, Take gives a frame a slot, Slot looks it up and Give returns it for another frame. The
// cases differ in what decides the capacity: the budget, the minimum of two slots or the number of
// frames. Each slot is filled with its frame's own byte value, so overlapping slots would show.
TEST(WindowStore, SlotsStayWithinTheBudgetAndAreHandedOutAgain)
{
    struct TCase {
        const char* name;
        std::size_t slotBytes;
        std::size_t budget;
        int frames;
        int capacity;
    };
    // 6400 is already 100 * 64, so the first budget holds three slots and its last 63 bytes go
    // unused. In the last case three slots of 33 MiB take 99 of the 100 MiB.
    const TCase cases[] = {
        {"budget for three slots (rounded to 64 bytes)", 6400, 3 * 6400 + 63, 10, 3},
        {"a budget smaller than a window still gives two", 153664, 1000, 10, 2},
        {"never more slots than frames", 100, 1 << 20, 5, 5},
        {"one slot a mapping", std::size_t{33} << 20, std::size_t{100} << 20, 20, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TWindowStore store;
        store.Reset(c.frames, c.slotBytes, c.budget);
        ASSERT_TRUE(store.Active());
        EXPECT_EQ(store.Capacity(), c.capacity);
        std::set<void*> slots;
        for (int n = 0; n < c.capacity; ++n) {
            void* slot = store.Take(n);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(store.Take(n), slot);  // a frame keeps its slot
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 64, 0u);
            std::memset(slot, n + 1, c.slotBytes);  // the whole slot is the frame's
            slots.insert(slot);
        }
        EXPECT_EQ(static_cast<int>(slots.size()), c.capacity);
        // The minimum of two slots may exceed the budget: two of 153664 bytes take 307328 against
        // a budget of 1000.
        EXPECT_LE(store.MappedBytes(), std::max(c.budget, 2 * ((c.slotBytes + 63) / 64 * 64)));
        if (c.capacity < c.frames) {
            EXPECT_EQ(store.Take(c.capacity), nullptr);  // the budget is spent
        }
        EXPECT_EQ(store.Take(c.frames), nullptr);  // no such frame
        EXPECT_EQ(store.Held(), c.capacity);

        void* given = store.Slot(0);
        store.Give(0);
        EXPECT_EQ(store.Slot(0), nullptr);
        // When there is a slot for each frame, only frame 0, which has just given its slot back,
        // is without one.
        const int next = c.capacity < c.frames ? c.frames - 1 : 0;  // a frame without a slot
        EXPECT_EQ(store.Take(next), given);  // handed out again, bytes as left
        EXPECT_EQ(*static_cast<unsigned char*>(given), 1);
        for (int n = 1; n < c.capacity; ++n) {
            EXPECT_EQ(*static_cast<unsigned char*>(store.Slot(n)), n + 1);  // untouched by the others
        }
    }
}

TEST(WindowStore, ClearedOrOutOfRange_CoversNoFrame)
{
    TWindowStore store;
    EXPECT_FALSE(store.Covers(0));
    store.Reset(4, 100, 1000);
    // Covers asks about the frame range, not about a slot: nothing has been taken yet.
    EXPECT_TRUE(store.Covers(3));
    EXPECT_FALSE(store.Covers(4));
    EXPECT_FALSE(store.Covers(-1));
    store.Clear();
    EXPECT_FALSE(store.Active());
    EXPECT_EQ(store.MappedBytes(), 0u);
}

TEST(WindowStore, DefaultLimit_IsHalfThePhysicalMemory)
{
    const long long megabytes = static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) >> 20;
    EXPECT_NEAR(DefaultMemoryLimitMb(), megabytes / 2, 1);
}

}  // namespace
}  // namespace plenvora
