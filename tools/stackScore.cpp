// Registration, gain fit and PSNR of a stack against the synthetic planet's truth.
#include "stackScore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plenvora::tools {
namespace {

// Measures how closely a stacked image matches the synthetic planet's truth. ScoreAgainstTruth
// collects the bright truth pixels once, then searches translations with Evaluate, which reads the
// image through Sample, fits gain and bias and returns a PSNR; the best result also gets its error
// around the limb. LimbBands splits the error by distance from the limb using a finished score, so
// scoring comes first. The other public functions draw references from the generator: the truth
// image, a stack aligned by true centres, and the frames of least blur.
void CubicWeights(double t, double* w)
{
    w[0] = 0.5 * (-t * t * t + 2 * t * t - t);
    w[1] = 0.5 * (3 * t * t * t - 5 * t * t + 2);
    w[2] = 0.5 * (-3 * t * t * t + 4 * t * t + t);
    w[3] = 0.5 * (t * t * t - t * t);
}

// Catmull-Rom sample; false when the 4 x 4 neighbourhood leaves the image.
bool Sample(const TGreyImage& image, double x, double y, double& value)
{
    const double fx = std::floor(x), fy = std::floor(y);
    // Columns fx - 1 to fx + 2 are read, so a width of 10 allows fx from 1 to 7. On false, value
    // is left untouched.
    if (fx < 1 || fy < 1 || fx > image.width - 3 || fy > image.height - 3) return false;
    double wx[4], wy[4];
    CubicWeights(x - fx, wx);
    CubicWeights(y - fy, wy);
    const int ix = static_cast<int>(fx) - 1, iy = static_cast<int>(fy) - 1;
    value = 0;
    for (int j = 0; j < 4; ++j) {
        double line = 0;
        for (int i = 0; i < 4; ++i) line += wx[i] * image.At(ix + i, iy + j);
        value += wy[j] * line;
    }
    return true;
}

// Centroid of the samples above the middle of the image's range.
std::pair<double, double> Centroid(const TGreyImage& image)
{
    const auto [low, high] = std::minmax_element(image.values.begin(), image.values.end());
    const double level = 0.5 * (*low + *high);
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const double v = image.At(x, y);
            if (v <= level) continue;
            sum += v;
            sx += v * x;
            sy += v * y;
        }
    }
    // A flat image has no sample above its middle level, so the sum stays 0 and the division is
    // avoided.
    return sum > 0 ? std::pair{sx / sum, sy / sum} : std::pair{0.0, 0.0};
}

// One bright truth pixel; the same list serves every translation tried, which keeps their scores
// comparable.
struct TPlanetSample {
    int x, y;
    double truth;
};

// Fit and error at one translation; psnr -infinity when too few samples meet the image.
TStackScore Evaluate(const TGreyImage& image, const std::vector<TPlanetSample>& planet, double ox, double oy)
{
    TStackScore score;
    score.offsetX = ox;
    score.offsetY = oy;
    score.psnr = -std::numeric_limits<double>::infinity();
    std::vector<std::pair<double, double>> pairs;  // image, truth
    pairs.reserve(planet.size());
    for (const TPlanetSample& s : planet) {
        double v = 0;
        if (Sample(image, s.x - ox, s.y - oy, v)) pairs.emplace_back(v, s.truth);
    }
    // A translation that pushes much of the planet off the image must not win on the few pixels
    // left. With 1000 planet samples at least 900 must be readable; otherwise the score keeps its
    // -infinity and loses to any finite one.
    if (pairs.size() < planet.size() * 9 / 10 || pairs.size() < 16) return score;
    double mi = 0, mt = 0;
    for (const auto& [i, t] : pairs) {
        mi += i;
        mt += t;
    }
    mi /= static_cast<double>(pairs.size());
    mt /= static_cast<double>(pairs.size());
    double cov = 0, var = 0;
    for (const auto& [i, t] : pairs) {
        cov += (i - mi) * (t - mt);
        var += (i - mi) * (i - mi);
    }
    // Least-squares slope of truth over image. Where the image is constant there is no slope, so
    // the gain is 0 and the bias becomes the mean truth.
    score.gain = var > 0 ? cov / var : 0;
    score.bias = mt - score.gain * mi;
    double error = 0;
    for (const auto& [i, t] : pairs) {
        const double d = t - (score.gain * i + score.bias);
        error += d * d;
    }
    const double mse = error / static_cast<double>(pairs.size());
    // A mean squared error of 65.025 gives 10 x log10(65025 / 65.025) = 30 dB; a perfect fit gives
    // infinity instead of dividing by zero.
    score.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : std::numeric_limits<double>::infinity();
    return score;
}

