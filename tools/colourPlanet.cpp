// The coloured planet: the grey picture scaled per channel, red and blue moved by their dispersion.
#include "syntheticPlanet.h"

#include <algorithm>
#include <cmath>

namespace plenvora::tools {
namespace {

double CubicWeight(double p0, double p1, double p2, double p3, double t)
{
    return p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

// The plane scaled by gain and moved by (dx, dy): out(x, y) = gain x plane(x - dx, y - dy), Catmull-Rom
// between samples, edges repeated.
void ShiftedChannel(const std::vector<std::uint16_t>& plane, int w, int h, double gain, double dx, double dy,
                    std::vector<std::uint16_t>& out)
{
    out.resize(plane.size());
    const auto at = [&](int x, int y) {
        return static_cast<double>(plane[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
    };
    const double fx = std::floor(-dx), fy = std::floor(-dy);
    const double tx = -dx - fx, ty = -dy - fy;
    const int ox = static_cast<int>(fx), oy = static_cast<int>(fy);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double rows[4];
            for (int k = 0; k < 4; ++k) {
                const int r = y + oy - 1 + k;
                rows[k] = CubicWeight(at(x + ox - 1, r), at(x + ox, r), at(x + ox + 1, r), at(x + ox + 2, r), tx);
            }
            const double v = gain * CubicWeight(rows[0], rows[1], rows[2], rows[3], ty);
            out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
        }
    }
}

}  // namespace

TPlanetFrameTruth RenderColour(const TPlanetGenerator& generator, const TColourSpec& colour, int frame,
                               std::vector<std::uint16_t>& red, std::vector<std::uint16_t>& green,
                               std::vector<std::uint16_t>& blue)
{
    std::vector<std::uint16_t> grey;
    const TPlanetFrameTruth drawn = generator.Render(frame, grey);
    const int w = generator.Spec().width, h = generator.Spec().height;
    ShiftedChannel(grey, w, h, colour.red, colour.redShiftX, colour.redShiftY, red);
    ShiftedChannel(grey, w, h, colour.green, 0.0, 0.0, green);
    ShiftedChannel(grey, w, h, colour.blue, colour.blueShiftX, colour.blueShiftY, blue);
    return drawn;
}

}  // namespace plenvora::tools
