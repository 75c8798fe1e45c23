// Richardson-Lucy deconvolution, à trous wavelets and the unsharp mask on float planes.
#include "sharpening.h"

#include "limbPsf.h"
#include "planeFilters.h"

#include "core/multiVersion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace plenvora {
namespace {

// Sharpens float planes in up to three stages: deconvolution, wavelet layers and an unsharp mask.
// SharpenChannels has ChooseSigma settle one blur width, then runs SharpenPlane on each channel,
// which chains the stages the settings ask for and clamps at the end. Each stage leaves its input
// alone and returns a new plane. The filtering runs in parallel over bands of rows, so a stage
// reads finished planes and writes to separate ones.
constexpr float Floor = 1e-6f;          // the smallest divisor of the ratio step
constexpr float TvEpsilon = 1e-3f;      // keeps |grad u| off zero in flat parts (0..1 scale)
// Limits the regularisation to raising a pixel by a factor of 5 per iteration.
constexpr float MinTvDenominator = 0.2f;

// grad u / |grad u| of one row, forward differences; the last column has no x difference. below
// is the next row (the row itself at the bottom border).
[[gnu::always_inline]] inline void UnitGradientBody(const float* row, const float* below, int width, float* nx, float* ny)
{
    for (int x = 0; x < width; ++x) {
        const float dx = (x + 1 < width ? row[x + 1] : row[x]) - row[x];
        const float dy = below[x] - row[x];
        // The epsilon keeps the vector shorter than 1: dx = 0.003 and dy = 0.004 give a norm of
        // about 0.0051, so nx is about 0.59 and ny about 0.78.
        const float norm = std::sqrt(dx * dx + dy * dy + TvEpsilon * TvEpsilon);
        nx[x] = dx / norm;
        ny[x] = dy / norm;
    }
}

// The next estimate along one row: max(u x correction / max(1 - lambda div, MinTvDenominator), Floor),
// the divergence of the unit gradient by backward differences.
[[gnu::always_inline]] inline void TvUpdateBody(const float* u, const float* correction, const float* nx, const float* ny,
                                                const float* nyAbove, int width, float lambda, float* out)
{
    for (int x = 0; x < width; ++x) {
        // A lone bright pixel has a divergence of about -3.4. With lambda 0.01 the divisor is then
        // 1.034, which pulls the pixel down by some 3 percent; a lone dark pixel is pushed up.
        const float divergence = nx[x] - (x > 0 ? nx[x - 1] : 0.0f) + ny[x] - nyAbove[x];
        out[x] = std::max(u[x] * correction[x] / std::max(1.0f - lambda * divergence, MinTvDenominator), Floor);
    }
}

PLENVORA_TWO_BUILDS(void, UnitGradient, UnitGradientBody, (const float* row, const float* below, int width, float* nx, float* ny),
                    (row, below, width, nx, ny))
PLENVORA_TWO_BUILDS(void, TvUpdate, TvUpdateBody,
                    (const float* u, const float* correction, const float* nx, const float* ny, const float* nyAbove, int width,
                     float lambda, float* out),
                    (u, correction, nx, ny, nyAbove, width, lambda, out))

// Row y of the next regularised estimate.
void TvUpdateRow(const TFloatPlane& u, int y, const float* correction, float lambda, float* out)
{
    const int width = u.width;
    thread_local std::vector<float> scratch;
    // Four rows in one buffer kept by each thread; the pointers are taken after the resize because
    // it may move the data.
    scratch.resize(4 * static_cast<std::size_t>(width));
    float* nx = scratch.data();
    float* ny = nx + width;
    float* nxAbove = ny + width;
    float* nyAbove = nxAbove + width;
    UnitGradient(u.Row(y), u.Row(y + 1 < u.height ? y + 1 : y), width, nx, ny);
    // The row above is worked out again rather than carried over, so every row stands alone and
    // bands need not share gradients. Its x part is not used by the update.
    if (y > 0) UnitGradient(u.Row(y - 1), u.Row(y), width, nxAbove, nyAbove);
    else std::fill(nyAbove, nyAbove + width, 0.0f);  // nothing flows in through the top border
    TvUpdate(u.Row(y), correction, nx, ny, nyAbove, width, lambda, out);
}

// Shrinks towards zero instead of just cutting, which avoids a jump at the threshold. With t =
// 0.02, 0.05 becomes 0.03, -0.05 becomes -0.03 and 0.01 becomes 0.
float SoftThreshold(float w, float t)
{
    if (w > t) return w - t;
    if (w < -t) return w + t;
    return 0.0f;
}

// Median absolute value / 0.6745: the noise sigma of a detail layer that is mostly noise.
double LayerNoise(const TFloatPlane& layer)
{
    // Every stride-th sample: a million give the median well enough, and always the same ones.
    const std::size_t stride = layer.samples.size() / 1000000 + 1;
    // Three million samples give a stride of 4 and 750,000 magnitudes; a plane of under a million
    // uses them all.
    std::vector<float> magnitudes;
    magnitudes.reserve(layer.samples.size() / stride + 1);
    for (std::size_t i = 0; i < layer.samples.size(); i += stride) magnitudes.push_back(std::fabs(layer.samples[i]));
    if (magnitudes.empty()) return 0.0;
    auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
    // Only the middle element has to land in its sorted place, which is cheaper than a full sort.
    // For an even count this is the upper of the two middle values.
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    return *middle / 0.6745;
}

std::string Fixed(double value, int decimals)
{
    // The number has to fit in these 32 characters. std::to_chars ignores the locale, so the
    // decimal sign is a point everywhere.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

}  // namespace

TSharpenSettings SharpenSettingsOf(const ProcessingOptions& options)
{
    TSharpenSettings settings;
    settings.method = options.sharpenMethod;
    settings.psfSigma = options.psfSigma;
    settings.rlIterations = options.rlIterations;
    settings.rlRegularisation = options.rlRegularisation;
    settings.waveletGains = options.waveletGains;
    settings.waveletThresholds = options.waveletThresholds;
    settings.unsharpAmount = options.unsharpAmount;
    settings.unsharpRadius = options.unsharpRadius;
    settings.unsharpThreshold = options.unsharpThreshold;
    return settings;
}

// Each iteration blurs the estimate, divides the data by that, blurs the ratio and multiplies the
// estimate by it. The second blur should use the mirrored kernel, but a symmetric one is its own
// mirror, so the same filter serves twice. With no iterations the result is the data raised to
// Floor.
TFloatPlane RichardsonLucy(const TFloatPlane& data, double sigma, int iterations, double regularisation, TThreadPool& pool)
{
    const TSymmetricKernel kernel = GaussianKernel(sigma);
    const int width = data.width, height = data.height;
    const std::size_t rowBytes = sizeof(float) * static_cast<std::size_t>(width);
    TFloatPlane estimate(width, height), next(width, height), blurred(width, height);
    ForRowBands(height, pool, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const float* in = data.Row(y);
            float* out = estimate.Row(y);
            // The update only multiplies, so a pixel that started at zero could never rise again.
            for (int x = 0; x < width; ++x) out[x] = std::max(in[x], Floor);
        }
    });
    const auto lambda = static_cast<float>(regularisation);
    for (int i = 0; i < iterations; ++i) {
        // H u; then H (d / H u), taken row by row as the second filter asks for them, times u and
        // the regularisation into the next estimate.
        FilterBands(
            width, height, kernel, pool, [&](int y, float* row) { std::memcpy(row, estimate.Row(y), rowBytes); },
            [&](int y, const float* row) { std::memcpy(blurred.Row(y), row, rowBytes); });
        // Starts only once the first filter has finished, because a band reads blurred rows that
        // belong to its neighbours.
        FilterBands(
            width, height, kernel, pool,
            [&](int y, float* row) {
                const float* d = data.Row(y);
                const float* b = blurred.Row(y);
                // Data of 0.6 over a blurred estimate of 0.5 gives 1.2, asking for more light
                // there; a ratio of 1 asks for no change.
                for (int x = 0; x < width; ++x) row[x] = d[x] / std::max(b[x], Floor);
            },
            [&](int y, const float* correction) {
                const float* u = estimate.Row(y);
                // Written to a second plane because the regularised update of a row also reads the
                // rows above and below it in the old estimate.
                float* out = next.Row(y);
                // Without regularisation the divisor would be 1, so the gradients are skipped.
                if (lambda > 0.0f) {
                    TvUpdateRow(estimate, y, correction, lambda, out);
                } else {
                    for (int x = 0; x < width; ++x) out[x] = std::max(u[x] * correction[x], Floor);
                }
            });
        // Makes the new estimate current without copying; the old one becomes the buffer to
        // overwrite.
        std::swap(estimate, next);
    }
    return estimate;
}

