// The planet's markings: belts, festoons, ovals and the great oval, drawn from the seed's own stream.
#include "planetScene.h"

#include <array>

namespace plenvora::tools::planet {

TMarkings::TMarkings(std::uint64_t seed)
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

double TMarkings::Albedo(double longitude, double latitude) const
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

double Radiance(const TMarkings& markings, double u, double v)
{
    const double r2 = u * u + v * v;
    if (r2 >= 1) return 0;
    const double mu = std::sqrt(1 - r2);  // cosine of the viewing angle on the sphere
    const double latitude = std::asin(v) / Degree;
    const double longitude = std::atan2(u, mu) / Degree;
    return markings.Albedo(longitude, latitude) * (0.2 + 0.8 * std::pow(mu, 0.7));
}

}  // namespace plenvora::tools::planet
