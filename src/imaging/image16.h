// TImage16: an image of three equal 16-bit channels, held as one grey plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plenvora {

// Width x height samples, rows top-down, stride == width. The three colour channels of every
// image this program makes are equal, so one plane stands for all three; the writers expand it.
// Pixels pass between steps as floats where 0.0 is black and 1.0 is the sample 65535.
class TImage16 {
public:
    TImage16() = default;
    TImage16(int width, int height);  // all samples 0; throws std::invalid_argument on a negative size

    void Reset(int width, int height);  // as the constructor

    int Width() const { return width; }
    int Height() const { return height; }
    bool Empty() const { return width == 0 || height == 0; }

    // The sample as a float in 0..1: float(sample / 65535), divided in double.
    float Get(int x, int y) const { return ToFloat(Sample(x, y)); }
    void Set(int x, int y, float v) { Sample(x, y) = ToSample(v); }

    // v x 65535 rounded to the nearest whole number, ties to even, limited to 0..65535; NaN gives 0.
    static std::uint16_t ToSample(float v);
    static float ToFloat(std::uint16_t sample) { return static_cast<float>(sample / 65535.0); }

    std::uint16_t& Sample(int x, int y) { return samples[Index(x, y)]; }
    std::uint16_t Sample(int x, int y) const { return samples[Index(x, y)]; }
    std::uint16_t* Row(int y) { return samples.data() + Index(0, y); }
    const std::uint16_t* Row(int y) const { return samples.data() + Index(0, y); }
    std::uint16_t* data() { return samples.data(); }
    const std::uint16_t* data() const { return samples.data(); }

    bool operator==(const TImage16&) const = default;

private:
    std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }

    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> samples;
};

}  // namespace plenvora
