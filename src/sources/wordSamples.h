// 16-bit samples that use fewer than 16 bits: how many they use, and their scaling to full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace plenvora {

// Frames a reader examines, once per recording, to settle how its samples are taken.
constexpr int DecisionFrames = 4;

// The bits a recording's samples use, from the largest sample of the frames shown to it: that
// sample's bits, at least 8 (a dark start says nothing about the depth below that).
class TDepthFinder {
public:
    void Add(const std::uint16_t* words, std::size_t count);
    int Depth() const;

private:
    std::uint16_t largest = 0;
};

// The depth the user asked for, when sampleDepth is one (1..16; 0 leaves it to the file).
std::optional<int> UserDepth(int sampleDepth);

// Stored words read into memory as they were, turned into samples: their bytes swapped when the
// file's order is not this machine's, then shifted up to full scale (held at 65535).
void ScaleInPlace(std::uint16_t* words, std::size_t count, bool swap, int shift);

}  // namespace plenvora
