// Full and fast shift searches.
#include "shiftSearch.h"

#include "core/batchFailure.h"

#include <cstdint>
#include <cstdlib>

namespace plenvora {

void ReduceFrame(const TFrameInformation& record, int width, int height, TSquareFrame& square)
{
    square.Reset(height / 2, width / 2);
    const TCropImage& crop = record.cropImage;
    crop.Visit([&](const auto* pixels) {
        for (int y = 0; y < record.usedRows; ++y) {
            const auto* row = pixels + static_cast<std::size_t>(y) * crop.Width();
            std::int32_t* cells = square.cells.data() + static_cast<std::size_t>(y / 2) * square.columns;
            for (int x = 0; x < record.usedColumns; ++x) cells[x / 2] += row[x];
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
    const int L = rect.left / 2, T = rect.top / 2, R = rect.right / 2, B = rect.bottom / 2;
    // Squared differences of whole numbers: a 64-bit integer sum is exact, so it equals the
    // double sum in any order.
    std::int64_t sum = 0;
    for (int y = T; y <= B; ++y) {
        const std::int32_t* ref = reference.cells.data() + static_cast<std::size_t>(y) * reference.columns;
        const std::int32_t* sq = square.cells.data() + static_cast<std::size_t>(y + dy) * square.columns + dx;
        for (int x = L; x <= R; ++x) {
            const std::int64_t d = ref[x] - sq[x];
            sum += d * d;
        }
    }
    const double divisor = static_cast<double>(R - L) * static_cast<double>(B - T);
    return Divide(static_cast<double>(sum), divisor, "the reference rectangle is too small");
}

TDifferenceTable DifferenceTable(const TSquareFrame& reference, const TSquareFrame& square, const TRect& rect)
{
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

float ProfileDifferenceX(const TFrameInformation& a, const TFrameInformation& b, int s, int width)
{
    const int first = s < 0 ? 1 - s : 1;
    const int last = s < 0 ? width - 1 : width - 1 - s;
    long long sum = 0;
    int count = 0;
    for (int i = first; i <= last; ++i) {
        if (i >= width / 2 - 5 && i <= width / 2 + 5) continue;  // the planet's middle says little
        sum += std::abs(int{a.profileHorizontal[static_cast<std::size_t>(i)]} - int{b.profileHorizontal[static_cast<std::size_t>(i + s)]});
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
        sum += std::abs(int{a.profileVertical[static_cast<std::size_t>(i)]} - int{b.profileVertical[static_cast<std::size_t>(i + s)]});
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
