// The preview actions outside a batch.
#include "previewSession.h"

#include "analysis/frameAnalysis.h"

#include <filesystem>

namespace plenvora {

// Runs single-frame previews on the frame table and state of the engine passed in. The public
// calls open a recording, size the table to its frame count and hand over to Analyse, which binds
// the recording to a temporary batch context and analyses one frame. AnalyseFrame leaves the table
// as it is and relies on an earlier call having sized it.
TRecordingEntry TPreviewSession::Entry(const std::string& movie, int folder) const
{
    return BatchEntry(engine, movie, folder);
}

bool TPreviewSession::CanStart()
{
    // With an error code the lookup reports failure as false instead of throwing. A folder series
    // is not tested as a file.
    std::error_code error;
    if (!FolderMode() && !std::filesystem::is_regular_file(recording, error)) {
        observer.AddLogLine(recording + "   File does not exist!");
        return false;
    }
    return true;
}

std::optional<TPreviewSession::TRandomFrame> TPreviewSession::ViewRandomFrame(const ProcessingOptions& options)
{
    const TFrameSource* source = OpenRecording(engine, Entry(recording, 0), options, true);
    if (!source) {
        observer.ShowMessage("failed opening file " + recording);
        return std::nullopt;
    }
    TRandomFrame result;
    result.frames = source->FrameCount();
    ResetFrameTable(engine.table, result.frames);
    ApplyImageSize(engine.state, options);
    // The distribution below needs at least one frame. An empty recording returns frames = 0 here,
    // which the caller can tell from a failed open, where nothing comes back.
    if (result.frames <= 0) return result;
    const int frame = std::uniform_int_distribution<int>(0, result.frames - 1)(frameChooser);
    result.analysed = AnalyseFrame(options, frame);
    return result;
}

std::optional<TFrameSize> TPreviewSession::OpenForSizing(const ProcessingOptions& options)
{
    TFrameSource* source = OpenRecording(engine, Entry(recording, 0), options, true);
    const int n = source ? source->FrameCount() : 0;
    // The frame limit holds for movies alone: 20 frames fail and 21 pass, while a folder series
    // goes on with fewer.
    if (!source || (!FolderMode() && n <= 20)) {
        observer.ShowMessage("failed opening file " + recording + ". framecount: " + std::to_string(n));
        return std::nullopt;
    }
    ResetFrameTable(engine.table, n);
    if (FolderMode()) {
        TFramePlane scratch;  // only so that the frame size is known
        source->Read(0, scratch);
    }
    return TFrameSize{source->Width(), source->Height(), n};
}

bool TPreviewSession::AnalyseFrame(const ProcessingOptions& options, int frame)
{
    return Analyse(options, recording, 0, frame);
}

bool TPreviewSession::ShowFrame(const ProcessingOptions& options, const std::string& movie, int folder, int frame)
{
    const TFrameSource* source = OpenRecording(engine, Entry(movie, folder), options, true);
    if (!source) {
        observer.ShowMessage("failed opening file " + movie);
        return false;
    }
    const int count = source->FrameCount();
    if (frame < 0 || frame >= count) return false;
    // A table of the right length is kept, so what a batch has entered for its frames is not wiped
    // by looking at one of them.
    if (engine.table.frameCount != count) ResetFrameTable(engine.table, count);
    ApplyImageSize(engine.state, options);
    return Analyse(options, movie, folder, frame);
}

bool TPreviewSession::Analyse(const ProcessingOptions& options, const std::string& name, int folder, int frame)
{
    TBatchContext ctx(options, engine.table, engine.state, observer);
    if (!BindRecording(engine, ctx, Entry(name, folder), true)) {
        observer.ShowMessage("failed opening file " + name);
        return false;
    }
    // An exception from the analysis ends here as a message and false.
    try {
        const int threshold = ctx.state.cogThreshold;
        const bool analysed = AnalyseOneFrame(ctx, threshold, frame, true);
        if (!analysed) observer.ShowMessage("Frame " + std::to_string(frame) + " of " + name + " could not be read.");
        return analysed;
    } catch (const std::exception& failure) {
        observer.ShowMessage(failure.what());
        return false;
    }
}

}  // namespace plenvora
