// The box grid, the box shift search and the rejection of boxes that disagree with their neighbours.
#include "alignmentPoints.h"

#include "core/multiVersion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace plenvora {
namespace {

// Squared differences of neighbouring samples across and down, inside a size x size box; each
// row's sum held in TRow.
template <typename T, typename TRow>
[[gnu::always_inline]] inline double RowGradientEnergy(const T* pixels, std::ptrdiff_t stride, int size)
{
    double energy = 0.0;
    for (int y = 0; y + 1 < size; ++y) {
        const T* row = pixels + y * stride;
        const T* below = row + stride;
        TRow line = 0;
        for (int x = 0; x + 1 < size; ++x) {
            const TRow across = TRow{row[x + 1]} - row[x];
            const TRow down = TRow{below[x]} - row[x];
            line += across * across + down * down;
        }
        energy += static_cast<double>(line);
    }
    return energy;
}

// 8-bit samples: a row of the largest box sums to less than 2 x 127 x 255^2, well within 32 bits.
PLENVORA_TWO_BUILDS(double, NarrowGradientEnergy, (RowGradientEnergy<std::uint8_t, std::int32_t>),
                    (const std::uint8_t* pixels, std::ptrdiff_t stride, int size), (pixels, stride, size))

double GradientEnergy(const std::uint8_t* pixels, std::ptrdiff_t stride, int size)
{
    return NarrowGradientEnergy(pixels, stride, size);
}

double GradientEnergy(const std::uint16_t* pixels, std::ptrdiff_t stride, int size)
{
    return RowGradientEnergy<std::uint16_t, std::int64_t>(pixels, stride, size);
}

// The gradient energy of the box after a 3 x 3 box blur: neighbouring 3 x 3 sums differenced
// across and down. Raw one-pixel differences of a noisy frame measure mostly its noise; the blur
// leaves the planet's detail and takes most of the noise, so that the energy follows the seeing.
// Returns the energy and the sum of the samples (on the sums' scale: nine times the samples').
template <typename T>
std::pair<double, double> SmoothedEnergy(const T* pixels, std::ptrdiff_t stride, int size, std::vector<std::int32_t>& rows)
{
    const int inner = size - 2;
    if (inner < 2) return {0.0, 0.0};
    rows.resize(static_cast<std::size_t>(inner) * size * 2);
    std::int32_t* across = rows.data();  // size rows of inner horizontal 3-sums
    std::int32_t* sums = across + static_cast<std::size_t>(inner) * size;  // inner x inner 3 x 3 sums
    for (int y = 0; y < size; ++y) {
        const T* row = pixels + y * stride;
        std::int32_t* out = across + static_cast<std::ptrdiff_t>(y) * inner;
        for (int x = 0; x < inner; ++x) out[x] = std::int32_t{row[x]} + row[x + 1] + row[x + 2];
    }
    std::int64_t total = 0;
    for (int y = 0; y < inner; ++y) {
        const std::int32_t* a = across + static_cast<std::ptrdiff_t>(y) * inner;
        std::int32_t* out = sums + static_cast<std::ptrdiff_t>(y) * inner;
        for (int x = 0; x < inner; ++x) {
            out[x] = a[x] + a[x + inner] + a[x + 2 * inner];
            total += out[x];
        }
    }
    double energy = 0.0;
    for (int y = 0; y + 1 < inner; ++y) {
        const std::int32_t* row = sums + static_cast<std::ptrdiff_t>(y) * inner;
        const std::int32_t* below = row + inner;
        std::int64_t line = 0;
        for (int x = 0; x + 1 < inner; ++x) {
            const std::int64_t dx = row[x + 1] - row[x];
            const std::int64_t dy = below[x] - row[x];
            line += dx * dx + dy * dy;
        }
        energy += static_cast<double>(line);
    }
    return {energy, static_cast<double>(total)};
}

template <typename F>
decltype(auto) VisitRows(const TCropImage& crop, F&& f)
{
    return crop.Visit([&](const auto* pixels) { return f(pixels, static_cast<std::ptrdiff_t>(crop.Width())); });
}

// The sum of squared differences between the reference box (size x size) and the frame area's box at
// (dx, dy) in it (the area is stride wide); each row's sum held in TRow.
template <typename T, typename TRow>
[[gnu::always_inline]] inline std::int64_t BoxDifference(const T* reference, const T* frame, int size, int stride, int dx,
                                                         int dy)
{
    std::int64_t sum = 0;
    for (int y = 0; y < size; ++y) {
        const T* a = reference + static_cast<std::ptrdiff_t>(y) * size;
        const T* b = frame + static_cast<std::ptrdiff_t>(y + dy) * stride + dx;
        TRow rowSum = 0;
        for (int x = 0; x < size; ++x) {
            const auto d = static_cast<T>(a[x] - b[x]);
            rowSum += static_cast<TRow>(d) * d;
        }
        sum += rowSum;
    }
    return sum;
}

// 8-bit samples: every difference fits 16 bits and one row's sum 32.
[[gnu::always_inline]] inline std::int64_t NarrowDifference(const std::int16_t* reference, const std::int16_t* frame,
                                                            int size, int stride, int dx, int dy)
{
    return BoxDifference<std::int16_t, std::int32_t>(reference, frame, size, stride, dx, dy);
}

PLENVORA_TWO_BUILDS(std::int64_t, NarrowBoxDifference, NarrowDifference,
                    (const std::int16_t* reference, const std::int16_t* frame, int size, int stride, int dx, int dy),
                    (reference, frame, size, stride, dx, dy))

// 16-bit samples: differences of 32-bit copies, squared and summed in 64 bits.
std::int64_t WideBoxDifference(const std::int32_t* reference, const std::int32_t* frame, int size, int stride, int dx,
                               int dy)
{
    return BoxDifference<std::int32_t, std::int64_t>(reference, frame, size, stride, dx, dy);
}

template <typename TCell, typename T>
void CopyArea(const T* pixels, std::ptrdiff_t stride, int left, int top, int columns, int rows, std::vector<TCell>& to)
{
    to.resize(static_cast<std::size_t>(columns) * rows);
    for (int y = 0; y < rows; ++y) {
        const T* from = pixels + (top + y) * stride + left;
        std::copy(from, from + columns, to.begin() + static_cast<std::ptrdiff_t>(y) * columns);
    }
}

// A box's smallest difference must lie this far below the largest of its neighbours'.
constexpr double MinimumDepth = 1.1;

// The offset of a parabola's lowest point through three values at -1, 0, +1; 0 when it has none.
double ParabolaOffset(double before, double at, double after)
{
    const double d = 2.0 * (before - 2.0 * at + after);
    return d > 0.0 ? (before - after) / d : 0.0;
}

double Median(std::vector<double>& values)
{
    const std::size_t n = values.size();
    std::sort(values.begin(), values.end());
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int TAlignmentPoints::BoxAt(int column, int row) const
{
    if (column < 0 || row < 0 || column >= columns || row >= rows) return -1;
    return grid[static_cast<std::size_t>(row) * columns + column];
}

TAlignmentPoints PlaceAlignmentPoints(const TCropImage& reference, const TPointSettings& settings)
{
    TAlignmentPoints points;
    points.settings = settings;
    points.width = reference.Width();
    points.height = reference.Height();
    const int size = settings.boxSize;
    const int r = settings.searchRadius;
    const int spanX = points.width - 2 * r - size;
    const int spanY = points.height - 2 * r - size;
    if (size < 2 || settings.spacing < 1 || spanX < 0 || spanY < 0) return points;
    points.columns = spanX / settings.spacing + 1;
    points.rows = spanY / settings.spacing + 1;
    const int firstLeft = r + (spanX - (points.columns - 1) * settings.spacing) / 2;
    const int firstTop = r + (spanY - (points.rows - 1) * settings.spacing) / 2;
    points.grid.assign(static_cast<std::size_t>(points.columns) * points.rows, -1);

    // Every box on the planet, with its energy; the share of the best decides afterwards.
    std::vector<TAlignmentBox> candidates;
    double best = 0.0;
    VisitRows(reference, [&](const auto* pixels, std::ptrdiff_t stride) {
        for (int row = 0; row < points.rows; ++row) {
            for (int column = 0; column < points.columns; ++column) {
                TAlignmentBox box;
                box.left = firstLeft + column * settings.spacing;
                box.top = firstTop + row * settings.spacing;
                box.column = column;
                box.row = row;
                const auto* corner = pixels + box.top * stride + box.left;
                int onPlanet = 0;
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) onPlanet += corner[y * stride + x] > settings.planetLevel;
                }
                if (onPlanet < settings.planetShare * size * size) continue;
                box.energy = GradientEnergy(corner, stride, size);
                best = std::max(best, box.energy);
                candidates.push_back(box);
            }
        }
    });
    for (const TAlignmentBox& box : candidates) {
        if (box.energy <= 0.0 || box.energy < settings.structureShare * best) continue;
        points.grid[static_cast<std::size_t>(box.row) * points.columns + box.column] = static_cast<int>(points.boxes.size());
        points.boxes.push_back(box);
    }
    return points;
}

