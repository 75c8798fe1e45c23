// The preview picture as Qt shows it: the analysis bitmap, with the reference rectangle drawn in white.
#pragma once

#include "alignment/alignmentPoints.h"
#include "core/frameTable.h"
#include "core/bitmap24.h"

#include <QImage>

namespace plenvora {

// A deep copy of the bitmap; a null image for an empty one.
QImage ToQImage(const TBitmap24& bitmap);

// A clean copy of the last preview with the closed outline (left, top) -> (right, top) ->
// (right, bottom) -> (left, bottom) in white. With no preview yet, the outline is drawn on black
// of width x height.
QImage WithReferenceRect(const TBitmap24& preview, const TRect& rect, int width, int height);

// The multi-point boxes the preview's picture would keep, laid out as for a batch (its green
// samples standing for the reference), outlined in yellow on the picture.
void DrawAlignmentBoxes(QImage& picture, const TBitmap24& preview, const TPointSettings& settings);

}  // namespace plenvora
