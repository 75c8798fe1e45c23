// Full and fast shift searches.
#include "shiftSearch.h"

#include "core/batchFailure.h"
#include "core/multiVersion.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#if PLENVORA_AVX2_BUILD
#include <immintrin.h>
#endif

namespace plenvora {
namespace {

// `count` cells of one row pair: c = r0[2c] + r0[2c + 1] + r1[2c] + r1[2c + 1] over the first
// `used` columns (r1 null when the pair has one used row); a last odd column adds alone, and cells
// past the used columns are 0.
template <typename T, typename TCell>
[[gnu::always_inline]] inline void ReduceRowPair(const T* r0, const T* r1, int used, int count, TCell* cells)
{
    const int pairs = std::clamp(used / 2, 0, count);
    if (r1) {
        for (int c = 0; c < pairs; ++c) cells[c] = static_cast<TCell>(TCell{r0[2 * c]} + r0[2 * c + 1] + r1[2 * c] + r1[2 * c + 1]);
    } else {
        for (int c = 0; c < pairs; ++c) cells[c] = static_cast<TCell>(TCell{r0[2 * c]} + r0[2 * c + 1]);
    }
    int c = pairs;
    if (c < count && used > 2 * c) {
        cells[c] = static_cast<TCell>(r1 ? TCell{r0[2 * c]} + r1[2 * c] : TCell{r0[2 * c]});
        ++c;
    }
    for (; c < count; ++c) cells[c] = 0;
}

PLENVORA_TWO_BUILDS(void, ReduceRowPair8, ReduceRowPair,
                    (const std::uint8_t* r0, const std::uint8_t* r1, int used, int count, std::int32_t* cells),
                    (r0, r1, used, count, cells))

PLENVORA_TWO_BUILDS(void, ReduceRowPair16, ReduceRowPair,
                    (const std::uint16_t* r0, const std::uint16_t* r1, int used, int count, std::int32_t* cells),
                    (r0, r1, used, count, cells))

// 8-bit windows only: a cell of four values is at most 1020 and fits 16 bits.
PLENVORA_TWO_BUILDS(void, ReduceRowPairNarrow, ReduceRowPair,
                    (const std::uint8_t* r0, const std::uint8_t* r1, int used, int count, std::int16_t* cells),
                    (r0, r1, used, count, cells))

void ReduceRowPairOf(const std::uint8_t* r0, const std::uint8_t* r1, int used, int count, std::int32_t* cells)
{
    ReduceRowPair8(r0, r1, used, count, cells);
}

void ReduceRowPairOf(const std::uint16_t* r0, const std::uint16_t* r1, int used, int count, std::int32_t* cells)
{
    ReduceRowPair16(r0, r1, used, count, cells);
}

// Copies rows x columns cells from (top, left) into 16-bit cells; returns the largest cell, or -1
// when a cell is negative or does not fit.
[[gnu::always_inline]] inline std::int32_t CopyNarrowCells(const TSquareFrame& from, int top, int left, int rows,
                                                           int columns, std::vector<std::int16_t>& to)
{
    to.resize(static_cast<std::size_t>(rows) * columns);
    std::int32_t largest = 0;
    std::int32_t smallest = 0;
    for (int y = 0; y < rows; ++y) {
        const std::int32_t* cells = from.cells.data() + static_cast<std::size_t>(top + y) * from.columns + left;
        std::int16_t* target = to.data() + static_cast<std::size_t>(y) * columns;
        for (int x = 0; x < columns; ++x) {
            largest = std::max(largest, cells[x]);
            smallest = std::min(smallest, cells[x]);
            target[x] = static_cast<std::int16_t>(cells[x]);
        }
    }
    return smallest < 0 || largest > std::numeric_limits<std::int16_t>::max() ? -1 : largest;
}

PLENVORA_TWO_BUILDS(std::int32_t, CopyNarrow, CopyNarrowCells,
                    (const TSquareFrame& from, int top, int left, int rows, int columns, std::vector<std::int16_t>& to),
                    (from, top, left, rows, columns, to))

// The 16-bit path holds when no difference leaves 16 bits and one row's sum of squares stays in 32.
bool NarrowSumsExact(std::int64_t largest, int columns)
{
    return largest >= 0 && largest <= std::numeric_limits<std::int16_t>::max() &&
           columns * largest * largest <= std::numeric_limits<std::int32_t>::max();
}

// The 49 sums of squared differences between the reference area (rows x columns) and the square
// area around it (3 more cells on every side), for dy (outer) and dx in -3..3: on 16-bit cells
// with 32-bit row sums (see NarrowSumsExact), or on 32-bit cells below WideCellLimit with 64-bit
// ones. Rows outer keeps the reference row and the seven square rows it meets in the first-level
// cache.
template <typename TCell, typename TRowSum>
void PlainSums(const TCell* reference, const TCell* square, int rows, int columns, std::int64_t* sums)
{
    const int stride = columns + 6;
    for (int i = 0; i < 49; ++i) sums[i] = 0;
    for (int y = 0; y < rows; ++y) {
        const TCell* a = reference + static_cast<std::size_t>(y) * columns;
        for (int dy = 0; dy < 7; ++dy) {
            const TCell* line = square + static_cast<std::size_t>(y + dy) * stride;
            for (int dx = 0; dx < 7; ++dx) {
                const TCell* b = line + dx;
                TRowSum rowSum = 0;
                for (int x = 0; x < columns; ++x) {
                    const TRowSum d = static_cast<TCell>(a[x] - b[x]);
                    rowSum += d * d;
                }
                sums[dy * 7 + dx] += rowSum;
            }
        }
    }
}

#if PLENVORA_AVX2_BUILD

// As PlainSums on 16-bit cells, with each shift's 32-bit lane sums kept over a block of rows (as
// many as cannot overflow a lane) and added to the 64-bit sums once per block: 16 cells per
// instruction and one horizontal sum per block instead of one per row.
PLENVORA_AVX2 void Avx2NarrowSums(const std::int16_t* reference, const std::int16_t* square, int rows, int columns,
                                  std::int64_t largest, std::int64_t* sums)
{
    const int stride = columns + 6;
    const int vectors = columns / 16;
    const int tail = vectors * 16;
    // A lane adds at most 2 largest^2 per vector of each row.
    const std::int64_t perRow = std::max<std::int64_t>(1, 2 * largest * largest * std::max(vectors, 1));
    const int block = static_cast<int>(std::clamp<std::int64_t>(std::numeric_limits<std::int32_t>::max() / perRow, 1, 8));
    for (int i = 0; i < 49; ++i) sums[i] = 0;
    for (int y0 = 0; y0 < rows; y0 += block) {
        const int y1 = std::min(rows, y0 + block);
        for (int dy = 0; dy < 7; ++dy) {
            for (int dx = 0; dx < 7; ++dx) {
                __m256i lanes = _mm256_setzero_si256();
                std::int64_t rest = 0;
                for (int y = y0; y < y1; ++y) {
                    const std::int16_t* a = reference + static_cast<std::size_t>(y) * columns;
                    const std::int16_t* b = square + static_cast<std::size_t>(y + dy) * stride + dx;
                    for (int x = 0; x < tail; x += 16) {
                        const __m256i d = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)),
                                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
                        lanes = _mm256_add_epi32(lanes, _mm256_madd_epi16(d, d));
                    }
                    for (int x = tail; x < columns; ++x) {
                        const std::int64_t d = a[x] - b[x];
                        rest += d * d;
                    }
                }
                // The lanes are sums of squares, never negative: widen with zeros.
                const __m256i zero = _mm256_setzero_si256();
                const __m256i wide = _mm256_add_epi64(_mm256_unpacklo_epi32(lanes, zero), _mm256_unpackhi_epi32(lanes, zero));
                const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
                sums[dy * 7 + dx] += _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1) + rest;
            }
        }
    }
}

