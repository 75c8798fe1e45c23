// Symmetric kernels and the row pass of the separable filters.
#include "planeFilters.h"

#include "core/multiVersion.h"

#include <cmath>
#include <stdexcept>

namespace plenvora {

// Builds symmetric kernels and convolves planes with them, along rows first and then across them.
// FilterSeparable hands its planes to FilterBands, which calls FilterRow for the rows a band needs
// and AcrossRows for each row it puts out. MirrorIndex supplies the borders of both passes. A
// kernel stores its centre and one side, so its radius is the tap count less one.
int MirrorIndex(int i, int n)
{
    // One period is the row followed by its mirror image; n must be at least 1. With n = 4, -1
    // becomes 7 and gives 0, 4 gives 3, and 9 becomes 1.
    const int period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

TSymmetricKernel GaussianKernel(double sigma)
{
    // Negated so that NaN is refused too.
    if (!(sigma > 0.0)) throw std::invalid_argument("Gaussian sigma must be positive");
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<double> weights(static_cast<std::size_t>(radius) + 1);
    double sum = 0.0;
    for (int k = 0; k <= radius; ++k) {  // centre, then each pair: fixes the order of the sum
        weights[static_cast<std::size_t>(k)] = std::exp(-0.5 * k * k / (sigma * sigma));
        // An off-centre weight is stored once but applied on both sides, so it counts twice.
        sum += k == 0 ? weights[0] : 2.0 * weights[static_cast<std::size_t>(k)];
    }
    TSymmetricKernel kernel;
    for (const double w : weights) kernel.taps.push_back(static_cast<float>(w / sum));
    return kernel;
}

TSymmetricKernel B3Kernel(int level)
{
    // The sixteenths are exact in float and sum to 1 with both sides counted. Level 2 gives step 4
    // and so a reach of 8.
    return TSymmetricKernel{{6.0f / 16.0f, 4.0f / 16.0f, 1.0f / 16.0f}, 1 << level};
}

namespace {

// target = taps[0] centre + sum over k of taps[k] (centre[-k step] + centre[k step]), k rising.
[[gnu::always_inline]] inline void AlongRowBody(const float* centre, int width, const float* taps, int radius, int step,
                                                float* target)
{
    // Assigning here saves clearing target, which must not overlap the rows still to be read.
    for (int x = 0; x < width; ++x) target[x] = taps[0] * centre[x];
    for (int k = 1; k <= radius; ++k) {
        const float w = taps[k];
        const float* left = centre - k * step;
        const float* right = centre + k * step;
        for (int x = 0; x < width; ++x) target[x] += w * (left[x] + right[x]);
    }
}

// The same across rows: up[k - 1] and down[k - 1] are the rows k steps above and below.
[[gnu::always_inline]] inline void AcrossRowsBody(const float* centre, const float* const* up, const float* const* down,
                                                  int width, const float* taps, int radius, float* target)
{
    for (int x = 0; x < width; ++x) target[x] = taps[0] * centre[x];
    for (int k = 1; k <= radius; ++k) {
        const float w = taps[k];
        const float* a = up[k - 1];
        const float* b = down[k - 1];
        for (int x = 0; x < width; ++x) target[x] += w * (a[x] + b[x]);
    }
}

PLENVORA_TWO_BUILDS(void, AlongRow, AlongRowBody,
                    (const float* centre, int width, const float* taps, int radius, int step, float* target),
                    (centre, width, taps, radius, step, target))
PLENVORA_TWO_BUILDS(void, AcrossRowsKernel, AcrossRowsBody,
                    (const float* centre, const float* const* up, const float* const* down, int width, const float* taps,
                     int radius, float* target),
                    (centre, up, down, width, taps, radius, target))

}  // namespace

void AcrossRows(const float* centre, const float* const* up, const float* const* down, int width, const TSymmetricKernel& kernel,
                float* target)
{
    // The kernel's step plays no part here: the caller has already picked rows that far apart.
    AcrossRowsKernel(centre, up, down, width, kernel.taps.data(), static_cast<int>(kernel.taps.size()) - 1, target);
}

void FilterRow(const float* source, int width, const TSymmetricKernel& kernel, std::vector<float>& padded, float* target)
{
    const int reach = kernel.Reach();
    const int radius = static_cast<int>(kernel.taps.size()) - 1;
    padded.resize(static_cast<std::size_t>(width + 2 * reach));
    // Taken after the resize, which may move the buffer.
    float* centre = padded.data() + reach;
    std::memcpy(centre, source, sizeof(float) * static_cast<std::size_t>(width));
    for (int i = 1; i <= reach; ++i) {
        // Read from source through MirrorIndex, so a reach longer than the row works: with width
        // 3, -4 gives 2.
        centre[-i] = source[MirrorIndex(-i, width)];
        centre[width - 1 + i] = source[MirrorIndex(width - 1 + i, width)];
    }
    AlongRow(centre, width, kernel.taps.data(), radius, kernel.step, target);
}

void FilterSeparable(const TFloatPlane& in, TFloatPlane& out, const TSymmetricKernel& kernel, TThreadPool& pool)
{
    // Sized before the bands start, since they write their rows in parallel. A band also reads
    // rows beyond its own, so writing into the input would corrupt its neighbours.
    out.width = in.width;
    out.height = in.height;
    out.samples.resize(in.samples.size());
    const std::size_t rowBytes = sizeof(float) * static_cast<std::size_t>(in.width);
    FilterBands(
        in.width, in.height, kernel, pool, [&](int y, float* row) { std::memcpy(row, in.Row(y), rowBytes); },
        [&](int y, const float* row) { std::memcpy(out.Row(y), row, rowBytes); });
}

}  // namespace plenvora
