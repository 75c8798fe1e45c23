// Frame preparation: centre of gravity, the analysis window around it, brightness and profiles.
#pragma once

#include "core/batchContext.h"
#include "core/view.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace plenvora {

struct TCentre {
    double cogX = 0.0;
    double cogY = 0.0;
};

// Centre of the 2 x 2 bins brighter than the threshold (strictly), in source pixels; (0, 0) when no
// bin is. Column pair 0 and the last columns are never looked at, nor an odd last row.
TCentre FindCentreOfGravity(TView<std::uint8_t> frame, int threshold);   // bins of 8-bit values
TCentre FindCentreOfGravity(TView<std::uint16_t> frame, int threshold);  // bins on the 0..255 scale

// The window step for frame n: cuts the W x H window centred on (cx, cy) into the record (outside
// the frame 0), measures the brightness of its central half and the four profiles, scores it, and
// sets order[n] = n. With a preview bitmap, draws the window into it as grey. Returns the edge
// direction count the score used. Does not touch averageBrightness.
int PrepareFrame(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options,
                 TView<std::uint8_t> source, int cx, int cy, int n, TBitmap24* preview);
int PrepareFrame(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options,
                 TView<std::uint16_t> source, int cx, int cy, int n, TBitmap24* preview);

// Fetches, prepares and scores frame n of the open movie (folder-series: frame n of the folder),
// adds its brightness to averageBrightness and shows the read-outs (and the preview). False, with
// the record left as reset, when the frame cannot be read.
bool AnalyseAviFrame(TBatchContext& ctx, int threshold, int n, bool preview);
bool AnalyseFitsFrame(TBatchContext& ctx, int threshold, int folder, int n, bool preview);

// The driver's analysis stage: every frame in recording order; unreadable frames are logged and
// left without a record.
void AnalyseFrames(TBatchContext& ctx);

}  // namespace plenvora
