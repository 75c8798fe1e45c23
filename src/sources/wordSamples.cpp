/*
 * Finds how many bits 16-bit samples use, from the largest one seen or from the user's own
 * setting, and brings samples to full scale in place.
 */
#include "wordSamples.h"

#include <algorithm>
#include <bit>

namespace plenvora {

void TDepthFinder::Add(const std::uint16_t* words, std::size_t count)
{
    std::uint16_t most = largest;
    for (std::size_t i = 0; i < count; ++i) most = std::max(most, words[i]);
    largest = most;
}

// A largest sample of 1023 gives 10; 0, or no sample yet, gives 8.
int TDepthFinder::Depth() const { return std::max(8, static_cast<int>(std::bit_width(largest))); }

std::optional<int> UserDepth(int sampleDepth)
{
    if (sampleDepth >= 1 && sampleDepth <= 16) return sampleDepth;
    return std::nullopt;
}

void ScaleInPlace(std::uint16_t* words, std::size_t count, bool swap, int shift)
{
    if (swap) {
        for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint16_t>((words[i] >> 8) | (words[i] << 8));
    }
    if (shift > 0) {
        for (std::size_t i = 0; i < count; ++i) {
            // Shifted in 32 bits so that overflow still shows: 300 << 8 is 76800, held at 65535.
            words[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{words[i]} << shift, 0xFFFF));
        }
    }
}

}  // namespace plenvora
