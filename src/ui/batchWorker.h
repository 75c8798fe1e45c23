// The batch on its own thread: the Qt observer that posts progress to the window, and the worker.
#pragma once

#include "batch/batchDriver.h"
#include "batch/batchProgress.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

Q_DECLARE_METATYPE(plenvora::TStage)
Q_DECLARE_METATYPE(plenvora::TLight)
Q_DECLARE_METATYPE(plenvora::TBatchStatus)

namespace plenvora {

// Lives on the window's thread. Called there (the preview actions) its signals reach the window
// at once; called from the worker they are queued. A message from the worker blocks the worker
// until the window reports the box closed, or until a cancel.
class TQtObserver : public QObject, public TBatchObserver {
    Q_OBJECT
public:
    void SetLight(TStage stage, TLight colour) override;
    void SetBatchGauge(int min, int max, int position) override;
    void SetFrameGauge(int min, int max, int position) override;
    void SetStatus(const std::string& line) override;
    void AddLogLine(const std::string& line) override;
    void ShowMessage(const std::string& text) override;
    void SetOptionControlsEnabled(bool enabled) override;
    void ShowFrameReadouts(int frame, int quality, double brightness) override;
    void ShowPreview(const TBitmap24& picture) override;
    std::pair<std::string, std::string> ReadDriftTexts() override;
    bool CancelRequested() const override;
    bool WantsStackResult() const override { return true; }
    void ShowStackResult(const TBitmap24& raw, const TBitmap24& sharpened) override;

    // The batch's overall progress, fed from the lights and gauges as they come.
    TBatchProgress& Progress() { return progress; }

    // Window side.
    void SetDriftTexts(const QString& x, const QString& y);
    void RequestCancel();
    void ClearCancel();
    void MessageClosed();

signals:
    void LightChanged(plenvora::TStage stage, plenvora::TLight colour);
    void BatchGaugeChanged(int min, int max, int position);
    void FrameGaugeChanged(int min, int max, int position);
    void StatusChanged(const QString& line);
    void LogLineAdded(const QString& line);
    void MessageRequested(const QString& text);
    void OptionControlsEnabledChanged(bool enabled);
    void FrameReadoutsChanged(int frame, int quality, double brightness);
    void PreviewChanged(const QImage& picture);
    void StackResultChanged(const QImage& raw, const QImage& sharpened);

private:
    TBatchProgress progress;
    std::atomic<bool> cancel{false};
    mutable std::mutex mutex;            // guards the drift texts and the open message
    std::condition_variable messageDone;
    bool messageOpen = false;
    std::string driftX = "0.5";
    std::string driftY = "0";
};

// Runs one batch on the thread it was moved to and reports the result.
class TBatchWorker : public QObject {
    Q_OBJECT
public:
    TBatchWorker(TEngine& engine, TBatchRequest request, TBatchObserver& observer);

public slots:
    void Run();

signals:
    void Finished(plenvora::TBatchStatus status, const QString& message);

private:
    TEngine& engine;
    TBatchRequest request;
    TBatchObserver& observer;
};

}  // namespace plenvora
