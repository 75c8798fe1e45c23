// The centre of gravity that places a frame's analysis window.
#pragma once

#include "core/view.h"

#include <cstdint>

namespace plenvora {

struct TCentre {
    double cogX = 0.0;
    double cogY = 0.0;
};

// Centre of the 2 x 2 bins brighter than the threshold (strictly), in source pixels; (0, 0) when no
// bin is. Column pair 0 and the last columns are never looked at, nor an odd last row.
TCentre FindCentreOfGravity(TView<std::uint8_t> frame, int threshold);   // bins of 8-bit values
TCentre FindCentreOfGravity(TView<std::uint16_t> frame, int threshold);  // bins on the 0..255 scale

}  // namespace plenvora
