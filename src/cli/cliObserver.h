// Progress of the headless batch on stderr: a progress bar on a terminal, plain lines otherwise.
#pragma once

#include "batch/batchProgress.h"
#include "core/batchObserver.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace plenvora {

class TCliObserver : public TBatchObserver {
public:
    // drift texts with "." as their decimal separator; decimalSeparator is the batch's
    TCliObserver(std::FILE* stream, bool quiet, std::string driftX, std::string driftY, char decimalSeparator);

    void SetLight(TStage stage, TLight colour) override;
    void SetBatchGauge(int min, int max, int position) override;
    void SetFrameGauge(int min, int max, int position) override;
    void SetStatus(const std::string& line) override;
    void AddLogLine(const std::string& line) override;
    void ShowMessage(const std::string& text) override;
    void SetOptionControlsEnabled(bool enabled) override;
    void ShowFrameReadouts(int, int, double) override {}
    void ShowPreview(const TBitmap24&) override {}
    std::pair<std::string, std::string> ReadDriftTexts() override;
    bool CancelRequested() const override;

    void RequestCancel() { cancel = true; }
    // The relative work of each recording, for the overall progress of the next batch.
    void SetRecordingSizes(std::vector<double> sizes) { recordingSizes = std::move(sizes); }
    void Finish(bool completed);  // ends the progress bar line

    // The bar's text for a snapshot, at most `columns` characters.
    static std::string BarText(const TProgressSnapshot& progress, int columns);

private:
    void Line(const std::string& text);
    void Draw();

    std::FILE* stream;
    bool quiet;
    bool terminal;
    std::string driftX;
    std::string driftY;
    char decimalSeparator;
    std::atomic<bool> cancel{false};
    TBatchProgress progress;
    std::vector<double> recordingSizes;
    bool barShown = false;
    long long lastDraw = 0;
};

}  // namespace plenvora