// Every layer keeps the full image size. Each detail is one smoothing less the next, so the
// details and the residual add up to the image again, apart from rounding.
TWaveletLayers WaveletDecompose(const TFloatPlane& image, TThreadPool& pool)
{
    TWaveletLayers layers;
    TFloatPlane current = image, smoother;
    for (int level = 0; level < WaveletLayers; ++level) {
        FilterSeparable(current, smoother, B3Kernel(level), pool);
        TFloatPlane detail(image.width, image.height);
        for (std::size_t i = 0; i < detail.samples.size(); ++i) detail.samples[i] = current.samples[i] - smoother.samples[i];
        layers.details.push_back(std::move(detail));
        // The smoothed plane becomes the next level's input, and the filter's input and output
        // stay two different planes.
        std::swap(current, smoother);
    }
    layers.residual = std::move(current);
    return layers;
}

// Starts from a copy of the image and adds only what each layer changes, gain x thresholded layer
// less the layer itself. No residual is needed, and untouched layers add no rounding error.
TFloatPlane WaveletSharpen(const TFloatPlane& image, const std::array<double, WaveletLayers>& gains,
                           const std::array<double, WaveletLayers>& thresholds, TThreadPool& pool)
{
    const int width = image.width;
    const std::size_t rowBytes = sizeof(float) * static_cast<std::size_t>(width);
    int levels = WaveletLayers;  // the coarse layers left as they are need no smoothing
    while (levels > 0 && gains[static_cast<std::size_t>(levels - 1)] == 1.0 && thresholds[static_cast<std::size_t>(levels - 1)] == 0.0) --levels;
    TFloatPlane result = image;
    if (levels == 0) return result;
    // The image itself is the first layer's input; then the two buffers take turns.
    TFloatPlane buffers[2] = {TFloatPlane(image.width, image.height), TFloatPlane(image.width, image.height)}, detail;
    const TFloatPlane* input = &image;
    for (int level = 0; level < levels; ++level) {
        const TFloatPlane& current = *input;
        // Level 0 reads the image and writes buffer 0, level 1 reads 0 and writes 1, level 2 reads
        // 1 and writes 0, so no level overwrites its own input.
        TFloatPlane& smoother = buffers[level % 2];
        const auto l = static_cast<std::size_t>(level);
        const auto gain = static_cast<float>(gains[l]);
        const bool thresholded = thresholds[l] > 0.0;
        // An idle layer below an active one is still smoothed, since the next level starts from
        // it, but it leaves the result alone.
        const bool idle = gain == 1.0f && !thresholded;
        if (thresholded) detail = TFloatPlane(image.width, image.height);
        // Each smoothed row, and at once its layer (the row before less after smoothing) into the
        // result, or kept for its noise when the layer is thresholded.
        FilterBands(
            width, image.height, B3Kernel(level), pool, [&](int y, float* row) { std::memcpy(row, current.Row(y), rowBytes); },
            [&](int y, const float* row) {
                std::memcpy(smoother.Row(y), row, rowBytes);
                if (idle) return;
                const float* before = current.Row(y);
                // The threshold depends on the noise of the whole layer, so these rows can only be
                // applied after all bands are done.
                if (thresholded) {
                    float* w = detail.Row(y);
                    for (int x = 0; x < width; ++x) w[x] = before[x] - row[x];
                    return;
                }
                float* out = result.Row(y);
                // With gain 1.5, a sample of 0.6 smoothed to 0.5 has a detail of 0.1 and gains
                // 0.05.
                for (int x = 0; x < width; ++x) out[x] += gain * (before[x] - row[x]) - (before[x] - row[x]);
            });
        if (thresholded) {
            // Thresholds count in noise sigmas: 3 with a noise of 0.004 gives t = 0.012.
            const auto t = static_cast<float>(thresholds[l] * LayerNoise(detail));
            ForRowBands(image.height, pool, [&](int first, int end) {
                for (int y = first; y < end; ++y) {
                    const float* w = detail.Row(y);
                    float* out = result.Row(y);
                    // With t = 0.012 and gain 2, a detail of 0.02 ends as 0.016, so -0.004 is
                    // added. One within the threshold is removed entirely.
                    for (int x = 0; x < width; ++x) out[x] += gain * SoftThreshold(w[x], t) - w[x];
                }
            });
        }
        input = &smoother;
    }
    return result;
}

