// Local selection's blend: where each alignment box weighs in its own frames, and the rest of each
// cell that the globally best frames take.
#pragma once

#include "alignment/alignmentPoints.h"
#include "alignment/shiftField.h"
#include "stacking/fieldAccumulation.h"

#include <utility>
#include <vector>

namespace plenvora {

// One box's part of a stack: cells [x0, x1) x [y0, y1), and its weight along each axis there:
// cos^2 of the distance from its centre, falling to 0 at one spacing.
struct TBoxReach {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<double> across, down;
    TFieldArea area;  // window pixels the cells stand for
    int box = 0;      // the box's index among the alignment points
};

// On a full grid the boxes' weights sum to 1 everywhere between the centres, so a blend of frames
// that differ from box to box shows no seam; where they sum to less the rest goes to the globally
// best frames, and far from every box a cell is theirs alone.
class TBoxBlend {
public:
    TBoxBlend() = default;
    // The boxes of `points` over a stack of width x height cells, `factor` cells per window pixel.
    TBoxBlend(const TAlignmentPoints& points, int width, int height, int factor);

    const std::vector<TBoxReach>& Boxes() const { return boxes; }
    int Width() const { return width; }
    // The cells of row y that a field or a box may reach (the rest of the row is sky far from the
    // boxes); every cell of the row when the stack is drizzled.
    std::pair<int, int> Span(int y) const { return spans[static_cast<std::size_t>(y)]; }

    // A frame's weights: the rest of each cell (withRest) plus the weights of the boxes (indices
    // into Boxes()) in `entering`, within the spans.
    class TWeights : public TCellWeights {
    public:
        TWeights(const TBoxBlend& blend, bool withRest, const std::vector<int>& entering)
            : blend(blend), withRest(withRest), entering(entering)
        {
        }
        bool Row(int y, std::vector<double>& weights, int& first, int& end) const override;

    private:
        const TBoxBlend& blend;
        bool withRest;
        const std::vector<int>& entering;
    };

private:
    std::vector<TBoxReach> boxes;
    std::vector<double> rest;   // 1 - the boxes' share, at least 0
    std::vector<double> whole;  // the boxes' share plus the rest
    std::vector<std::pair<int, int>> spans;
    int width = 0;
};

}  // namespace plenvora
