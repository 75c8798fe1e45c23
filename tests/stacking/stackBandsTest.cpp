// Accumulation against the plain loop (rows, columns, k, l), frame by frame or band by band in any
// band order, with and without drizzle, on shifts that round with ties and reach past the stack.
#include "stacking/stackAccumulation.h"
#include "imaging/stackKernels.h"
#include "support/kernelBuilds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace plenvora {
namespace {

// The loop as written, with its order of additions.
void PlainAccumulate(TImageStack& stack, const TFrameInformation& record, int frame, double driftX, double driftY,
                     int factor)
{
    // The quotient and the product stay in long double, and the result is rounded to double once,
    // after the shift is added. Frame 1 with drift 900 gives 1 / 1800 * 900 = 0.5 pixels. Rounding
    // at another step could tip a tie and move a whole column.
    const long double perFrames = static_cast<long double>(frame) / 1800.0L;
    const double ex = static_cast<double>(record.shiftX + perFrames * driftX);
    const double ey = static_cast<double>(record.shiftY + perFrames * driftY);
    for (int i = 0; i < record.cropImage.Height(); ++i) {
        for (int j = 0; j < record.cropImage.Width(); ++j) {
            const double v = record.cropImage.At(i, j);
            for (int k = 0; k < factor; ++k) {
                for (int l = 0; l < factor; ++l) {
                    // DrizzleWeights is indexed by row offset l, then column offset k. Without
                    // drizzle the single cell takes the full pixel.
                    const double w = factor == 1 ? 1.0 : DrizzleWeights[l][k];
                    // The offset k is added after rounding, so the cells of one pixel stay
                    // adjacent while those of neighbours may overlap. With factor 3 and ex = 0.5,
                    // column 1 gives 1.5, rounded to 2, and fills cells 2 to 4. Column 2 gives
                    // 4.5, rounded to 4, and fills cells 4 to 6, so cell 4 receives both.
                    const int x = static_cast<int>(std::nearbyint(factor * (j - ex))) + k;
                    const int y = static_cast<int>(std::nearbyint(factor * (i - ey))) + l;
                    // The test is made per cell, not per pixel. In the same example column 0
                    // starts at cell -2, and only its third cell, 0, is kept.
                    if (x < 0 || x >= stack.width || y < 0 || y >= stack.height) continue;
                    stack.Cell(x, y).sum += v * w;
                    stack.Cell(x, y).weight += w;
                }
            }
        }
    }
}

// Compares bytes, not values within a tolerance. Rounded additions depend on their order, so
// equality here also proves that each cell received its contributions in the order of the plain
// loop. The sizes are compared first, so that memcmp never reads past the shorter array.
bool SameCells(const TImageStack& a, const TImageStack& b)
{
    return a.cells.size() == b.cells.size() &&
           std::memcmp(a.cells.data(), b.cells.data(), a.cells.size() * sizeof(StackCell)) == 0;
}

TEST(StackBands, FramesAddedByBandsInAnyOrder_EqualThePlainLoop)
{
    testing::ForEachKernelBuild([&] {
        const int W = 88;
        const int H = 80;
        // The generator is seeded inside the lambda, so each run of it starts from the same
        // sequence and a difference between runs cannot come from the data.
        std::mt19937 random(17);
        // Shifts with fractions of exactly a half (ties to even, so uneven cell maps), large shifts
        // that push the window partly off the stack, and drift.
        const double shifts[][2] = {{0.0, 0.0}, {0.5, -0.5}, {2.5, 1.5}, {-3.25, 0.75}, {40.0, -39.5}, {1.0 / 3.0, -2.0 / 3.0}, {-90.0, 0.0}};
        for (bool wide : {false, true}) {
            for (int factor : {1, 3}) {
                for (double drift : {0.0, 0.5, 900.0}) {
                    SCOPED_TRACE(::testing::Message() << (wide ? "16-bit" : "8-bit") << " F " << factor << " drift " << drift);
                    std::vector<TFrameInformation> records(std::size(shifts));
                    std::uniform_int_distribution<int> value(0, wide ? 65535 : 255);
                    for (std::size_t f = 0; f < records.size(); ++f) {
                        records[f].cropImage.Reset(W, H, wide);
                        for (int y = 0; y < H; ++y) {
                            for (int x = 0; x < W; ++x) records[f].cropImage.Set(y, x, static_cast<std::uint16_t>(value(random)));
                        }
                        // The last shift, -90, puts column 0 at cell 90 of an 88 cell row when
                        // there is no drift or drizzle, so that frame must add nothing. With drift
                        // 900 it is frame 13 and moves back by 6.5 pixels, which brings its first
                        // four columns into the stack.
                        records[f].shiftX = shifts[f][0];
                        records[f].shiftY = shifts[f][1];
                    }
                    TImageStack plain;
                    ResetStack(plain, W * factor, H * factor);
                    // All three stacks start as equal empty copies: plain is the reference, whole
                    // takes complete frames, and banded takes the same frames in pieces.
                    TImageStack whole = plain;
                    TImageStack banded = plain;
                    std::vector<TPlacement> placements(records.size());
                    for (std::size_t f = 0; f < records.size(); ++f) {
                        const int frame = 2 * static_cast<int>(f) + 1;  // odd frames: drift 900 lands on half pixels
                        PlainAccumulate(plain, records[f], frame, drift, -drift, factor);
                        AccumulateFrame(whole, records[f], frame, drift, -drift, factor);
                        // A placement depends on the stack's width but not on a band, so it is
                        // worked out once per frame and reused for every band below.
                        PlaceFrame(placements[f], records[f], frame, drift, -drift, factor, banded.width);
                    }
                    EXPECT_TRUE(SameCells(whole, plain));
                    // Uneven bands, taken in a shuffled order; each takes every frame in order.
                    std::vector<int> edges = {0, 1, 2, 7, H * factor / 2, H * factor / 2 + 1, H * factor - 3, H * factor};
                    // Neighbouring bands share an edge, which is the end of one and the start of
                    // the next, so each row belongs to one band. With drizzle, the edges at 1 and
                    // 2 cut through the three cell rows of a single pixel row.
                    std::vector<int> bands(edges.size() - 1);
                    for (std::size_t b = 0; b < bands.size(); ++b) bands[b] = static_cast<int>(b);
                    std::shuffle(bands.begin(), bands.end(), random);
                    for (int b : bands) {
                        // A cell lies in one band only, so the order of the bands cannot change
                        // its sum. The order of the frames can, because drizzled products such as
                        // v * 0.8 are rounded as they are added.
                        for (std::size_t f = 0; f < records.size(); ++f) {
                            AddPlacedFrame(banded, records[f], placements[f], edges[static_cast<std::size_t>(b)], edges[static_cast<std::size_t>(b) + 1]);
                        }
                    }
                    EXPECT_TRUE(SameCells(banded, plain));
                }
            }
        }
    });
}

// Runs the row kernels in whichever build is active against scalar loops, for 8-bit and 16-bit
// pixels.
void CheckRowKernels()
{
    std::mt19937 random(5);
    // This is the middle row of the drizzle weights; its unequal entries reveal a kernel that
    // mixes up the three cells of a pixel.
    const double drizzleRow[3] = {0.8, 1.0, 0.8};
    const double single[1] = {1.0};
    for (int count : {1, 3, 4, 7, 33, 392}) {
        SCOPED_TRACE(count);
        std::vector<std::uint8_t> narrow(static_cast<std::size_t>(count));
        std::vector<std::uint16_t> wide(static_cast<std::size_t>(count));
        std::uniform_int_distribution<int> value(0, 3);
        for (int j = 0; j < count; ++j) {
            // About a quarter of the pixels are zero; the others are 1, 78, 155 or 232. These fit
            // 8 bits, and 232 * 255 = 59160 still fits 16.
            const int v = value(random) == 0 ? 0 : value(random) * 77 + 1;
            narrow[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(v);
            wide[static_cast<std::size_t>(j)] = static_cast<std::uint16_t>(v * 255);
        }
        // Cells start from awkward sums, so every addition rounds.
        std::vector<StackCell> start(3 * static_cast<std::size_t>(count));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (StackCell& cell : start) cell = {unit(random) * 1e4, unit(random) * 3};
        // The pointer type is generic, so one body exercises the overloads for both pixel widths.
        auto check = [&](const auto* v) {
            for (int factor : {1, 3}) {
                const double* w = factor == 1 ? single : drizzleRow;
                std::vector<StackCell> plain = start;
                for (int j = 0; j < count; ++j) {
                    for (int k = 0; k < factor; ++k) {
                        plain[static_cast<std::size_t>(j * factor + k)].sum += v[j] * w[k];
                        plain[static_cast<std::size_t>(j * factor + k)].weight += w[k];
                    }
                }
                std::vector<StackCell> chosen = start;
                if (factor == 1) AddRunToCells(v, count, chosen.data());
                else AddRunToCells(v, count, w, chosen.data());
                // The arrays always hold 3 * count cells, while factor 1 uses only the first
                // count. Comparing them whole also catches a kernel that writes past its run.
                EXPECT_EQ(0, std::memcmp(chosen.data(), plain.data(), plain.size() * sizeof(StackCell)));
            }
            std::vector<StackCell> plain = start;
            for (int j = 0; j < count; ++j) {
                // A zero pixel must leave the weight alone as well as the sum. Counting it would
                // lower the mean: a cell with sum 300 and weight 3 would fall from 100 to 75.
                if (v[j] == 0) continue;
                plain[static_cast<std::size_t>(j)].sum += v[j];
                plain[static_cast<std::size_t>(j)].weight += 1.0;
            }
            std::vector<StackCell> chosen = start;
            AddNonZeroToCells(v, count, chosen.data());
            EXPECT_EQ(0, std::memcmp(chosen.data(), plain.data(), plain.size() * sizeof(StackCell)));
        };
        check(narrow.data());
        check(wide.data());
    }
}

// Every build of the row kernels against the plain loop, on rows of odd lengths with zeros among
// the values.
TEST(StackBands, RowKernels_EqualThePlainLoopOnEveryPath)
{
    testing::ForEachKernelBuild([] { CheckRowKernels(); });
}

}  // namespace
}  // namespace plenvora
