// Red and blue moved onto green: the atmosphere's dispersion undone on a finished stack.
#pragma once

#include "imaging/image16.h"

namespace plenvora {

// Where a channel's content lies against the reference: channel(x + dx, y + dy) ~ reference(x, y).
struct TChannelShift {
    double dx = 0.0;
    double dy = 0.0;
};

// Measures the channel's shift against the reference (same size), each scaled to the same mean
// first: a whole-pixel difference search within +-maxShift, refined to a fraction of a pixel by
// least squares on the image gradients. 0, 0 for images too small or flat to tell.
TChannelShift MeasureChannelShift(const TImage16& channel, const TImage16& reference, int maxShift = 8);

// The image resampled at (x + dx, y + dy) with Catmull-Rom interpolation, edges repeated.
TImage16 ShiftImage(const TImage16& image, TChannelShift shift);

}  // namespace plenvora
