// The frames table and its file.
#include "framesCsv.h"

#include "core/atomicFile.h"
#include "core/numberText.h"
#include "core/outputNames.h"

#include <cstdio>

namespace plenvora {

// Turns the per-frame measurements of a recording into CSV text and hands it over for writing.
// WriteFramesCsv drives the work: FramesCsvText builds the whole table in memory, asking a
// callback for the capture times that IsoUtcText formats, and the finished text then goes to
// ReplaceFileContents in one piece. A write that fails is counted in the batch context and
// reported through its observer, without an exception from here.
std::string IsoUtcText(TFrameTime time)
{
    // Rounding down, not towards zero, keeps time - day between 0 and 24 hours for times before
    // 1970 too.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%07lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text;
}

std::string FramesCsvText(const TFrames& table, const std::function<std::optional<TFrameTime>(int)>& timeOf)
{
    const int count = std::max(table.frameCount, 0);
    // Inverts the ranking: order {2, 0} of three frames gives rank {1, -1, 0}. A frame left at -1
    // gets an empty rank field.
    std::vector<int> rank(static_cast<std::size_t>(count), -1);
    for (std::size_t r = 0; r < table.order.size(); ++r) {
        const int f = table.order[r];
        if (f >= 0 && f < count) rank[static_cast<std::size_t>(f)] = static_cast<int>(r);
    }
    const auto number = [](double value) { return FormatGeneral(value, '.'); };
    std::string text = "frame,timestamp,brightness,quality,rank,cogX,cogY,shiftX,shiftY,readable\r\n";
    for (int f = 0; f < count; ++f) {
        const TFrameInformation& record = table.Record(f);
        const bool analysed = record.HasPixels();
        std::string row = std::to_string(f) + ',';
        if (const std::optional<TFrameTime> time = timeOf(f)) row += IsoUtcText(*time);
        row += ',';
        if (analysed) {
            row += number(record.brightness) + ',' + std::to_string(record.quality) + ',';
            if (rank[static_cast<std::size_t>(f)] >= 0) row += std::to_string(rank[static_cast<std::size_t>(f)]);
            row += ',' + number(record.cogX) + ',' + number(record.cogY) + ',';
        } else {
            // Five commas, as many as the measured branch writes, so that the later columns stay
            // in place.
            row += ",,,,,";
        }
        // The shift is tested apart from the pixels; either branch writes one comma.
        if (record.shifted) row += number(record.shiftX) + ',' + number(record.shiftY);
        else row += ',';
        // A frame that could not be read again for a later stage counts as unreadable too.
        row += analysed && !record.lost ? ",1\r\n" : ",0\r\n";
        text += row;
    }
    return text;
}

void WriteFramesCsv(TBatchContext& ctx)
{
    TFrameSource& recording = ctx.Recording();
    const std::string text = FramesCsvText(ctx.table, [&](int f) { return recording.FrameTime(f); });
    std::string reason;
    if (!ReplaceFileContents(FramesCsvPath(ctx.options, ctx.recordingName), text, &reason)) {
        ++ctx.unwritten;
        ctx.observer.AddLogLine(reason);
        ctx.observer.ShowMessage("Could not write the frames table to a CSV file.");
    }
}

}  // namespace plenvora
