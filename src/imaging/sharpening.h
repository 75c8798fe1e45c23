// Sharpening of finished stacks: Richardson-Lucy deconvolution with a Gaussian PSF, à trous
// wavelet sharpening and an unsharp mask, on float planes (0..1 = black..65535).
#pragma once

#include "core/processingOptions.h"
#include "core/threadPool.h"
#include "imaging/floatImage.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace plenvora {

constexpr int WaveletLayers = 6;

// The sharpening options alone, as plain data; the defaults are the batch options' defaults.
struct TSharpenSettings {
    TSharpenMethod method = TSharpenMethod::Deconvolution;
    double psfSigma = 0.0;            // Gaussian PSF sigma in pixels of the image; 0 = found from the limb
    int rlIterations = 0;
    double rlRegularisation = 0.0;    // total-variation weight; 0 = plain Richardson-Lucy
    std::array<double, WaveletLayers> waveletGains{1, 1, 1, 1, 1, 1};       // 1 keeps a layer as it is
    std::array<double, WaveletLayers> waveletThresholds{0, 0, 0, 0, 0, 0};  // in the layer's noise sigmas
    double unsharpAmount = 0.0;       // 0 = off
    double unsharpRadius = 1.0;       // Gaussian sigma of the mask, pixels
    double unsharpThreshold = 0.0;    // differences below it (0..1 scale) are left alone
};

// The sharpening options of a batch (ProcessingOptions{} gives the defaults).
TSharpenSettings SharpenSettingsOf(const ProcessingOptions& options);

// Richardson-Lucy with a Gaussian PSF, each step damped by a total-variation term:
//   u <- u * (H (d / H u)) / (1 - regularisation * div(grad u / |grad u|)).
// Starts from the data; samples below 1e-6 count as 1e-6 in the divisions.
TFloatPlane RichardsonLucy(const TFloatPlane& data, double sigma, int iterations, double regularisation, TThreadPool& pool);

// The six detail layers w0..w5 (finest first) and the residual of the à trous B3 transform;
// layers[0..5] + residual sum back to the image.
struct TWaveletLayers {
    std::vector<TFloatPlane> details;
    TFloatPlane residual;
};
TWaveletLayers WaveletDecompose(const TFloatPlane& image, TThreadPool& pool);

// The image plus, per layer, gain x (the layer soft-thresholded at threshold x its noise sigma,
// the median absolute value / 0.6745) minus the layer. Gains 1 and thresholds 0 give the image
// bit for bit.
TFloatPlane WaveletSharpen(const TFloatPlane& image, const std::array<double, WaveletLayers>& gains,
                           const std::array<double, WaveletLayers>& thresholds, TThreadPool& pool);

// image + amount x (image - Gaussian(image, radius)) where that difference reaches threshold.
TFloatPlane UnsharpMask(const TFloatPlane& image, double amount, double radius, double threshold, TThreadPool& pool);

// The whole step on one plane with the sigma already chosen: deconvolution and/or wavelets as
// the method says, then the unsharp mask when its amount is not 0, clipped to 0..1.
TFloatPlane SharpenPlane(const TFloatPlane& image, const TSharpenSettings& settings, double sigma, TThreadPool& pool);

// The sigma the settings name, else the one the limb of `guide` gives, else the fallback; the
// log line says which ("PSF sigma 1.84 px from the limb", ...).
double ChooseSigma(const TFloatPlane& guide, const TSharpenSettings& settings, std::string& logLine);

// A grey image (one plane) or red, green and blue sharpened with one sigma, chosen on green.
std::vector<TFloatPlane> SharpenChannels(const std::vector<const TFloatPlane*>& channels, const TSharpenSettings& settings,
                                         TThreadPool& pool, std::string& logLine);

}  // namespace plenvora
