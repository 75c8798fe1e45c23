// The float-to-sample rule and sizing of TImage16.
#include "imaging/image16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace plenvora {
namespace {

// Pins the conversion between floats in 0..1 and 16-bit samples in both directions, then the
// storage that TImage16 builds on it. The table covers ties, limits and non-finite input, and the
// next test takes each possible sample through ToFloat and back.
TEST(ToSample, DocumentedValues_RoundHalfEvenAndClamp)
{
    struct Case {
        float value;
        std::uint16_t expected;
    };
    // 128 / 255 maps to 128 x 257 because 65535 = 255 x 257. NaN compares false with everything,
    // so it needs a defined result of its own.
    const Case cases[] = {
        {0.7f, 45874},  // 0.7f x 65535 = 45874.4999...: the float lies just below .5
        {static_cast<float>(128.0 / 255), 128 * 257},
        {0.5f, 32768},  // 32767.5, a tie, goes to the even neighbour
        {1.0f, 65535},
        {1.5f, 65535},
        {std::numeric_limits<float>::infinity(), 65535},
        {0.0f, 0},
        {-0.0f, 0},
        {-0.25f, 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1.0f / 65535 * 0.49f, 0},
        {1.0f / 65535 * 0.51f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TImage16::ToSample(c.value), c.expected);
    }
}

TEST(ToSample, EverySampleReadAsFloat_ComesBackUnchanged)
{
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and never end the
    // loop.
    for (int s = 0; s <= 65535; ++s) {
        const auto sample = static_cast<std::uint16_t>(s);
        ASSERT_EQ(TImage16::ToSample(TImage16::ToFloat(sample)), sample);
    }
    EXPECT_EQ(TImage16::ToFloat(65535), 1.0f);
    EXPECT_EQ(TImage16::ToFloat(32768), static_cast<float>(32768.0 / 65535.0));
}

TEST(TImage16, ResetAndSet_AddressRowMajorSamples)
{
    TImage16 image(3, 2);
    image.Sample(1, 1) = 7;
    // Growing the image must also clear the 7 stored before.
    image.Reset(5, 3);
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Height(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(image.Sample(x, y), 0);
    }
    image.Set(4, 1, 1.0f);
    EXPECT_EQ(image.data()[1 * 5 + 4], 65535);
    EXPECT_EQ(image.Row(1)[4], 65535);
    EXPECT_EQ(image.Get(4, 1), 1.0f);

    const TImage16 copy = image;
    image.Set(4, 1, 0.0f);
    EXPECT_EQ(copy.Sample(4, 1), 65535);
    EXPECT_THROW(image.Reset(-1, 3), std::invalid_argument);
}

}  // namespace
}  // namespace plenvora
