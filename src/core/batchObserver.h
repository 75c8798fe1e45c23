// The engine's only way out to a front end: lights, gauges, status, log, messages and cancel.
#pragma once

#include "bitmap24.h"

#include <string>
#include <utility>

namespace plenvora {

enum class TStage { Quality, Reference, Optimise, Stack };
enum class TLight { Red, Yellow, Lime };

class TBatchObserver {
public:
    virtual ~TBatchObserver() = default;
    virtual void SetLight(TStage stage, TLight colour) = 0;
    virtual void SetBatchGauge(int min, int max, int position) = 0;
    virtual void SetFrameGauge(int min, int max, int position) = 0;
    virtual void SetStatus(const std::string& line) = 0;
    virtual void AddLogLine(const std::string& line) = 0;          // inserted at the top of the log
    virtual void ShowMessage(const std::string& text) = 0;         // a modal box in the window, stderr in the CLI
    virtual void SetOptionControlsEnabled(bool enabled) = 0;
    virtual void ShowFrameReadouts(int frame, int quality, double brightness) = 0;
    virtual void ShowPreview(const TBitmap24& picture) = 0;        // only when a preview was asked for
    virtual std::pair<std::string, std::string> ReadDriftTexts() = 0;  // read when each stack stage starts
    virtual bool CancelRequested() const = 0;

    // The stack with the most frames of a recording, raw and sharpened as written (8 bits a
    // channel), after its files. Made only for an observer that wants it.
    virtual bool WantsStackResult() const { return false; }
    virtual void ShowStackResult(const TBitmap24& /*raw*/, const TBitmap24& /*sharpened*/) {}
};

}  // namespace plenvora
