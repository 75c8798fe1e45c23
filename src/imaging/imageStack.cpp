// Stack buffer reset and maximum.
#include "imageStack.h"

#include "core/limits.h"

#include <algorithm>

namespace plenvora {

bool ResetStack(TImageStack& stack, int w, int h)
{
    // Clamped before narrowing, so 70000 is kept as 65535 and does not wrap to 4464. The size is
    // stored even when the call then fails.
    stack.width = static_cast<std::uint16_t>(std::clamp(w, 0, 0xFFFF));
    stack.height = static_cast<std::uint16_t>(std::clamp(h, 0, 0xFFFF));
    if (w < 0 || h < 0 || w > Limits::MaxStackWidth || h > Limits::MaxStackHeight) return false;
    stack.cells.assign(static_cast<std::size_t>(w) * h, StackCell{});
    return true;
}

// Keeps the size and the allocation, so it suits reuse at unchanged dimensions.
void ClearStack(TImageStack& stack)
{
    std::fill(stack.cells.begin(), stack.cells.end(), StackCell{});
}

double StackMaximum(const TImageStack& stack)
{
    double maximum = 0.0;
    for (int y = 0; y < stack.height; ++y) {
        const StackCell* row = stack.Row(y);
        for (int x = 0; x < stack.width; ++x) {
            // Skipping unweighted cells avoids 0 / 0; a sum of 6 with weight 4 counts as 1.5.
            if (row[x].weight > 0.0) maximum = std::max(maximum, row[x].sum / row[x].weight);
        }
    }
    return maximum;
}

}  // namespace plenvora
