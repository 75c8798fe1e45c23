// Shift searches: the full search on 2 x 2-reduced images with sub-pixel refinement, and the fast
// search on the horizontal and vertical profiles.
#pragma once

#include "core/frameTable.h"

#include <array>
#include <cstdint>
#include <vector>

namespace plenvora {

// 2 x 2 reduction of a record's window over its usedRows x usedColumns, into H div 2 x W div 2.
void ReduceFrame(const TFrameInformation& record, int width, int height, TSquareFrame& square);
TSquareFrame ReduceFrame(const TFrameInformation& record, int width, int height);

// Mean squared difference between the reference and the square shifted by (dx, dy) cells over the
// halved rectangle; divided by (R - L) x (B - T). Throws TBatchFailure on a zero divisor.
double SquareDifference(const TSquareFrame& reference, const TSquareFrame& square, const TRect& rect, int dx, int dy);

// The 7 x 7 table of SquareDifference for dy (rows) and dx (columns) in -3..3.
using TDifferenceTable = std::array<std::array<double, 7>, 7>;
TDifferenceTable DifferenceTable(const TSquareFrame& reference, const TSquareFrame& square, const TRect& rect);

struct TShiftResult {
    double sx = 0.0;          // pixels, columns
    double sy = 0.0;          // pixels, rows
    double difference = 0.0;  // the table's smallest value
};

// The best shift of the table (first smallest in dy-then-dx order), refined by a parabola through
// its neighbours where it is not on the border, in pixels.
TShiftResult RefineShift(const TDifferenceTable& table);

// The full search of a record against the reduced reference (square is scratch space).
TShiftResult FindShiftFull(const TFrameInformation& record, const TSquareFrame& reference, const TRect& rect,
                           int width, int height, TSquareFrame& square);

// One thread's scratch for TFullSearch, reused from frame to frame.
struct TShiftScratch {
    TSquareFrame square;
    std::vector<std::int16_t> narrow;
    std::vector<std::int32_t> wide;
};

// The full search against one reduced reference, with the reference's comparison area for one
// rectangle prepared once. Find gives exactly FindShiftFull's result and may run on several
// threads at once, each with its own scratch; the reference must not change meanwhile.
class TFullSearch {
public:
    TFullSearch(const TSquareFrame& reference, const TRect& rect, int width, int height);

    // The rectangle is read for every frame: another one than prepared takes the plain path.
    TShiftResult Find(const TFrameInformation& record, const TRect& rect, TShiftScratch& scratch) const;

private:
    const TSquareFrame& reference;
    TRect rect;
    int width;
    int height;
    std::vector<std::int16_t> narrowReference;
    std::int32_t referenceLargest = -1;  // -1: the reference's area does not fit 16 bits
    std::vector<std::int32_t> wideReference;
    bool wideReferenceFits = false;      // its cells suit the sums of 16-bit windows
};

// Profile differences at the whole shift s: mean absolute difference of a[i] and b[i + s].
float ProfileDifferenceX(const TFrameInformation& a, const TFrameInformation& b, int s, int width);
float ProfileDifferenceY(const TFrameInformation& a, const TFrameInformation& b, int s, int height);

// The shifts -5..5 that best match b's profiles to a's; the more negative one on equal values.
TShiftResult FindShiftFast(const TFrameInformation& a, const TFrameInformation& b, int width, int height);

}  // namespace plenvora