#endif

// The 49 sums on 16-bit cells no larger than `largest` (see NarrowSumsExact).
void NarrowDifferenceSums(const std::int16_t* reference, const std::int16_t* square, int rows, int columns,
                          std::int64_t largest, std::int64_t* sums)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2()) {
        Avx2NarrowSums(reference, square, rows, columns, largest, sums);
        return;
    }
#endif
    PlainSums<std::int16_t, std::int32_t>(reference, square, rows, columns, sums);
}

// Cells of 16-bit windows (at most 4 x 65535) and a 16-bit reference's: their differences fit a
// 32-bit lane, and a whole area's sum of squares stays far inside 64 bits.
constexpr std::int32_t WideCellLimit = 1 << 20;

// Copies rows x columns cells from (top, left); false when a cell is negative or WideCellLimit or more.
bool CopyWideCells(const TSquareFrame& from, int top, int left, int rows, int columns, std::vector<std::int32_t>& to)
{
    to.resize(static_cast<std::size_t>(rows) * columns);
    bool fits = true;
    for (int y = 0; y < rows; ++y) {
        const std::int32_t* cells = from.cells.data() + static_cast<std::size_t>(top + y) * from.columns + left;
        std::int32_t* target = to.data() + static_cast<std::size_t>(y) * columns;
        for (int x = 0; x < columns; ++x) {
            fits = fits && cells[x] >= 0 && cells[x] < WideCellLimit;
            target[x] = cells[x];
        }
    }
    return fits;
}

