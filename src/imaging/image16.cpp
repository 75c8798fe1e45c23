// Sizing and the float-to-sample rule of TImage16.
#include "image16.h"

#include <cmath>
#include <stdexcept>

namespace plenvora {

TImage16::TImage16(int width, int height)
{
    Reset(width, height);
}

void TImage16::Reset(int newWidth, int newHeight)
{
    if (newWidth < 0 || newHeight < 0) throw std::invalid_argument("negative image size");
    width = newWidth;
    height = newHeight;
    samples.assign(static_cast<std::size_t>(width) * height, 0);
}

std::uint16_t TImage16::ToSample(float v)
{
    // A float has 24 significant bits and 65535 has 16, so the product is exact in double and
    // the only rounding is the one below.
    const double scaled = static_cast<double>(v) * 65535.0;
    if (!(scaled > 0.0)) return 0;  // also NaN
    if (scaled >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(std::nearbyint(scaled));
}

}  // namespace plenvora
