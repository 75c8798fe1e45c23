// The window step of frame preparation: the cut around the centre, brightness and profiles.
#pragma once

#include "core/bitmap24.h"
#include "core/frameTable.h"
#include "core/view.h"

#include <cstdint>

namespace plenvora {

// Cuts the window of the crop's geometry, centred on (cx, cy), into its resident samples of the
// matching kind, exactly as the window step does (0 outside the frame).
void CutWindow(TView<std::uint8_t> source, int cx, int cy, TCropImage& crop);
void CutWindow(TView<std::uint16_t> source, int cx, int cy, TCropImage& crop);

// The window step for frame n: cuts the W x H window centred on (cx, cy) into the record (outside
// the frame 0), measures the brightness of its central half and the four profiles, scores it, and
// sets order[n] = n. With a preview bitmap, draws the window into it as grey. Returns the edge
// direction count the score used. Does not touch averageBrightness. With the table's window store
// set up, the window takes frame n's slot; past the store's budget it is scored and let go.
int PrepareFrame(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options,
                 TView<std::uint8_t> source, int cx, int cy, int n, TBitmap24* preview);
int PrepareFrame(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options,
                 TView<std::uint16_t> source, int cx, int cy, int n, TBitmap24* preview);

}  // namespace plenvora
