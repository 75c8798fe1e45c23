// Red and blue moved onto green: the atmosphere's dispersion undone on a finished stack.
#pragma once

#include "imaging/image16.h"

namespace plenvora {

// Where a channel's content lies against the reference: channel(x + dx, y + dy) ~ reference(x, y).
struct TChannelShift {
    double dx = 0.0;
    double dy = 0.0;
    double uncertainty = 0.0;  // standard error of the larger of dx, dy, from the fit's residuals
};

// Shifts below this (pixels) are taken for none: demosaicing and noise leave a few hundredths on a
// recording without dispersion, and moving a channel by them only blurs it.
inline constexpr double MinimumChannelShift = 0.15;

// True when the shift is worth moving the channel by: at least MinimumChannelShift, and five times
// its own uncertainty.
bool Significant(const TChannelShift& shift);

// Measures the channel's shift against the reference (same size), each scaled to the same mean
// first: a whole-pixel difference search within +-maxShift, refined to a fraction of a pixel by
// least squares on the image gradients. 0, 0 for images too small or flat to tell.
TChannelShift MeasureChannelShift(const TImage16& channel, const TImage16& reference, int maxShift = 8);

// The image resampled at (x + dx, y + dy) with Catmull-Rom interpolation, edges repeated.
TImage16 ShiftImage(const TImage16& image, TChannelShift shift);

}  // namespace plenvora
