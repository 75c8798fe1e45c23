// Convolution: edge repeat, orientation, divisor and bias, and the exact float arithmetic.
#include "imaging/convolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace plenvora {
namespace {

// Seeded random and uniform images go through Convolve, and the results are compared either with
// ConvolveDirectly, a plain reference loop, or with values worked out by hand. Convolve overwrites
// the image it is given, so a test that needs the input afterwards keeps its own copy. The
// reference comparison is exact to the sample, which makes the order of float operations in
// ConvolveDirectly part of the expectation. The remaining tests isolate one property at a time:
// identity, edge repeat, tap direction, offset, small scales and refused sizes.
TImage16 RandomImage(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(0, 65535);
    TImage16 image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.Sample(x, y) = static_cast<std::uint16_t>(sample(random));
    }
    return image;
}

TImage16 UniformImage(int width, int height, std::uint16_t sample)
{
    TImage16 image(width, height);
    std::fill_n(image.data(), static_cast<std::size_t>(width) * height, sample);
    return image;
}

// The operation as documented, pixel by pixel with clamped coordinates.
TImage16 ConvolveDirectly(const TImage16& source, const TConvolutionTaps& taps)
{
    const int n = taps.size;
    const int r = n / 2;
    TImage16 result(source.Width(), source.Height());
    // The reciprocal is rounded to float once and multiplied in later. Dividing acc by the scale
    // instead could differ in the last bit and break the exact comparison.
    const float f = taps.scale > 1 ? static_cast<float>(1.0 / taps.scale) : 1.0f;
    for (int y = 0; y < source.Height(); ++y) {
        for (int x = 0; x < source.Width(); ++x) {
            float acc = 0.0f;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    // Coordinates beyond the border repeat the edge pixel. With n = 5 (r = 2) on a
                    // 2-pixel-wide image, x = 0 reads columns 0, 0, 0, 1, 1.
                    const int sx = std::clamp(x + j - r, 0, source.Width() - 1);
                    const int sy = std::clamp(y + i - r, 0, source.Height() - 1);
                    const float p = source.Get(sx, sy);
                    // Each product is added in row order. Float addition is not associative, so
                    // summing the taps in another order, or fusing multiply and add, may round
                    // differently.
                    const float product = static_cast<float>(taps.values[i * n + j]) * p;
                    acc = acc + product;
                }
            }
            const float scaled = acc * f;
            float value = scaled + taps.offset;
            // Limiting comes after the offset, so a negative sum can still be lifted into range:
            // -0.25 with offset 1 gives 0.75.
            value = std::min(std::max(value, 0.0f), 1.0f);
            result.Set(x, y, value);
        }
    }
    return result;
}

TConvolutionTaps Taps(int size, std::initializer_list<int> values, int scale, float offset)
{
    TConvolutionTaps taps;
    taps.size = size;
    // std::copy does not check for room, so the list must fit in taps.values. A shorter list
    // leaves the later entries as the default constructor set them.
    std::copy(values.begin(), values.end(), taps.values.begin());
    taps.scale = scale;
    taps.offset = offset;
    return taps;
}

TEST(Convolve, RandomKernels_MatchThePixelByPixelDefinitionExactly)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-999, 999);
    std::uniform_int_distribution<int> scale(-2, 9999);
    std::uniform_real_distribution<float> offset(-1.5f, 1.5f);
    const int sizes[][2] = {{1, 1}, {2, 3}, {13, 7}, {37, 29}};
    // The round number picks the combination. Even rounds use 5 x 5 taps and meet the 1 x 1 and 13
    // x 7 images; odd rounds use 3 x 3 taps with 2 x 3 and 37 x 29.
    for (int round = 0; round < 24; ++round) {
        TConvolutionTaps taps;
        taps.size = round % 2 == 0 ? 5 : 3;
        // Every third round forces taps 1, 5, 9 and so on to zero, mixing zero taps with random
        // ones.
        for (int k = 0; k < taps.size * taps.size; ++k) taps.values[k] = round % 3 == 0 && k % 4 == 1 ? 0 : value(random);
        taps.scale = scale(random);
        taps.offset = round % 4 == 0 ? 0.0f : offset(random);
        const auto& size = sizes[round % 4];
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << size[0] << " x " << size[1]);
        const TImage16 source = RandomImage(size[0], size[1], 100 + round);
        TImage16 image = source;
        Convolve(image, taps);
        EXPECT_EQ(image, ConvolveDirectly(source, taps));
    }
}

