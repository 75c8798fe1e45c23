// Alignment points: boxes over the reference in which each frame's local shift is measured.
#pragma once

#include "core/frameTable.h"

#include <cstdint>
#include <vector>

namespace plenvora {

// How the boxes are laid out and chosen.
struct TPointSettings {
    int boxSize = 48;             // window pixels
    int spacing = 32;             // between neighbouring box corners
    int searchRadius = 3;         // whole pixels searched around the global shift on each axis
    double structureShare = 0.1;  // a box needs this share of the best box's gradient energy
    double planetShare = 0.5;     // ... and this share of its pixels on the planet
    int planetLevel = 20;         // a reference sample above this is on the planet (frame's own scale)
};

struct TAlignmentBox {
    int left = 0;  // window pixels of the box's top-left corner in the reference
    int top = 0;
    int column = 0;  // place in the grid
    int row = 0;
    double energy = 0.0;  // gradient energy of the reference inside the box
    double CentreX(int size) const { return left + (size - 1) / 2.0; }
    double CentreY(int size) const { return top + (size - 1) / 2.0; }
};

// The kept boxes of a grid laid centred over the window. Boxes keep clear of the window's edge by
// the search radius, so that the search of a frame without global shift stays inside it.
struct TAlignmentPoints {
    TPointSettings settings;
    int width = 0;  // the window
    int height = 0;
    int columns = 0;  // the grid before the choice
    int rows = 0;
    std::vector<TAlignmentBox> boxes;
    std::vector<int> grid;  // rows x columns: the index into boxes, or -1 for a box left out

    int BoxAt(int column, int row) const;  // -1 outside the grid or left out
};

// Lays the grid over the reference window and keeps the boxes with structure on the planet.
TAlignmentPoints PlaceAlignmentPoints(const TCropImage& reference, const TPointSettings& settings);

// One box's shift in one frame, against the frame's global shift: the frame shows at
// (x + globalX + dx, y + globalY + dy) what the reference shows at (x, y) inside the box.
struct TBoxShift {
    double dx = 0.0;
    double dy = 0.0;
    double quality = 0.0;  // local sharpness: gradient energy of the blurred box over its squared brightness
    bool valid = false;    // measured, with structure, inside the window, not an outlier
};

// Scratch of one thread, reused from frame to frame.
struct TBoxScratch {
    std::vector<std::int16_t> narrowReference;  // 8-bit windows: the box of the reference
    std::vector<std::int16_t> narrowFrame;      // ... and the frame's box widened by the search radius
    std::vector<std::int32_t> reference;        // the same for 16-bit windows
    std::vector<std::int32_t> frame;
    std::vector<std::int64_t> sums;             // one per searched shift
    std::vector<std::int32_t> smoothed;         // the box's 3 x 3 sums for its sharpness
};

// The shift of every box in one frame: from the rounded global shift downhill over whole pixels
// (within the search radius) to the smallest difference, refined by a parabola through its
// neighbours. A box whose best shift lies on the
// border of the search, whose differences have no minimum, that leaves the window or whose frame
// shows too little structure there is not valid.
void MeasureBoxShifts(const TAlignmentPoints& points, const TCropImage& reference, const TCropImage& frame,
                      double globalX, double globalY, std::vector<TBoxShift>& shifts, TBoxScratch& scratch);

// Marks as not valid every box whose shift lies farther than `limit` pixels from the median of its
// valid neighbours' (of the eight around it in the grid, when at least two are valid). Decided on
// the shifts as given, so the order of the boxes does not matter.
void RejectOutliers(const TAlignmentPoints& points, std::vector<TBoxShift>& shifts, double limit);

}  // namespace plenvora