void MeasureBoxShifts(const TAlignmentPoints& points, const TCropImage& reference, const TCropImage& frame,
                      double globalX, double globalY, std::vector<TBoxShift>& shifts, TBoxScratch& scratch)
{
    const int size = points.settings.boxSize;
    const int r = points.settings.searchRadius;
    const int span = 2 * r + 1;
    const int area = size + 2 * r;
    const int ax = static_cast<int>(std::nearbyint(globalX));
    const int ay = static_cast<int>(std::nearbyint(globalY));
    shifts.assign(points.boxes.size(), TBoxShift{});
    if (frame.Width() != reference.Width() || frame.Height() != reference.Height()) return;
    if (!frame.Resident() || !reference.Resident()) return;  // a window let go: the global shift alone
    const bool narrow = !reference.Wide() && !frame.Wide();
    std::vector<std::int64_t>& sums = scratch.sums;
    sums.resize(static_cast<std::size_t>(span) * span);

    for (std::size_t b = 0; b < points.boxes.size(); ++b) {
        const TAlignmentBox& box = points.boxes[b];
        const int left = box.left + ax - r;
        const int top = box.top + ay - r;
        if (left < 0 || top < 0 || left + area > frame.Width() || top + area > frame.Height()) continue;
        if (narrow) {
            CopyArea(reference.NarrowData(), reference.Width(), box.left, box.top, size, size, scratch.narrowReference);
            CopyArea(frame.NarrowData(), frame.Width(), left, top, area, area, scratch.narrowFrame);
        } else {
            VisitRows(reference, [&](const auto* pixels, std::ptrdiff_t stride) {
                CopyArea(pixels, stride, box.left, box.top, size, size, scratch.reference);
            });
            VisitRows(frame, [&](const auto* pixels, std::ptrdiff_t stride) {
                CopyArea(pixels, stride, left, top, area, area, scratch.frame);
            });
        }
        // Differences are found as the search needs them: from the global shift, downhill to the
        // smallest of its 3 x 3 neighbourhood, until the centre is the smallest (the first in
        // dy-then-dx order on equal values; every step goes strictly down, so the walk ends).
        std::fill(sums.begin(), sums.end(), -1);
        auto value = [&](int x, int y) {
            std::int64_t& v = sums[static_cast<std::size_t>(y * span + x)];
            if (v < 0) {
                v = narrow ? NarrowBoxDifference(scratch.narrowReference.data(), scratch.narrowFrame.data(), size, area, x, y)
                           : WideBoxDifference(scratch.reference.data(), scratch.frame.data(), size, area, x, y);
            }
            return v;
        };
        int bx = r;
        int by = r;
        for (;;) {
            int nx = bx, ny = by;
            std::int64_t lowest = value(bx, by);
            for (int y = std::max(by - 1, 0); y <= std::min(by + 1, span - 1); ++y) {
                for (int x = std::max(bx - 1, 0); x <= std::min(bx + 1, span - 1); ++x) {
                    if (value(x, y) < lowest) {
                        lowest = value(x, y);
                        nx = x;
                        ny = y;
                    }
                }
            }
            if (nx == bx && ny == by) break;
            bx = nx;
            by = ny;
        }
        // On the border the minimum may lie outside the search; without depth around it the box
        // shows nothing to align on in this frame.
        if (bx == 0 || by == 0 || bx == span - 1 || by == span - 1) continue;
        auto v = [&](int x, int y) { return static_cast<double>(value(x, y)); };
        const double smallest = v(bx, by);
        double largest = 0.0;
        for (int y = by - 1; y <= by + 1; ++y) {
            for (int x = bx - 1; x <= bx + 1; ++x) largest = std::max(largest, v(x, y));
        }
        if (largest < MinimumDepth * smallest || largest == 0.0) continue;
        const double d2x = v(bx - 1, by) - 2.0 * smallest + v(bx + 1, by);
        const double d2y = v(bx, by - 1) - 2.0 * smallest + v(bx, by + 1);
        if (d2x <= 0.0 || d2y <= 0.0) continue;

        TBoxShift& shift = shifts[b];
        shift.dx = ax + (bx - r) + ParabolaOffset(v(bx - 1, by), smallest, v(bx + 1, by)) - globalX;
        shift.dy = ay + (by - r) + ParabolaOffset(v(bx, by - 1), smallest, v(bx, by + 1)) - globalY;
        VisitRows(frame, [&](const auto* pixels, std::ptrdiff_t stride) {
            const auto [energy, total] = SmoothedEnergy(pixels + (top + by) * stride + left + bx, stride, size, scratch.smoothed);
            const double cells = static_cast<double>(size - 2) * (size - 2);
            const double mean = total / cells;
            shift.quality = mean > 0.0 ? energy / (mean * mean * cells) : 0.0;
        });
        shift.valid = true;
    }
}

void RejectOutliers(const TAlignmentPoints& points, std::vector<TBoxShift>& shifts, double limit)
{
    std::vector<bool> reject(shifts.size(), false);
    std::vector<double> xs, ys;
    for (std::size_t b = 0; b < points.boxes.size() && b < shifts.size(); ++b) {
        if (!shifts[b].valid) continue;
        const TAlignmentBox& box = points.boxes[b];
        xs.clear();
        ys.clear();
        for (int row = box.row - 1; row <= box.row + 1; ++row) {
            for (int column = box.column - 1; column <= box.column + 1; ++column) {
                const int n = points.BoxAt(column, row);
                if (n < 0 || static_cast<std::size_t>(n) == b || !shifts[static_cast<std::size_t>(n)].valid) continue;
                xs.push_back(shifts[static_cast<std::size_t>(n)].dx);
                ys.push_back(shifts[static_cast<std::size_t>(n)].dy);
            }
        }
        if (xs.size() < 2) continue;
        reject[b] = std::hypot(shifts[b].dx - Median(xs), shifts[b].dy - Median(ys)) > limit;
    }
    for (std::size_t b = 0; b < reject.size(); ++b) {
        if (reject[b]) shifts[b].valid = false;
    }
}

}  // namespace plenvora
