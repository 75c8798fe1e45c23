// The frames table: every frame of a recording with its time and measurements, for spreadsheets
// and plotting tools.
#pragma once

#include "core/batchContext.h"
#include "sources/frameSource.h"

#include <functional>
#include <optional>
#include <string>

namespace plenvora {

// "YYYY-MM-DDTHH:MM:SS.fffffffZ".
std::string IsoUtcText(TFrameTime time);

// A header row, then one row per frame of the table in recording order: frame, timestamp,
// brightness, quality, rank (0 the best), cogX, cogY, shiftX, shiftY, readable. Comma-separated
// with "." decimals whatever the user's locale; a field not measured is empty. timeOf gives a
// frame's capture time when the recording has one.
std::string FramesCsvText(const TFrames& table, const std::function<std::optional<TFrameTime>(int)>& timeOf);

// Writes the table of the recording just processed beside its report, replacing an older file. On
// failure says so and goes on, as the report does.
void WriteFramesCsv(TBatchContext& ctx);

}  // namespace plenvora
