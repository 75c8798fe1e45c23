// The one place a recording is set up for processing: opened, described once in its traits, and
// bound to the context the stages read. The batch and the window's preview both come through here.
#pragma once

#include "core/batchContext.h"
#include "sources/frameSource.h"
#include "sources/tinyAvi.h"

#include <memory>
#include <optional>
#include <string>

namespace plenvora {

// What the front end owns for the life of the program and the batch works on.
struct TEngine {
    TTinyAvi source;                         // the FITS folder list (and the movie facade)
    std::unique_ptr<TFrameSource> recording; // the recording opened last, by OpenRecording
    std::string recordingKey;                // what it was opened from
    std::string recordingFailure;            // why the last OpenRecording gave none
    TFrames table;
    TAnalysisState state;
    TMessageSink messageSink;                // format messages of the readers

    void SetMessageSink(TMessageSink sink)
    {
        source.SetMessageSink(sink);
        messageSink = std::move(sink);
    }
    bool FolderSeries() const { return source.FolderCount() > 0; }
};

// One entry of a batch, before it is opened.
struct TRecordingEntry {
    std::string entry;  // the batch-list entry, which names the outputs: a file, or a series folder's name + ".avi"
    int folder = -1;    // the series folder it stands for; -1 for a recording file
    std::string name;   // what the log calls it: a series folder's own name, else the entry
};

// Entry `index` of the batch: in a folder series (the engine's folder list holds a folder) the
// folder `index`, else the file `entry`.
TRecordingEntry BatchEntry(const TEngine& engine, const std::string& entry, int index);

// Why a recording file cannot be opened, found before trying: "File does not exist!" or "Could
// not be opened! (why)". None for a series folder or a regular file.
std::optional<std::string> FileProblem(const TRecordingEntry& entry);

// Opens the entry into engine.recording: a series folder, else the file with the reader its
// content calls for. With reuse, a recording already open from the same file is kept. Null (and
// engine.recording empty, engine.recordingFailure saying why) when it cannot be opened.
TFrameSource* OpenRecording(TEngine& engine, const TRecordingEntry& entry, const ProcessingOptions& options,
                            bool reuse = false);

// Opens the entry (OpenRecording) and binds it to ctx. False when it cannot be opened; ctx then
// holds no recording. The window size (ApplyImageSize) and ctx.threads must be set: the budget
// depends on them.
bool BindRecording(TEngine& engine, TBatchContext& ctx, const TRecordingEntry& entry, bool reuse = false);

// Binds an open recording to ctx: its entry, the recording, and the traits decided from the
// recording and ctx.options (see BindRecording for what must be set first). `name` empty: the entry.
void BindSource(TBatchContext& ctx, TFrameSource& recording, const std::string& entry, const std::string& name = {});

// The traits of a recording processed with these options and window (W x H in state), by
// `threads` executors.
TRecordingTraits RecordingTraits(const TFrameSource& recording, const ProcessingOptions& options,
                                 const TAnalysisState& state, int threads);

}  // namespace plenvora
