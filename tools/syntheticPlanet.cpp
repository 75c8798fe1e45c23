// The planet generator: a supersampled banded disc drawn once, then per frame a shifted Gaussian blur, warp and noise.
#include "syntheticPlanet.h"

#include "planetScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace plenvora::tools {
namespace {

using namespace planet;

constexpr int Supersampling = 4;       // 4 x 4 samples per pixel of the sharp planet
constexpr int SeeingKnotFrames = 30;   // the slow part of the seeing changes over about a second at 30 fps
constexpr double SlowSeeingShare = 0.65;
constexpr double MaxBlurLimit = 20;

// The seeing field's reach: g stays within +-SeeingFieldLimit, laid on this many control points across.
constexpr double SeeingFieldLimit = 2.5;
constexpr int SeeingFieldPoints = 8;
constexpr int SeeingFieldLevels = 5;  // blurs drawn between exp(-limit) and exp(limit) times the frame's

int KernelRadius(double sigma) { return static_cast<int>(std::ceil(3 * sigma)); }

void Require(bool valid, const char* what)
{
    if (!valid) throw std::invalid_argument(std::string("planet spec: ") + what);
}

void ValidateSpec(const TPlanetSpec& s)
{
    Require(s.width >= 16 && s.width <= 8192, "width must be 16..8192");
    Require(s.height >= 16 && s.height <= 8192, "height must be 16..8192");
    Require(s.frames >= 1, "frames must be at least 1");
    Require(s.diameter >= 0, "diameter must not be negative");
    Require(s.oblateness >= 0 && s.oblateness <= 0.5, "oblateness must be 0..0.5");
    Require(s.jitter >= 0, "jitter must not be negative");
    Require(s.minBlur >= 0.3 && s.minBlur <= s.maxBlur && s.maxBlur <= MaxBlurLimit,
            "blur must satisfy 0.3 <= minBlur <= maxBlur <= 20");
    Require(s.noise >= 0, "noise must not be negative");
    Require(s.brightness <= 255 && s.background >= 0 && s.background < s.brightness,
            "need 0 <= background < brightness <= 255");
    Require(s.warp >= 0 && s.warp <= 10, "warp must be 0..10");
    Require(s.warpLength >= 16 && s.warpLength <= 1000, "warpLength must be 16..1000");
    Require(s.warpPoints == 0 || (s.warpPoints >= 2 && s.warpPoints <= 64), "warpPoints must be 0 or 2..64");
    Require(s.shotNoise >= 0, "shotNoise must not be negative");
    Require(s.seeingField >= 0 && s.seeingField <= 1, "seeingField must be 0..1");
}

// A frame's warp: a few plane waves per axis with random directions, wavelengths and phases, whose
// sum has the asked RMS on each axis.
constexpr int WarpWaves = 6;

struct TWarpWave {
    double kx, ky, phase;
};

// Catmull-Rom weights of the samples at -1, 0, 1, 2 for a position t (0..1) past sample 0.
void CubicWeights(double t, double* w)
{
    w[0] = 0.5 * (-t * t * t + 2 * t * t - t);
    w[1] = 0.5 * (3 * t * t * t - 5 * t * t + 2);
    w[2] = 0.5 * (-3 * t * t * t + 4 * t * t + t);
    w[3] = 0.5 * (t * t * t - t * t);
}

struct TWarpField {
    std::array<TWarpWave, WarpWaves> x{}, y{};
    double amplitude = 0;
    // The control-point form: independent Gaussian displacements on a grid `step` pixels apart
    // (one node beyond the canvas on every side), read between them by Catmull-Rom interpolation.
    int columns = 0, rows = 0;
    double step = 0;
    std::vector<double> nodeX, nodeY;

