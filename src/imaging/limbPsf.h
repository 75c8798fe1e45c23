// The blur of a stack measured at the planet's limb: a disc edge with limb darkening, blurred by a
// Gaussian, fitted to the pixels around the edge.
#pragma once

#include "imaging/floatImage.h"

#include <string>

namespace plenvora {

// The sigma used where an image shows no limb (a full-frame Moon or Sun), in pixels.
constexpr double FallbackPsfSigma = 1.5;

struct TLimbFit {
    bool found = false;
    double sigma = 0.0;      // Gaussian sigma of the PSF, pixels (the pixel's own width taken out)
    double centreX = 0.0, centreY = 0.0, radius = 0.0;
    int edgePixels = 0;      // pixels the fit used
    std::string why;         // when not found: why there is no usable limb
};

// Finds the disc (the pixels above a tenth of the way from the background to the bright end, by
// their moments: an ellipse), then fits to every pixel within reach of its edge
//   background + Gaussian(sigma) * (disc x (a + b mu + c mu^2)),  mu = sqrt(1 - (r / R)^2),
// over sigma and the edge's offset, the rest by least squares. Not found when the disc fills the
// frame or runs off it, or too few edge pixels are left.
TLimbFit FitLimb(const TFloatPlane& image);

}  // namespace plenvora
