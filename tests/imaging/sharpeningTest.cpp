// Sharpening filters and the PSF from the limb, on discs drawn in code with a known blur.
#include "imaging/limbPsf.h"
#include "imaging/sharpening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace plenvora {
namespace {

// A banded disc with limb darkening on a dark sky, 4 x 4 samples a pixel; 0..1 scale.
TFloatPlane SharpDisc(int width, int height, double radius)
{
    // The centre sits off the pixel grid, at (110.3, 99.8) for a 220 x 200 plane, so the disc is
    // not symmetric about any pixel and a fit cannot succeed by rounding to whole coordinates.
    TFloatPlane plane(width, height);
    const double cx = width / 2.0 + 0.3, cy = height / 2.0 - 0.2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    // Pixel centres lie on whole coordinates, so the four sample offsets along
                    // each axis are -0.375, -0.125, 0.125 and 0.375.
                    const double dx = x - 0.375 + 0.25 * i - cx, dy = y - 0.375 + 0.25 * j - cy;
                    const double r2 = (dx * dx + dy * dy) / (radius * radius);
                    // A sample outside the disc adds nothing; skipping it also keeps the argument
                    // of the square root above zero.
                    if (r2 >= 1) continue;
                    const double mu = std::sqrt(1 - r2);
                    // The product peaks below 0.7 * 1 * 1.15 = 0.805, so with the sky's 0.02 the
                    // brightest pixel stays under 1.
                    sum += 0.7 * (0.2 + 0.8 * std::pow(mu, 0.7)) * (1 + 0.15 * std::sin(dy / 4.0));
                }
            }
            // The sum is divided by all 16 samples, including the skipped ones, so a limb pixel
            // gets light in proportion to how much of it the disc covers.
            plane.Row(y)[x] = static_cast<float>(0.02 + sum / 16);
        }
    }
    return plane;
}

// Exact Gaussian blur in double (kernel to 5 sigma, borders clamped), then Gaussian noise.
TFloatPlane Blurred(const TFloatPlane& sharp, double sigma, double noise, unsigned seed)
{
    // Sigma 2 gives a radius of 10 and 21 weights.
    const int r = static_cast<int>(std::ceil(5 * sigma));
    std::vector<double> w(static_cast<std::size_t>(2 * r + 1));
    double total = 0;
    // The total of the weights divides both passes below, so that a flat area keeps its level
    // despite the cut-off tails.
    for (int k = -r; k <= r; ++k) total += w[static_cast<std::size_t>(k + r)] = std::exp(-0.5 * k * k / (sigma * sigma));
    const int width = sharp.width, height = sharp.height;
    // The row pass is kept in double, so the result is rounded to float just once, at the end of
    // the column pass.
    std::vector<double> across(sharp.samples.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double s = 0;
            for (int k = -r; k <= r; ++k) s += w[static_cast<std::size_t>(k + r)] * sharp.Row(y)[std::clamp(x + k, 0, width - 1)];
            across[static_cast<std::size_t>(y * width + x)] = s / total;
        }
    }
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    TFloatPlane out(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double s = 0;
            for (int k = -r; k <= r; ++k) s += w[static_cast<std::size_t>(k + r)] * across[static_cast<std::size_t>(std::clamp(y + k, 0, height - 1) * width + x)];
            // Noise goes on after the blur and is therefore not smoothed by it. The sum is not
            // clamped, so dark sky may drop below zero.
            out.Row(y)[x] = static_cast<float>(s / total + (noise > 0 ? gauss(random) : 0.0));
        }
    }
    return out;
}

// Both planes must have the same size: the loop runs over the samples of the first and indexes the
// second with them.
double RmsDifference(const TFloatPlane& a, const TFloatPlane& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) sum += (a.samples[i] - b.samples[i]) * (a.samples[i] - b.samples[i]);
    return std::sqrt(sum / static_cast<double>(a.samples.size()));
}

TEST(FitLimb, DiscsBlurredByKnownSigmasWithNoise_FoundWithinTenPercent)
{
    const TFloatPlane sharp = SharpDisc(220, 200, 70);
    for (const double sigma : {0.8, 1.2, 2.0, 3.0, 4.0}) {
        SCOPED_TRACE(sigma);
        // The noise is two grey levels of an 8-bit scale.
        const TLimbFit fit = FitLimb(Blurred(sharp, sigma, 2.0 / 255, 7));
        // Stops at the first sigma without a limb, since the numbers checked next mean nothing
        // then.
        ASSERT_TRUE(fit.found) << fit.why;
        // The tolerance scales with the blur: 0.08 pixels at sigma 0.8, 0.4 at sigma 4.
        EXPECT_NEAR(fit.sigma, sigma, 0.1 * sigma);
        EXPECT_NEAR(fit.radius, 70, 1.5);
    }
}

