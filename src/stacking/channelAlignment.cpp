// Channel shift measurement and sub-pixel resampling.
#include "channelAlignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace plenvora {
namespace {

// An image as doubles, scaled to a mean of 1 so that channels of different brightness compare.
struct TPlane {
    int width = 0;
    int height = 0;
    std::vector<double> v;

    // Positions outside the image take the nearest edge pixel, so interpolation near a border
    // needs no checks of its own.
    double At(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return v[static_cast<std::size_t>(y) * width + x];
    }
};

TPlane Normalised(const TImage16& image)
{
    TPlane plane{image.Width(), image.Height(), {}};
    plane.v.resize(static_cast<std::size_t>(plane.width) * plane.height);
    double sum = 0.0;
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) sum += image.Sample(x, y);
    }
    // An all-black image gets a scale of 0 and stays black, which avoids a division by 0.
    const double scale = sum > 0.0 ? static_cast<double>(plane.v.size()) / sum : 0.0;
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) plane.v[static_cast<std::size_t>(y) * plane.width + x] = image.Sample(x, y) * scale;
    }
    return plane;
}

// The cubic runs through p1 at t = 0 and p2 at t = 1, with p0 and p3 shaping the slopes. It can
// overshoot: 0, 1, 1, 0 at t = 0.5 gives 1.125.
double CatmullRom(double p0, double p1, double p2, double p3, double t)
{
    return p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

// Interpolates along x in four rows, then once down the four results. Floor, unlike a plain cast,
// keeps the fractions in 0 .. 1 left of the origin: x = -0.25 gives column -1 and fraction 0.75.
template <typename F>
double Sample(F at, double x, double y)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const double tx = x - fx, ty = y - fy;
    double rows[4];
    for (int k = 0; k < 4; ++k) {
        const int r = iy - 1 + k;
        rows[k] = CatmullRom(at(ix - 1, r), at(ix, r), at(ix + 1, r), at(ix + 2, r), tx);
    }
    return CatmullRom(rows[0], rows[1], rows[2], rows[3], ty);
}

}  // namespace

