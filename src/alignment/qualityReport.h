// The quality report: frame lines in rank order under the average quality, and its file.
#pragma once

#include "core/batchContext.h"

#include <string>

namespace plenvora {

// "g" + block size for the gradient estimator; "e" + eight 0/1 digits clockwise from the top
// (top, topright, right, bottomright, bottom, bottomleft, left, topleft) for the edge estimator.
std::string EstimatorTag(const ProcessingOptions& options);

// index TAB quality TAB shiftX TAB shiftY, numbers in general form.
std::string ReportFrameLine(int frame, int quality, double shiftX, double shiftY, char decimalSeparator);

// "Average Quality: " + average in general form; "Average Quality: 0" when nothing was measured.
std::string ReportAverageLine(double average, char decimalSeparator);

// The recording name without its folder part and its last four characters.
std::string ReportBaseName(const std::string& recordingName);

// The output folder with a trailing separator; the recording's own folder when none was set.
std::string OutputFolder(const ProcessingOptions& options, const std::string& recordingName);

// base + "_Q" + tag + " .txt" for the full alignment, without extension for the fast one.
std::filesystem::path ReportPath(const TBatchContext& ctx, bool fastStage);

// Writes ctx.reportLines with CR LF line ends, replacing an older file. On failure shows
// "Could not write the quality data to a text file." and goes on.
void WriteQualityReport(TBatchContext& ctx, bool fastStage);

}  // namespace plenvora
