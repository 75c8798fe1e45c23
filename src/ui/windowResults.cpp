// The main window's results: the finished stack, the quality plot, the time panel, help and about.
#include "mainWindow.h"

#include "ui/qtText.h"
#include "ui/qualityPlot.h"
#include "ui/sharpenPanel.h"
#include "ui/windowLogic.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

namespace plenvora {

// Puts the outcome of a batch in front of the user. Both versions of a finished stack are kept, so
// the check box can switch between them later without new processing, and the sharpen panel
// receives the raw one. The quality stage drives the plot through its lights: yellow empties it,
// lime adds the cut marks. A click on the plot leads back to the frame in the preview, but not
// while a batch is running. The time panel is rebuilt from a progress snapshot on each call.
void TForm1::ShowStackResult(const QImage& raw, const QImage& sharpened)
{
    resultRaw = raw;
    resultSharpened = sharpened;
    checkShowSharpened->setEnabled(true);
    sharpenPanel->SetPicture(raw);
    ShowChosenResult();
}

void TForm1::ShowChosenResult()
{
    const QImage& chosen = checkShowSharpened->isChecked() ? resultSharpened : resultRaw;
    // With no stack yet, or no sharpened version, the image is null and the picture already on
    // show stays.
    if (!chosen.isNull()) ShowPicture(chosen);
}

void TForm1::PlotLight(TStage stage, TLight colour)
{
    if (stage != TStage::Quality) return;
    if (colour == TLight::Yellow) {
        plotQuality->Clear(0);
        plotAwaitingSize = true;
    } else if (colour == TLight::Lime) {
        // The analysis is done: mark where the stacks will be cut.
        const TStackPoints points = DeriveStackPoints(batchOptions, plotQuality->PointCount());
        std::vector<int> ranks;
        for (const auto& list : {points.frame, points.percentage}) {
            for (int rank : list) {
                // Both lists share one set of marks, and a rank without a plotted point is
                // dropped: with 100 points, 0 to 99 pass and 100 does not.
                if (rank >= 0 && rank < plotQuality->PointCount()) ranks.push_back(rank);
            }
        }
        plotQuality->SetCutOffs(std::move(ranks));
    }
}

void TForm1::PlotFrameClicked(int frame)
{
    if (BatchRunning() || plotRecording.empty()) return;
    preview.ShowFrame(CaptureOptions(), plotRecording, plotFolder, frame);
}

void TForm1::SavePlotClicked()
{
    const QString path = config.dialogs.savePicture(this, Text(OutputDirectory()));
    if (path.isEmpty()) return;
    if (!plotQuality->grab().save(path, "PNG")) ShowMessageBox(QStringLiteral("The plot could not be written to %1.").arg(path));
}

void TForm1::OpenOutputClicked()
{
    const std::string folder = OutputDirectory();
    if (folder.empty()) {
        ShowMessageBox(QStringLiteral("There is no output folder yet: open a recording or choose a folder."));
        return;
    }
    if (!config.dialogs.openFolder(Text(folder))) ShowMessageBox(Text("No file manager could show " + folder));
}

namespace {

QString Clock(double seconds)
{
    // The fraction is cut off, and minutes run on past 60 because there is no hour field: 125.9
    // gives 2:05 and 3725 gives 62:05.
    const auto whole = static_cast<long long>(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void TForm1::UpdateTimePanel()
{
    const TProgressSnapshot progress = observer.Progress().Snapshot();
    // Truncated, not rounded, so 0.999 shows 99 and 100 appears only once the fraction reaches 1.
    const int percent = static_cast<int>(progress.fraction * 100.0);
    const bool shown = BatchRunning() || progress.finished;
    QString text;
    if (shown) {
        text = QStringLiteral("%1 %   %2").arg(percent).arg(Clock(progress.elapsed));
        if (BatchRunning() && progress.framesPerSecond > 0.0) {
            text += QStringLiteral("   %1 fps").arg(progress.framesPerSecond, 0, 'f', 0);
        }
        // Speed and remaining time are dropped when the batch ends, while percentage and elapsed
        // time stay for a finished one.
        if (BatchRunning() && progress.remaining) text += QStringLiteral("   %1 left").arg(Clock(*progress.remaining));
    }
    const std::string folder = OutputDirectory();
    if (!folder.empty()) text += (text.isEmpty() ? QString() : QStringLiteral("   ")) + Text(folder);
    SetStatus(2, text);
    // The signal goes out only when the whole percentage changes, although the status text is
    // renewed on each call.
    if (shown && percent != shownPercent) {
        shownPercent = percent;
        emit OverallProgressChanged(percent);
    }
}

void TForm1::ShowUsage()
{
    ShowMessageBox(QStringLiteral(
        "1) Open one or more recordings (AVI), or a folder of FITS frames.\n"
        "1b) Optionally choose an output folder; empty writes beside the first recording.\n"
        "2) Optionally set the reference rectangle by two clicks on the preview.\n"
        "3) Process: each recording's frames are rated, aligned and the best stacked into 16-bit images.\n"
        "The plot shows every frame's quality; click a point to see the frame."));
}

void TForm1::ShowAbout()
{
    ShowMessageBox(Text(WindowCaption(PLENVORA_VERSION)) +
                   QStringLiteral("\n\nLicensed under the GNU General Public License, version 3 or later."));
}

}  // namespace plenvora
