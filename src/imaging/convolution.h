// Square convolution with divisor and bias on TImage16, as used for sharpening and the reference image.
#pragma once

#include "core/processingOptions.h"
#include "imaging/image16.h"

#include <array>

namespace plenvora {

// An n x n kernel (n = 3 or 5), values row by row. values[0] weighs the source pixel n div 2 rows
// above and n div 2 columns left of the target: the kernel is applied as written, not mirrored.
struct TConvolutionTaps {
    int size = 5;
    std::array<int, 25> values{};  // the first size * size entries are used
    int scale = 1;                 // divisor; 1 or less divides by nothing
    float offset = 0.0f;           // added after the division; 1.0 is full scale
};

// Replaces every pixel by the kernel's weighted sum of an untouched copy's pixels (0..1),
// edge pixels repeated outwards:
//   acc = float sum over rows i (outer), columns j (inner), each step rounded to float;
//   result = acc x (float(1 / scale) when scale > 1, else 1) + offset, limited to 0..1.
// Throws std::invalid_argument for a size other than 3 or 5.
void Convolve(TImage16& image, const TConvolutionTaps& taps);

// The 5 x 5 form of the options (output and reference kernels).
void Convolve(TImage16& image, const ConvolutionKernel& kernel);

// A 3 x 3 kernel, values[row][column].
void Convolve(TImage16& image, const std::array<std::array<int, 3>, 3>& values, int scale, float offset);

}  // namespace plenvora
