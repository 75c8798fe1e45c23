// Opening a batch entry and deciding its traits once.
#include "recordingBinding.h"

#include "alignment/alignmentStages.h"
#include "analysis/windowSupply.h"
#include "core/windowStore.h"
#include "sources/recordingFile.h"
#include "stacking/stackAccumulation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace plenvora {
namespace {

// Turns a batch entry into a bound recording: BatchEntry says whether it is a file or a series
// folder, OpenRecording puts its reader into the engine, and BindSource points the context at it
// and works out the traits. The engine owns the reader and the context holds a plain pointer, so
// opening another recording leaves an earlier binding dangling until it is bound anew. The traits
// include a memory budget that depends on the window size and thread count, which must therefore
// be set before binding.
constexpr std::size_t Megabyte = std::size_t{1} << 20;
// Beside every floor's data: the program, its libraries, the thread stacks and the allocator's slack.
constexpr std::size_t ProgramBytes = 64 * Megabyte;

// The memory limit shared out between the floors; the windows take what is left.
TWindowBudget WindowBudget(const TFrameSource& recording, const ProcessingOptions& options, const TAnalysisState& state,
                           int threads, const TRecordingTraits& traits)
{
    // A limit of 0 or less means the default; either way the number is in megabytes until it is
    // multiplied below.
    const int limit = options.memoryLimit > 0 ? options.memoryLimit : DefaultMemoryLimitMb();
    // A negative frame count is taken as 0 before the cast, which would otherwise make it a huge
    // unsigned number.
    const auto frames = static_cast<std::size_t>(std::max(recording.FrameCount(), 0)) + 1;  // and the reference
    const int W = state.imageWidth;
    const int H = state.imageHeight;
    TWindowBudget budget;
    budget.limit = static_cast<std::size_t>(limit) * Megabyte;
    budget.program = ProgramBytes;
    // The analysis is budgeted with the recording's full frame size, the alignment and stacking
    // with the window's W x H.
    budget.analysis = AnalysisBudgetBytes(frames, std::max(threads, 1), recording.Width(), recording.Height());
    budget.alignment = AlignmentBudgetBytes(options, frames, W, H);
    budget.stacking = StackingBudgetBytes(options, frames, W, H, traits.stacksInColour, traits.analysisIsGreen);
    return budget;
}

}  // namespace

TRecordingEntry BatchEntry(const TEngine& engine, const std::string& entry, int index)
{
    // Folder -1 marks a file, and the later steps test this number to tell the two kinds apart.
    if (!engine.FolderSeries()) return {entry, -1, entry};
    return {entry, index, engine.source.FolderName(index)};
}

std::optional<std::string> FileProblem(const TRecordingEntry& entry)
{
    if (entry.folder >= 0) return std::nullopt;
    std::error_code error;
    // With the error code passed in, status reports trouble without throwing. A directory gives no
    // error, hence the fixed text "not a regular file" below.
    const auto type = std::filesystem::status(entry.entry, error).type();
    if (type == std::filesystem::file_type::not_found) return "File does not exist!";
    if (type != std::filesystem::file_type::regular) {
        return "Could not be opened! (" + (error ? error.message() : std::string("not a regular file")) + ")";
    }
    return std::nullopt;
}

TFrameSource* OpenRecording(TEngine& engine, const TRecordingEntry& entry, const ProcessingOptions& options, bool reuse)
{
    const bool folder = entry.folder >= 0;
    std::string key = folder ? engine.source.FolderPath(entry.folder).string() : entry.entry;
    // A folder source is a copy of the folder list, cheap to make again and never stale.
    if (reuse && !folder && engine.recording && engine.recordingKey == key) return engine.recording.get();
    // The old reader is released before the new one is opened, so pointers from an earlier call
    // end here. Clearing the key as well keeps a failed opening from matching a later reuse.
    engine.recording.reset();
    engine.recordingKey.clear();
    engine.recordingFailure.clear();
    if (folder) {
        if (entry.folder >= engine.source.FolderCount()) return nullptr;
        engine.recording = OpenFitsFolder(engine.source.Folder(entry.folder));
    } else {
        engine.recording =
            OpenRecordingFile(entry.entry, ReadOptionsOf(options), engine.messageSink, &engine.recordingFailure);
    }
    // The key is stored after success only, so a key that is set belongs to an open recording.
    if (engine.recording) engine.recordingKey = std::move(key);
    return engine.recording.get();
}

bool BindRecording(TEngine& engine, TBatchContext& ctx, const TRecordingEntry& entry, bool reuse)
{
    TFrameSource* recording = OpenRecording(engine, entry, ctx.options, reuse);
    if (!recording) {
        // The context still gets the entry and its log name, so a failure can be reported by name.
        ctx.recordingName = entry.entry;
        ctx.recording = nullptr;
        ctx.traits = TRecordingTraits{};
        ctx.traits.name = entry.name;
        return false;
    }
    BindSource(ctx, *recording, entry.entry, entry.name);
    return true;
}

void BindSource(TBatchContext& ctx, TFrameSource& recording, const std::string& entry, const std::string& name)
{
    ctx.recordingName = entry;
    ctx.recording = &recording;
    // This replaces the whole traits object, so the name has to be filled in afterwards.
    ctx.traits = RecordingTraits(recording, ctx.options, ctx.state, ctx.threads);
    ctx.traits.name = name.empty() ? entry : name;
}

TRecordingTraits RecordingTraits(const TFrameSource& recording, const ProcessingOptions& options,
                                 const TAnalysisState& state, int threads)
{
    TRecordingTraits traits;
    traits.description = recording.Description();
    traits.scale = TSampleScale(recording.Format() == TSampleFormat::Grey16);
    traits.carriesColour = recording.Colour() != TColourLayout::None;
    traits.stacksInColour = options.colour && traits.carriesColour;
    traits.analysisIsGreen = recording.GreyIsGreen();
    // Must come after the colour fields: WindowBudget reads stacksInColour and analysisIsGreen
    // from these half-filled traits.
    traits.budget = WindowBudget(recording, options, state, threads, traits);
    return traits;
}

}  // namespace plenvora
