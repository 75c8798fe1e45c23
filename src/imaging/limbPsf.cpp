// The PSF sigma fitted to the planet's limb: moments give the disc, a grid search over sigma and
// the edge's offset with a linear least-squares fit of brightness and limb darkening at each node.
#include "limbPsf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace plenvora {
namespace {

constexpr double Reach = 16.0;           // pixels on either side of the edge that the fit uses
constexpr double TableStep = 0.05;       // the profile tables' spacing, pixels
constexpr double PixelVariance = 1.0 / 12.0;  // a pixel's own width, across any edge
constexpr int MinEdgePixels = 200;
constexpr int Terms = 4;                 // background, disc, disc x mu, disc x mu^2

// The pixels at one distance from the edge (within TableStep), pooled: the model depends on the
// distance alone, so the fit runs over these few hundred bins instead of every pixel.
struct TEdgePixel {
    double s;      // mean signed distance from the edge, positive outside
    double value;  // mean value
    double weight; // pixels pooled
};

double Percentile(std::vector<float> values, double fraction)
{
    const auto at = static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + at, values.end());
    return values[static_cast<std::size_t>(at)];
}

// The profiles across the edge of the disc, of mu^0, mu^1 and mu^2, blurred by a Gaussian of
// sigma: table[k][i] at s = -extent + i x TableStep.
struct TProfileTable {
    double extent = 0;
    std::array<std::vector<double>, 3> values;

    double At(int k, double s) const
    {
        const double position = (s + extent) / TableStep;
        const auto i = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(values[0].size() - 2)));
        const double f = std::clamp(position - static_cast<double>(i), 0.0, 1.0);
        const std::vector<double>& v = values[static_cast<std::size_t>(k)];
        return v[i] + f * (v[i + 1] - v[i]);
    }
};

TProfileTable MakeTable(double sigma, double radius, double extent)
{
    TProfileTable table;
    table.extent = extent;
    const int count = static_cast<int>(2.0 * extent / TableStep) + 2;
    // The profile sampled at half the table's spacing, from 5 sigma inside the table's first
    // entry; each entry is then a discrete convolution with Gaussian weights computed once.
    const double dt = TableStep / 2;
    const int reach = static_cast<int>(std::ceil(5.0 * sigma / dt));
    const double start = -extent - reach * dt;
    const int samples = 2 * count + 2 * reach + 2;
    std::array<std::vector<double>, 3> profile;
    for (auto& p : profile) p.assign(static_cast<std::size_t>(samples), 0.0);
    for (int j = 0; j < samples; ++j) {
        const double t = start + (j + 0.5) * dt;
        if (t >= 0.0 || t <= -radius) continue;
        const double q = 1.0 + t / radius;
        const double mu2 = std::max(0.0, 1.0 - q * q);
        profile[0][static_cast<std::size_t>(j)] = 1.0;
        profile[1][static_cast<std::size_t>(j)] = std::sqrt(mu2);
        profile[2][static_cast<std::size_t>(j)] = mu2;
    }
    std::vector<double> weights(static_cast<std::size_t>(2 * reach + 2));
    double total = 0.0;
    for (int m = 0; m < 2 * reach + 2; ++m) {
        const double d = (m - reach - 0.5) * dt;
        total += weights[static_cast<std::size_t>(m)] = std::exp(-0.5 * d * d / (sigma * sigma));
    }
    for (auto& v : table.values) v.assign(static_cast<std::size_t>(count), 0.0);
    for (int i = 0; i < count; ++i) {
        // s_i = start + (2 i + reach) dt; the samples within reach of it on either side.
        const int centre = 2 * i + reach;
        for (std::size_t k = 0; k < 3; ++k) {
            double sum = 0.0;
            for (int m = 0; m < 2 * reach + 2; ++m) {
                const int j = centre - reach - 1 + m;
                if (j >= 0 && j < samples) sum += weights[static_cast<std::size_t>(m)] * profile[k][static_cast<std::size_t>(j)];
            }
            table.values[k][static_cast<std::size_t>(i)] = sum / total;
        }
    }
    return table;
}

