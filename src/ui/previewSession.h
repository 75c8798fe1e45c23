// The preview actions outside a batch: a random frame, and the first frame after sizing the
// window from the recording. Messages, log lines and pictures go out through the observer.
#pragma once

#include "batch/batchDriver.h"

#include <optional>
#include <random>
#include <string>

namespace plenvora {

struct TFrameSize {
    int width = 0;
    int height = 0;
    int frames = 0;
};

class TPreviewSession {
public:
    TPreviewSession(TEngine& engine, TBatchObserver& observer) : engine(engine), observer(observer) {}

    void SetRecording(const std::string& path) { recording = path; }
    const std::string& Recording() const { return recording; }
    bool FolderMode() const { return engine.FolderSeries(); }

    // False, with the log line of a missing movie, when no preview can run.
    bool CanStart();

    // Opens the recording when needed, resets the frame table and analyses one frame picked at
    // random. The recording's frame count, or nothing when it could not be opened; analysed
    // tells whether the frame made a picture.
    struct TRandomFrame {
        int frames = 0;
        bool analysed = false;
    };
    std::optional<TRandomFrame> ViewRandomFrame(const ProcessingOptions& options);

    // The frame size to fit the window to, with the frame table reset; nothing (after a
    // message) when the movie cannot be opened or has 20 frames or fewer.
    std::optional<TFrameSize> OpenForSizing(const ProcessingOptions& options = {});

    // Analyses one frame into the preview; false after a message when it could not be read.
    bool AnalyseFrame(const ProcessingOptions& options, int frame);

    // One frame of another recording (a movie path, or in a series the folder's index) into the
    // preview, as a batch left it; false when it is not there or could not be read.
    bool ShowFrame(const ProcessingOptions& options, const std::string& movie, int folder, int frame);

private:
    TRecordingEntry Entry(const std::string& movie, int folder) const;
    bool Analyse(const ProcessingOptions& options, const std::string& name, int folder, int frame);

    TEngine& engine;
    TBatchObserver& observer;
    std::string recording;
    std::mt19937 frameChooser{1};  // one sequence of preview frames per program run
};

}  // namespace plenvora
