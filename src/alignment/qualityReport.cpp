// Report lines and writing the report.
#include "qualityReport.h"

#include "core/atomicFile.h"
#include "core/numberText.h"
#include "core/outputNames.h"

namespace plenvora {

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

void WriteQualityReport(TBatchContext& ctx, bool fastStage)
{
    std::string text;
    for (const auto& line : ctx.reportLines) text += line + "\r\n";
    std::string reason;
    if (!ReplaceFileContents(ReportPath(ctx.options, ctx.recordingName, fastStage), text, &reason)) {
        ++ctx.unwritten;
        ctx.observer.AddLogLine(reason);
        ctx.observer.ShowMessage("Could not write the quality data to a text file.");
    }
}

}  // namespace plenvora