TEST(FitLimb, FrameWithoutALimb_NotFoundWithTheReason)
{
    // The pattern swings between 0.3 and 0.7 over the whole frame, with neither dark sky nor a
    // round edge to fit.
    TFloatPlane surface(160, 120);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) surface.Row(y)[x] = static_cast<float>(0.5 + 0.2 * std::sin(x / 7.0) * std::cos(y / 5.0));
    }
    const TLimbFit fit = FitLimb(surface);
    EXPECT_FALSE(fit.found);
    EXPECT_FALSE(fit.why.empty());
    std::string line;
    // Without a limb the fallback must come back exactly, and the line must tell the user why.
    EXPECT_EQ(ChooseSigma(surface, {}, line), FallbackPsfSigma);
    EXPECT_NE(line.find("no limb found"), std::string::npos) << line;
}

TEST(RichardsonLucy, DiscBlurredByAKnownGaussian_ComesCloserToTheSharpDisc)
{
    TThreadPool pool(2);
    const TFloatPlane sharp = SharpDisc(120, 110, 40);
    const TFloatPlane blurred = Blurred(sharp, 2.0, 0.5 / 255, 3);
    const double before = RmsDifference(blurred, sharp);
    // Exact equality is meant: with zero iterations the error may not change even in the last bit.
    EXPECT_EQ(RmsDifference(RichardsonLucy(blurred, 2.0, 0, 0.0, pool), sharp), before);  // no step: no gain
    for (const double regularisation : {0.0, 0.004}) {
        SCOPED_TRACE(regularisation);
        // Thirty steps must remove at least 30 percent of the error, with regularisation off as
        // well as on.
        EXPECT_LT(RmsDifference(RichardsonLucy(blurred, 2.0, 30, regularisation, pool), sharp), 0.7 * before);
    }
}

TEST(WaveletDecompose, LayersAndResidual_SumBackToTheImage)
{
    TThreadPool pool(1);
    const TFloatPlane image = Blurred(SharpDisc(71, 53, 20), 1.0, 0.01, 5);
    const TWaveletLayers layers = WaveletDecompose(image, pool);
    // An assertion, because the sums below are meaningless with a wrong number of layers.
    ASSERT_EQ(layers.details.size(), static_cast<std::size_t>(WaveletLayers));
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        float sum = layers.residual.samples[i];
        for (const TFloatPlane& detail : layers.details) sum += detail.samples[i];
        // The layers are added in float, so rounding needs a small tolerance here.
        ASSERT_NEAR(sum, image.samples[i], 1e-6f);
    }
    // Unit gains and zero thresholds must return the input bit for bit, which is stricter than the
    // tolerance above.
    EXPECT_EQ(WaveletSharpen(image, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, pool), image);
    const TFloatPlane sharper = WaveletSharpen(image, {2, 1.5, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, pool);
    EXPECT_GT(RmsDifference(sharper, image), 0.0);
}

TEST(SharpenPlane, EveryMethodWithOneAndTwoThreads_IdenticalBits)
{
    TThreadPool one(1), two(2);
    const TFloatPlane image = Blurred(SharpDisc(67, 45, 18), 1.5, 0.01, 9);  // odd sizes: partial bands
    // Starts from the program's defaults, then sets gains, thresholds and amounts that make each
    // method change the image.
    TSharpenSettings settings = SharpenSettingsOf(ProcessingOptions{});
    settings.waveletGains = {1.8, 1.4, 1.2, 1, 1, 1};
    settings.waveletThresholds = {1.0, 0.5, 0, 0, 0, 0};
    settings.unsharpAmount = 0.5;
    settings.rlIterations = 7;
    for (const TSharpenMethod method : {TSharpenMethod::Deconvolution, TSharpenMethod::Wavelets, TSharpenMethod::Both}) {
        settings.method = method;
        const TFloatPlane a = SharpenPlane(image, settings, 1.5, one);
        const TFloatPlane b = SharpenPlane(image, settings, 1.5, two);
        EXPECT_EQ(a, b);
        // Without this check a method that did nothing would pass the comparison of threads.
        EXPECT_NE(a, image);
        // The noisy input can lie below zero, so the range has to come from the sharpening. A NaN
        // fails both comparisons and is caught too.
        for (const float v : a.samples) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
}

}  // namespace
}  // namespace plenvora