TFloatPlane UnsharpMask(const TFloatPlane& image, double amount, double radius, double threshold, TThreadPool& pool)
{
    TFloatPlane blurred;
    // The radius serves as the Gaussian's sigma, so it must be positive or GaussianKernel throws.
    FilterSeparable(image, blurred, GaussianKernel(radius), pool);
    const auto a = static_cast<float>(amount);
    const auto t = static_cast<float>(threshold);
    ForRowBands(image.height, pool, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const float* in = image.Row(y);
            // The blurred plane doubles as the output, which works because each result needs only
            // the two samples at its own position.
            float* out = blurred.Row(y);
            for (int x = 0; x < image.width; ++x) {
                const float difference = in[x] - out[x];
                // With amount 0.8, a sample of 0.6 over a blur of 0.5 becomes 0.68. Smaller
                // differences restore the input sample, not the blurred one.
                out[x] = std::fabs(difference) >= t ? in[x] + a * difference : in[x];
            }
        }
    });
    return blurred;
}

TFloatPlane SharpenPlane(const TFloatPlane& image, const TSharpenSettings& settings, double sigma, TThreadPool& pool)
{
    TFloatPlane result = image;
    // Sigma matters to this stage alone; zero iterations skip it, along with its lower limit on
    // samples.
    if (settings.method != TSharpenMethod::Wavelets && settings.rlIterations > 0) {
        result = RichardsonLucy(result, sigma, settings.rlIterations, settings.rlRegularisation, pool);
    }
    if (settings.method != TSharpenMethod::Deconvolution) {
        result = WaveletSharpen(result, settings.waveletGains, settings.waveletThresholds, pool);
    }
    if (settings.unsharpAmount != 0.0) {
        result = UnsharpMask(result, settings.unsharpAmount, settings.unsharpRadius, settings.unsharpThreshold, pool);
    }
    // Clamped once at the end, so overshoots of one stage reach the next uncut.
    for (float& v : result.samples) v = std::clamp(v, 0.0f, 1.0f);
    return result;
}