    std::pair<double, double> At(double px, double py) const
    {
        if (columns > 0) {
            const double gx = px / step + 1, gy = py / step + 1;
            const int ix = std::clamp(static_cast<int>(std::floor(gx)), 1, columns - 3);
            const int iy = std::clamp(static_cast<int>(std::floor(gy)), 1, rows - 3);
            double wx[4], wy[4];
            CubicWeights(gx - ix, wx);
            CubicWeights(gy - iy, wy);
            double dx = 0, dy = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const std::size_t n = static_cast<std::size_t>(iy - 1 + j) * columns + (ix - 1 + i);
                    dx += wx[i] * wy[j] * nodeX[n];
                    dy += wx[i] * wy[j] * nodeY[n];
                }
            }
            return {amplitude * dx, amplitude * dy};
        }
        double dx = 0, dy = 0;
        for (const TWarpWave& w : x) dx += std::cos(w.kx * px + w.ky * py + w.phase);
        for (const TWarpWave& w : y) dy += std::cos(w.kx * px + w.ky * py + w.phase);
        return {amplitude * dx, amplitude * dy};
    }
};

// The control-point field of a frame, scaled so that its RMS over the canvas on each axis is `rms`.
void MakeControlPoints(const TPlanetSpec& spec, int points, TSplitMix& random, double rms, TWarpField& field)
{
    field.step = static_cast<double>(spec.width - 1) / (points - 1);
    field.columns = points + 3;  // a node before the first and two after the last
    field.rows = static_cast<int>(std::ceil((spec.height - 1) / field.step)) + 4;
    const std::size_t nodes = static_cast<std::size_t>(field.columns) * field.rows;
    field.nodeX.resize(nodes);
    field.nodeY.resize(nodes);
    for (std::size_t n = 0; n < nodes; ++n) {
        const auto [gx, gy] = random.GaussianPair();
        field.nodeX[n] = gx;
        field.nodeY[n] = gy;
    }
    field.amplitude = 1;
    double squares = 0;
    int count = 0;
    for (int y = 0; y < spec.height; y += 4) {
        for (int x = 0; x < spec.width; x += 4) {
            const auto [dx, dy] = field.At(x, y);
            squares += dx * dx + dy * dy;
            count += 2;
        }
    }
    field.amplitude = squares > 0 ? rms / std::sqrt(squares / count) : 0;
}

TWarpField MakeWarpField(const TPlanetSpec& spec, int frame, double blurSigma)
{
    TWarpField field;
    TSplitMix random = StreamFor(spec.seed, TStream::Warp, static_cast<std::uint64_t>(frame));
    // Worse seeing bends the picture more: the RMS grows with the blur, `warp` at the median blur.
    const double rms = spec.warpSeeing ? spec.warp * blurSigma / (0.5 * (spec.minBlur + spec.maxBlur)) : spec.warp;
    if (spec.warpPoints > 0) {
        MakeControlPoints(spec, spec.warpPoints, random, rms, field);
        return field;
    }
    for (auto* waves : {&field.x, &field.y}) {
        for (TWarpWave& w : *waves) {
            const double angle = 2 * Pi * random.Uniform();
            const double length = spec.warpLength * (0.7 + 0.6 * random.Uniform());
            w = {std::cos(angle) * 2 * Pi / length, std::sin(angle) * 2 * Pi / length, 2 * Pi * random.Uniform()};
        }
    }
    field.amplitude = rms / std::sqrt(WarpWaves / 2.0);  // a cosine of random phase has RMS 1 / sqrt(2)
    return field;
}

// The seeing field of a frame: g = the x part of a control-point field of RMS about 1.
TWarpField MakeSeeingField(const TPlanetSpec& spec, int frame)
{
    TWarpField field;
    TSplitMix random = StreamFor(spec.seed, TStream::SeeingField, static_cast<std::uint64_t>(frame));
    MakeControlPoints(spec, SeeingFieldPoints, random, 1.0, field);
    return field;
}