TGreyImage Blank(const TPlanetSpec& spec)
{
    TGreyImage image;
    image.width = spec.width;
    image.height = spec.height;
    image.values.assign(static_cast<std::size_t>(spec.width) * spec.height, 0.0f);
    return image;
}

// The pixels within LimbRingReach of the planet's edge: where the truth crosses a twentieth of
// its range above the sky next to a pixel that does not.
std::vector<std::pair<int, int>> LimbRing(const TGreyImage& truth)
{
    const auto [low, high] = std::minmax_element(truth.values.begin(), truth.values.end());
    // With a sky of 10 and a peak of 210 the level is 20, low enough to follow the dim outer edge.
    const double level = *low + 0.05 * (*high - *low);
    const auto on = [&](int x, int y) { return truth.At(x, y) > level; };
    // A mask, because the discs drawn around neighbouring edge pixels overlap and each pixel may
    // count only once in the RMS.
    std::vector<std::uint8_t> ring(truth.values.size(), 0);
    const int r = LimbRingReach;
    for (int y = 1; y + 1 < truth.height; ++y) {
        for (int x = 1; x + 1 < truth.width; ++x) {
            // Looking only right and down is enough: an edge to the left or above is found from
            // the pixel on its other side.
            if (on(x, y) == on(x + 1, y) && on(x, y) == on(x, y + 1)) continue;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    const int px = x + dx, py = y + dy;
                    if (dx * dx + dy * dy > r * r || px < 0 || py < 0 || px >= truth.width || py >= truth.height) continue;
                    ring[static_cast<std::size_t>(py) * truth.width + px] = 1;
                }
            }
        }
    }
    std::vector<std::pair<int, int>> pixels;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            if (ring[static_cast<std::size_t>(y) * truth.width + x]) pixels.emplace_back(x, y);
        }
    }
    return pixels;
}

double RingRms(const TGreyImage& image, const TGreyImage& truth, const TStackScore& fit)
{
    double sum = 0;
    int count = 0;
    for (const auto& [x, y] : LimbRing(truth)) {
        double v = 0;
        // Ring pixels the image cannot supply are left out of both sum and count; if none remain
        // the result is 0.
        if (!Sample(image, x - fit.offsetX, y - fit.offsetY, v)) continue;
        const double d = truth.At(x, y) - (fit.gain * v + fit.bias);
        sum += d * d;
        ++count;
    }
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

}  // namespace

TStackScore ScoreAgainstTruth(const TGreyImage& image, const TGreyImage& truth)
{
    const auto [low, high] = std::minmax_element(truth.values.begin(), truth.values.end());
    const double level = 0.5 * (*low + *high);
    std::vector<TPlanetSample> planet;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            if (truth.At(x, y) > level) planet.push_back({x, y, truth.At(x, y)});
        }
    }
    const auto [tx, ty] = Centroid(truth);
    const auto [ix, iy] = Centroid(image);
    // Offsets are truth minus image: centroids at 50.2 and 47.9 differ by 2.3, so the search
    // starts at 2.
    const double startX = std::nearbyint(tx - ix), startY = std::nearbyint(ty - iy);
    TStackScore best = Evaluate(image, planet, startX, startY);
    // Tries 81 whole-pixel shifts around the fixed start, so that the fine search below begins
    // near the right peak even if noise or blur has moved the centroid.
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const TStackScore s = Evaluate(image, planet, startX + dx, startY + dy);
            if (s.psnr > best.psnr) best = s;
        }
    }
    // Seven step sizes, two rounds each. An accepted move becomes the base for the next direction
    // at once, and only a strictly better PSNR is accepted, so ties keep the earlier position.
    for (double step = 0.5; step >= 1.0 / 128; step /= 2) {
        for (int round = 0; round < 2; ++round) {
            for (const auto& [dx, dy] : {std::pair{step, 0.0}, {-step, 0.0}, {0.0, step}, {0.0, -step}}) {
                const TStackScore s = Evaluate(image, planet, best.offsetX + dx, best.offsetY + dy);
                if (s.psnr > best.psnr) best = s;
            }
        }
    }
    // Measured once, after the search: the ring error does not influence which translation wins.
    best.limbRingRms = RingRms(image, truth, best);
    return best;
}

TGreyImage TruthImage(const TPlanetGenerator& generator)
{
    TGreyImage truth = Blank(generator.Spec());
    generator.SharpPlane(truth.values);
    return truth;
}