TEST(Convolve, IdentityKernels_LeaveTheImageUnchanged)
{
    const TImage16 source = RandomImage(11, 9, 3);
    ConvolutionKernel identity5;
    identity5.values[2][2] = 1;
    TImage16 image = source;
    Convolve(image, identity5);
    EXPECT_EQ(image, source);

    image = source;
    Convolve(image, {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}}, 1, 0.0f);
    EXPECT_EQ(image, source);
}

TEST(Convolve, DefaultOutputKernel_ScalesAUniformImageByFourFifths)
{
    for (const std::uint16_t s : {std::uint16_t{0}, std::uint16_t{1000}, std::uint16_t{32768}, std::uint16_t{65535}}) {
        SCOPED_TRACE(s);
        TImage16 image = UniformImage(9, 7, s);
        Convolve(image, DefaultOutputKernel());
        // The taps sum to 4 and are divided by 5, so 1000 becomes 800 and 65535 becomes 52428.
        // Float rounding is allowed one sample either way.
        const double expected = std::nearbyint(0.8 * s);
        for (int y = 0; y < image.Height(); ++y) {
            for (int x = 0; x < image.Width(); ++x) EXPECT_NEAR(image.Sample(x, y), expected, 1.0);
        }
    }
}

TEST(Convolve, BrightCornerPixel_CountsNineTimesUnderTheTopLeftTaps)
{
    // Default kernel: its top-left 3 x 3 sums to 41 and all read the corner; 41 x 1000 / 5.
    TImage16 image(6, 6);
    image.Sample(0, 0) = 1000;
    Convolve(image, DefaultOutputKernel());
    EXPECT_EQ(image.Sample(0, 0), 8200);
}

TEST(Convolve, SingleOffCentreTap_MovesAnImpulseAgainstTheTap)
{
    // The tap at row i, column j reads the source n div 2 - i rows up and n div 2 - j columns
    // left, so an impulse at (4, 4) shows at (4 + r - j, 4 + r - i).
    struct Case {
        int size, row, column, x, y;
    };
    // Third case: r = 2, row 3, column 1 gives x = 4 + 2 - 1 = 5 and y = 4 + 2 - 3 = 3.
    const Case cases[] = {{5, 0, 0, 6, 6}, {5, 0, 4, 2, 6}, {5, 3, 1, 5, 3}, {3, 0, 2, 3, 5}, {3, 2, 1, 4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " x " << c.size << " tap " << c.row << ", " << c.column);
        TConvolutionTaps taps;
        taps.size = c.size;
        taps.values[c.row * c.size + c.column] = 1;
        TImage16 image(9, 9);
        image.Sample(4, 4) = 40000;
        Convolve(image, taps);
        TImage16 expected(9, 9);
        expected.Sample(c.x, c.y) = 40000;
        EXPECT_EQ(image, expected);
    }
}

TEST(Convolve, FullScaleOffset_MakesEveryNonNegativeSumWhite)
{
    TImage16 image = RandomImage(10, 8, 5);
    // The taps sum to 16 and are divided by 16, so the sum is never negative; adding 1.0 reaches
    // or passes the upper limit at each pixel.
    Convolve(image, {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}}, 16, 1.0f);
    EXPECT_EQ(image, UniformImage(10, 8, 65535));

    // A negated identity with the same offset inverts the image.
    const TImage16 source = RandomImage(10, 8, 6);
    image = source;
    Convolve(image, Taps(3, {0, 0, 0, 0, -1, 0, 0, 0, 0}, 1, 1.0f));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) EXPECT_EQ(image.Sample(x, y), 65535 - source.Sample(x, y));
    }
}

TEST(Convolve, ScaleOfOneOrLess_DividesByNothing)
{
    for (const int scale : {1, 0, -4}) {
        SCOPED_TRACE(scale);
        TImage16 image = UniformImage(4, 3, 20000);
        // The centre tap of 2 doubles 20000 to 40000 for all three scales, so zero and negative
        // scales must act like 1.
        Convolve(image, Taps(3, {0, 0, 0, 0, 2, 0, 0, 0, 0}, scale, 0.0f));
        EXPECT_EQ(image, UniformImage(4, 3, 40000));
    }
}

TEST(Convolve, UnsupportedKernelSize_Throws)
{
    TImage16 image(3, 3);
    EXPECT_THROW(Convolve(image, Taps(4, {1}, 1, 0.0f)), std::invalid_argument);
}

}  // namespace
}  // namespace plenvora