// Solves the 4 x 4 normal equations in place (Gaussian elimination with pivoting); false if singular.
bool Solve(std::array<std::array<double, Terms>, Terms>& a, std::array<double, Terms>& b)
{
    for (int c = 0; c < Terms; ++c) {
        int pivot = c;
        for (int r = c + 1; r < Terms; ++r) {
            if (std::fabs(a[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) > std::fabs(a[static_cast<std::size_t>(pivot)][static_cast<std::size_t>(c)])) pivot = r;
        }
        std::swap(a[static_cast<std::size_t>(c)], a[static_cast<std::size_t>(pivot)]);
        std::swap(b[static_cast<std::size_t>(c)], b[static_cast<std::size_t>(pivot)]);
        const double d = a[static_cast<std::size_t>(c)][static_cast<std::size_t>(c)];
        if (std::fabs(d) < 1e-12) return false;
        for (int r = c + 1; r < Terms; ++r) {
            const double f = a[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] / d;
            for (int k = c; k < Terms; ++k) a[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] -= f * a[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
            b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(c)];
        }
    }
    for (int c = Terms - 1; c >= 0; --c) {
        double v = b[static_cast<std::size_t>(c)];
        for (int k = c + 1; k < Terms; ++k) v -= a[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] * b[static_cast<std::size_t>(k)];
        b[static_cast<std::size_t>(c)] = v / a[static_cast<std::size_t>(c)][static_cast<std::size_t>(c)];
    }
    return true;
}

struct TNodeFit {
    double residual = 1e300;
    double contrast = 0;  // the disc's brightness just inside the edge over the background
};

// Least squares at one sigma and edge offset; the residual sum of squares.
TNodeFit FitNode(const std::vector<TEdgePixel>& pixels, const TProfileTable& table, double offset)
{
    std::array<std::array<double, Terms>, Terms> a{};
    std::array<double, Terms> b{};
    for (const TEdgePixel& p : pixels) {
        const double s = p.s - offset;
        const std::array<double, Terms> f = {1.0, table.At(0, s), table.At(1, s), table.At(2, s)};
        for (std::size_t i = 0; i < Terms; ++i) {
            for (std::size_t j = 0; j < Terms; ++j) a[i][j] += p.weight * f[i] * f[j];
            b[i] += p.weight * f[i] * p.value;
        }
    }
    std::array<std::array<double, Terms>, Terms> normal = a;
    std::array<double, Terms> c = b;
    if (!Solve(normal, c)) return {};
    double residual = 0;
    for (const TEdgePixel& p : pixels) {
        const double s = p.s - offset;
        const double model = c[0] + c[1] * table.At(0, s) + c[2] * table.At(1, s) + c[3] * table.At(2, s);
        residual += p.weight * (model - p.value) * (model - p.value);
    }
    // mu is small near the edge: the contrast there is the disc term's, well inside all three.
    return {residual, c[1] + 0.5 * c[2] + 0.25 * c[3]};
}

struct TBest {
    double sigma = 0, offset = 0, residual = 1e300, contrast = 0;
};

void Search(const std::vector<TEdgePixel>& pixels, double radius, double sigmaFrom, double sigmaTo, double sigmaStep,
            double offsetFrom, double offsetTo, double offsetStep, TBest& best)
{
    for (double sigma = sigmaFrom; sigma <= sigmaTo + 1e-9; sigma += sigmaStep) {
        const TProfileTable table = MakeTable(sigma, radius, Reach + 4.0);
        for (double offset = offsetFrom; offset <= offsetTo + 1e-9; offset += offsetStep) {
            const TNodeFit node = FitNode(pixels, table, offset);
            if (node.residual < best.residual) best = {sigma, offset, node.residual, node.contrast};
        }
    }
}

TLimbFit NotFound(std::string why)
{
    TLimbFit fit;
    fit.why = std::move(why);
    return fit;
}

}  // namespace

