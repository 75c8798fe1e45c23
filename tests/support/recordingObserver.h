// An observer for tests: records every light, log line and message.
#pragma once

#include "core/batchObserver.h"

#include <string>
#include <vector>

namespace plenvora::testing {

// A test sets drift and cancelAfterLights beforehand to steer the run, and reads the other fields
// afterwards.
class TRecordingObserver : public TBatchObserver {
public:
    // Comparable as a whole, so a test can check the full light sequence against an expected
    // vector.
    struct TLightChange {
        TStage stage;
        TLight colour;
        bool operator==(const TLightChange&) const = default;
    };

    void SetLight(TStage stage, TLight colour) override { lights.push_back({stage, colour}); }
    // Gauges keep just the latest maximum and position; the first argument is dropped.
    void SetBatchGauge(int, int max, int position) override { batchGauge = {max, position}; }
    void SetFrameGauge(int, int max, int position) override
    {
        frameGauge = {max, position};
        // The history of maxima grows on each call, repeats included, while frameGauge is
        // overwritten.
        frameGaugeMaxima.push_back(max);
    }
    void SetStatus(const std::string& line) override { status = line; }
    void AddLogLine(const std::string& line) override { log.insert(log.begin(), line); }  // newest first
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void SetOptionControlsEnabled(bool enabled) override { controlsEnabled.push_back(enabled); }
    void ShowFrameReadouts(int, int, double) override { ++readouts; }
    void ShowPreview(const TBitmap24&) override { ++previews; }
    std::pair<std::string, std::string> ReadDriftTexts() override { return drift; }
    // Ties cancellation to progress instead of time, so it falls at the same point in each run. A
    // negative limit never cancels, 0 cancels at the first query, and 3 cancels once three light
    // changes are recorded.
    bool CancelRequested() const override { return cancelAfterLights >= 0 && static_cast<int>(lights.size()) >= cancelAfterLights; }

    std::vector<TLightChange> lights;
    std::pair<int, int> batchGauge{0, 0};
    std::pair<int, int> frameGauge{0, 0};
    std::vector<int> frameGaugeMaxima;
    std::string status;
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::vector<bool> controlsEnabled;
    int readouts = 0;
    int previews = 0;
    std::pair<std::string, std::string> drift{"0", "0"};
    int cancelAfterLights = -1;
};

}  // namespace plenvora::testing
