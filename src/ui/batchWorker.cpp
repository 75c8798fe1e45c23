// The Qt observer and the batch worker.
#include "batchWorker.h"

#include "previewImage.h"
#include "ui/qtText.h"

#include <QThread>

namespace plenvora {
// Passes the batch's calls on to the window as Qt signals, with strings and bitmaps converted to
// Qt types, and feeds the lights and gauges to the overall progress on the way. Traffic in the
// other direction, the drift texts, a cancel and the closing of a message box, goes through
// members shared between the two threads. The worker at the end runs the batch and signals its
// result.
void TQtObserver::SetLight(TStage stage, TLight colour)
{
    progress.Light(stage, colour);
    emit LightChanged(stage, colour);
}

void TQtObserver::SetBatchGauge(int min, int max, int position)
{
    // Progress takes a length and a distance from the start: 5, 25 and 10 become 20 and 5. The
    // signal carries the original numbers.
    progress.BatchGauge(max - min, position - min);
    emit BatchGaugeChanged(min, max, position);
}

void TQtObserver::SetFrameGauge(int min, int max, int position)
{
    progress.FrameGauge(max - min, position - min);
    emit FrameGaugeChanged(min, max, position);
}

void TQtObserver::SetStatus(const std::string& line) { emit StatusChanged(Text(line)); }
void TQtObserver::AddLogLine(const std::string& line) { emit LogLineAdded(Text(line)); }
void TQtObserver::SetOptionControlsEnabled(bool enabled) { emit OptionControlsEnabledChanged(enabled); }

void TQtObserver::ShowFrameReadouts(int frame, int quality, double brightness)
{
    emit FrameReadoutsChanged(frame, quality, brightness);
}

void TQtObserver::ShowPreview(const TBitmap24& picture) { emit PreviewChanged(ToQImage(picture)); }

void TQtObserver::ShowStackResult(const TBitmap24& raw, const TBitmap24& sharpened)
{
    emit StackResultChanged(ToQImage(raw), ToQImage(sharpened));
}

void TQtObserver::ShowMessage(const std::string& text)
{
    // Waiting below on this thread would block the very thread that has to report the box closed.
    if (QThread::currentThread() == thread()) {
        emit MessageRequested(Text(text));  // a direct call: returns once the box is closed
        return;
    }
    {
        std::lock_guard lock(mutex);
        // Set before the signal goes out; set later, it could overwrite a quick MessageClosed and
        // leave the worker waiting.
        messageOpen = true;
    }
    emit MessageRequested(Text(text));
    // A cancel also lets the worker go, so closing the window never waits on an unanswered box.
    std::unique_lock lock(mutex);
    messageDone.wait(lock, [this] { return !messageOpen || cancel; });
    // After a cancel the box may not have been reported closed, so the flag is cleared here too.
    messageOpen = false;
}

std::pair<std::string, std::string> TQtObserver::ReadDriftTexts()
{
    // Both texts are copied under one lock, so they come from the same SetDriftTexts call.
    std::lock_guard lock(mutex);
    return {driftX, driftY};
}

bool TQtObserver::CancelRequested() const { return cancel; }

void TQtObserver::SetDriftTexts(const QString& x, const QString& y)
{
    std::lock_guard lock(mutex);
    driftX = x.toStdString();
    driftY = y.toStdString();
}

void TQtObserver::RequestCancel()
{
    {
        std::lock_guard lock(mutex);
        // Although the flag is atomic, it is set under the mutex: otherwise the change and its
        // notification could fall between the waiter's test and its sleep, and be missed.
        cancel = true;
    }
    messageDone.notify_all();
}

// Until this is called a cancel stays in force, and ShowMessage from the worker does not wait.
void TQtObserver::ClearCancel() { cancel = false; }

void TQtObserver::MessageClosed()
{
    {
        std::lock_guard lock(mutex);
        messageOpen = false;
    }
    messageDone.notify_all();
}

// The engine and observer are held by reference and must outlive the worker; the request is its
// own.
TBatchWorker::TBatchWorker(TEngine& e, TBatchRequest r, TBatchObserver& o)
    : engine(e), request(std::move(r)), observer(o)
{
}

void TBatchWorker::Run()
{
    const TBatchResult result = RunBatch(engine, request, observer);
    emit Finished(result.status, QString::fromStdString(result.message));
}

}  // namespace plenvora
