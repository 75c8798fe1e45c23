// The fast paths of the full search and the reference stack against their plain loops: the 2 x 2
// reduction, the 16-bit difference table, the prepared search and the stack of non-zero pixels.
#include "alignment/referenceFrame.h"
#include "alignment/shiftSearch.h"
#include "support/kernelBuilds.h"
#include "support/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace plenvora {
namespace {

// Each used pixel is added to the cell at half its coordinates, rounded down. With 95 used rows,
// cell row 47 therefore receives pixel row 94 alone. The sums rely on Reset leaving the cells at
// zero, and cells past the used area stay that way.
TSquareFrame PlainReduce(const TFrameInformation& record, int width, int height)
{
    TSquareFrame square;
    square.Reset(height / 2, width / 2);
    for (int y = 0; y < record.usedRows; ++y) {
        for (int x = 0; x < record.usedColumns; ++x) square.Cell(y / 2, x / 2) += record.cropImage.At(y, x);
    }
    return square;
}

// The last row and column get values too but lie outside usedRows and usedColumns, so a reduction
// that reads them shows up as a difference. The standard leaves the distribution's algorithm to
// the library, so expected results have to be computed from the picture, not written down as
// constants.
TFrameInformation RandomFrame(int width, int height, bool wide, int maximum, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, maximum);
    TFrameInformation record;
    record.cropImage.Reset(width, height, wide);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) record.cropImage.Set(y, x, static_cast<std::uint16_t>(value(random)));
    }
    record.usedRows = height - 1;
    record.usedColumns = width - 1;
    return record;
}

TEST(ShiftKernels, ReduceFrame_EqualsThePlainLoop)
{
    testing::ForEachKernelBuild([&] {
        // Odd extents leave the last cells half filled: 95 x 159 gives cell (47, 79) the single
        // pixel (94, 158). With 1 x 1 one cell receives one pixel, and with 0 x 0 none does.
        struct Case {
            int usedRows, usedColumns;
            bool wide;
        } cases[] = {{95, 159, false}, {96, 160, false}, {95, 159, true}, {96, 160, true}, {1, 1, false}, {0, 0, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.usedRows << " x " << c.usedColumns << (c.wide ? " wide" : ""));
            // At the wide maximum four pixels sum to 4 x 65535 = 262140, so a cell needs more than
            // 16 bits.
            TFrameInformation record = RandomFrame(160, 96, c.wide, c.wide ? 65535 : 255, 3);
            record.usedRows = c.usedRows;
            record.usedColumns = c.usedColumns;
            EXPECT_EQ(ReduceFrame(record, 160, 96).cells, PlainReduce(record, 160, 96).cells);
        }
    });
}