#if PLENVORA_AVX2_BUILD

// Cells below WideCellLimit split into their high and low ten bits, so that a difference
// d = dh * 1024 + dl has both parts inside 16 bits and d^2 = dh^2 * 2^20 + dh dl * 2^11 + dl^2 comes
// from three 16-bit multiply-adds: twice the cells per instruction of 64-bit products, and exact.
constexpr int SplitBits = 10;
constexpr std::int32_t SplitMask = (1 << SplitBits) - 1;
constexpr std::int64_t SplitUnit = SplitMask + 1;
static_assert(WideCellLimit <= 1 << (2 * SplitBits));
// Rows wider than this many cells could overflow a lane within one row.
constexpr int SplitColumnLimit = 16 * (std::numeric_limits<std::int32_t>::max() >> 21);

PLENVORA_AVX2 void Avx2SplitCells(const std::int32_t* cells, std::size_t count, std::int16_t* high, std::int16_t* low)
{
    for (std::size_t i = 0; i < count; ++i) {
        high[i] = static_cast<std::int16_t>(cells[i] >> SplitBits);
        low[i] = static_cast<std::int16_t>(cells[i] & SplitMask);
    }
}

PLENVORA_AVX2 inline __m256i Load16(const std::int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The sum of eight signed 32-bit lanes.
PLENVORA_AVX2 inline std::int64_t SignedLaneTotal(__m256i lanes)
{
    const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes)),
                                          _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lanes, 1)));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

// As PlainSums on split cells (see Avx2SplitCells), 16 cells at a time, with the three part sums
// in 32-bit lanes over a block of rows (as many as cannot overflow a lane) and widened once per block.
PLENVORA_AVX2 void Avx2SplitSums(const std::int16_t* referenceHigh, const std::int16_t* referenceLow,
                                 const std::int16_t* squareHigh, const std::int16_t* squareLow, int rows, int columns,
                                 std::int64_t* sums)
{
    const int stride = columns + 6;
    const int vectors = columns / 16;
    const int tail = vectors * 16;
    // A lane adds at most 2 x 1023^2 < 2^21 per part and vector of each row.
    const std::int64_t perRow = (std::int64_t{1} << 21) * std::max(vectors, 1);
    const int block = static_cast<int>(std::clamp<std::int64_t>(std::numeric_limits<std::int32_t>::max() / perRow, 1, 8));
    std::int64_t hh[49] = {};
    std::int64_t hl[49] = {};
    std::int64_t ll[49] = {};
    std::int64_t rest[49] = {};
    for (int y0 = 0; y0 < rows; y0 += block) {
        const int y1 = std::min(rows, y0 + block);
        for (int dy = 0; dy < 7; ++dy) {
            for (int dx = 0; dx < 7; ++dx) {
                __m256i sumHH = _mm256_setzero_si256();
                __m256i sumHL = _mm256_setzero_si256();
                __m256i sumLL = _mm256_setzero_si256();
                const int i = dy * 7 + dx;
                for (int y = y0; y < y1; ++y) {
                    const std::size_t a = static_cast<std::size_t>(y) * columns;
                    const std::size_t b = static_cast<std::size_t>(y + dy) * stride + dx;
                    for (int x = 0; x < tail; x += 16) {
                        const __m256i dh = _mm256_sub_epi16(Load16(referenceHigh + a + x), Load16(squareHigh + b + x));
                        const __m256i dl = _mm256_sub_epi16(Load16(referenceLow + a + x), Load16(squareLow + b + x));
                        sumHH = _mm256_add_epi32(sumHH, _mm256_madd_epi16(dh, dh));
                        sumHL = _mm256_add_epi32(sumHL, _mm256_madd_epi16(dh, dl));
                        sumLL = _mm256_add_epi32(sumLL, _mm256_madd_epi16(dl, dl));
                    }
                    for (int x = tail; x < columns; ++x) {
                        const std::int64_t d = (std::int64_t{referenceHigh[a + x]} - squareHigh[b + x]) * SplitUnit +
                                               (referenceLow[a + x] - squareLow[b + x]);
                        rest[i] += d * d;
                    }
                }
                hh[i] += SignedLaneTotal(sumHH);
                hl[i] += SignedLaneTotal(sumHL);
                ll[i] += SignedLaneTotal(sumLL);
            }
        }
    }
    for (int i = 0; i < 49; ++i) sums[i] = hh[i] * SplitUnit * SplitUnit + hl[i] * 2 * SplitUnit + ll[i] + rest[i];
}

