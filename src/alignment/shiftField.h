// A smooth field of local shifts over the window, made from the boxes' shifts in one frame.
#pragma once

#include "alignment/alignmentPoints.h"

#include <algorithm>
#include <vector>

namespace plenvora {

// Each box's shift spreads around its centre with a smooth bump that falls to 0 at `reach` box
// spacings; the field is the bump-weighted mean of the valid boxes, drawn towards 0 (the global
// shift) where the boxes' weight is small, so it fades out beyond the boxes. It is held on nodes
// every `nodeStep` pixels and read between them bilinearly: continuous everywhere.
// The part of the window a field is held for, in window pixels (inclusive).
struct TFieldArea {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// The node step and the reach (in box spacings) of a field made with the defaults: the field is 0
// farther than FieldReach spacings plus two node steps from every valid box's centre.
inline constexpr int FieldNodeStep = 8;
inline constexpr double FieldReach = 1.5;

class TShiftField {
public:
    TShiftField() = default;  // 0 everywhere: the global shift alone
    // Over the whole window.
    TShiftField(const TAlignmentPoints& points, const std::vector<TBoxShift>& shifts, int nodeStep = FieldNodeStep,
                double reach = FieldReach);
    // Over an area only (the nodes on the same multiples of the step); outside it the field holds
    // its values at the edge of its nodes.
    TShiftField(const TAlignmentPoints& points, const std::vector<TBoxShift>& shifts, const TFieldArea& area,
                int nodeStep = FieldNodeStep, double reach = FieldReach);

    bool Zero() const { return nodesX == 0; }

    // The shift against the global one at window position (x, y).
    void At(double x, double y, double& dx, double& dy) const
    {
        if (Zero()) {
            dx = dy = 0.0;
            return;
        }
        const double gx = (std::clamp(x, firstX, lastX) - firstX) / step;
        const double gy = (std::clamp(y, firstY, lastY) - firstY) / step;
        const int i = std::min(static_cast<int>(gx), nodesX - 2);
        const int j = std::min(static_cast<int>(gy), nodesY - 2);
        const double fx = gx - i;
        const double fy = gy - j;
        const std::size_t n = static_cast<std::size_t>(j) * nodesX + i;
        const std::size_t below = n + nodesX;
        dx = (1 - fy) * ((1 - fx) * nodeX[n] + fx * nodeX[n + 1]) + fy * ((1 - fx) * nodeX[below] + fx * nodeX[below + 1]);
        dy = (1 - fy) * ((1 - fx) * nodeY[n] + fx * nodeY[n + 1]) + fy * ((1 - fx) * nodeY[below] + fx * nodeY[below + 1]);
    }

    // The field along row y at the node columns, for reading a row quickly: At(x, y) equals the
    // linear interpolation of these values between the node columns around x (up to rounding).
    void Row(double y, std::vector<double>& dx, std::vector<double>& dy) const;
    // The node column at or left of x and the fraction of the way to the next one.
    void Column(double x, int& i, double& fraction) const
    {
        const double gx = (std::clamp(x, firstX, lastX) - firstX) / step;
        i = std::min(static_cast<int>(gx), nodesX - 2);
        fraction = gx - i;
    }

private:
    int nodesX = 0;  // at least 2 each way once made
    int nodesY = 0;
    double step = 1.0;
    double firstX = 0.0;  // position of the first and the last node column and row
    double firstY = 0.0;
    double lastX = 0.0;
    double lastY = 0.0;
    std::vector<double> nodeX, nodeY;
};

}  // namespace plenvora
