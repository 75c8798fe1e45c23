// Report lines, estimator tag, report file names and writing.
#include "qualityReport.h"

#include "core/atomicFile.h"
#include "core/numberText.h"

namespace plenvora {

std::string EstimatorTag(const ProcessingOptions& o)
{
    if (o.estimator == TEstimator::Gradient) return std::string("g").append(std::to_string(o.gradientSize));
    std::string tag = "e";
    for (bool on : {o.top, o.topright, o.right, o.bottomright, o.bottom, o.bottomleft, o.left, o.topleft}) {
        tag += on ? '1' : '0';
    }
    return tag;
}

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

std::string ReportBaseName(const std::string& recordingName)
{
    const std::size_t slash = recordingName.find_last_of('/');
    std::string name = slash == std::string::npos ? recordingName : recordingName.substr(slash + 1);
    return name.size() < 4 ? std::string() : name.substr(0, name.size() - 4);
}

std::string OutputFolder(const ProcessingOptions& options, const std::string& recordingName)
{
    std::string folder = options.outputDirectory;
    if (folder.empty()) {
        // Never the file system's root: the recording's own folder.
        folder = std::filesystem::path(recordingName).parent_path().string();
        if (folder.empty()) folder.assign(1, '.');
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::filesystem::path ReportPath(const TBatchContext& ctx, bool fastStage)
{
    std::string name = OutputFolder(ctx.options, ctx.recordingName);
    name.append(ReportBaseName(ctx.recordingName)).append("_Q").append(EstimatorTag(ctx.options));
    if (!fastStage) name.append(" .txt");
    return name;
}

void WriteQualityReport(TBatchContext& ctx, bool fastStage)
{
    std::string text;
    for (const auto& line : ctx.reportLines) text += line + "\r\n";
    std::string reason;
    if (!ReplaceFileContents(ReportPath(ctx, fastStage), text, &reason)) {
        ctx.observer.AddLogLine(reason);
        ctx.observer.ShowMessage("Could not write the quality data to a text file.");
    }
}

}  // namespace plenvora