TGreyImage TrueShiftStack(const TPlanetGenerator& generator, const std::vector<int>& frames)
{
    const TPlanetSpec& spec = generator.Spec();
    std::vector<float> sharp;
    const auto [cx, cy] = generator.SharpPlane(sharp);
    TGreyImage stack = Blank(spec);
    TGreyImage frame = Blank(spec);
    std::vector<std::uint8_t> plane;
    for (int f : frames) {
        // Only the shift of the centre is undone below; the frame's warp and blur stay in the
        // stack.
        const TPlanetFrameTruth truth = generator.Render(f, plane);
        std::copy(plane.begin(), plane.end(), frame.values.begin());
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                // If the planet's centre is at 101.5 in this frame and 100 in the truth, output
                // pixel 40 reads position 41.5. The clamp limits are exactly those Sample accepts,
                // which is why its result need not be checked.
                const double sx = std::clamp(x + truth.centreX - cx, 1.0, spec.width - 3.0);
                const double sy = std::clamp(y + truth.centreY - cy, 1.0, spec.height - 3.0);
                double v = 0;
                Sample(frame, sx, sy, v);
                stack.values[static_cast<std::size_t>(y) * spec.width + x] += static_cast<float>(v);
            }
        }
    }
    // An empty frame list returns the zero-filled image rather than dividing by zero.
    if (!frames.empty()) {
        for (float& v : stack.values) v /= static_cast<float>(frames.size());
    }
    return stack;
}

std::vector<int> TrulySharpestFrames(const TPlanetGenerator& generator, int count)
{
    std::vector<std::pair<double, int>> blur;
    for (int f = 0; f < generator.Spec().frames; ++f) blur.emplace_back(generator.Truth(f).blurSigma, f);
    // Pairs compare by blur first and then by frame index, so equal blurs come out in frame order.
    std::stable_sort(blur.begin(), blur.end());
    std::vector<int> frames;
    // A count above the number of frames returns them all; zero or less returns none.
    for (int i = 0; i < count && i < static_cast<int>(blur.size()); ++i) frames.push_back(blur[static_cast<std::size_t>(i)].second);
    return frames;
}

std::vector<TLimbBand> LimbBands(const TGreyImage& image, const TGreyImage& truth, const TPlanetGenerator& generator,
                                 const TStackScore& score)
{
    const TPlanetSpec& spec = generator.Spec();
    std::vector<float> plane;
    const auto [cx, cy] = generator.SharpPlane(plane);
    // Must stay the same rule as in the TPlanetGenerator constructor, or the bands drift off the
    // real limb. A 640 x 480 spec without a diameter gives 216, so a = 108.
    const double a = (spec.diameter > 0 ? spec.diameter : 0.45 * std::min(spec.width, spec.height)) / 2;
    const double b = a * (1 - spec.oblateness);
    std::vector<TLimbBand> bands;
    // The bands join without gaps, and pixels 12 or more outside the limb fall in none of them.
    for (const auto& [from, to] : {std::pair{-1e9, -40.0}, {-40.0, -20.0}, {-20.0, -12.0}, {-12.0, -6.0}, {-6.0, -3.0},
                                  {-3.0, 0.0}, {0.0, 3.0}, {3.0, 6.0}, {6.0, 12.0}}) {
        bands.push_back({from, to});
    }
    std::vector<double> sums(bands.size(), 0.0), squares(bands.size(), 0.0);
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            const double dx = (x - cx) / a, dy = (y - cy) / b;
            // Elliptical radius scaled by the horizontal half-axis: with a = 100 and b = 90, a
            // point 81 above the centre gives (0.9 - 1) x 100 = -10, though the limb is 9 pixels
            // away there.
            const double limb = (std::sqrt(dx * dx + dy * dy) - 1) * a;
            double v = 0;
            if (!Sample(image, x - score.offsetX, y - score.offsetY, v)) continue;
            // Positive where the fitted image is brighter than the truth, so the sign of a band's
            // mean tells a bright rim from a dark one.
            const double d = score.gain * v + score.bias - truth.At(x, y);
            for (std::size_t i = 0; i < bands.size(); ++i) {
                // The lower bound belongs to the band: exactly -6 counts in -6 to -3.
                if (limb < bands[i].from || limb >= bands[i].to) continue;
                sums[i] += d;
                squares[i] += d * d;
                ++bands[i].count;
            }
        }
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // An empty band keeps its zero mean and RMS, so check its count before reading them as a
        // perfect match.
        if (bands[i].count == 0) continue;
        bands[i].mean = sums[i] / bands[i].count;
        bands[i].rms = std::sqrt(squares[i] / bands[i].count);
    }
    return bands;
}

}  // namespace plenvora::tools
