// The quality report: frame lines in rank order under the average quality, and its file (named by
// ReportPath).
#pragma once

#include "core/batchContext.h"

#include <string>

namespace plenvora {

// index TAB quality TAB shiftX TAB shiftY, numbers in general form.
std::string ReportFrameLine(int frame, int quality, double shiftX, double shiftY, char decimalSeparator);

// "Average Quality: " + average in general form; "Average Quality: 0" when nothing was measured.
std::string ReportAverageLine(double average, char decimalSeparator);

// Writes the report with CR LF line ends, replacing an older file: the average line, then a line
// for each frame of ranks 0..lastRank that the stage shifted, in rank order. On failure shows
// "Could not write the quality data to a text file." and goes on.
void WriteQualityReport(TBatchContext& ctx, bool fastStage, double average, int lastRank);

}  // namespace plenvora
