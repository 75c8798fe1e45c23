// The smooth shift field of one frame.
#include "shiftField.h"

#include <cmath>
#include <vector>

namespace plenvora {
namespace {

// Weight where a box's full weight would make the field its shift alone: below it the field leans
// towards the global shift.
constexpr double FadeWeight = 0.05;

}  // namespace

TShiftField::TShiftField(const TAlignmentPoints& points, const std::vector<TBoxShift>& shifts, int nodeStep, double reach)
    : TShiftField(points, shifts, TFieldArea{0.0, 0.0, points.width - 1.0, points.height - 1.0}, nodeStep, reach)
{
}

TShiftField::TShiftField(const TAlignmentPoints& points, const std::vector<TBoxShift>& shifts, const TFieldArea& area,
                         int nodeStep, double reach)
{
    struct TCentre {
        double x, y, dx, dy;
    };
    std::vector<TCentre> centres;
    const int size = points.settings.boxSize;
    for (std::size_t b = 0; b < points.boxes.size() && b < shifts.size(); ++b) {
        if (!shifts[b].valid) continue;
        centres.push_back({points.boxes[b].CentreX(size), points.boxes[b].CentreY(size), shifts[b].dx, shifts[b].dy});
    }
    if (centres.empty() || !(area.right > area.left) || !(area.bottom > area.top) || nodeStep < 1) return;

    // Nodes on the multiples of the step, as over the whole window, so that fields of different
    // areas agree where they meet.
    step = nodeStep;
    firstX = std::floor(area.left / step) * step;
    firstY = std::floor(area.top / step) * step;
    nodesX = std::max(2, static_cast<int>(std::ceil((area.right - firstX) / step)) + 1);
    nodesY = std::max(2, static_cast<int>(std::ceil((area.bottom - firstY) / step)) + 1);
    lastX = firstX + (nodesX - 1) * step;
    lastY = firstY + (nodesY - 1) * step;
    nodeX.assign(static_cast<std::size_t>(nodesX) * nodesY, 0.0);
    nodeY.assign(nodeX.size(), 0.0);
    const double radius = reach * points.settings.spacing;
    const double radius2 = radius * radius;
    // Boxes out of reach of every node add nothing: a box's own area leaves out most of them.
    std::erase_if(centres, [&](const TCentre& c) {
        return c.x <= firstX - radius || c.x >= lastX + radius || c.y <= firstY - radius || c.y >= lastY + radius;
    });
    std::vector<TCentre> near;  // those within reach of the node row, in the same order
    for (int j = 0; j < nodesY; ++j) {
        const double y = firstY + j * step;
        near.clear();
        for (const TCentre& c : centres) {
            if (std::abs(y - c.y) < radius) near.push_back(c);
        }
        for (int i = 0; i < nodesX; ++i) {
            const double x = firstX + i * step;
            double weight = 0.0, sx = 0.0, sy = 0.0;
            for (const TCentre& c : near) {
                const double d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
                if (d2 >= radius2) continue;
                const double t = 1.0 - d2 / radius2;
                const double w = t * t;  // smooth, and flat where it reaches 0
                weight += w;
                sx += w * c.dx;
                sy += w * c.dy;
            }
            const std::size_t n = static_cast<std::size_t>(j) * nodesX + i;
            nodeX[n] = sx / (weight + FadeWeight);
            nodeY[n] = sy / (weight + FadeWeight);
        }
    }
}

void TShiftField::Row(double y, std::vector<double>& dx, std::vector<double>& dy) const
{
    dx.assign(static_cast<std::size_t>(nodesX), 0.0);
    dy.assign(static_cast<std::size_t>(nodesX), 0.0);
    if (Zero()) return;
    const double gy = (std::clamp(y, firstY, lastY) - firstY) / step;
    const int j = std::min(static_cast<int>(gy), nodesY - 2);
    const double fy = gy - j;
    const std::size_t n = static_cast<std::size_t>(j) * nodesX;
    for (std::size_t i = 0; i < static_cast<std::size_t>(nodesX); ++i) {
        dx[i] = (1 - fy) * nodeX[n + i] + fy * nodeX[n + nodesX + i];
        dy[i] = (1 - fy) * nodeY[n + i] + fy * nodeY[n + nodesX + i];
    }
}

}  // namespace plenvora
