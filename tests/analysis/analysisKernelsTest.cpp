// The vectorised centre of gravity and gradient estimator against their plain loops, on random
// pictures of odd sizes, 8-bit and 16-bit.
#include "analysis/centreOfGravity.h"
#include "analysis/qualityEstimators.h"
#include "support/kernelBuilds.h"

#include <gtest/gtest.h>

#include <random>
#include <type_traits>
#include <vector>

namespace plenvora {
namespace {

// The rows are stored one after another without padding, so a view of the plane uses the width as
// its stride. The distribution draws int because the standard does not allow it an 8-bit type.
template <typename T>
std::vector<T> RandomPlane(int width, int height, int maximum, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, maximum);
    std::vector<T> plane(static_cast<std::size_t>(width) * height);
    for (T& v : plane) v = static_cast<T>(value(random));
    return plane;
}

// The centre of gravity exactly as written: bins of four, nearest with ties to even.
template <typename T>
TCentre PlainCentre(TView<T> frame, int threshold)
{
    // A 16-bit sum of four is divided by 4 x 256, which puts the bins and the threshold on the
    // 8-bit scale for both pixel types.
    const std::int64_t divisor = sizeof(T) == 2 ? 1024 : 4;
    // The totals need 64 bits: for 640 x 480 random bytes the horizontal moment alone comes to
    // about 3 x 10^9, more than a signed 32-bit integer holds.
    std::int64_t mass = 0, xMoment = 0, yMoment = 0;
    for (int r = 0; r < frame.height / 2; ++r) {
        // The first column pair and the last ones are skipped: for a width of 17, m runs from 1 to
        // 6, so columns 2..13 count.
        for (int m = 1; m <= (frame.width - 1) / 2 - 2; ++m) {
            const std::int64_t s = std::int64_t{frame.Row(2 * r)[2 * m]} + frame.Row(2 * r)[2 * m + 1] +
                                   frame.Row(2 * r + 1)[2 * m] + frame.Row(2 * r + 1)[2 * m + 1];
            const std::int64_t b = DivideNearestEven(s, divisor);
            if (b > threshold) {
                mass += b;
                // A bin is weighted by the coordinate of its left column, 2 * m, not by its
                // middle. The vertical moment likewise uses the upper row.
                xMoment += b * 2 * m;
                yMoment += b * 2 * r;
            }
        }
    }
    // With no bin above the threshold both moments are 0, and a mass of 1 turns the result into
    // (0, 0) instead of a division by zero.
    if (mass == 0) mass = 1;
    return {static_cast<double>(xMoment) / static_cast<double>(mass), static_cast<double>(yMoment) / static_cast<double>(mass)};
}

TEST(AnalysisKernels, CentreOfGravity_EqualsThePlainLoop)
{
    testing::ForEachKernelBuild([&] {
        // At threshold 255 no 8-bit bin can count, so that case checks the empty result. The
        // height of 3 leaves one row of bins, and the odd sizes leave columns over after the last
        // full pair.
        struct Case {
            int width, height, threshold;
        } cases[] = {{640, 480, 20}, {17, 9, 0}, {333, 77, 128}, {4203, 6, 10}, {9, 5, 255}, {5000, 3, 60}};
        // The seed is set inside the callback, so each call of it starts again with the same
        // sequence of pictures.
        std::uint32_t seed = 1;
        auto check = [&](const auto& plane, const Case& c) {
            using T = typename std::decay_t<decltype(plane)>::value_type;
            const TView<T> view{plane.data(), c.width, c.height, c.width};
            const TCentre fast = FindCentreOfGravity(view, c.threshold);
            const TCentre plain = PlainCentre(view, c.threshold);
            // Exact equality can be asked for because mass and moments are integers, which do not
            // depend on the order of summation. Only the final division rounds.
            EXPECT_EQ(fast.cogX, plain.cogX);
            EXPECT_EQ(fast.cogY, plain.cogY);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " T " << c.threshold);
            check(RandomPlane<std::uint8_t>(c.width, c.height, 255, seed++), c);
            check(RandomPlane<std::uint16_t>(c.width, c.height, 65535, seed++), c);
        }
    });
}

