// Smooth synthetic textures for alignment tests: frames displaced by known sub-pixel amounts.
#pragma once

#include "core/frameTable.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace plenvora::testing {

// A sum of a few waves along the rows and columns (like belts and their detail), 20..235 grey,
// continuous so that sub-pixel shifts are meaningful.
class TTexture {
public:
    explicit TTexture(unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        bool across = false;
        for (auto& wave : waves) {
            const double angle = (across = !across) ? 0.0 : 1.5707963267948966;
            const double length = 16.0 + 24.0 * unit(random);
            wave = {std::cos(angle) * 6.283185307179586 / length, std::sin(angle) * 6.283185307179586 / length,
                    unit(random) * 6.283185307179586};
        }
    }

    double At(double x, double y) const
    {
        double sum = 0.0;
        for (const auto& w : waves) sum += std::sin(w.kx * x + w.ky * y + w.phase);
        return 127.5 + 107.5 * sum / static_cast<double>(std::size(waves));
    }

    // A W x H window that shows at (x, y) what the texture shows at (x - dx, y - dy).
    TCropImage Window(int width, int height, double dx, double dy, bool wide = false) const
    {
        TCropImage crop;
        crop.Reset(width, height, wide);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double v = std::nearbyint(At(x - dx, y - dy));
                crop.Set(y, x, static_cast<std::uint16_t>(wide ? v * 256 : v));
            }
        }
        return crop;
    }

private:
    struct TWave {
        double kx, ky, phase;
    };
    TWave waves[5];
};

}  // namespace plenvora::testing