// Catmull-Rom sample of a plane at (x, y), edges repeated outwards.
float SamplePlane(const std::vector<float>& plane, int width, int height, double x, double y)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    auto weights = [](double t, double* w) {
        w[0] = 0.5 * (-t * t * t + 2 * t * t - t);
        w[1] = 0.5 * (3 * t * t * t - 5 * t * t + 2);
        w[2] = 0.5 * (-3 * t * t * t + 4 * t * t + t);
        w[3] = 0.5 * (t * t * t - t * t);
    };
    double wx[4], wy[4];
    weights(tx, wx);
    weights(ty, wy);
    double value = 0;
    for (int j = 0; j < 4; ++j) {
        const int row = std::clamp(static_cast<int>(fy) - 1 + j, 0, height - 1);
        double line = 0;
        for (int i = 0; i < 4; ++i) {
            const int column = std::clamp(static_cast<int>(fx) - 1 + i, 0, width - 1);
            line += wx[i] * plane[static_cast<std::size_t>(row) * width + column];
        }
        value += wy[j] * line;
    }
    return static_cast<float>(value);
}

// Sampled Gaussian centred at `offset` (0..1) over taps -radius..radius + 1, normalised to sum 1.
void ShiftedGaussian(double sigma, double offset, int radius, float* weights)
{
    double sum = 0;
    for (int m = -radius; m <= radius + 1; ++m) {
        const double d = m - offset;
        sum += std::exp(-d * d / (2 * sigma * sigma));
    }
    for (int m = -radius; m <= radius + 1; ++m) {
        const double d = m - offset;
        weights[m + radius] = static_cast<float>(std::exp(-d * d / (2 * sigma * sigma)) / sum);
    }
}

// Per-thread work rows, grown once and reused for every frame.
struct TScratch {
    std::vector<float> rows, sum, noise, clean, warped;
};

TScratch& ThreadScratch()
{
    thread_local TScratch scratch;
    return scratch;
}

// The sharp planet as the blur reads it.
struct TSharpPicture {
    const std::vector<float>& pixels;
    int width, height, centreX, centreY;
};

// One separable blur of the sharp planet: the kernel (whose sub-pixel part carries the centre's
// fraction) and the output region whose whole kernel lies inside the sharp picture (everything else
// is background).
struct TBlurPass {
    int radius = 0, taps = 0, wholeX = 0, wholeY = 0;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0, regionWidth = 0, firstRow = 0, rowCount = 0;
    std::array<float, 2 * static_cast<int>(3 * MaxBlurLimit) + 2> weightsX{}, weightsY{};
};

// Sets up the blur of `sigma` centring the planet at (centreX, centreY) and runs its horizontal pass
// over the sharp rows the vertical pass will read into `rows`, taps outermost so the rows vectorise.
TBlurPass StartBlur(const TSharpPicture& sharp, const TPlanetSpec& spec, double sigma, double centreX, double centreY,
                    std::vector<float>& rows)
{
    TBlurPass p;
    p.radius = KernelRadius(sigma);
    p.taps = 2 * p.radius + 2;
    // Sharp pixel j lands at j + shift; output x reads sharp x - whole - m with weight G(m - fraction).
    const double shiftX = centreX - sharp.centreX, shiftY = centreY - sharp.centreY;
    p.wholeX = static_cast<int>(std::floor(shiftX));
    p.wholeY = static_cast<int>(std::floor(shiftY));
    ShiftedGaussian(sigma, shiftX - p.wholeX, p.radius, p.weightsX.data());
    ShiftedGaussian(sigma, shiftY - p.wholeY, p.radius, p.weightsY.data());
    p.x0 = std::max(0, p.wholeX + p.radius + 1);
    p.x1 = std::min(spec.width, p.wholeX + sharp.width - p.radius - 1);
    p.y0 = std::max(0, p.wholeY + p.radius + 1);
    p.y1 = std::min(spec.height, p.wholeY + sharp.height - p.radius - 1);
    p.regionWidth = std::max(0, p.x1 - p.x0);
    p.firstRow = p.y0 - p.wholeY - p.radius - 1;
    p.rowCount = p.regionWidth > 0 && p.y1 > p.y0 ? p.y1 - p.y0 + p.taps - 1 : 0;
    rows.resize(static_cast<std::size_t>(p.rowCount) * p.regionWidth);
    for (int r = 0; r < p.rowCount; ++r) {
        float* out = rows.data() + static_cast<std::size_t>(r) * p.regionWidth;
        const float* in = sharp.pixels.data() + static_cast<std::size_t>(p.firstRow + r) * sharp.width + (p.x0 - p.wholeX);
        std::fill(out, out + p.regionWidth, 0.0f);
        for (int k = 0; k < p.taps; ++k) {
            const float w = p.weightsX[static_cast<std::size_t>(k)];
            const float* src = in - (k - p.radius);
            for (int i = 0; i < p.regionWidth; ++i) out[i] += w * src[i];
        }
    }
    return p;
}