// The sums on 32-bit cells below WideCellLimit through their split parts, in per-thread buffers.
PLENVORA_AVX2 void Avx2WideSums(const std::int32_t* reference, const std::int32_t* square, int rows, int columns,
                                std::int64_t* sums)
{
    thread_local std::vector<std::int16_t> parts;
    const std::size_t referenceCells = static_cast<std::size_t>(rows) * columns;
    const std::size_t squareCells = static_cast<std::size_t>(rows + 6) * (columns + 6);
    parts.resize(2 * (referenceCells + squareCells));
    std::int16_t* const referenceHigh = parts.data();
    std::int16_t* const referenceLow = referenceHigh + referenceCells;
    std::int16_t* const squareHigh = referenceLow + referenceCells;
    std::int16_t* const squareLow = squareHigh + squareCells;
    Avx2SplitCells(reference, referenceCells, referenceHigh, referenceLow);
    Avx2SplitCells(square, squareCells, squareHigh, squareLow);
    Avx2SplitSums(referenceHigh, referenceLow, squareHigh, squareLow, rows, columns, sums);
}

#endif

// The 49 sums on 32-bit cells below WideCellLimit.
void WideDifferenceSums(const std::int32_t* reference, const std::int32_t* square, int rows, int columns,
                        std::int64_t* sums)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2() && columns <= SplitColumnLimit) {
        Avx2WideSums(reference, square, rows, columns, sums);
        return;
    }
#endif
    PlainSums<std::int32_t, std::int64_t>(reference, square, rows, columns, sums);
}

// The halved rectangle of the full search.
struct THalvedRect {
    explicit THalvedRect(const TRect& rect)
        : left(rect.left / 2), top(rect.top / 2), right(rect.right / 2), bottom(rect.bottom / 2)
    {
    }
    int Rows() const { return bottom - top + 1; }
    int Columns() const { return right - left + 1; }
    // The divisor of every mean: the sides less one, not the number of terms.
    double Divisor() const { return static_cast<double>(right - left) * static_cast<double>(bottom - top); }

    int left, top, right, bottom;
};

TDifferenceTable TableOfSums(const std::int64_t* sums, double divisor)
{
    TDifferenceTable table{};
    for (int i = 0; i < 49; ++i) {
        At(At(table, i / 7), i % 7) =
            Divide(static_cast<double>(sums[i]), divisor, "the reference rectangle is too small");
    }
    return table;
}

}  // namespace

void ReduceFrame(const TFrameInformation& record, int width, int height, TSquareFrame& square)
{
    square.Reset(height / 2, width / 2);
    const TCropImage& crop = record.cropImage;
    // Rows past the window or the grid add nowhere.
    const int usedRows = std::min({record.usedRows, crop.Height(), 2 * square.rows});
    const int usedColumns = std::min(record.usedColumns, crop.Width());
    if (usedColumns <= 0) return;
    crop.Visit([&](const auto* pixels) {
        for (int y = 0; y < usedRows; y += 2) {
            const auto* r0 = pixels + static_cast<std::size_t>(y) * crop.Width();
            const auto* r1 = y + 1 < usedRows ? r0 + crop.Width() : nullptr;
            ReduceRowPairOf(r0, r1, usedColumns, square.columns,
                            square.cells.data() + static_cast<std::size_t>(y / 2) * square.columns);
        }
    });
}

TSquareFrame ReduceFrame(const TFrameInformation& record, int width, int height)
{
    TSquareFrame square;
    ReduceFrame(record, width, height, square);
    return square;
}

