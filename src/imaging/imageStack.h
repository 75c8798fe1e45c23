// The stack buffer: a grid of weighted sums into which frames are added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plenvora {

struct StackCell {
    double sum = 0.0;     // weighted sum of the pixel values that fell into the cell
    double weight = 0.0;  // sum of their weights; 0 means the cell has no value
};

// width x height cells, at most 8000 x 6000. Cell(x, y): column x, row y.
struct TImageStack {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<StackCell> cells;  // row-major: y * width + x

    StackCell& Cell(int x, int y) { return cells[static_cast<std::size_t>(y) * width + x]; }
    const StackCell& Cell(int x, int y) const { return cells[static_cast<std::size_t>(y) * width + x]; }
    StackCell* Row(int y) { return cells.data() + static_cast<std::size_t>(y) * width; }
    const StackCell* Row(int y) const { return cells.data() + static_cast<std::size_t>(y) * width; }
};

// Gives the stack w x h zero cells; false (cells untouched) beyond 8000 x 6000, and then the stack
// must not be used.
bool ResetStack(TImageStack& stack, int w, int h);

// Sets every cell back to zero.
void ClearStack(TImageStack& stack);

// The largest sum / weight among weighted cells, rows outer; 0 when there is none above 0.
double StackMaximum(const TImageStack& stack);

}  // namespace plenvora