// Vertical pass: output row y (in the region) reads horizontal rows y - wholeY - m, m = -radius..radius + 1.
void BlurRow(const TBlurPass& p, const std::vector<float>& rows, int y, float* sum)
{
    std::fill(sum, sum + p.regionWidth, 0.0f);
    for (int k = 0; k < p.taps; ++k) {
        const float w = p.weightsY[static_cast<std::size_t>(k)];
        const float* src = rows.data() + static_cast<std::size_t>(y - p.wholeY - (k - p.radius) - p.firstRow) * p.regionWidth;
        for (int i = 0; i < p.regionWidth; ++i) sum[i] += w * src[i];
    }
}

// The largest sigma any part of a frame may take.
double LargestBlur(const TPlanetSpec& spec)
{
    return spec.seeingField > 0 ? std::min(MaxBlurLimit, spec.maxBlur * std::exp(SeeingFieldLimit * spec.seeingField))
                                : spec.maxBlur;
}

}  // namespace

TPlanetGenerator::TPlanetGenerator(const TPlanetSpec& planetSpec) : spec(planetSpec)
{
    ValidateSpec(spec);
    const double diameter = spec.diameter > 0 ? spec.diameter : 0.45 * std::min(spec.width, spec.height);
    const double a = diameter / 2, b = a * (1 - spec.oblateness);
    const double blurReach = 3 * LargestBlur(spec) + 2;
    maxShiftX = (spec.width - 1) / 2.0 - a - blurReach;
    maxShiftY = (spec.height - 1) / 2.0 - b - blurReach;
    Require(a >= 2 && maxShiftX >= 0 && maxShiftY >= 0, "diameter: the blurred planet must fit inside the frame");

    // The zero border lets the blur read its whole kernel without bounds checks.
    const int border = 2 * KernelRadius(LargestBlur(spec)) + 2;
    const int reachX = static_cast<int>(std::ceil(a)) + 1, reachY = static_cast<int>(std::ceil(b)) + 1;
    sharpCentreX = reachX + border;
    sharpCentreY = reachY + border;
    sharpWidth = 2 * sharpCentreX + 1;
    sharpHeight = 2 * sharpCentreY + 1;
    sharp.assign(static_cast<std::size_t>(sharpWidth) * sharpHeight, 0.0f);

    const TMarkings markings(spec.seed);
    std::vector<double> radiance(sharp.size(), 0.0);
    double peak = 0;
    for (int y = sharpCentreY - reachY; y <= sharpCentreY + reachY; ++y) {
        for (int x = sharpCentreX - reachX; x <= sharpCentreX + reachX; ++x) {
            double sum = 0;
            for (int sy = 0; sy < Supersampling; ++sy) {
                const double dy = y - sharpCentreY - 0.5 + (sy + 0.5) / Supersampling;
                for (int sx = 0; sx < Supersampling; ++sx) {
                    const double dx = x - sharpCentreX - 0.5 + (sx + 0.5) / Supersampling;
                    sum += Radiance(markings, dx / a, -dy / b);
                }
            }
            const double mean = sum / (Supersampling * Supersampling);
            radiance[static_cast<std::size_t>(y) * sharpWidth + x] = mean;
            peak = std::max(peak, mean);
        }
    }
    const double gain = (spec.brightness - spec.background) / peak;
    for (std::size_t i = 0; i < sharp.size(); ++i) sharp[i] = static_cast<float>(radiance[i] * gain);
}