double SquareDifference(const TSquareFrame& reference, const TSquareFrame& square, const TRect& rect, int dx, int dy)
{
    const THalvedRect area(rect);
    // Squared differences of whole numbers: a 64-bit integer sum is exact, so it equals the
    // double sum in any order.
    std::int64_t sum = 0;
    for (int y = area.top; y <= area.bottom; ++y) {
        const std::int32_t* ref = reference.cells.data() + static_cast<std::size_t>(y) * reference.columns;
        const std::int32_t* sq = square.cells.data() + static_cast<std::size_t>(y + dy) * square.columns + dx;
        for (int x = area.left; x <= area.right; ++x) {
            const std::int64_t d = ref[x] - sq[x];
            sum += d * d;
        }
    }
    return Divide(static_cast<double>(sum), area.Divisor(), "the reference rectangle is too small");
}

TDifferenceTable DifferenceTable(const TSquareFrame& reference, const TSquareFrame& square, const TRect& rect)
{
    const THalvedRect area(rect);
    // Per thread, reused: both areas as 16-bit cells where that is exact (always so for 8-bit
    // recordings); else SquareDifference shift by shift.
    thread_local std::vector<std::int16_t> narrowReference;
    thread_local std::vector<std::int16_t> narrowSquare;
    const int rows = area.Rows();
    const int columns = area.Columns();
    if (rows > 0 && columns > 0) {
        const std::int32_t referenceLargest = CopyNarrow(reference, area.top, area.left, rows, columns, narrowReference);
        const std::int32_t squareLargest =
            referenceLargest < 0 ? -1
                                 : CopyNarrow(square, area.top - 3, area.left - 3, rows + 6, columns + 6, narrowSquare);
        if (squareLargest >= 0 && NarrowSumsExact(std::max(referenceLargest, squareLargest), columns)) {
            std::int64_t sums[49];
            NarrowDifferenceSums(narrowReference.data(), narrowSquare.data(), rows, columns,
                                 std::max(referenceLargest, squareLargest), sums);
            return TableOfSums(sums, area.Divisor());
        }
        thread_local std::vector<std::int32_t> wideReference;
        thread_local std::vector<std::int32_t> wideSquare;
        if (CopyWideCells(reference, area.top, area.left, rows, columns, wideReference) &&
            CopyWideCells(square, area.top - 3, area.left - 3, rows + 6, columns + 6, wideSquare)) {
            std::int64_t sums[49];
            WideDifferenceSums(wideReference.data(), wideSquare.data(), rows, columns, sums);
            return TableOfSums(sums, area.Divisor());
        }
    }
    TDifferenceTable table{};
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) table[dy + 3][dx + 3] = SquareDifference(reference, square, rect, dx, dy);
    }
    return table;
}

TShiftResult RefineShift(const TDifferenceTable& table)
{
    auto v = [&](int dx, int dy) { return table[dy + 3][dx + 3]; };
    int bx = -3;
    int by = -3;
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            if (v(dx, dy) < v(bx, by)) {
                bx = dx;
                by = dy;
            }
        }
    }
    double sx = bx;
    double sy = by;
    if (bx > -3 && bx < 3) {
        const double d = 2.0 * (v(bx - 1, by) - 2.0 * v(bx, by) + v(bx + 1, by));
        if (d > 0.0) sx = bx + (v(bx - 1, by) - v(bx + 1, by)) / d;
    }
    if (by > -3 && by < 3) {
        const double d = 2.0 * (v(bx, by - 1) - 2.0 * v(bx, by) + v(bx, by + 1));
        if (d > 0.0) sy = by + (v(bx, by - 1) - v(bx, by + 1)) / d;
    }
    return {2.0 * sx, 2.0 * sy, v(bx, by)};
}

TShiftResult FindShiftFull(const TFrameInformation& record, const TSquareFrame& reference, const TRect& rect,
                           int width, int height, TSquareFrame& square)
{
    ReduceFrame(record, width, height, square);
    return RefineShift(DifferenceTable(reference, square, rect));
}

TFullSearch::TFullSearch(const TSquareFrame& reference, const TRect& rect, int width, int height)
    : reference(reference), rect(rect), width(width), height(height)
{
    const THalvedRect area(rect);
    if (area.Rows() > 0 && area.Columns() > 0) {
        referenceLargest = CopyNarrow(reference, area.top, area.left, area.Rows(), area.Columns(), narrowReference);
        wideReferenceFits = CopyWideCells(reference, area.top, area.left, area.Rows(), area.Columns(), wideReference);
    }
}

