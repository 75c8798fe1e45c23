// The preview actions outside a batch.
#include "previewSession.h"

#include "analysis/frameAnalysis.h"

#include <filesystem>

namespace plenvora {

bool TPreviewSession::CanStart()
{
    std::error_code error;
    if (!FolderMode() && !std::filesystem::is_regular_file(recording, error)) {
        observer.AddLogLine(recording + "   File does not exist!");
        return false;
    }
    return true;
}

std::optional<TPreviewSession::TRandomFrame> TPreviewSession::ViewRandomFrame(const ProcessingOptions& options)
{
    if (!FolderMode() && engine.source.FileName() != recording && !engine.source.Open(recording)) {
        observer.ShowMessage("failed opening file " + recording);
        return std::nullopt;
    }
    TRandomFrame result;
    result.frames = FolderMode() ? engine.source.FolderFrameCount(0) : engine.source.FrameCount();
    ResetFrameTable(engine.table, result.frames);
    ApplyImageSize(engine.state, options);
    if (result.frames <= 0) return result;
    const int frame = std::uniform_int_distribution<int>(0, result.frames - 1)(frameChooser);
    result.analysed = AnalyseFrame(options, frame);
    return result;
}

std::optional<TFrameSize> TPreviewSession::OpenForSizing()
{
    if (!FolderMode() || engine.source.FolderFrameCount(0) == 0) {
        const bool open = engine.source.FileName() == recording || engine.source.Open(recording);
        if (!open || engine.source.FrameCount() <= 20) {
            observer.ShowMessage("failed opening file " + recording + ". framecount: " +
                                 std::to_string(engine.source.FrameCount()));
            return std::nullopt;
        }
    }
    const int n = FolderMode() ? engine.source.FolderFrameCount(0) : engine.source.FrameCount();
    ResetFrameTable(engine.table, n);
    if (FolderMode()) {
        TImgWord scratch;  // only so that the frame size is known
        engine.source.GetFitFrame(0, 0, scratch);
    }
    return TFrameSize{engine.source.FrameWidth(), engine.source.FrameHeight(), n};
}

bool TPreviewSession::AnalyseFrame(const ProcessingOptions& options, int frame)
{
    return Analyse(options, recording, 0, frame);
}

bool TPreviewSession::ShowFrame(const ProcessingOptions& options, const std::string& movie, int folder, int frame)
{
    if (!FolderMode() && engine.source.FileName() != movie && !engine.source.Open(movie)) {
        observer.ShowMessage("failed opening file " + movie);
        return false;
    }
    const int count = FolderMode() ? engine.source.FolderFrameCount(folder) : engine.source.FrameCount();
    if (frame < 0 || frame >= count) return false;
    if (engine.table.frameCount != count) ResetFrameTable(engine.table, count);
    ApplyImageSize(engine.state, options);
    return Analyse(options, movie, folder, frame);
}

bool TPreviewSession::Analyse(const ProcessingOptions& options, const std::string& name, int folder, int frame)
{
    TBatchContext ctx(options, engine.source, engine.table, engine.state, observer);
    ctx.recordingName = name;
    ctx.folderMode = FolderMode();
    ctx.folderIndex = folder;
    try {
        const int threshold = ctx.state.cogThreshold;
        const bool analysed = ctx.folderMode ? AnalyseFitsFrame(ctx, threshold, folder, frame, true)
                                             : AnalyseAviFrame(ctx, threshold, frame, true);
        if (!analysed) observer.ShowMessage("Frame " + std::to_string(frame) + " of " + name + " could not be read.");
        return analysed;
    } catch (const std::exception& failure) {
        observer.ShowMessage(failure.what());
        return false;
    }
}

}  // namespace plenvora
