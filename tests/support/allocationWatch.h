// Measures the heap a piece of code holds at its peak, so a test can bound what a reader
// allocates for an input. Counts through the replaced global operator new of allocationWatch.cpp.
#pragma once

#include <cstddef>

namespace plenvora::testing {

// From construction on, records the most heap bytes held at once above what was held then.
// One watch at a time; allocations of other threads count too (an upper bound).
class TAllocationWatch {
public:
    TAllocationWatch();
    TAllocationWatch(const TAllocationWatch&) = delete;
    TAllocationWatch& operator=(const TAllocationWatch&) = delete;

    std::size_t PeakBytes() const;

private:
    std::size_t start;
};

// What a reader may hold for a file of fileBytes: its fixed buffers, a few times the file (the
// picture it delivers, its index) and a little bookkeeping.
constexpr std::size_t ReaderBudget(std::size_t fileBytes, std::size_t fixedBuffers = 0)
{
    return fixedBuffers + 4 * fileBytes + 256 * 1024;
}

}  // namespace plenvora::testing
