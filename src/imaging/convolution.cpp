// Convolution with a fixed, documented order of float operations.
#include "convolution.h"

#include "core/intIndex.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace plenvora {

void Convolve(TImage16& image, const TConvolutionTaps& taps)
{
    if (taps.size != 3 && taps.size != 5) throw std::invalid_argument("convolution kernels are 3 x 3 or 5 x 5");
    const int width = image.Width();
    const int height = image.Height();
    if (width == 0 || height == 0) return;

    const int n = taps.size;
    const int r = n / 2;
    const int paddedWidth = width + 2 * r;
    const int paddedHeight = height + 2 * r;

    // The untouched copy as floats, with r repeated edge pixels on every side, so padded
    // (x + j, y + i) is the source pixel (x + j - r, y + i - r) with its coordinates clamped.
    std::vector<float> padded(static_cast<std::size_t>(paddedWidth) * paddedHeight);
    for (int py = 0; py < paddedHeight; ++py) {
        const std::uint16_t* source = image.Row(std::clamp(py - r, 0, height - 1));
        float* row = padded.data() + static_cast<std::size_t>(py) * paddedWidth;
        for (int px = 0; px < paddedWidth; ++px) row[px] = TImage16::ToFloat(source[std::clamp(px - r, 0, width - 1)]);
    }

    const float divisor = taps.scale > 1 ? 1.0f / static_cast<float>(taps.scale) : 1.0f;
    const float offset = taps.offset;
    std::vector<float> acc(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        // Kernel rows i, columns j, then pixels x: each pixel still sees its terms in the order
        // i (outer), j (inner), while the x loop runs over contiguous memory.
        for (int i = 0; i < n; ++i) {
            const float* sourceRow = padded.data() + static_cast<std::size_t>(y + i) * paddedWidth;
            for (int j = 0; j < n; ++j) {
                const int tap = At(taps.values, i * n + j);
                // A zero tap adds +0 or -0 to an acc that is never -0: no change, so it is skipped.
                if (tap == 0) continue;
                // Single-precision product and sum, each rounded: results match only this way.
                const float value = static_cast<float>(tap);
                const float* source = sourceRow + j;
                for (int x = 0; x < width; ++x) acc[x] = acc[x] + value * source[x];
            }
        }
        std::uint16_t* target = image.Row(y);
        for (int x = 0; x < width; ++x) {
            const float result = acc[x] * divisor + offset;
            target[x] = TImage16::ToSample(std::clamp(result, 0.0f, 1.0f));
        }
    }
}

void Convolve(TImage16& image, const ConvolutionKernel& kernel)
{
    TConvolutionTaps taps;
    taps.size = 5;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) At(taps.values, i * 5 + j) = kernel.values[i][j];
    }
    taps.scale = kernel.scale;
    taps.offset = kernel.offset;
    Convolve(image, taps);
}

void Convolve(TImage16& image, const std::array<std::array<int, 3>, 3>& values, int scale, float offset)
{
    TConvolutionTaps taps;
    taps.size = 3;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) At(taps.values, i * 3 + j) = values[i][j];
    }
    taps.scale = scale;
    taps.offset = offset;
    Convolve(image, taps);
}

}  // namespace plenvora
