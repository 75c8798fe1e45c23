// The boxes' weights over the stack for local selection.
#include "boxBlend.h"

#include "core/intIndex.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plenvora {
namespace {

// Two boxes one spacing apart get cos^2 and sin^2 of the same angle, so their weights add up to 1
// between the centres: a quarter of the way across they are 0.854 and 0.146.
double AxisWeight(double d, double spacing)
{
    if (std::abs(d) >= spacing) return 0.0;
    const double c = std::cos(0.5 * std::numbers::pi * d / spacing);
    return c * c;
}

// The cell range standing for window positions first .. last on one axis.
std::pair<int, int> Cells(double first, double last, int count, int factor)
{
    // Cell c lies at window position (c - centre) / factor. With factor 2, cells 0 and 1 lie at
    // -0.25 and 0.25, on either side of pixel 0.
    const double centre = (factor - 1) / 2.0;
    // Rounding inwards keeps only cells whose centres lie in the range. Positions 1 .. 3 at factor
    // 2 give cells 3 up to but not including 7, which lie at 1.25 .. 2.75.
    const int begin = std::max(0, static_cast<int>(std::ceil(first * factor + centre)));
    const int end = std::min(count, static_cast<int>(std::floor(last * factor + centre)) + 1);
    return {begin, end};
}

}  // namespace

TBoxBlend::TBoxBlend(const TAlignmentPoints& points, int width, int height, int factor) : width(width)
{
    const double spacing = points.settings.spacing;
    const int size = points.settings.boxSize;
    const double centre = (factor - 1) / 2.0;
    for (std::size_t b = 0; b < points.boxes.size(); ++b) {
        const double cx = points.boxes[b].CentreX(size), cy = points.boxes[b].CentreY(size);
        TBoxReach reach;
        reach.box = static_cast<int>(b);
        reach.area = {cx - spacing, cy - spacing, cx + spacing, cy + spacing};
        std::tie(reach.x0, reach.x1) = Cells(reach.area.left, reach.area.right, width, factor);
        std::tie(reach.y0, reach.y1) = Cells(reach.area.top, reach.area.bottom, height, factor);
        // A box that covers no cell is left out, so an index into boxes can differ from one into
        // points.boxes; reach.box keeps the latter.
        if (reach.x1 <= reach.x0 || reach.y1 <= reach.y0) continue;
        for (int x = reach.x0; x < reach.x1; ++x) reach.across.push_back(AxisWeight((x - centre) / factor - cx, spacing));
        for (int y = reach.y0; y < reach.y1; ++y) reach.down.push_back(AxisWeight((y - centre) / factor - cy, spacing));
        boxes.push_back(std::move(reach));
    }
    rest.assign(static_cast<std::size_t>(width) * height, 1.0);
    for (const TBoxReach& box : boxes) {
        for (int y = box.y0; y < box.y1; ++y) {
            double* row = rest.data() + static_cast<std::size_t>(y) * width;
            for (int x = box.x0; x < box.x1; ++x) row[x] -= At(box.down, y - box.y0) * At(box.across, x - box.x0);
        }
    }
    whole.resize(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Where the boxes add up to more than 1, rest is negative: a share of 1.2 leaves -0.2, so
        // whole becomes 1.2 and rest 0. This line needs the negative value, so it must come before
        // the clamp.
        whole[i] = 1.0 - std::min(rest[i], 0.0);
        rest[i] = std::max(rest[i], 0.0);
    }
    // A field is 0 beyond its reach from every box (plus the step of its nodes, read between them).
    spans.assign(static_cast<std::size_t>(height), {0, width});
    if (factor != 1) return;
    const double radius = FieldReach * spacing + 2 * FieldNodeStep;
    for (int y = 0; y < height; ++y) {
        // Starts as an empty span that each box in reach widens. A row without such a box ends as
        // {width, width}, which is still a valid empty range.
        int first = width, end = 0;
        for (const TAlignmentBox& box : points.boxes) {
            const double cx = box.CentreX(size), cy = box.CentreY(size);
            if (std::abs(y - cy) >= radius) continue;
            first = std::min(first, std::max(0, static_cast<int>(std::floor(cx - radius))));
            end = std::max(end, std::min(width, static_cast<int>(std::ceil(cx + radius)) + 1));
        }
        At(spans, y) = {first, std::max(first, end)};
    }
}

// Writes weights only from first up to end, so the buffer must hold a full row and its other
// entries keep their old values. False means the row has no cell to add.
bool TBoxBlend::TWeights::Row(int y, std::vector<double>& weights, int& first, int& end) const
{
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(blend.width);
    const auto [spanFirst, spanEnd] = blend.Span(y);
    // The sizes are compared instead of the indices, so entering must name each box at most once.
    if (withRest && entering.size() == blend.boxes.size()) {
        // In every box and among the globally best: the whole of each cell.
        first = spanFirst;
        end = spanEnd;
        std::copy_n(blend.whole.data() + row + first, end - first, weights.begin() + first);
        return first < end;
    }
    // Without the rest, the range starts empty and grows to enclose the entering boxes that cross
    // this row.
    first = withRest ? spanFirst : blend.width;
    end = withRest ? spanEnd : 0;
    for (const int b : entering) {
        const TBoxReach& box = At(blend.boxes, b);
        if (y < box.y0 || y >= box.y1) continue;
        first = std::min(first, box.x0);
        end = std::max(end, box.x1);
    }
    if (first >= end) return false;
    // The boxes are added onto these values below, so the range must first hold the rest or 0.
    // Gaps between two boxes keep that value.
    if (withRest) std::copy_n(blend.rest.data() + row + first, end - first, weights.begin() + first);
    else std::fill(weights.begin() + first, weights.begin() + end, 0.0);
    for (const int b : entering) {
        const TBoxReach& box = At(blend.boxes, b);
        if (y < box.y0 || y >= box.y1) continue;
        const double down = At(box.down, y - box.y0);
        const double* across = box.across.data();
        double* out = weights.data() + box.x0;
        for (int x = 0; x < box.x1 - box.x0; ++x) out[x] += down * across[x];
    }
    return true;
}

}  // namespace plenvora
