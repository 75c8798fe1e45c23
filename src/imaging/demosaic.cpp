// Demosaicing through OpenCV's imgproc; its headers stay in this file.
#include "demosaic.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>

namespace plenvora {
namespace {

// OpenCV names a mosaic by the second and third samples of its second row, so our RGGB (red at
// the top left) is its "BG". One row per pattern, in enum order: bilinear, edge-aware, VNG.
constexpr std::array<std::array<int, 3>, 4> Codes = {{
    {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerBG2RGB_EA, cv::COLOR_BayerBG2RGB_VNG},  // RGGB
    {cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGB2RGB_EA, cv::COLOR_BayerGB2RGB_VNG},  // GRBG
    {cv::COLOR_BayerGR2RGB, cv::COLOR_BayerGR2RGB_EA, cv::COLOR_BayerGR2RGB_VNG},  // GBRG
    {cv::COLOR_BayerRG2RGB, cv::COLOR_BayerRG2RGB_EA, cv::COLOR_BayerRG2RGB_VNG},  // BGGR
}};

int CodeOf(TBayerPattern pattern, TDebayer method, bool eightBit)
{
    int column = 1;
    if (method == TDebayer::Bilinear) column = 0;
    if (method == TDebayer::Vng && eightBit) column = 2;
    return Codes[static_cast<std::size_t>(pattern)][static_cast<std::size_t>(column)];
}

template <typename T>
cv::Mat Wrap(TView<T> view)
{
    constexpr int type = sizeof(T) == 1 ? CV_8UC1 : CV_16UC1;
    // OpenCV takes a non-const pointer; the source is only read.
    return cv::Mat(view.height, view.width, type, const_cast<T*>(view.data), static_cast<std::size_t>(view.stride) * sizeof(T));
}

template <typename T>
void DemosaicInto(TView<T> mosaic, TBayerPattern pattern, TDebayer method, std::vector<T>& rgb)
{
    const std::size_t pixels = static_cast<std::size_t>(std::max(mosaic.width, 0)) * std::max(mosaic.height, 0);
    rgb.resize(3 * pixels);
    if (pixels == 0) return;
    if (mosaic.width < 2 || mosaic.height < 2) {
        // Too small to interpolate: every channel takes the sample.
        for (int y = 0; y < mosaic.height; ++y) {
            for (int x = 0; x < mosaic.width; ++x) {
                std::fill_n(rgb.begin() + 3 * (static_cast<std::size_t>(y) * mosaic.width + x), 3, mosaic.Row(y)[x]);
            }
        }
        return;
    }
    constexpr int type = sizeof(T) == 1 ? CV_8UC3 : CV_16UC3;
    cv::Mat out(mosaic.height, mosaic.width, type, rgb.data());
    // A view into a larger mosaic (rows with a stride) comes back wrong from the demosaicing; a
    // continuous copy does not.
    cv::Mat source = Wrap(mosaic);
    if (!source.isContinuous()) source = source.clone();
    cv::demosaicing(source, out, CodeOf(pattern, method, sizeof(T) == 1));
}

template <typename T>
void GreenInto(TView<T> mosaic, TBayerPattern pattern, TDebayer method, std::vector<T>& green)
{
    thread_local std::vector<T> rgb;
    DemosaicInto(mosaic, pattern, method, rgb);
    green.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < green.size(); ++i) green[i] = rgb[3 * i + 1];
}

}  // namespace

std::optional<TBayerPattern> PatternOf(TBayerChoice choice)
{
    switch (choice) {
    case TBayerChoice::RGGB: return TBayerPattern::RGGB;
    case TBayerChoice::GRBG: return TBayerPattern::GRBG;
    case TBayerChoice::GBRG: return TBayerPattern::GBRG;
    case TBayerChoice::BGGR: return TBayerPattern::BGGR;
    default: return std::nullopt;
    }
}

const char* PatternName(TBayerPattern pattern)
{
    constexpr const char* names[] = {"RGGB", "GRBG", "GBRG", "BGGR"};
    return names[static_cast<int>(pattern)];
}

void Demosaic(TView<std::uint8_t> mosaic, TBayerPattern pattern, TDebayer method, std::vector<std::uint8_t>& rgb)
{
    DemosaicInto(mosaic, pattern, method, rgb);
}

void Demosaic(TView<std::uint16_t> mosaic, TBayerPattern pattern, TDebayer method, std::vector<std::uint16_t>& rgb)
{
    DemosaicInto(mosaic, pattern, method, rgb);
}

void DemosaicGreen(TView<std::uint8_t> mosaic, TBayerPattern pattern, TDebayer method, std::vector<std::uint8_t>& green)
{
    GreenInto(mosaic, pattern, method, green);
}

void DemosaicGreen(TView<std::uint16_t> mosaic, TBayerPattern pattern, TDebayer method,
                   std::vector<std::uint16_t>& green)
{
    GreenInto(mosaic, pattern, method, green);
}

}  // namespace plenvora
