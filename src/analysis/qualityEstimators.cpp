// Gradient and edge quality estimators.
#include "qualityEstimators.h"

#include "core/batchFailure.h"
#include "core/view.h"

#include <algorithm>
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

template <typename T>
double GradientOf(const T* pixels, int stride, const TRect& rect, int n, int shift)
{
    const int cols = (rect.right - rect.left) / n;
    const int rows = (rect.bottom - rect.top) / n;
    const std::int64_t area = static_cast<std::int64_t>(n) * n;
    if (rows < 3 || cols < 3) {
        throw TBatchFailure("Division by zero: the reference rectangle holds fewer than three " +
                            std::to_string(n) + " x " + std::to_string(n) + " blocks across or down");
    }
    // Block row 0 and block column 0 are never formed.
    std::vector<std::int32_t> blocks(static_cast<std::size_t>(rows) * cols, 0);
    for (int i = 1; i < rows; ++i) {
        for (int j = 1; j < cols; ++j) {
            std::int64_t s = 0;
            for (int dy = 0; dy < n; ++dy) {
                const T* row = pixels + static_cast<std::ptrdiff_t>(rect.top + i * n + dy) * stride + rect.left + j * n;
                for (int dx = 0; dx < n; ++dx) s += row[dx] >> shift;
            }
            blocks[static_cast<std::size_t>(i) * cols + j] = static_cast<std::int32_t>(DivideNearestEven(s, area));
        }
    }
    // Squares of whole numbers: the double sums are exact, so their order does not matter.
    double sumH = 0.0;
    double sumV = 0.0;
    for (int i = 2; i < rows; ++i) {
        const std::int32_t* row = blocks.data() + static_cast<std::size_t>(i) * cols;
        const std::int32_t* above = row - cols;
        for (int j = 2; j < cols; ++j) {
            const double h = row[j] - row[j - 1];
            const double v = row[j] - above[j];
            sumH += h * h;
            sumV += v * v;
        }
    }
    const double count = static_cast<double>(rows - 2) * (cols - 2);
    return 5.0 * (sumH + sumV) / count;
}

}  // namespace

double GradientQuality(const TCropImage& crop, const TRect& rect, int blockSize)
{
    // The 16-bit path divides every value by 256, so both work on the 0..255 scale.
    const int shift = crop.Wide() ? 8 : 0;
    return crop.Visit([&](const auto* pixels) { return GradientOf(pixels, crop.Width(), rect, blockSize, shift); });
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
