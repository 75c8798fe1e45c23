// The planet's looks: reproducible random streams and the banded markings the generator draws.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace plenvora::tools::planet {

constexpr double Pi = std::numbers::pi;
constexpr double Degree = Pi / 180;

inline std::uint64_t Mix64(std::uint64_t z)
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

enum class TStream : std::uint64_t { Frame = 1, Seeing = 2, Noise = 3, Markings = 4, Warp = 5, Shot = 6, SeeingField = 7 };

// One stream per purpose and index, so no frame depends on another having been drawn.
inline TSplitMix StreamFor(std::uint64_t seed, TStream purpose, std::uint64_t index)
{
    const std::uint64_t base = Mix64(Mix64(seed) ^ (static_cast<std::uint64_t>(purpose) * 0xD1B54A32D192ED03u));
    return TSplitMix(Mix64(base + Mix64(index + 1)));
}

inline double SmoothStep(double from, double to, double x)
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
    explicit TMarkings(std::uint64_t seed);

    // Brightness of the cloud tops relative to the brightest zone (about 0.3..1.1).
    double Albedo(double longitude, double latitude) const;

private:
    std::vector<TBelt> beltList;
    std::vector<TWave> waves;
    std::vector<TStreak> streaks;
    std::vector<TOval> ovals;
    double redSpotLongitude = 0;
};

// Radiance at (u, v) of the unit disc (u right, v up): markings times limb darkening; 0 off the disc.
double Radiance(const TMarkings& markings, double u, double v);

}  // namespace plenvora::tools::planet