double ChooseSigma(const TFloatPlane& guide, const TSharpenSettings& settings, std::string& logLine)
{
    // Zero or less means that the sigma is to be measured. Whichever way it is chosen, logLine is
    // filled in.
    if (settings.psfSigma > 0.0) {
        logLine = "PSF sigma " + Fixed(settings.psfSigma, 2) + " px as set";
        return settings.psfSigma;
    }
    const TLimbFit fit = FitLimb(guide);
    if (fit.found) {
        logLine = "PSF sigma " + Fixed(fit.sigma, 2) + " px from the limb (" + std::to_string(fit.edgePixels) + " edge pixels)";
        return fit.sigma;
    }
    logLine = "PSF sigma " + Fixed(FallbackPsfSigma, 2) + " px, the default: no limb found (" + fit.why + ")";
    return FallbackPsfSigma;
}

}  // namespace plenvora

namespace plenvora {

std::vector<TFloatPlane> SharpenChannels(const std::vector<const TFloatPlane*>& channels, const TSharpenSettings& settings,
                                         TThreadPool& pool, std::string& logLine)
{
    // At least one channel is needed. Of three the middle one guides the fit, otherwise the first.
    const TFloatPlane& green = *channels[channels.size() == 3 ? 1 : 0];
    // Chosen once, so that all channels are deconvolved with the same blur.
    const double sigma = ChooseSigma(green, settings, logLine);
    std::vector<TFloatPlane> sharpened;
    for (const TFloatPlane* channel : channels) sharpened.push_back(SharpenPlane(*channel, settings, sigma, pool));
    return sharpened;
}

}  // namespace plenvora
