// Sampling frames through their shift fields.
#include "fieldAccumulation.h"

#include "core/multiVersion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace plenvora {
namespace {

// Catmull-Rom weights of the samples at -1, 0, 1, 2 for a position t (0..1) past sample 0.
void CubicWeights(double t, double* w)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2.0 * t2 - t);
    w[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
    w[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
}

// The weights of the last few fractions met: along a row without local shift the fractions repeat
// (one for a plain stack, three with drizzle), so most cells find theirs here.
class TWeightCache {
public:
    const double* For(double t)
    {
        for (int k = 0; k < Slots; ++k) {
            if (fractions[k] == t) return weights[k];
        }
        next = (next + 1) % Slots;
        fractions[next] = t;
        CubicWeights(t, weights[next]);
        return weights[next];
    }

private:
    static constexpr int Slots = 4;
    double fractions[Slots] = {-1.0, -1.0, -1.0, -1.0};  // no fraction is negative
    double weights[Slots][4] = {};
    int next = 0;
};

template <typename T>
[[gnu::always_inline]] inline void AddRows(TImageStack& stack, TStackOrigin origin, const T* pixels, int width, int height,
                                           const TWarp& warp, int factor, int rowBegin, int rowEnd)
{
    const double centre = (factor - 1) / 2.0;
    std::vector<double> rowX, rowY;
    TWeightCache cacheX, cacheY;
    for (int y = rowBegin; y < rowEnd; ++y) {
        StackCell* line = stack.Row(y);
        const double v = (origin.y + y - centre) / factor;
        warp.field.Row(v, rowX, rowY);
        for (int x = 0; x < stack.width; ++x) {
            const double u = (origin.x + x - centre) / factor;
            double dx = 0.0, dy = 0.0;
            if (!warp.field.Zero()) {
                int i = 0;
                double f = 0.0;
                warp.field.Column(u, i, f);
                const std::size_t n = static_cast<std::size_t>(i);
                dx = (1 - f) * rowX[n] + f * rowX[n + 1];
                dy = (1 - f) * rowY[n] + f * rowY[n + 1];
            }
            const double sx = u + warp.ex + dx;
            const double sy = v + warp.ey + dy;
            // From 1 up, truncation is the floor; below 1 the cell is skipped either way.
            if (!(sx >= 1.0) || !(sy >= 1.0) || sx >= width - 2.0 || sy >= height - 2.0) continue;
            const int ix = static_cast<int>(sx);
            const int iy = static_cast<int>(sy);
            const double* wx = cacheX.For(sx - ix);
            const double* wy = cacheY.For(sy - iy);
            const T* p = pixels + static_cast<std::ptrdiff_t>(iy - 1) * width + (ix - 1);
            double value = 0.0;
            for (int j = 0; j < 4; ++j) {
                const T* row = p + static_cast<std::ptrdiff_t>(j) * width;
                value += wy[j] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
            }
            line[x].sum += value;
            line[x].weight += 1.0;
        }
    }
}

PLENVORA_TWO_BUILDS(void, AddRowsNarrow, AddRows,
                    (TImageStack & stack, TStackOrigin origin, const std::uint8_t* pixels, int width, int height,
                     const TWarp& warp, int factor, int rowBegin, int rowEnd),
                    (stack, origin, pixels, width, height, warp, factor, rowBegin, rowEnd))

PLENVORA_TWO_BUILDS(void, AddRowsWide, AddRows,
                    (TImageStack & stack, TStackOrigin origin, const std::uint16_t* pixels, int width, int height,
                     const TWarp& warp, int factor, int rowBegin, int rowEnd),
                    (stack, origin, pixels, width, height, warp, factor, rowBegin, rowEnd))

void AddRowsOf(TImageStack& stack, TStackOrigin origin, const std::uint8_t* pixels, int width, int height,
               const TWarp& warp, int factor, int rowBegin, int rowEnd)
{
    AddRowsNarrow(stack, origin, pixels, width, height, warp, factor, rowBegin, rowEnd);
}

void AddRowsOf(TImageStack& stack, TStackOrigin origin, const std::uint16_t* pixels, int width, int height,
               const TWarp& warp, int factor, int rowBegin, int rowEnd)
{
    AddRowsWide(stack, origin, pixels, width, height, warp, factor, rowBegin, rowEnd);
}

}  // namespace

void AddWarpedFrame(TImageStack& stack, TStackOrigin origin, const TCropImage& crop, const TWarp& warp, int factor,
                    int rowBegin, int rowEnd)
{
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, static_cast<int>(stack.height));
    if (rowBegin >= rowEnd || crop.Empty() || !crop.Resident()) return;  // a window let go adds nothing
    crop.Visit([&](const auto* pixels) {
        AddRowsOf(stack, origin, pixels, crop.Width(), crop.Height(), warp, factor, rowBegin, rowEnd);
    });
}

}  // namespace plenvora
