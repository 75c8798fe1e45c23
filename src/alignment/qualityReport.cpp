// Report lines and writing the report.
#include "qualityReport.h"

#include "core/atomicFile.h"
#include "core/numberText.h"
#include "core/outputNames.h"

namespace plenvora {

// The separator applies to the two shifts only; frame and quality are integers.
std::string ReportFrameLine(int frame, int quality, double shiftX, double shiftY, char sep)
{
    std::string line = std::to_string(frame);
    for (const std::string& field : {std::to_string(quality), FormatGeneral(shiftX, sep), FormatGeneral(shiftY, sep)}) {
        line += '\t';
        line += field;
    }
    return line;
}

std::string ReportAverageLine(double average, char sep)
{
    return std::string("Average Quality: ").append(FormatGeneral(average, sep));
}

// lastRank may lie past the ranked frames, as the loop stops at whichever ends first; at -1 the
// report is the average line alone.
void WriteQualityReport(TBatchContext& ctx, bool fastStage, double average, int lastRank)
{
    // Made from the records as it is written, a buffer at a time: lines kept for a million frames
    // would take a hundred bytes each beside the records.
    constexpr std::size_t BufferBytes = std::size_t{64} << 10;
    const std::filesystem::path path = ReportPath(ctx.options, ctx.recordingName, fastStage);
    const char sep = ctx.options.decimalSeparator;
    try {
        ReplaceFile(path, [&](int fd) {
            std::string text = ReportAverageLine(average, sep) + "\r\n";
            for (int r = 0; r <= lastRank && r < ctx.RankedCount(); ++r) {
                // The line carries the frame's index, not its rank; the rank shows only in the
                // order of the lines.
                const int f = ctx.table.RankedFrame(r);
                const TFrameInformation& record = ctx.table.Record(f);
                if (!record.shifted) continue;
                text += ReportFrameLine(f, record.quality, record.shiftX, record.shiftY, sep);
                text += "\r\n";
                // Checked after a whole line is added, so the buffer can pass the limit by at most
                // that line. What is left, including the average line of a short report, goes out
                // in the write after the loop.
                if (text.size() >= BufferBytes) {
                    WriteBytes(fd, text, path);
                    text.clear();
                }
            }
            WriteBytes(fd, text, path);
        });
    } catch (const std::exception& failure) {
        // A failed report does not stop the batch: the failure is counted in ctx.unwritten, its
        // cause goes to the log and the user sees a general message.
        ++ctx.unwritten;
        ctx.observer.AddLogLine(failure.what());
        ctx.observer.ShowMessage("Could not write the quality data to a text file.");
    }
}

}  // namespace plenvora
