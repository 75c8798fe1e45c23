// The live preview of the sharpening without a window: the region on show first, then the whole image.
#pragma once

#include "imaging/sharpening.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plenvora {

struct TPreviewRegion {
    int x = 0, y = 0, width = 0, height = 0;  // image pixels
};

// One image (one plane, or red, green and blue) and its PSF sigma measured once.
class TSharpenPreview {
public:
    explicit TSharpenPreview(std::vector<TFloatPlane> channels);

    const std::vector<TFloatPlane>& Channels() const { return channels; }
    int Width() const { return channels.empty() ? 0 : channels[0].width; }
    int Height() const { return channels.empty() ? 0 : channels[0].height; }

    // The settings' sigma, else the one the limb of green gives (measured on the first call).
    double Sigma(const TSharpenSettings& settings, std::string& logLine);

    // The pixels the filters reach beyond a region: what a region is sharpened with so that it
    // looks as it does in the whole image.
    static int Margin(const TSharpenSettings& settings, double sigma);

    // The region (clipped to the image) sharpened with its margin around it, cut back to the region.
    std::vector<TFloatPlane> SharpenRegion(const TSharpenSettings& settings, double sigma, TPreviewRegion region,
                                           TThreadPool& pool) const;
    // The whole image, as the batch sharpens it.
    std::vector<TFloatPlane> SharpenWhole(const TSharpenSettings& settings, double sigma, TThreadPool& pool) const;

    // The region of the image that a region asks for, inside it.
    TPreviewRegion Clip(TPreviewRegion region) const;

private:
    std::vector<TFloatPlane> channels;
    std::optional<double> limbSigma;
    std::string limbLine;
};

}  // namespace plenvora
