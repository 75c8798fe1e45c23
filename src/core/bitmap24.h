// A 24-bit picture: rows top-down, three bytes a pixel in the order blue, green, red.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plenvora {

struct TBitmap24 {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;  // height rows of 3 * width bytes, no padding

    void Resize(int w, int h)
    {
        width = w;
        height = h;
        bytes.assign(static_cast<std::size_t>(w) * h * 3, 0);
    }
    bool Empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* Row(int y) { return bytes.data() + static_cast<std::size_t>(y) * width * 3; }
    const std::uint8_t* Row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * width * 3; }
};

}  // namespace plenvora