TShiftResult TFullSearch::Find(const TFrameInformation& record, const TRect& frameRect, TShiftScratch& scratch) const
{
    const TCropImage& crop = record.cropImage;
    const THalvedRect area(rect);
    // An 8-bit window's cells are at most 1020: reduce only the compared area, straight into 16 bits.
    constexpr std::int32_t NarrowCell = 4 * 255;
    const bool inside = area.top >= 3 && area.left >= 3 && area.bottom + 3 < height / 2 && area.right + 3 < width / 2;
    const bool narrow = !crop.Wide() && referenceLargest >= 0 &&
                        NarrowSumsExact(std::max(referenceLargest, NarrowCell), area.Columns());
    // A 16-bit window's cells are below 4 x 65536, inside WideCellLimit.
    const bool wide = crop.Wide() && wideReferenceFits;
    if (frameRect != rect || !inside || crop.Width() != width || !(narrow || wide)) {
        return FindShiftFull(record, reference, frameRect, width, height, scratch.square);
    }
    // The compared area alone is reduced, from its first cell row and column.
    const int rows = area.Rows() + 6;
    const int columns = area.Columns() + 6;
    const int firstRow = area.top - 3;
    const int firstColumn = area.left - 3;
    const int usedRows = std::min({record.usedRows, crop.Height(), 2 * (height / 2)});
    const int usedColumns = std::min(record.usedColumns, crop.Width()) - 2 * firstColumn;
    const auto reduceArea = [&](const auto* pixels, auto& cells, auto reduce) {
        cells.assign(static_cast<std::size_t>(rows) * columns, 0);
        for (int r = 0; r < rows; ++r) {
            const int y = 2 * (firstRow + r);
            if (y >= usedRows) break;
            const auto* r0 = pixels + static_cast<std::size_t>(y) * crop.Width() + 2 * firstColumn;
            const auto* r1 = y + 1 < usedRows ? r0 + crop.Width() : nullptr;
            reduce(r0, r1, usedColumns, columns, cells.data() + static_cast<std::size_t>(r) * columns);
        }
    };
    std::int64_t sums[49];
    if (narrow) {
        reduceArea(crop.NarrowData(), scratch.narrow, ReduceRowPairNarrow);
        NarrowDifferenceSums(narrowReference.data(), scratch.narrow.data(), area.Rows(), area.Columns(),
                             std::max(referenceLargest, NarrowCell), sums);
    } else {
        reduceArea(crop.WordData(), scratch.wide, ReduceRowPair16);
        WideDifferenceSums(wideReference.data(), scratch.wide.data(), area.Rows(), area.Columns(), sums);
    }
    return RefineShift(TableOfSums(sums, area.Divisor()));
}

float ProfileDifferenceX(const TFrameInformation& a, const TFrameInformation& b, int s, int width)
{
    const int first = s < 0 ? 1 - s : 1;
    const int last = s < 0 ? width - 1 : width - 1 - s;
    long long sum = 0;
    int count = 0;
    for (int i = first; i <= last; ++i) {
        if (i >= width / 2 - 5 && i <= width / 2 + 5) continue;  // the planet's middle says little
        sum += std::abs(int{At(a.profileHorizontal, i)} - int{At(b.profileHorizontal, i + s)});
        ++count;
    }
    return static_cast<float>(static_cast<double>(sum) / count);
}

float ProfileDifferenceY(const TFrameInformation& a, const TFrameInformation& b, int s, int height)
{
    const int first = s < 0 ? 1 - s : 1;
    const int last = s < 0 ? height - 1 : height - 1 - s;
    long long sum = 0;
    for (int i = first; i <= last; ++i) {
        sum += std::abs(int{At(a.profileVertical, i)} - int{At(b.profileVertical, i + s)});
    }
    // Divided by the number of terms less 2, not by their number: qualities depend on it.
    return static_cast<float>(static_cast<double>(sum) / (last - first - 1));
}

TShiftResult FindShiftFast(const TFrameInformation& a, const TFrameInformation& b, int width, int height)
{
    float bestX = 0.0f;
    float bestY = 0.0f;
    int sx = -5;
    int sy = -5;
    for (int s = -5; s <= 5; ++s) {
        const float x = ProfileDifferenceX(a, b, s, width);
        if (s == -5 || x < bestX) {
            bestX = x;
            sx = s;
        }
        const float y = ProfileDifferenceY(a, b, s, height);
        if (s == -5 || y < bestY) {
            bestY = y;
            sy = s;
        }
    }
    return {static_cast<double>(sx), static_cast<double>(sy), 0.0};
}

}  // namespace plenvora
