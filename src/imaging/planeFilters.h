// Separable filters of float planes, parallel over disjoint bands of rows: the Gaussian blur and
// the à trous B3 spline smoothing the sharpening is built from.
#pragma once

#include "core/threadPool.h"
#include "imaging/floatImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plenvora {

// Rows per parallel task. Fixed, so the tasks (and the results) never depend on the thread count.
constexpr int FilterBandRows = 64;

// A symmetric kernel: taps[0] the centre, taps[k] the weight at -k and +k.
struct TSymmetricKernel {
    std::vector<float> taps;
    int step = 1;  // the distance between taps (2^j for the à trous layers)

    int Reach() const { return (static_cast<int>(taps.size()) - 1) * step; }
};

// exp(-k^2 / (2 sigma^2)) for k = 0 .. ceil(3 sigma), normalised to sum 1; sigma > 0.
TSymmetricKernel GaussianKernel(double sigma);

// The B3 spline (1 4 6 4 1) / 16 with holes: taps 2^level apart.
TSymmetricKernel B3Kernel(int level);

// Index i mirrored into 0 .. n - 1 (-1 -> 0, n -> n - 1), however far outside.
int MirrorIndex(int i, int n);

// Runs body(firstRow, endRow) over bands of FilterBandRows rows on the pool.
template <typename TBody>
void ForRowBands(int height, TThreadPool& pool, TBody body)
{
    const int bands = (height + FilterBandRows - 1) / FilterBandRows;
    pool.ParallelFor(bands, [&](int band, int) {
        const int first = band * FilterBandRows;
        body(first, std::min(first + FilterBandRows, height));
    });
}

// One row convolved with the kernel, its margins mirrored: padded holds the row at
// [reach, reach + width) and is filled in here from source.
void FilterRow(const float* source, int width, const TSymmetricKernel& kernel, std::vector<float>& padded, float* target);

// One output row of the pass along columns: up[k - 1] and down[k - 1] the rows k taps away.
void AcrossRows(const float* centre, const float* const* up, const float* const* down, int width, const TSymmetricKernel& kernel,
                float* target);

// The separable filter band by band: for each band, the rows it needs (the input row y from
// inputRow(y, buffer)) are filtered along x into the band's scratch, then along y, and each
// output row goes to outputRow(y, row). The borders mirror the image (sample -1 is sample 0).
// Taps outer and pixels inner, so the inner loops run over contiguous floats; every output
// sample is the same sum in the same order whatever the band or thread count.
template <typename TInput, typename TOutput>
void FilterBands(int width, int height, const TSymmetricKernel& kernel, TThreadPool& pool, TInput inputRow, TOutput outputRow)
{
    const int reach = kernel.Reach();
    const int radius = static_cast<int>(kernel.taps.size()) - 1;
    ForRowBands(height, pool, [&](int first, int end) {
        // Rows first - reach .. end + reach, each mirrored into the image, filtered along x.
        const int top = first - reach;
        const int rows = end - first + 2 * reach;
        // Scratch kept by each thread: the filters run often on large images.
        thread_local std::vector<float> across, source, padded, target;
        across.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width));
        source.resize(static_cast<std::size_t>(width));
        target.resize(static_cast<std::size_t>(width));
        const auto acrossRow = [&](int y) { return across.data() + static_cast<std::size_t>(y - top) * static_cast<std::size_t>(width); };
        for (int y = top; y < end + reach; ++y) {
            const int mirrored = MirrorIndex(y, height);
            if (mirrored != y && mirrored >= top && mirrored < y) {
                std::memcpy(acrossRow(y), acrossRow(mirrored), sizeof(float) * static_cast<std::size_t>(width));
                continue;
            }
            inputRow(mirrored, source.data());
            FilterRow(source.data(), width, kernel, padded, acrossRow(y));
        }
        std::vector<const float*> up(static_cast<std::size_t>(radius)), down(static_cast<std::size_t>(radius));
        for (int y = first; y < end; ++y) {
            for (int k = 1; k <= radius; ++k) {
                up[static_cast<std::size_t>(k - 1)] = acrossRow(y - k * kernel.step);
                down[static_cast<std::size_t>(k - 1)] = acrossRow(y + k * kernel.step);
            }
            AcrossRows(acrossRow(y), up.data(), down.data(), width, kernel, target.data());
            outputRow(y, static_cast<const float*>(target.data()));
        }
    });
}

// out = in filtered (FilterBands with plain rows); out is resized and may not be in.
void FilterSeparable(const TFloatPlane& in, TFloatPlane& out, const TSymmetricKernel& kernel, TThreadPool& pool);

}  // namespace plenvora