TPlanetFrameTruth TPlanetGenerator::Truth(int frame) const
{
    if (frame < 0 || frame >= spec.frames) throw std::out_of_range("planet frame index out of range");
    // Seeing: a slowly wandering part interpolated between knots, plus a part of the frame's own.
    const int knot = frame / SeeingKnotFrames;
    const double t = SmoothStep(0, 1, static_cast<double>(frame % SeeingKnotFrames) / SeeingKnotFrames);
    const double slow0 = StreamFor(spec.seed, TStream::Seeing, static_cast<std::uint64_t>(knot)).Uniform();
    const double slow1 = StreamFor(spec.seed, TStream::Seeing, static_cast<std::uint64_t>(knot) + 1).Uniform();
    TSplitMix random = StreamFor(spec.seed, TStream::Frame, static_cast<std::uint64_t>(frame));
    const double own = random.Uniform();
    const double mixed = SlowSeeingShare * (slow0 + (slow1 - slow0) * t) + (1 - SlowSeeingShare) * own;
    // The mix gathers near the middle; spreading it keeps the extremes reachable without piling frames on them.
    const double seeing = 0.5 + 0.5 * std::sin(Pi * (mixed - 0.5));
    const auto [gx, gy] = random.GaussianPair();
    const double limitX = std::min(3 * spec.jitter, maxShiftX), limitY = std::min(3 * spec.jitter, maxShiftY);
    TPlanetFrameTruth truth;
    truth.centreX = (spec.width - 1) / 2.0 + std::clamp(gx * spec.jitter, -limitX, limitX);
    truth.centreY = (spec.height - 1) / 2.0 + std::clamp(gy * spec.jitter, -limitY, limitY);
    truth.blurSigma = spec.minBlur + (spec.maxBlur - spec.minBlur) * seeing;
    return truth;
}

TPlanetFrameTruth TPlanetGenerator::Render(int frame, std::vector<std::uint8_t>& plane) const
{
    return RenderPlane(frame, plane, 1.0f, 255.0f);
}

TPlanetFrameTruth TPlanetGenerator::Render(int frame, std::vector<std::uint16_t>& plane) const
{
    return RenderPlane(frame, plane, 257.0f, 65535.0f);
}

