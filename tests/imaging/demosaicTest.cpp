// The pattern names reach OpenCV's codes the right way round: a scene red, green and blue in known
// places comes back in those colours for every pattern, depth and method.
#include "imaging/demosaic.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace plenvora {
namespace {

constexpr int Side = 24;

// Columns 0..7 red, 8..15 green, 16..23 blue, each on a grey floor so every channel has samples.
std::array<int, 3> SceneAt(int x)
{
    if (x < 8) return {200, 40, 40};
    if (x < 16) return {40, 200, 40};
    return {40, 40, 200};
}

// The channel each pattern samples at (x, y): RGGB, GRBG, GBRG, BGGR.
int ChannelAt(TBayerPattern pattern, int x, int y)
{
    static constexpr int cells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    return cells[static_cast<int>(pattern)][(y & 1) * 2 + (x & 1)];
}

template <typename T>
void ExpectSceneBack(TBayerPattern pattern, TDebayer method, int scale)
{
    std::vector<T> mosaic(Side * Side);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) mosaic[y * Side + x] = static_cast<T>(SceneAt(x)[ChannelAt(pattern, x, y)] * scale);
    }
    std::vector<T> rgb;
    Demosaic(TView<T>{mosaic.data(), Side, Side, Side}, pattern, method, rgb);
    ASSERT_EQ(rgb.size(), 3u * Side * Side);
    std::vector<T> green;
    DemosaicGreen(TView<T>{mosaic.data(), Side, Side, Side}, pattern, method, green);
    // Inside each band, away from its edges, every channel is the scene's.
    for (const int x : {3, 4, 11, 12, 19, 20}) {
        for (const int y : {7, 8, 11, 12}) {
            const std::size_t at = static_cast<std::size_t>(y) * Side + x;
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(rgb[3 * at + c], SceneAt(x)[c] * scale, 2 * scale) << "channel " << c << " at " << x << "," << y;
            }
            EXPECT_EQ(green[at], rgb[3 * at + 1]);
        }
    }
    // A part of the mosaic from an even row and column, viewed in place, gives the same colours
    // away from its edges.
    constexpr int Part = 14, From = 4;
    std::vector<T> part;
    Demosaic(TView<T>{mosaic.data() + From * Side + From, Part, Part, Side}, pattern, method, part);
    for (int y = 3; y < Part - 3; ++y) {
        for (int x = 3; x < Part - 3; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(part[3 * (y * Part + x) + c], rgb[3 * ((y + From) * Side + x + From) + c]) << x << "," << y;
            }
        }
    }
}

TEST(Demosaic, EveryPatternDepthAndMethod_GivesTheSceneItsColours)
{
    for (const TBayerPattern pattern : {TBayerPattern::RGGB, TBayerPattern::GRBG, TBayerPattern::GBRG, TBayerPattern::BGGR}) {
        for (const TDebayer method : {TDebayer::EdgeAware, TDebayer::Bilinear, TDebayer::Vng}) {
            SCOPED_TRACE(std::string(PatternName(pattern)) + " method " + std::to_string(static_cast<int>(method)));
            ExpectSceneBack<std::uint8_t>(pattern, method, 1);
            ExpectSceneBack<std::uint16_t>(pattern, method, 257);
        }
    }
}

}  // namespace
}  // namespace plenvora