TChannelShift MeasureChannelShift(const TImage16& channel, const TImage16& reference, int maxShift)
{
    const int w = reference.Width(), h = reference.Height();
    // Room for the largest shift, one pixel for the gradient and two for the interpolation, so the
    // fit does not read repeated edge pixels. The default maxShift of 8 gives 11, and images must
    // then be at least 27 pixels each way.
    const int margin = maxShift + 3;
    if (channel.Width() != w || channel.Height() != h || w <= 2 * margin + 4 || h <= 2 * margin + 4) return {};
    const TPlane c = Normalised(channel);
    const TPlane g = Normalised(reference);

    // Whole pixels: the least sum of squared differences over the inner part, on every other row
    // and column (the refinement below looks at every pixel).
    int bestX = 0, bestY = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int sy = -maxShift; sy <= maxShift; ++sy) {
        for (int sx = -maxShift; sx <= maxShift; ++sx) {
            double sum = 0.0;
            for (int y = margin; y < h - margin; y += 2) {
                for (int x = margin; x < w - margin; x += 2) {
                    // The channel is read at the offset position, so a positive sx means its
                    // content lies further right than the reference's.
                    const double d = c.At(x + sx, y + sy) - g.At(x, y);
                    sum += d * d;
                }
            }
            if (sum < best) {
                best = sum;
                bestX = sx;
                bestY = sy;
            }
        }
    }

    // Fractions: Gauss-Newton steps on channel(x + d) - reference(x), with the gradients of the
    // channel resampled at the current estimate.
    double dx = bestX, dy = bestY;
    double uncertainty = 0.0;
    const auto at = [&c](int x, int y) { return c.At(x, y); };
    // The resampled patch is one pixel larger on each side than the area fitted, because the
    // central differences below read both neighbours.
    const int x0 = margin - 1, y0 = margin - 1, sw = w - 2 * margin + 2, sh = h - 2 * margin + 2;
    std::vector<double> shifted(static_cast<std::size_t>(sw) * sh);
    for (int iteration = 0; iteration < 8; ++iteration) {
        for (int y = 0; y < sh; ++y) {
            for (int x = 0; x < sw; ++x) shifted[static_cast<std::size_t>(y) * sw + x] = Sample(at, x0 + x + dx, y0 + y + dy);
        }
        // Takes image coordinates, like g.At, and converts them to the patch's own.
        const auto s = [&](int x, int y) { return shifted[static_cast<std::size_t>(y - y0) * sw + (x - x0)]; };
        // a, b and d make up the symmetric matrix of gradient products; ex and ey are the
        // gradients times the residual, and rr is the residual's sum of squares.
        double a = 0.0, b = 0.0, d = 0.0, ex = 0.0, ey = 0.0, rr = 0.0;
        for (int y = margin; y < h - margin; ++y) {
            for (int x = margin; x < w - margin; ++x) {
                const double gx = 0.5 * (s(x + 1, y) - s(x - 1, y));
                const double gy = 0.5 * (s(x, y + 1) - s(x, y - 1));
                const double r = s(x, y) - g.At(x, y);
                a += gx * gx;
                b += gx * gy;
                d += gy * gy;
                ex += gx * r;
                ey += gy * r;
                rr += r * r;
            }
        }
        const double det = a * d - b * b;
        if (!(det > 0.0)) break;
        // Solves the 2 x 2 system by its inverse. The minus sign moves the estimate against the
        // residual.
        const double stepX = -(d * ex - b * ey) / det;
        const double stepY = -(a * ey - b * ex) / det;
        // The margin only has room for maxShift, so a step that runs away must not carry the
        // estimate beyond it.
        dx = std::clamp(dx + stepX, -static_cast<double>(maxShift), static_cast<double>(maxShift));
        dy = std::clamp(dy + stepY, -static_cast<double>(maxShift), static_cast<double>(maxShift));
        // The residuals' variance through the inverse normal matrix: the shift's standard error.
        const double n = static_cast<double>(w - 2 * margin) * (h - 2 * margin);
        // What remains of rr once the part this step explains is taken off, per degree of freedom:
        // n pixels less the two fitted values. Rounding could make it slightly negative, hence the
        // floor at 0.
        const double variance = std::max(rr - (ex * ex * d - 2.0 * ex * ey * b + ey * ey * a) / det, 0.0) / std::max(n - 2.0, 1.0);
        // The variance of dx is proportional to d / det and that of dy to a / det; the larger one
        // is reported.
        uncertainty = std::sqrt(variance * std::max(a, d) / det);
        // Tested last, so the step just taken is already in dx and dy and the uncertainty belongs
        // to this round.
        if (std::fabs(stepX) < 1e-4 && std::fabs(stepY) < 1e-4) break;
    }
    return {dx, dy, uncertainty};
}

// A shift 0.3 long passes with an uncertainty of 0.05 (limit 0.25) but not with 0.07 (limit 0.35).
bool Significant(const TChannelShift& shift)
{
    const double length = std::hypot(shift.dx, shift.dy);
    return length >= MinimumChannelShift && length >= 5.0 * shift.uncertainty;
}

// Each output pixel is fetched from (x + dx, y + dy), so a measured shift is passed as it is,
// without changing its sign, to bring the channel onto the reference.
TImage16 ShiftImage(const TImage16& image, TChannelShift shift)
{
    TImage16 out(image.Width(), image.Height());
    if (image.Empty()) return out;
    const auto at = [&image](int x, int y) {
        return static_cast<double>(image.Sample(std::clamp(x, 0, image.Width() - 1), std::clamp(y, 0, image.Height() - 1)));
    };
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const double v = Sample(at, x + shift.dx, y + shift.dy);
            // The interpolation can overshoot beside sharp edges, so the value is held to the
            // 16-bit range before the cast, which would otherwise be undefined for it.
            out.Sample(x, y) = static_cast<std::uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
        }
    }
    return out;
}

}  // namespace plenvora