template <class TSample>
TPlanetFrameTruth TPlanetGenerator::RenderPlane(int frame, std::vector<TSample>& plane, float scale, float top) const
{
    const TPlanetFrameTruth truth = Truth(frame);
    TScratch& scratch = ThreadScratch();
    const TBlurPass pass = StartBlur({sharp, sharpWidth, sharpHeight, sharpCentreX, sharpCentreY}, spec, truth.blurSigma,
                                     truth.centreX, truth.centreY, scratch.rows);
    const int x0 = pass.x0, x1 = pass.x1, y0 = pass.y0, y1 = pass.y1, regionWidth = pass.regionWidth;
    scratch.sum.resize(static_cast<std::size_t>(regionWidth));
    scratch.noise.resize(static_cast<std::size_t>(spec.width));

    TSplitMix random = StreamFor(spec.seed, TStream::Noise, static_cast<std::uint64_t>(frame));
    TSplitMix shot = StreamFor(spec.seed, TStream::Shot, static_cast<std::uint64_t>(frame));
    const float noise = static_cast<float>(spec.noise), background = static_cast<float>(spec.background);
    plane.resize(static_cast<std::size_t>(spec.width) * spec.height);
    float* sum = scratch.sum.data();
    float* noiseRow = scratch.noise.data();
    auto blurRow = [&](int y) { BlurRow(pass, scratch.rows, y, sum); };
    // The seeing field blurs each part of the frame by its own sigma, before the warp moves it.
    const bool warped = spec.warp > 0 || spec.seeingField > 0;
    if (warped) {
        // The blurred picture first, then moved pixel by pixel by the frame's warp.
        const std::size_t count = static_cast<std::size_t>(spec.width) * spec.height;
        if (spec.seeingField > 0) {
            VaryingBlurPlane(frame, truth, scratch.clean);
        } else {
            scratch.clean.assign(count, background);
            for (int y = std::max(y0, 0); y < y1 && regionWidth > 0; ++y) {
                blurRow(y);
                float* row = scratch.clean.data() + static_cast<std::size_t>(y) * spec.width;
                for (int x = x0; x < x1; ++x) row[x] += sum[x - x0];
            }
        }
        const TWarpField field = MakeWarpField(spec, frame, truth.blurSigma);
        scratch.warped.resize(count);
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const auto [dx, dy] = spec.warp > 0 ? field.At(x, y) : std::pair<double, double>{0.0, 0.0};
                scratch.warped[static_cast<std::size_t>(y) * spec.width + x] =
                    spec.warp > 0 ? SamplePlane(scratch.clean, spec.width, spec.height, x - dx, y - dy)
                                  : scratch.clean[static_cast<std::size_t>(y) * spec.width + x];
            }
        }
    }
    for (int y = 0; y < spec.height; ++y) {
        // Noise values are drawn in raster order, so a pair may straddle two rows.
        if (spec.noise > 0) {
            for (int x = 0; x < spec.width; x += 2) {
                const auto [g0, g1] = random.GaussianPair();
                noiseRow[x] = noise * static_cast<float>(g0);
                if (x + 1 < spec.width) noiseRow[x + 1] = noise * static_cast<float>(g1);
            }
        } else {
            std::fill(noiseRow, noiseRow + spec.width, 0.0f);
        }
        TSample* out = plane.data() + static_cast<std::size_t>(y) * spec.width;
        if (spec.shotNoise > 0) {
            // Photon noise of each pixel's own level (the clean picture's), from a stream of its own.
            const float* clean = nullptr;
            if (warped) clean = scratch.warped.data() + static_cast<std::size_t>(y) * spec.width;
            const bool inRegion = y >= y0 && y < y1 && regionWidth > 0;
            if (!warped && inRegion) blurRow(y);
            for (int x = 0; x < spec.width; x += 2) {
                const auto [g0, g1] = shot.GaussianPair();
                for (int k = 0; k < 2 && x + k < spec.width; ++k) {
                    float level = background;
                    if (clean) level = clean[x + k];
                    else if (inRegion && x + k >= x0 && x + k < x1) level += sum[x + k - x0];
                    const double sigma = std::sqrt(std::max(level, 0.0f) / spec.shotNoise);
                    noiseRow[x + k] += static_cast<float>(sigma * (k == 0 ? g0 : g1));
                }
            }
        }
        if (warped) {
            const float* row = scratch.warped.data() + static_cast<std::size_t>(y) * spec.width;
            for (int x = 0; x < spec.width; ++x) {
                out[x] = static_cast<TSample>(std::nearbyint(std::clamp((row[x] + noiseRow[x]) * scale, 0.0f, top)));
            }
            continue;
        }
        const bool inRegion = y >= y0 && y < y1 && regionWidth > 0;
        if (inRegion) blurRow(y);
        for (int x = 0; x < spec.width; ++x) {
            float value = background + noiseRow[x];
            if (inRegion && x >= x0 && x < x1) value += sum[x - x0];
            out[x] = static_cast<TSample>(std::nearbyint(std::clamp(value * scale, 0.0f, top)));
        }
    }
    return truth;
}

