// TFloatPlane: one channel of an image as floats, the working form of image files read and of the filters.
#pragma once

#include "imaging/image16.h"

#include <cstddef>
#include <vector>

namespace plenvora {

// Width x height floats, rows top-down, stride == width; 0.0 is black and 1.0 the sample 65535.
struct TFloatPlane {
    int width = 0;
    int height = 0;
    std::vector<float> samples;

    TFloatPlane() = default;
    TFloatPlane(int w, int h) : width(w), height(h), samples(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}

    bool Empty() const { return width == 0 || height == 0; }
    float* Row(int y) { return samples.data() + static_cast<std::size_t>(y) * width; }
    const float* Row(int y) const { return samples.data() + static_cast<std::size_t>(y) * width; }
    bool operator==(const TFloatPlane&) const = default;
};

// Every sample as TImage16::ToFloat gives it.
inline TFloatPlane ToFloatPlane(const TImage16& image)
{
    TFloatPlane plane(image.Width(), image.Height());
    const std::uint16_t* in = image.data();
    for (std::size_t i = 0; i < plane.samples.size(); ++i) plane.samples[i] = TImage16::ToFloat(in[i]);
    return plane;
}

// Every sample as TImage16::ToSample gives it: rounded, clipped to 0..65535, NaN as 0.
inline TImage16 ToImage16(const TFloatPlane& plane)
{
    TImage16 image(plane.width, plane.height);
    std::uint16_t* out = image.data();
    for (std::size_t i = 0; i < plane.samples.size(); ++i) out[i] = TImage16::ToSample(plane.samples[i]);
    return image;
}

}  // namespace plenvora
