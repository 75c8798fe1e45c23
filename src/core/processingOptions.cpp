// Option defaults, kernel normalisation and stack points.
#include "processingOptions.h"

#include "numberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plenvora {

// Converts option values between the form they are typed in and the form the processing computes
// with. KernelToFields and ReadOutputKernel are the two directions for a kernel, and the second
// also corrects the texts so that they agree with the kernel it returns. DeriveStackPoints turns
// the count and percentage texts into zero-based positions for one recording's frame count.
int ConvolutionKernel::Sum() const
{
    int sum = 0;
    for (const auto& row : values) {
        for (int v : row) sum += v;
    }
    return sum;
}

ConvolutionKernel DefaultOutputKernel()
{
    ConvolutionKernel kernel;
    // The weights add up to 4 (rows -13, -10, 50, -10, -13), beside a scale of 5.
    kernel.values = {{{-2, -3, -3, -3, -2},
                      {-3, -1, -2, -1, -3},
                      {-3, -2, 60, -2, -3},
                      {-3, -1, -2, -1, -3},
                      {-2, -3, -3, -3, -2}}};
    kernel.scale = 5;
    kernel.offset = 0.0f;
    return kernel;
}

std::array<bool, 8> ProcessingOptions::EdgeDirections() const
{
    return {topleft, top, topright, left, right, bottomleft, bottom, bottomright};
}

TKernelFields KernelToFields(const ConvolutionKernel& kernel)
{
    TKernelFields fields;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) fields.values[r * 5 + c] = std::to_string(kernel.values[r][c]);
    }
    fields.scale = std::to_string(kernel.scale);
    fields.offset = std::to_string(static_cast<long long>(std::nearbyint(static_cast<double>(kernel.offset) * 255.0)));
    return fields;
}

ConvolutionKernel ReadOutputKernel(TKernelFields& fields)
{
    constexpr float maxOffset = 39.21f;
    ConvolutionKernel kernel;
    for (int i = 0; i < 25; ++i) {
        int v = ParseWholeNumber(fields.values[i]).value_or(0);
        // A text without a number counts as 0, and "1500" is used and written back as 999.
        v = std::clamp(v, -999, 999);
        kernel.values[i / 5][i % 5] = v;
        fields.values[i] = std::to_string(v);
    }
    int scale = ParseWholeNumber(fields.scale).value_or(1);
    kernel.scale = std::clamp(scale, 1, 9999);
    fields.scale = std::to_string(kernel.scale);

    long double typed = ParseWholeNumber(fields.offset).value_or(0);
    float offset = static_cast<float>(typed / 255.0L);
    // The limit is on the divided value: 20000 / 255 is about 78.4, becomes 39.21 and is written
    // back as 9999.
    offset = std::clamp(offset, -maxOffset, maxOffset);
    kernel.offset = offset;
    fields.offset = std::to_string(static_cast<long long>(std::nearbyint(static_cast<double>(offset) * 255.0)));
    return kernel;
}

TStackPoints DeriveStackPoints(const ProcessingOptions& options, int frameCount)
{
    // Stops the build where long double lacks a 64-bit significand, since the percentage rounding
    // below could then differ.
    static_assert(std::numeric_limits<long double>::digits == 64, "extended precision is required");
    TStackPoints points;
    for (int k = 0; k < 4; ++k) {
        // "200" gives position 199, "0" gives -1 and a text without a number -2; negative
        // positions are never reached.
        points.frame[k] = ParseWholeNumber(options.atFrame[k]).value_or(-1) - 1;
        long double percent = ParseWholeNumber(options.atPercentage[k]).value_or(-1);
        long double position = percent / 100.0L * static_cast<long double>(frameCount);  // divide first
        // Halves go to the even number in the default rounding mode: 50 % of 5 frames is 2.5, so
        // 2, position 1. The lower limit leaves room for the subtraction of 1 below.
        position = std::clamp(std::nearbyintl(position), -2147483647.0L, 2147483647.0L);
        points.percentage[k] = static_cast<int>(position) - 1;
    }
    int end = std::max(*std::max_element(points.frame.begin(), points.frame.end()),
                       *std::max_element(points.percentage.begin(), points.percentage.end()));
    // With the default texts the largest point is 999, so 300 frames give 299; with no frames the
    // result is -1, no stack.
    points.stackEnd = end >= frameCount ? frameCount - 1 : end;
    return points;
}

}  // namespace plenvora
