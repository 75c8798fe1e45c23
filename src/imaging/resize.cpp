// The Catmull-Rom halving: weight tables and the two separable passes.
#include "resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace plenvora {
namespace {

double CatmullRom(double t)
{
    const double a = std::fabs(t);
    if (a < 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
    if (a < 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
    return 0.0;
}

// A contributor's weight with its position already limited to the input.
struct TClampedTap {
    int source = 0;
    float weight = 0.0f;
};

std::vector<std::vector<TClampedTap>> ClampedWeights(int sourceLength)
{
    std::vector<std::vector<TClampedTap>> result;
    for (const auto& contributors : CatmullRomShrinkWeights(sourceLength)) {
        std::vector<TClampedTap> taps;
        for (const auto& c : contributors) taps.push_back({std::clamp(c.position, 0, sourceLength - 1), c.weight});
        result.push_back(std::move(taps));
    }
    return result;
}

}  // namespace

std::vector<std::vector<TShrinkContributor>> CatmullRomShrinkWeights(int sourceLength)
{
    constexpr double Support = 4.0;  // the kernel's reach of 2, stretched by the factor 2
    std::vector<std::vector<TShrinkContributor>> result(static_cast<std::size_t>(std::max(sourceLength / 2, 0)));
    for (std::size_t i = 0; i < result.size(); ++i) {
        const double centre = 2.0 * static_cast<double>(i) + 0.5;
        std::vector<TShrinkContributor>& contributors = result[i];
        for (auto j = static_cast<int>(std::floor(centre - Support)); j <= static_cast<int>(std::ceil(centre + Support)); ++j) {
            const double distance = centre - j;
            if (!(std::fabs(distance) < Support)) continue;
            const auto weight = static_cast<float>(0.5 * CatmullRom(0.5 * distance));
            if (weight != 0.0f) contributors.push_back({j, weight});
        }
        if (contributors.empty()) continue;
        float sum = 0.0f;
        for (const auto& c : contributors) sum += c.weight;
        contributors[(contributors.size() - 1) / 2].weight -= sum - 1.0f;
    }
    return result;
}

TImage16 ShrinkByTwoCatmullRom(const TImage16& source)
{
    const int width = source.Width() / 2;
    const int height = source.Height() / 2;
    TImage16 result(width, height);
    if (width == 0 || height == 0) return result;

    const auto columns = ClampedWeights(source.Width());
    const auto rows = ClampedWeights(source.Height());

    // Horizontal pass first: every input row shrinks into a row of the buffer. Sums are kept in
    // double precision through both passes; single-precision sums round differently.
    std::vector<double> buffer(static_cast<std::size_t>(width) * source.Height());
    std::vector<float> line(static_cast<std::size_t>(source.Width()));
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint16_t* samples = source.Row(y);
        for (int x = 0; x < source.Width(); ++x) line[x] = TImage16::ToFloat(samples[x]);
        double* target = buffer.data() + static_cast<std::size_t>(y) * width;
        for (int i = 0; i < width; ++i) {
            double acc = 0.0;
            for (const auto& tap : columns[i]) acc += static_cast<double>(tap.weight) * line[tap.source];
            target[i] = acc;
        }
    }

    // Then the vertical pass over the buffer's columns; contributors outer, pixels inner keeps
    // each pixel's terms in increasing position.
    std::vector<double> acc(static_cast<std::size_t>(width));
    for (int i = 0; i < height; ++i) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (const auto& tap : rows[i]) {
            const double* buffered = buffer.data() + static_cast<std::size_t>(tap.source) * width;
            const double weight = tap.weight;
            for (int x = 0; x < width; ++x) acc[x] += weight * buffered[x];
        }
        for (int x = 0; x < width; ++x) result.Set(x, i, static_cast<float>(acc[x]));
    }
    return result;
}

}  // namespace plenvora