TEST(ShiftKernels, DifferenceTableAndPreparedSearch_EqualTheShiftByShiftSearch)
{
    testing::ForEachKernelBuild([&] {
        const int W = 168;
        const int H = 120;
        const testing::TTexture texture(5);
        // The rectangles are in pixels and the search works in cells of two. The limit case spans
        // pixel columns 6..159, cells 3..79, so shifts of up to three cells reach 0..82 of the 84
        // columns. The odd rectangle checks the rounding down: 13..141 becomes cells 6..70.
        struct Case {
            const char* name;
            bool wide;
            TRect rect;
            double dx, dy;
        } cases[] = {
            {"8-bit", false, DefaultReferenceRect(W, H), 1.5, -2.25},
            {"8-bit, edge of the limits", false, {6, 6, W - 9, H - 9}, -4.0, 3.0},
            {"8-bit, odd rectangle", false, {13, 17, 141, 97}, 0.0, 0.5},
            {"16-bit", true, DefaultReferenceRect(W, H), 2.5, 1.0},
            {"16-bit, edge of the limits", true, {6, 6, W - 9, H - 9}, -4.0, 3.0},
            {"16-bit, odd rectangle", true, {13, 17, 141, 97}, 0.0, 0.5},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TFrameInformation reference;
            reference.cropImage = texture.Window(W, H, 0.0, 0.0, c.wide);
            reference.usedRows = H;
            reference.usedColumns = W;
            const TSquareFrame referenceSquare = ReduceFrame(reference, W, H);
            TFrameInformation frame;
            frame.cropImage = texture.Window(W, H, c.dx, c.dy, c.wide);
            // The frame has one used row and column less than the reference, so its last cell row
            // and column are only partly filled.
            frame.usedRows = H - 1;
            frame.usedColumns = W - 1;
            const TSquareFrame square = ReduceFrame(frame, W, H);

            const TDifferenceTable table = DifferenceTable(referenceSquare, square, c.rect);
            // The table holds the shift (dx, dy) at [dy + 3][dx + 3], so (-3, -3) is its first
            // entry.
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) EXPECT_EQ(table[dy + 3][dx + 3], SquareDifference(referenceSquare, square, c.rect, dx, dy));
            }
            TSquareFrame scratch;
            const TShiftResult plain = FindShiftFull(frame, referenceSquare, c.rect, W, H, scratch);
            const TFullSearch search(referenceSquare, c.rect, W, H);
            TShiftScratch searchScratch;
            // The search was prepared for c.rect but is also asked about another rectangle, for
            // which it must still match the plain search. Both queries share searchScratch, so the
            // second one meets whatever the first left there.
            for (const TRect& asked : {c.rect, TRect{20, 22, W - 23, H - 21}}) {
                const TShiftResult prepared = search.Find(frame, asked, searchScratch);
                const TShiftResult expected = asked == c.rect ? plain : FindShiftFull(frame, referenceSquare, asked, W, H, scratch);
                EXPECT_EQ(prepared.sx, expected.sx);
                EXPECT_EQ(prepared.sy, expected.sy);
                EXPECT_EQ(prepared.difference, expected.difference);
            }
        }
        // Noise over the whole 16-bit range: the largest cells and differences of either sign.
        const TFrameInformation first = RandomFrame(W, H, true, 65535, 21);
        // The second seed has to differ from the first: equal frames would make every difference
        // at shift (0, 0) zero. Cell differences can run from -262140 to 262140.
        const TFrameInformation second = RandomFrame(W, H, true, 65535, 22);
        const TSquareFrame a = ReduceFrame(first, W, H);
        const TSquareFrame b = ReduceFrame(second, W, H);
        const TRect rect{6, 6, W - 9, H - 9};
        const TDifferenceTable table = DifferenceTable(a, b, rect);
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) EXPECT_EQ(table[dy + 3][dx + 3], SquareDifference(a, b, rect, dx, dy));
        }
    });
}

TEST(ShiftKernels, AddFrameToStack_EqualsThePlainLoop)
{
    testing::ForEachKernelBuild([&] {
        for (bool wide : {false, true}) {
            // The offset is subtracted from the pixel position: with (3, -2), pixel (3, 0) lands
            // in stack cell (0, 2). The offsets 200 and -150 exceed the picture's size, so nothing
            // lands and the stack has to stay as it was.
            for (auto [a, b] : {std::pair{0, 0}, {3, -2}, {-5, 7}, {200, 0}, {0, -150}}) {
                SCOPED_TRACE(::testing::Message() << (wide ? "16-bit " : "8-bit ") << a << "," << b);
                // Values 0..3: many zero pixels, which add neither value nor weight.
                const TFrameInformation record = RandomFrame(104, 88, wide, 3, 9);
                TImageStack fast;
                ResetStack(fast, 104, 88);
                // Copying the stack after the reset gives both the same starting contents.
                TImageStack plain = fast;
                // The second pass adds to cells that already hold sums, which tells accumulating
                // from overwriting.
                for (int pass = 0; pass < 2; ++pass) {
                    AddFrameToStack(fast, record, a, b);
                    for (int y = 0; y < 88; ++y) {
                        // The loop covers the full 104 x 88 pixels, not the record's usedColumns
                        // and usedRows, so the stack is expected to take in the last row and
                        // column as well.
                        for (int x = 0; x < 104; ++x) {
                            const int v = record.cropImage.At(y, x);
                            if (v == 0 || x - a < 0 || x - a >= 104 || y - b < 0 || y - b >= 88) continue;
                            // The stack's Cell takes the column first, while cropImage.At takes
                            // the row first.
                            plain.Cell(x - a, y - b).sum += v;
                            plain.Cell(x - a, y - b).weight += 1.0;
                        }
                    }
                }
                // A byte comparison is stricter than ==, which would accept 0.0 for -0.0.
                EXPECT_EQ(0, std::memcmp(fast.cells.data(), plain.cells.data(), plain.cells.size() * sizeof(StackCell)));
            }
        }
    });
}

}  // namespace
}  // namespace plenvora