TLimbFit FitLimb(const TFloatPlane& image)
{
    const int width = image.width, height = image.height;
    if (width < 16 || height < 16) return NotFound("the image is too small");
    const double low = Percentile(image.samples, 0.02);
    const double high = Percentile(image.samples, 0.998);
    if (!(high > low)) return NotFound("the image is flat");
    const double threshold = low + 0.1 * (high - low);

    // The disc's moments.
    double n = 0, sx = 0, sy = 0;
    for (int y = 0; y < height; ++y) {
        const float* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            if (row[x] > threshold) n += 1, sx += x, sy += y;
        }
    }
    if (n < 50) return NotFound("no bright disc");
    if (n > 0.6 * width * height) return NotFound("the bright part fills the frame");
    const double cx = sx / n, cy = sy / n;
    double sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < height; ++y) {
        const float* row = image.Row(y);
        for (int x = 0; x < width; ++x) {
            if (row[x] > threshold) sxx += (x - cx) * (x - cx), syy += (y - cy) * (y - cy), sxy += (x - cx) * (y - cy);
        }
    }
    sxx /= n, syy /= n, sxy /= n;
    const double mean = 0.5 * (sxx + syy);
    const double spread = std::sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
    const double a = 2.0 * std::sqrt(mean + spread), b = 2.0 * std::sqrt(std::max(mean - spread, 0.0));
    const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    const double ca = std::cos(angle), sa = std::sin(angle);
    if (b < 8.0) return NotFound("the disc is too small");
    const double fill = n / (3.14159265358979323846 * a * b);
    if (fill < 0.85 || fill > 1.15 || b < 0.7 * a) return NotFound("the bright part is not a round disc");
    int inside = 0;
    for (int i = 0; i < 360; ++i) {
        const double t = i * 3.14159265358979323846 / 180.0;
        const double ex = cx + a * std::cos(t) * ca - b * std::sin(t) * sa;
        const double ey = cy + a * std::cos(t) * sa + b * std::sin(t) * ca;
        if (ex >= Reach && ex <= width - 1 - Reach && ey >= Reach && ey <= height - 1 - Reach) ++inside;
    }
    if (inside < 342) return NotFound("the disc runs off the frame");

    const int binCount = static_cast<int>(2 * Reach / TableStep) + 1;
    std::vector<TEdgePixel> bins(static_cast<std::size_t>(binCount), TEdgePixel{0, 0, 0});
    int edgePixels = 0;
    const int x0 = std::max(0, static_cast<int>(cx - a - Reach - 2)), x1 = std::min(width - 1, static_cast<int>(cx + a + Reach + 2));
    const int y0 = std::max(0, static_cast<int>(cy - a - Reach - 2)), y1 = std::min(height - 1, static_cast<int>(cy + a + Reach + 2));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double u = (dx * ca + dy * sa) / a, v = (-dx * sa + dy * ca) / b;
            const double rho = std::sqrt(u * u + v * v);
            if (rho < 1e-6) continue;
            const double s = std::sqrt(dx * dx + dy * dy) * (1.0 - 1.0 / rho);
            if (std::fabs(s) > Reach) continue;
            TEdgePixel& bin = bins[static_cast<std::size_t>(std::lround((s + Reach) / TableStep))];
            bin.s += s;
            bin.value += image.Row(y)[x];
            bin.weight += 1;
            ++edgePixels;
        }
    }
    if (edgePixels < MinEdgePixels) return NotFound("too few pixels at the edge");
    std::vector<TEdgePixel> pixels;
    for (const TEdgePixel& bin : bins) {
        if (bin.weight > 0) pixels.push_back({bin.s / bin.weight, bin.value / bin.weight, bin.weight});
    }

    const double radius = std::sqrt(a * b);
    TBest best;
    Search(pixels, radius, 0.3, 6.0, 0.1, -3.0, 3.0, 0.25, best);
    Search(pixels, radius, std::max(0.3, best.sigma - 0.1), best.sigma + 0.1, 0.01, best.offset - 0.25, best.offset + 0.25, 0.05, best);
    if (best.sigma >= 5.95) return NotFound("the edge is blurred past the fit's range");
    if (!(best.contrast > 0.02 * (high - low))) return NotFound("the edge has no contrast");

    TLimbFit fit;
    fit.found = true;
    fit.sigma = std::sqrt(std::max(best.sigma * best.sigma - PixelVariance, 0.01));
    fit.centreX = cx;
    fit.centreY = cy;
    fit.radius = radius + best.offset;
    fit.edgePixels = edgePixels;
    return fit;
}

}  // namespace plenvora
