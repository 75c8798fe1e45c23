// Sharpening a region with the margin its filters reach, and the whole image, for the live preview.
#include "sharpenPreview.h"

#include "limbPsf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plenvora {
namespace {

// Sharpens the planes of one image, whole or just around a region. Sigma comes first, as its
// result is passed to both ways; it keeps a measured value and its log line for later calls.
// SharpenRegion widens the region by Margin, sharpens that cut with SharpenPlane and trims the
// result. The reach here is 2 x 63 = 126 pixels.
constexpr int WaveletReach = 2 * (1 + 2 + 4 + 8 + 16 + 32);  // the six B3 layers' taps, end to end

TFloatPlane Cut(const TFloatPlane& plane, const TPreviewRegion& r)
{
    TFloatPlane part(r.width, r.height);
    for (int y = 0; y < r.height; ++y) {
        std::memcpy(part.Row(y), plane.Row(r.y + y) + r.x, sizeof(float) * static_cast<std::size_t>(r.width));
    }
    return part;
}

}  // namespace

TSharpenPreview::TSharpenPreview(std::vector<TFloatPlane> image) : channels(std::move(image)) {}

double TSharpenPreview::Sigma(const TSharpenSettings& settings, std::string& logLine)
{
    // A set sigma leaves the measured one untouched. Without channels, at throws
    // std::out_of_range.
    if (settings.psfSigma > 0.0 || channels.empty()) return ChooseSigma(channels.at(0), settings, logLine);
    // The fallback is kept as well, so an image without a limb is fitted once.
    if (!limbSigma) limbSigma = ChooseSigma(channels[channels.size() == 3 ? 1 : 0], settings, limbLine);
    logLine = limbLine;
    return *limbSigma;
}

int TSharpenPreview::Margin(const TSharpenSettings& settings, double sigma)
{
    int margin = 8;
    // Sigma 1.5 adds 12 + 8 to the base of 8, making 28; a method that also runs the wavelets
    // reaches 154.
    if (settings.method != TSharpenMethod::Wavelets) margin += static_cast<int>(std::ceil(8.0 * sigma)) + 8;
    if (settings.method != TSharpenMethod::Deconvolution) margin += WaveletReach;
    if (settings.unsharpAmount != 0.0) margin += static_cast<int>(std::ceil(3.0 * settings.unsharpRadius));
    return margin;
}

TPreviewRegion TSharpenPreview::Clip(TPreviewRegion r) const
{
    const int x0 = std::clamp(r.x, 0, Width()), y0 = std::clamp(r.y, 0, Height());
    // Clamping from x0 and y0 keeps the size from going negative; a region wholly outside comes
    // out empty.
    const int x1 = std::clamp(r.x + r.width, x0, Width()), y1 = std::clamp(r.y + r.height, y0, Height());
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<TFloatPlane> TSharpenPreview::SharpenRegion(const TSharpenSettings& settings, double sigma, TPreviewRegion region,
                                                        TThreadPool& pool) const
{
    region = Clip(region);
    const int margin = Margin(settings, sigma);
    // At the image border the cut ends where the image does, so the filters mirror there as they
    // would in the whole image.
    const TPreviewRegion outer = Clip({region.x - margin, region.y - margin, region.width + 2 * margin, region.height + 2 * margin});
    const TPreviewRegion inner = {region.x - outer.x, region.y - outer.y, region.width, region.height};
    std::vector<TFloatPlane> result;
    for (const TFloatPlane& channel : channels) result.push_back(Cut(SharpenPlane(Cut(channel, outer), settings, sigma, pool), inner));
    return result;
}

std::vector<TFloatPlane> TSharpenPreview::SharpenWhole(const TSharpenSettings& settings, double sigma, TThreadPool& pool) const
{
    std::vector<TFloatPlane> result;
    for (const TFloatPlane& channel : channels) result.push_back(SharpenPlane(channel, settings, sigma, pool));
    return result;
}

}  // namespace plenvora
