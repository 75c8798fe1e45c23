// Synthetic planet recordings: a supersampled banded disc drawn once, then per frame a shifted Gaussian blur and noise.
#include "syntheticPlanet.h"

#include "aviWriter.h"
#include "fitsWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

namespace plenvora::tools {
namespace {

constexpr double Pi = std::numbers::pi;
constexpr double Degree = Pi / 180;
constexpr int Supersampling = 4;       // 4 x 4 samples per pixel of the sharp planet
constexpr int SeeingKnotFrames = 30;   // the slow part of the seeing changes over about a second at 30 fps
constexpr double SlowSeeingShare = 0.65;
constexpr double MaxBlurLimit = 20;

std::uint64_t Mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// splitmix64: small, fast and the same on every platform (the standard distributions are not).
class TSplitMix {
public:
    explicit TSplitMix(std::uint64_t start) : state(start) {}

    std::uint64_t Next()
    {
        state += 0x9E3779B97F4A7C15u;
        return Mix64(state);
    }

    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)

    // Box-Muller in Marsaglia's polar form (no sine or cosine): two independent standard normal values.
    std::pair<double, double> GaussianPair()
    {
        for (;;) {
            const double u = 2 * Uniform() - 1, v = 2 * Uniform() - 1;
            const double s = u * u + v * v;
            if (s >= 1 || s == 0) continue;
            const double factor = std::sqrt(-2 * std::log(s) / s);
            return {u * factor, v * factor};
        }
    }

private:
    std::uint64_t state;
};

enum class TStream : std::uint64_t { Frame = 1, Seeing = 2, Noise = 3, Markings = 4, Warp = 5 };

// One stream per purpose and index, so no frame depends on another having been drawn.
TSplitMix StreamFor(std::uint64_t seed, TStream purpose, std::uint64_t index)
{
    const std::uint64_t base = Mix64(Mix64(seed) ^ (static_cast<std::uint64_t>(purpose) * 0xD1B54A32D192ED03u));
    return TSplitMix(Mix64(base + Mix64(index + 1)));
}

int KernelRadius(double sigma) { return static_cast<int>(std::ceil(3 * sigma)); }

double SmoothStep(double from, double to, double x)
{
    const double t = std::clamp((x - from) / (to - from), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Markings in planetographic degrees: longitude 0 faces the viewer, latitude positive up (north).
struct TBelt {
    double latitude, halfWidth, depth;  // depth: fraction of the zone brightness removed at the belt's core
    double waveAmplitude, waveNumber, wavePhase;
};

struct TOval {
    double longitude, latitude, halfLongitude, halfLatitude;
    double change;  // > 0 brightens, < 0 darkens, as a fraction
};

struct TStreak {
    double longitude0, latitude0, longitude1, latitude1, width, depth;
};

struct TWave {
    double longitudeNumber, latitudeNumber, phase, amplitude;  // per radian
};

class TMarkings {
public:
    explicit TMarkings(std::uint64_t seed)
    {
        TSplitMix random = StreamFor(seed, TStream::Markings, 0);
        auto between = [&random](double low, double high) { return low + (high - low) * random.Uniform(); };

        // latitude, half width, depth: equatorial band, the two equatorial belts, temperate and polar belts
        const std::array<std::array<double, 3>, 9> belts{{{0.5, 0.8, 0.10},
                                                          {12.5, 5.2, 0.42},
                                                          {-13.5, 6.0, 0.36},
                                                          {25.5, 2.4, 0.26},
                                                          {-28.5, 2.0, 0.22},
                                                          {34.5, 1.6, 0.17},
                                                          {-36.0, 1.5, 0.15},
                                                          {42.0, 1.3, 0.14},
                                                          {-43.5, 1.3, 0.12}}};
        for (const auto& [latitude, halfWidth, depth] : belts) {
            beltList.push_back({latitude, halfWidth, depth, between(0.3, 0.9), std::floor(between(5, 14)),
                                between(0, 2 * Pi)});
        }
        // Turbulence inside the belts: waves of falling amplitude, mostly stretched along the longitude.
        for (int i = 0; i < 10; ++i) {
            const double size = 12 + 6 * i;
            waves.push_back({std::floor(between(0.4, 1) * size), std::floor(between(-2.5, 2.5) * size),
                             between(0, 2 * Pi), 0.5 / (2 + i)});
        }
        // Festoons trail from the south edge of the north equatorial belt into the bright equatorial zone.
        for (int i = 0; i < 6; ++i) {
            const double longitude = -70 + 24 * i + between(-6, 6);
            streaks.push_back({longitude, 7.5, longitude - between(8, 16), between(0.5, 3), between(0.6, 1.1),
                               between(0.25, 0.4)});
        }
        // Dark barges on the north belt's north edge, white ovals in the south temperate region, bright
        // plumes in the equatorial zone.
        for (int i = 0; i < 3; ++i) {
            ovals.push_back({between(-60, 60), between(15.5, 17), between(2, 3), between(1.1, 1.5), -0.45});
            ovals.push_back({-55 + 40 * i + between(-8, 8), between(-33, -31.5), between(2.5, 3.5),
                             between(1.6, 2.0), 0.3});
            ovals.push_back({between(-60, 60), between(1.5, 4), between(1.5, 2.5), between(1, 1.4), 0.18});
        }
        redSpotLongitude = between(-40, 40);
    }

    // Brightness of the cloud tops relative to the brightest zone (about 0.3..1.1).
    double Albedo(double longitude, double latitude) const
    {
        const double lonRad = longitude * Degree, latRad = latitude * Degree;
        double turbulence = 0;
        for (const TWave& w : waves) {
            turbulence += w.amplitude * std::sin(w.longitudeNumber * lonRad + w.latitudeNumber * latRad + w.phase);
        }
        double albedo = 1 - 0.38 * SmoothStep(40, 72, std::abs(latitude));
        for (const TBelt& b : beltList) {
            const double edge = b.latitude + b.waveAmplitude * std::sin(b.waveNumber * lonRad + b.wavePhase);
            const double inside = 1 / (1 + std::exp((std::abs(latitude - edge) - b.halfWidth) / 0.55));
            albedo *= 1 - b.depth * inside * (1 + turbulence);
        }
        const double cosLatitude = std::cos(latRad);
        for (const TStreak& s : streaks) {
            // distance to the streak's segment on a locally flat map
            const double ax = (s.longitude1 - s.longitude0) * cosLatitude, ay = s.latitude1 - s.latitude0;
            const double px = (longitude - s.longitude0) * cosLatitude, py = latitude - s.latitude0;
            const double along = std::clamp((px * ax + py * ay) / (ax * ax + ay * ay), 0.0, 1.0);
            const double dx = px - along * ax, dy = py - along * ay;
            albedo *= 1 - s.depth * (1 - 0.6 * along) * std::exp(-(dx * dx + dy * dy) / (s.width * s.width));
        }
        for (const TOval& o : ovals) {
            const double dx = (longitude - o.longitude) / o.halfLongitude, dy = (latitude - o.latitude) / o.halfLatitude;
            const double e = dx * dx + dy * dy;
            albedo *= 1 + o.change * std::exp(-e * e);
        }
        // The great oval: a pale hollow cut into the south belt around a darker core with a darker rim.
        const double dx = (longitude - redSpotLongitude) * cosLatitude, dy = latitude + 22.5;
        const double core = std::sqrt(dx * dx / (10.5 * 10.5) + dy * dy / (5.5 * 5.5));
        const double hollow = std::exp(-std::pow(core / 1.45, 4));
        albedo += (1.02 - albedo) * hollow;
        albedo *= 1 - 0.16 / (1 + std::exp((core - 1) / 0.06)) - 0.12 * std::exp(-std::pow((core - 1) / 0.1, 2));
        return albedo;
    }

private:
    std::vector<TBelt> beltList;
    std::vector<TWave> waves;
    std::vector<TStreak> streaks;
    std::vector<TOval> ovals;
    double redSpotLongitude = 0;
};

// Radiance at (u, v) of the unit disc (u right, v up): markings times limb darkening; 0 off the disc.
double Radiance(const TMarkings& markings, double u, double v)
{
    const double r2 = u * u + v * v;
    if (r2 >= 1) return 0;
    const double mu = std::sqrt(1 - r2);  // cosine of the viewing angle on the sphere
    const double latitude = std::asin(v) / Degree;
    const double longitude = std::atan2(u, mu) / Degree;
    return markings.Albedo(longitude, latitude) * (0.2 + 0.8 * std::pow(mu, 0.7));
}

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
}

// A frame's warp: a few plane waves per axis with random directions, wavelengths and phases, whose
// sum has the asked RMS on each axis.
constexpr int WarpWaves = 6;

struct TWarpWave {
    double kx, ky, phase;
};

struct TWarpField {
    std::array<TWarpWave, WarpWaves> x{}, y{};
    double amplitude = 0;

    std::pair<double, double> At(double px, double py) const
    {
        double dx = 0, dy = 0;
        for (const TWarpWave& w : x) dx += std::cos(w.kx * px + w.ky * py + w.phase);
        for (const TWarpWave& w : y) dy += std::cos(w.kx * px + w.ky * py + w.phase);
        return {amplitude * dx, amplitude * dy};
    }
};

TWarpField MakeWarpField(const TPlanetSpec& spec, int frame)
{
    TWarpField field;
    TSplitMix random = StreamFor(spec.seed, TStream::Warp, static_cast<std::uint64_t>(frame));
    for (auto* waves : {&field.x, &field.y}) {
        for (TWarpWave& w : *waves) {
            const double angle = 2 * Pi * random.Uniform();
            const double length = spec.warpLength * (0.7 + 0.6 * random.Uniform());
            w = {std::cos(angle) * 2 * Pi / length, std::sin(angle) * 2 * Pi / length, 2 * Pi * random.Uniform()};
        }
    }
    field.amplitude = spec.warp / std::sqrt(WarpWaves / 2.0);  // a cosine of random phase has RMS 1 / sqrt(2)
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

std::string FitsFrameName(int number)
{
    char digits[16];
    auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    std::string text(digits, result.ptr);
    if (text.size() < 5) text.insert(0, 5 - text.size(), '0');
    return "frame_" + text + ".fit";
}

}  // namespace

TPlanetGenerator::TPlanetGenerator(const TPlanetSpec& planetSpec) : spec(planetSpec)
{
    ValidateSpec(spec);
    const double diameter = spec.diameter > 0 ? spec.diameter : 0.45 * std::min(spec.width, spec.height);
    const double a = diameter / 2, b = a * (1 - spec.oblateness);
    const double blurReach = 3 * spec.maxBlur + 2;
    maxShiftX = (spec.width - 1) / 2.0 - a - blurReach;
    maxShiftY = (spec.height - 1) / 2.0 - b - blurReach;
    Require(a >= 2 && maxShiftX >= 0 && maxShiftY >= 0, "diameter: the blurred planet must fit inside the frame");

    // The zero border lets the blur read its whole kernel without bounds checks.
    const int border = 2 * KernelRadius(spec.maxBlur) + 2;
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
    const int radius = KernelRadius(truth.blurSigma), taps = 2 * radius + 2;

    // The sub-pixel part of the shift rides in the blur kernel; the whole-pixel part is an index offset.
    // Sharp pixel j lands at j + shift; output x reads sharp x - whole - m with weight G(m - fraction).
    std::array<float, 2 * static_cast<int>(3 * MaxBlurLimit) + 2> weightsX{}, weightsY{};
    const double shiftX = truth.centreX - sharpCentreX, shiftY = truth.centreY - sharpCentreY;
    const int wholeX = static_cast<int>(std::floor(shiftX)), wholeY = static_cast<int>(std::floor(shiftY));
    ShiftedGaussian(truth.blurSigma, shiftX - wholeX, radius, weightsX.data());
    ShiftedGaussian(truth.blurSigma, shiftY - wholeY, radius, weightsY.data());

    // Output region whose whole kernel lies inside the sharp picture (everything else is background).
    const int x0 = std::max(0, wholeX + radius + 1), x1 = std::min(spec.width, wholeX + sharpWidth - radius - 1);
    const int y0 = std::max(0, wholeY + radius + 1), y1 = std::min(spec.height, wholeY + sharpHeight - radius - 1);
    const int regionWidth = std::max(0, x1 - x0);
    const int firstRow = y0 - wholeY - radius - 1;
    const int rowCount = regionWidth > 0 && y1 > y0 ? y1 - y0 + taps - 1 : 0;

    TScratch& scratch = ThreadScratch();
    scratch.rows.resize(static_cast<std::size_t>(rowCount) * regionWidth);
    scratch.sum.resize(static_cast<std::size_t>(regionWidth));
    scratch.noise.resize(static_cast<std::size_t>(spec.width));

    // Horizontal pass over the sharp rows the vertical pass will read; taps outermost so the rows vectorise.
    for (int r = 0; r < rowCount; ++r) {
        float* out = scratch.rows.data() + static_cast<std::size_t>(r) * regionWidth;
        const float* in = sharp.data() + static_cast<std::size_t>(firstRow + r) * sharpWidth + (x0 - wholeX);
        std::fill(out, out + regionWidth, 0.0f);
        for (int k = 0; k < taps; ++k) {
            const float w = weightsX[static_cast<std::size_t>(k)];
            const float* src = in - (k - radius);
            for (int i = 0; i < regionWidth; ++i) out[i] += w * src[i];
        }
    }

    TSplitMix random = StreamFor(spec.seed, TStream::Noise, static_cast<std::uint64_t>(frame));
    const float noise = static_cast<float>(spec.noise), background = static_cast<float>(spec.background);
    plane.resize(static_cast<std::size_t>(spec.width) * spec.height);
    float* sum = scratch.sum.data();
    float* noiseRow = scratch.noise.data();
    // Vertical pass: output row y reads horizontal rows y - wholeY - m, m = -radius..radius + 1.
    auto blurRow = [&](int y) {
        std::fill(sum, sum + regionWidth, 0.0f);
        for (int k = 0; k < taps; ++k) {
            const float w = weightsY[static_cast<std::size_t>(k)];
            const float* src =
                scratch.rows.data() + static_cast<std::size_t>(y - wholeY - (k - radius) - firstRow) * regionWidth;
            for (int i = 0; i < regionWidth; ++i) sum[i] += w * src[i];
        }
    };
    const bool warped = spec.warp > 0;
    if (warped) {
        // The blurred picture first, then moved pixel by pixel by the frame's warp.
        const std::size_t count = static_cast<std::size_t>(spec.width) * spec.height;
        scratch.clean.assign(count, background);
        for (int y = std::max(y0, 0); y < y1 && regionWidth > 0; ++y) {
            blurRow(y);
            float* row = scratch.clean.data() + static_cast<std::size_t>(y) * spec.width;
            for (int x = x0; x < x1; ++x) row[x] += sum[x - x0];
        }
        const TWarpField field = MakeWarpField(spec, frame);
        scratch.warped.resize(count);
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const auto [dx, dy] = field.At(x, y);
                scratch.warped[static_cast<std::size_t>(y) * spec.width + x] =
                    SamplePlane(scratch.clean, spec.width, spec.height, x - dx, y - dy);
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

std::pair<double, double> TPlanetGenerator::WarpAt(int frame, double x, double y) const
{
    if (frame < 0 || frame >= spec.frames) throw std::out_of_range("planet frame index out of range");
    if (spec.warp <= 0) return {0.0, 0.0};
    return MakeWarpField(spec, frame).At(x, y);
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

namespace {

// Frames for the writers in order; with distinctFrames set, each is drawn once and then repeated,
// so a recording of many gigabytes is written in a fraction of the drawing time.
template <class TSample>
class TFrameDrawer {
public:
    explicit TFrameDrawer(const TPlanetGenerator& generator) : generator(generator) {}

    TPlanetFrameTruth Draw(int frame, std::vector<TSample>& plane)
    {
        const int distinct = generator.Spec().distinctFrames;
        if (distinct <= 0) return generator.Render(frame, plane);
        const auto index = static_cast<std::size_t>(frame % distinct);
        if (index == planes.size()) {
            truths.push_back(generator.Render(static_cast<int>(index), plane));
            planes.push_back(plane);
        }
        plane = planes[index];
        return truths[index];
    }

private:
    const TPlanetGenerator& generator;
    std::vector<std::vector<TSample>> planes;
    std::vector<TPlanetFrameTruth> truths;
};

// An 8-bit "Y800" movie of the spec's frames, or a 24-bit "DIB " one; OpenDML with a RIFF size.
TAviFormat MovieFormat(const TPlanetSpec& spec, bool bitmap24, std::int64_t openDmlRiffBytes = 0)
{
    TAviFormat format;
    format.width = spec.width;
    format.height = spec.height;
    if (bitmap24) {
        format.handler = "DIB ";
        format.compression = "";
        format.bitsPerPixel = 24;
    }
    format.openDml = openDmlRiffBytes > 0;
    if (format.openDml) format.riffBytes = openDmlRiffBytes;
    return format;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> RenderPlanes(const TPlanetSpec& spec)
{
    const TPlanetGenerator generator(spec);
    std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(std::max(spec.frames, 0)));
    for (std::size_t f = 0; f < planes.size(); ++f) generator.Render(static_cast<int>(f), planes[f]);
    return planes;
}

void WritePlanetRecording(const std::filesystem::path& path, const TPlanetSpec& spec, bool bitmap24,
                          std::vector<TPlanetFrameTruth>* truth, std::int64_t openDmlRiffBytes)
{
    const TPlanetGenerator generator(spec);
    const TAviFormat format = MovieFormat(spec, bitmap24, openDmlRiffBytes);
    if (truth) truth->clear();
    TAviWriter writer(path, format);
    std::vector<std::uint8_t> plane;
    TFrameDrawer<std::uint8_t> drawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        const TPlanetFrameTruth drawn = drawer.Draw(frame, plane);
        // An 8-bit frame is stored exactly as the plane holds it.
        writer.AddFrame(bitmap24 ? BitmapFrameBytes(plane, spec.width, spec.height) : plane);
        if (truth) truth->push_back(drawn);
    }
    writer.Finish();
}

void WritePlanetY16Recording(const std::filesystem::path& path, const TPlanetSpec& spec, int depth)
{
    if (depth < 9 || depth > 16) throw std::invalid_argument("depth must be 9..16");
    const TPlanetGenerator generator(spec);
    TAviFormat format = MovieFormat(spec, false);
    format.handler = "Y16 ";
    format.compression = "Y16 ";
    format.bitsPerPixel = 16;
    TAviWriter writer(path, format);
    std::vector<std::uint16_t> plane;
    std::vector<std::uint8_t> stored;
    TFrameDrawer<std::uint16_t> drawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        drawer.Draw(frame, plane);
        stored.resize(2 * plane.size());
        for (std::size_t i = 0; i < plane.size(); ++i) {
            const auto value = static_cast<std::uint16_t>(plane[i] >> (16 - depth));
            stored[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
            stored[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
        writer.AddFrame(stored);
    }
    writer.Finish();
}

void WritePlanetFitsFolder(const std::filesystem::path& folder, const TPlanetSpec& spec,
                           std::vector<TPlanetFrameTruth>* truth)
{
    const TPlanetGenerator generator(spec);
    std::filesystem::create_directories(folder);
    if (truth) truth->clear();
    std::vector<std::uint16_t> plane;
    TFrameDrawer<std::uint16_t> drawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        const TPlanetFrameTruth drawn = drawer.Draw(frame, plane);
        WriteFitsFile(folder / FitsFrameName(frame + 1), spec.width, spec.height, plane);
        if (truth) truth->push_back(drawn);
    }
}

void WritePlanetSer(const std::filesystem::path& path, const TPlanetSpec& spec, const TSerFormat& format,
                    std::vector<TPlanetFrameTruth>* truth)
{
    const TPlanetGenerator generator(spec);
    TSerFormat sized = format;
    sized.width = spec.width;
    sized.height = spec.height;
    const int samplesPerPixel = format.colorId == 100 || format.colorId == 101 ? 3 : 1;
    if (truth) truth->clear();
    TSerWriter writer(path, sized);
    std::vector<std::uint8_t> narrow;
    std::vector<std::uint16_t> wide;
    std::vector<std::uint16_t> samples;
    TFrameDrawer<std::uint8_t> narrowDrawer(generator);
    TFrameDrawer<std::uint16_t> wideDrawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        const TPlanetFrameTruth drawn = format.depth > 8 ? wideDrawer.Draw(frame, wide) : narrowDrawer.Draw(frame, narrow);
        const std::size_t pixels = static_cast<std::size_t>(spec.width) * spec.height;
        samples.resize(pixels * samplesPerPixel);
        for (std::size_t i = 0; i < pixels; ++i) {
            const auto value = format.depth > 8 ? static_cast<std::uint16_t>(wide[i] >> (16 - format.depth)) : narrow[i];
            for (int c = 0; c < samplesPerPixel; ++c) samples[i * samplesPerPixel + c] = value;
        }
        writer.AddFrame(samples);
        if (truth) truth->push_back(drawn);
    }
    writer.Finish();
}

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

// Which channel (0 red, 1 green, 2 blue) the mosaic holds at (x, y); colorId 8..11 is RGGB, GRBG,
// GBRG, BGGR.
int MosaicChannel(int colorId, int x, int y)
{
    static constexpr int cells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    return cells[colorId - 8][(y & 1) * 2 + (x & 1)];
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

void WriteColourPlanetSer(const std::filesystem::path& path, const TPlanetSpec& spec, const TSerFormat& format,
                          const TColourSpec& colour)
{
    const bool rgb = format.colorId == 100 || format.colorId == 101;
    if (!rgb && (format.colorId < 8 || format.colorId > 11)) throw std::invalid_argument("colorId");
    const TPlanetGenerator generator(spec);
    TSerFormat sized = format;
    sized.width = spec.width;
    sized.height = spec.height;
    TSerWriter writer(path, sized);
    std::vector<std::uint16_t> channels[3], samples;
    const int shift = 16 - std::max(format.depth, 8);  // 8-bit and shallower: the 0..255 picture
    for (int frame = 0; frame < spec.frames; ++frame) {
        RenderColour(generator, colour, frame, channels[0], channels[1], channels[2]);
        samples.clear();
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * spec.width + x;
                const auto sample = [&](int c) { return static_cast<std::uint16_t>(channels[c][i] >> shift); };
                if (!rgb) samples.push_back(sample(MosaicChannel(format.colorId, x, y)));
                else if (format.colorId == 100) samples.insert(samples.end(), {sample(0), sample(1), sample(2)});
                else samples.insert(samples.end(), {sample(2), sample(1), sample(0)});
            }
        }
        writer.AddFrame(samples);
    }
    writer.Finish();
}

void WriteColourPlanetAvi(const std::filesystem::path& path, const TPlanetSpec& spec, int colorId,
                          const TColourSpec& colour)
{
    const bool bitmap = colorId == 100;
    if (!bitmap && (colorId < 8 || colorId > 11)) throw std::invalid_argument("colorId");
    const TPlanetGenerator generator(spec);
    TAviWriter writer(path, MovieFormat(spec, bitmap));
    std::vector<std::uint16_t> channels[3];
    const int stride = bitmap ? 3 * spec.width + spec.width % 4 : spec.width;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * spec.height, 0);
    for (int frame = 0; frame < spec.frames; ++frame) {
        RenderColour(generator, colour, frame, channels[0], channels[1], channels[2]);
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * spec.width + x;
                const auto sample = [&](int c) { return static_cast<std::uint8_t>(channels[c][i] >> 8); };
                if (!bitmap) {
                    bytes[i] = sample(MosaicChannel(colorId, x, y));
                    continue;
                }
                // Bottom-up rows of blue, green, red.
                const std::size_t at = static_cast<std::size_t>(spec.height - 1 - y) * stride + 3 * x;
                bytes[at] = sample(2);
                bytes[at + 1] = sample(1);
                bytes[at + 2] = sample(0);
            }
        }
        writer.AddFrame(bytes);
    }
    writer.Finish();
}

void WriteColourPlanetVideo(const std::filesystem::path& path, const TPlanetSpec& spec, TVideoFormat format,
                            const TColourSpec& colour)
{
    const TPlanetGenerator generator(spec);
    format.width = spec.width;
    format.height = spec.height;
    std::vector<std::uint16_t> channels[3];
    WriteColourVideo(path, format, spec.frames, [&](int frame, std::vector<std::uint16_t>& rgb) {
        RenderColour(generator, colour, frame, channels[0], channels[1], channels[2]);
        for (std::size_t i = 0; i < channels[0].size(); ++i) {
            for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = channels[c][i];
        }
    });
}

}  // namespace plenvora::tools