// The gradient estimator exactly as written: block means, then double sums of squared steps.
template <typename T>
double PlainGradient(const std::vector<T>& pixels, int width, const TRect& rect, int n, int shift)
{
    // Only whole blocks count: a side of 351 pixels gives 117 blocks of 3, but 70 blocks of 5 with
    // one pixel left over.
    const int cols = (rect.right - rect.left) / n;
    const int rows = (rect.bottom - rect.top) / n;
    std::vector<std::int64_t> blocks(static_cast<std::size_t>(rows) * cols, 0);
    // Block row 0 and column 0 are not computed and stay 0. The steps below start at index 2, so
    // they never compare against these zeros.
    for (int i = 1; i < rows; ++i) {
        for (int j = 1; j < cols; ++j) {
            std::int64_t s = 0;
            for (int dy = 0; dy < n; ++dy) {
                for (int dx = 0; dx < n; ++dx) {
                    // The shift is applied to each pixel before summing. Shifting the block sum
                    // instead would keep carries from the low bytes and could change the mean.
                    s += pixels[static_cast<std::size_t>(rect.top + i * n + dy) * width + rect.left + j * n + dx] >> shift;
                }
            }
            blocks[static_cast<std::size_t>(i) * cols + j] = DivideNearestEven(s, std::int64_t{n} * n);
        }
    }
    double sumH = 0.0, sumV = 0.0;
    for (int i = 2; i < rows; ++i) {
        for (int j = 2; j < cols; ++j) {
            const double h = static_cast<double>(blocks[static_cast<std::size_t>(i) * cols + j] - blocks[static_cast<std::size_t>(i) * cols + j - 1]);
            const double v = static_cast<double>(blocks[static_cast<std::size_t>(i) * cols + j] - blocks[static_cast<std::size_t>(i - 1) * cols + j]);
            sumH += h * h;
            sumV += v * v;
        }
    }
    // There are (rows - 2) * (cols - 2) positions with a step in each direction, so the rectangle
    // needs at least three blocks each way.
    return 5.0 * (sumH + sumV) / (static_cast<double>(rows - 2) * (cols - 2));
}

TEST(AnalysisKernels, GradientQuality_EqualsThePlainLoopForEveryBlockSize)
{
    testing::ForEachKernelBuild([&] {
        // With n = 2 a sum of 6 or 10 falls halfway between two means, and small pixel values make
        // such ties frequent. An odd n has an odd divisor, n x n, and gives none.
        struct Case {
            int width, height;
            TRect rect;
            int maximum;  // of the random values: smooth pictures give many ties in the block means
        } cases[] = {{392, 392, {20, 20, 371, 371}, 255}, {88, 80, {13, 13, 74, 66}, 3}, {640, 560, {13, 40, 626, 546}, 255},
                     {104, 96, {20, 20, 83, 75}, 1}};
        std::uint32_t seed = 7;
        for (const Case& c : cases) {
            for (int n = 2; n <= 5; ++n) {
                SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " n " << n << " max " << c.maximum);
                TCropImage narrow;
                narrow.Reset(c.width, c.height, false);
                const auto bytes = RandomPlane<std::uint8_t>(c.width, c.height, c.maximum, seed++);
                TCropImage wide;
                wide.Reset(c.width, c.height, true);
                // For a maximum of 3 the words run up to 256 x 3 + 255 = 1023, so after the shift
                // by 8 they again cover 0..3 while their low bytes are random.
                const auto words = RandomPlane<std::uint16_t>(c.width, c.height, c.maximum == 255 ? 65535 : 256 * c.maximum + 255, seed++);
                for (int y = 0; y < c.height; ++y) {
                    for (int x = 0; x < c.width; ++x) {
                        narrow.Set(y, x, bytes[static_cast<std::size_t>(y) * c.width + x]);
                        wide.Set(y, x, words[static_cast<std::size_t>(y) * c.width + x]);
                    }
                }
                EXPECT_EQ(GradientQuality(narrow, c.rect, n), PlainGradient(bytes, c.width, c.rect, n, 0));
                // The shift of 8 brings the 16-bit pixels to the 8-bit scale, while the bytes
                // above are used unshifted.
                EXPECT_EQ(GradientQuality(wide, c.rect, n), PlainGradient(words, c.width, c.rect, n, 8));
            }
        }
    });
}

}  // namespace
}  // namespace plenvora
