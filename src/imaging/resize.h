// Halving an image with the Catmull-Rom (bicubic) filter.
#pragma once

#include "imaging/image16.h"

#include <vector>

namespace plenvora {

// One input pixel's share in one output pixel of a shrink along one direction. position may lie
// before the first or after the last input pixel; such positions read the edge pixel.
struct TShrinkContributor {
    int position = 0;
    float weight = 0.0f;
};

// For each of the sourceLength div 2 output pixels, its contributors in increasing position:
// output i is centred on input position 2i + 0.5 and takes the inputs j with |2i + 0.5 - j| < 4,
// weight 0.5 k(0.5 (2i + 0.5 - j)) for the Catmull-Rom kernel k, zero weights left out; the
// weights then sum to exactly 1, the middle contributor (number (n - 1) div 2 of n) taking the rest.
std::vector<std::vector<TShrinkContributor>> CatmullRomShrinkWeights(int sourceLength);

// (width div 2) x (height div 2) pixels. A horizontal pass into a double buffer, then a vertical
// pass; each output is the double sum of weight x value over its contributors in increasing
// position, and the final values are stored with the 16-bit rule of TImage16::Set.
TImage16 ShrinkByTwoCatmullRom(const TImage16& source);

}  // namespace plenvora
