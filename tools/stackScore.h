// Scoring a stack against the generator's truth: PSNR after sub-pixel registration and a gain fit.
#pragma once

#include "syntheticPlanet.h"

#include <vector>

namespace plenvora::tools {

struct TGreyImage {
    int width = 0;
    int height = 0;
    std::vector<float> values;  // row-major, top row first

    float At(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

struct TStackScore {
    double psnr = 0;     // dB, peak 255 (the truth's scale)
    double offsetX = 0;  // the truth at (x, y) matches the image at (x - offsetX, y - offsetY)
    double offsetY = 0;
    double gain = 0;     // truth ~ gain x image + bias on the planet
    double bias = 0;
    double limbRingRms = 0;  // RMS error (peak 255) within LimbRingReach pixels of the limb, same fit
};

// The ring around the limb where a sharpening's bright or dark rims would show, in pixels either side.
constexpr int LimbRingReach = 6;

// The image compared with the truth on the planet (truth samples above the middle between its
// background and its brightest), at the translation that fits best: whole pixels around the
// centroids' offset, then halving steps down to 1/128 pixel; the image is read between its pixels
// by Catmull-Rom interpolation and fitted to the truth by least squares with a gain and a bias.
TStackScore ScoreAgainstTruth(const TGreyImage& image, const TGreyImage& truth);

// The generator's truth as an image, and the stack of the given frames, each moved by its true
// centre onto the truth's centre (Catmull-Rom, edges repeated): what a perfect global alignment gives.
TGreyImage TruthImage(const TPlanetGenerator& generator);
TGreyImage TrueShiftStack(const TPlanetGenerator& generator, const std::vector<int>& frames);

// The `count` frames of the smallest true blur, sharpest first: the frame choice of an ideal stack.
std::vector<int> TrulySharpestFrames(const TPlanetGenerator& generator, int count);

// Where a stack's error lies: the RMS and the mean of (fitted image - truth) in bands of distance
// from the limb (negative inside), after the score's registration and fit.
struct TLimbBand {
    double from = 0;  // pixels from the limb, from .. to
    double to = 0;
    double rms = 0;
    double mean = 0;
    int count = 0;
};
std::vector<TLimbBand> LimbBands(const TGreyImage& image, const TGreyImage& truth, const TPlanetGenerator& generator,
                                 const TStackScore& score);

}  // namespace plenvora::tools