void TPlanetGenerator::VaryingBlurPlane(int frame, const TPlanetFrameTruth& truth, std::vector<float>& clean) const
{
    // Each pixel blends the two blurs whose levels of g lie around its own, linearly.
    const std::size_t count = static_cast<std::size_t>(spec.width) * spec.height;
    const TWarpField field = MakeSeeingField(spec, frame);
    thread_local std::vector<float> place, rows, sum;
    place.resize(count);
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const double g = std::clamp(field.At(x, y).first, -SeeingFieldLimit, SeeingFieldLimit);
            place[static_cast<std::size_t>(y) * spec.width + x] =
                static_cast<float>((g + SeeingFieldLimit) / (2 * SeeingFieldLimit) * (SeeingFieldLevels - 1));
        }
    }
    const auto background = static_cast<float>(spec.background);
    clean.assign(count, background);
    const TSharpPicture picture{sharp, sharpWidth, sharpHeight, sharpCentreX, sharpCentreY};
    for (int k = 0; k < SeeingFieldLevels; ++k) {
        const double g = -SeeingFieldLimit + 2 * SeeingFieldLimit * k / (SeeingFieldLevels - 1);
        const double sigma = std::clamp(truth.blurSigma * std::exp(spec.seeingField * g), 0.2, MaxBlurLimit);
        const TBlurPass pass = StartBlur(picture, spec, sigma, truth.centreX, truth.centreY, rows);
        sum.resize(static_cast<std::size_t>(pass.regionWidth));
        for (int y = pass.y0; y < pass.y1 && pass.regionWidth > 0; ++y) {
            BlurRow(pass, rows, y, sum.data());
            const std::size_t row = static_cast<std::size_t>(y) * spec.width;
            for (int x = pass.x0; x < pass.x1; ++x) {
                const float w = std::max(0.0f, 1.0f - std::abs(place[row + x] - static_cast<float>(k)));
                clean[row + x] += w * sum[x - pass.x0];
            }
        }
    }
}

double TPlanetGenerator::BlurAt(int frame, double x, double y) const
{
    const double sigma = Truth(frame).blurSigma;
    if (spec.seeingField <= 0) return sigma;
    const double g = std::clamp(MakeSeeingField(spec, frame).At(x, y).first, -SeeingFieldLimit, SeeingFieldLimit);
    return std::clamp(sigma * std::exp(spec.seeingField * g), 0.2, MaxBlurLimit);
}

std::pair<double, double> TPlanetGenerator::WarpAt(int frame, double x, double y) const
{
    if (frame < 0 || frame >= spec.frames) throw std::out_of_range("planet frame index out of range");
    if (spec.warp <= 0) return {0.0, 0.0};
    return MakeWarpField(spec, frame, Truth(frame).blurSigma).At(x, y);
}

std::pair<double, double> TPlanetGenerator::SharpPlane(std::vector<float>& plane) const
{
    const int wholeX = static_cast<int>(std::nearbyint((spec.width - 1) / 2.0 - sharpCentreX));
    const int wholeY = static_cast<int>(std::nearbyint((spec.height - 1) / 2.0 - sharpCentreY));
    plane.assign(static_cast<std::size_t>(spec.width) * spec.height, static_cast<float>(spec.background));
    for (int y = 0; y < spec.height; ++y) {
        const int sy = y - wholeY;
        if (sy < 0 || sy >= sharpHeight) continue;
        for (int x = 0; x < spec.width; ++x) {
            const int sx = x - wholeX;
            if (sx < 0 || sx >= sharpWidth) continue;
            plane[static_cast<std::size_t>(y) * spec.width + x] += sharp[static_cast<std::size_t>(sy) * sharpWidth + sx];
        }
    }
    return {static_cast<double>(sharpCentreX + wholeX), static_cast<double>(sharpCentreY + wholeY)};
}

}  // namespace plenvora::tools
