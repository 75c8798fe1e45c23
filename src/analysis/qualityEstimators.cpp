// Gradient and edge quality estimators.
#include "qualityEstimators.h"

#include "core/batchFailure.h"
#include "core/multiVersion.h"
#include "core/view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace plenvora {
namespace {

int NearestQuality(double value)
{
    // Brightness-invariant scores of very dim frames can exceed the 32-bit quality.
    double rounded = std::nearbyint(value);
    rounded = std::clamp(rounded, static_cast<double>(std::numeric_limits<int>::min()),
                         static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(rounded);
}

// Multiplier of the exact division of a block sum s (at most 25 x 255) by the block area d:
// s div d = (s x m) >> 20 with m = ceil(2^20 / d), as s x (m x d - 2^20) < 2^20 for every such s.
constexpr int MeanShift = 20;
constexpr std::uint32_t MeanMultiplier(std::uint32_t area) { return ((1u << MeanShift) + area - 1) / area; }

// One block row: the n rows of the blocks 1 .. blocks (16-bit values divided by 256 first),
// their means nearest(sum / n^2) with ties to even, and the squared differences to the left
// neighbour (blocks 2 .. blocks) and to the block above, added to sumH and sumV when above is
// given. Sums of at most 319 squares of at most 255^2 fit 32 bits.
template <int N, typename T>
[[gnu::always_inline]] inline void BlockRow(const T* first, std::ptrdiff_t stride, int blocks,
                                            std::uint16_t* columnSums, std::int32_t* means, const std::int32_t* above,
                                            std::int64_t& sumH, std::int64_t& sumV)
{
    constexpr int shift = sizeof(T) == 2 ? 8 : 0;
    const int width = blocks * N;
    for (int x = 0; x < width; ++x) columnSums[x] = 0;
    for (int dy = 0; dy < N; ++dy) {
        const T* row = first + dy * stride;
        for (int x = 0; x < width; ++x) columnSums[x] = static_cast<std::uint16_t>(columnSums[x] + (row[x] >> shift));
    }
    constexpr std::uint32_t area = N * N;
    constexpr std::uint32_t multiplier = MeanMultiplier(area);
    for (int j = 0; j < blocks; ++j) {
        std::uint32_t sum = 0;
        for (int dx = 0; dx < N; ++dx) sum += columnSums[j * N + dx];
        std::uint32_t mean = (sum * multiplier) >> MeanShift;
        const std::uint32_t twiceRest = 2 * (sum - mean * area);
        mean += (twiceRest > area || (twiceRest == area && (mean & 1) != 0)) ? 1 : 0;
        means[j] = static_cast<std::int32_t>(mean);
    }
    if (!above) return;
    std::int32_t rowH = 0;
    std::int32_t rowV = 0;
    for (int j = 1; j < blocks; ++j) {
        const std::int32_t h = means[j] - means[j - 1];
        const std::int32_t v = means[j] - above[j];
        rowH += h * h;
        rowV += v * v;
    }
    sumH += rowH;
    sumV += rowV;
}

// Squares of whole numbers summed exactly in 64 bits: the same values as the double sums in any
// order. Block row 0 and block column 0 are never formed.
template <int N, typename T>
[[gnu::always_inline]] inline void BlockRows(const T* pixels, std::ptrdiff_t stride, const TRect& rect, int rows,
                                             int cols, std::uint16_t* columnSums, std::int32_t* means,
                                             std::int64_t& sumH, std::int64_t& sumV)
{
    std::int32_t* above = means;
    std::int32_t* current = means + cols;
    for (int i = 1; i < rows; ++i) {
        const T* first = pixels + static_cast<std::ptrdiff_t>(rect.top + i * N) * stride + rect.left + N;
        BlockRow<N>(first, stride, cols - 1, columnSums, current, i >= 2 ? above : nullptr, sumH, sumV);
        std::swap(above, current);
    }
}

template <typename T>
[[gnu::always_inline]] inline void GradientSums(const T* pixels, std::ptrdiff_t stride, const TRect& rect, int n,
                                                int rows, int cols, std::uint16_t* columnSums,
                                                std::int32_t* means, std::int64_t& sumH, std::int64_t& sumV)
{
    switch (n) {
    case 2: BlockRows<2>(pixels, stride, rect, rows, cols, columnSums, means, sumH, sumV); break;
    case 3: BlockRows<3>(pixels, stride, rect, rows, cols, columnSums, means, sumH, sumV); break;
    case 4: BlockRows<4>(pixels, stride, rect, rows, cols, columnSums, means, sumH, sumV); break;
    default: BlockRows<5>(pixels, stride, rect, rows, cols, columnSums, means, sumH, sumV); break;
    }
}

PLENVORA_TWO_BUILDS(void, GradientSums8, GradientSums,
                    (const std::uint8_t* pixels, std::ptrdiff_t stride, const TRect& rect, int n, int rows, int cols,
                     std::uint16_t* columnSums, std::int32_t* means, std::int64_t& sumH, std::int64_t& sumV),
                    (pixels, stride, rect, n, rows, cols, columnSums, means, sumH, sumV))

PLENVORA_TWO_BUILDS(void, GradientSums16, GradientSums,
                    (const std::uint16_t* pixels, std::ptrdiff_t stride, const TRect& rect, int n, int rows, int cols,
                     std::uint16_t* columnSums, std::int32_t* means, std::int64_t& sumH, std::int64_t& sumV),
                    (pixels, stride, rect, n, rows, cols, columnSums, means, sumH, sumV))

void GradientSumsOf(const std::uint8_t* pixels, std::ptrdiff_t stride, const TRect& rect, int n, int rows, int cols,
                    std::uint16_t* columnSums, std::int32_t* means, std::int64_t& sumH, std::int64_t& sumV)
{
    GradientSums8(pixels, stride, rect, n, rows, cols, columnSums, means, sumH, sumV);
}

void GradientSumsOf(const std::uint16_t* pixels, std::ptrdiff_t stride, const TRect& rect, int n, int rows, int cols,
                    std::uint16_t* columnSums, std::int32_t* means, std::int64_t& sumH, std::int64_t& sumV)
{
    GradientSums16(pixels, stride, rect, n, rows, cols, columnSums, means, sumH, sumV);
}

template <typename T>
double GradientOf(const T* pixels, int stride, const TRect& rect, int n)
{
    if (auto problem = GradientBlocksProblem(rect, n)) throw TBatchFailure(*problem);
    const int cols = (rect.right - rect.left) / n;
    const int rows = (rect.bottom - rect.top) / n;
    if (n < 2 || n > 5) throw TBatchFailure("The gradient block size " + std::to_string(n) + " is not 2..5.");
    // Per thread, reused from frame to frame: one block row's column sums and two rows of means.
    thread_local std::vector<std::uint16_t> columnSums;
    thread_local std::vector<std::int32_t> means;
    columnSums.resize(static_cast<std::size_t>(cols) * n);
    means.resize(2 * static_cast<std::size_t>(cols));
    std::int64_t sumH = 0;
    std::int64_t sumV = 0;
    GradientSumsOf(pixels, stride, rect, n, rows, cols, columnSums.data(), means.data(), sumH, sumV);
    const double count = static_cast<double>(rows - 2) * (cols - 2);
    return 5.0 * (static_cast<double>(sumH) + static_cast<double>(sumV)) / count;
}

}  // namespace

double GradientQuality(const TCropImage& crop, const TRect& rect, int blockSize)
{
    // The 16-bit path divides every value by 256, so both work on the 0..255 scale.
    return crop.Visit([&](const auto* pixels) { return GradientOf(pixels, crop.Width(), rect, blockSize); });
}

std::pair<int, int> EdgeSteepness(const std::vector<std::uint16_t>& p, int h)
{
    auto change = [&](int i) { return p[i + 2] + p[i + 3] - p[i] - p[i + 1]; };
    int rise = 0;
    for (int i = 2; i <= h - 12; ++i) rise = std::max(rise, change(i));
    int fall = 0;
    for (int i = 2 * h - 6; i >= h + 8; --i) fall = std::min(fall, change(i));
    return {rise, fall};
}

int EdgeDirectionCount(const ProcessingOptions& options)
{
    const auto on = options.EdgeDirections();
    return std::max(1, static_cast<int>(std::count(on.begin(), on.end(), true)));
}

std::pair<double, int> EdgeQuality(TFrameInformation& r, const ProcessingOptions& options, const TAnalysisState& state)
{
    const auto [riseH, fallH] = EdgeSteepness(r.profileHorizontal, state.imageWidth / 2);
    const auto [riseV, fallV] = EdgeSteepness(r.profileVertical, state.imageHeight / 2);
    const auto [riseD, fallD] = EdgeSteepness(r.profileDiagonal, state.squareSize / 2);
    const auto [riseA, fallA] = EdgeSteepness(r.profileAntiDiagonal, state.squareSize / 2);
    r.edgeTopLeft = riseD;
    r.edgeTop = riseV;
    r.edgeTopRight = -fallA;
    r.edgeLeft = riseH;
    r.edgeRight = -fallH;
    r.edgeBottomLeft = riseA;
    r.edgeBottom = -fallV;
    r.edgeBottomRight = -fallD;

    const auto on = options.EdgeDirections();
    const auto fields = r.EdgeFields();
    long long sum = 0;
    for (int k = 0; k < 8; ++k) {
        if (on[k]) sum += fields[k];
    }
    return {400.0 * static_cast<double>(sum), EdgeDirectionCount(options)};
}

int ScoreFrame(TFrameInformation& record, const ProcessingOptions& options, const TAnalysisState& state)
{
    if (options.estimator == TEstimator::Gradient) {
        double divisor = 0.5;
        if (options.normalizeQualityBrightness) {
            divisor = record.brightness / 255.0;  // 255 on the 16-bit path too
            if (options.squaredBrightness) divisor = divisor * divisor;
        }
        const double g = GradientQuality(record.cropImage, state.referenceRect, options.gradientSize);
        record.quality = NearestQuality(Divide(g, divisor, "the frame's brightness is 0"));
        return 1;
    }
    const auto [e, count] = EdgeQuality(record, options, state);
    double score = e / count;
    score = options.normalizeQualityBrightness ? Divide(score, record.brightness, "the frame's brightness is 0")
                                               : score / 200.0;
    record.quality = NearestQuality(score);
    return count;
}

}  // namespace plenvora
