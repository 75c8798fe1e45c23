// TForm1, the program's main window: every option control, the preview, the progress display,
// the recording and kernel buttons, start-up and shut-down.
#pragma once

#include "batch/batchDriver.h"
#include "persistence/settings.h"
#include "ui/batchWorker.h"
#include "ui/previewSession.h"
#include "ui/windowDialogs.h"
#include "ui/windowLayout.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QDragEnterEvent;
class QDropEvent;
class QScrollArea;
class QThread;
class QTimer;

namespace plenvora {

struct TRecordingChoice;

// The files the window reads and writes, and its dialogs; tests point them elsewhere.
struct TWindowConfig {
    std::filesystem::path settingsFile;        // read at start-up, written at shut-down
    std::filesystem::path programFolder;       // where file choices start when a remembered folder is gone
    std::filesystem::path referenceImagePath;  // the batch's reference frame image; empty: in its output folder
    TWindowDialogs dialogs;

    // The settings beside the program when it may write there, else in the user's folder.
    static TWindowConfig Standard();
};

// The controls come from the layout (a base, so that the design names read as members), the
// option values from the option-control functions, the previews from the preview session.
class TForm1 : public QWidget, private TWindowControls {
    Q_OBJECT
public:
    explicit TForm1(TWindowConfig config = TWindowConfig::Standard());
    ~TForm1() override;

    // The buttons' actions after their dialogs.
    void OpenMovies(const std::vector<std::string>& files);
    void OpenSingleFolder(const std::filesystem::path& folder);
    void OpenFolderOfFolders(const std::filesystem::path& folder);
    void ViewRandomFrame();
    void FindOptimalSize();
    void StartReferencePicking();
    void StartBatch();
    void StopBatch();  // ends a running batch between frames

    bool BatchRunning() const { return worker != nullptr; }
    // The analysis state is the batch's while one runs; read it only when idle.
    const TAnalysisState& AnalysisState() const { return engine.state; }
    // Where the batch writes: the output folder field, else the first chosen recording's folder.
    std::string OutputDirectory() const;
    QString StatusText(int panel) const;
    TLight Light(TStage stage) const { return lights[static_cast<std::size_t>(stage)]; }
    // The options as the controls show them (the output kernel as last read from its fields).
    ProcessingOptions CaptureOptions() const;

signals:
    void BatchFinished(plenvora::TBatchStatus status, const QString& message);
    void OverallProgressChanged(int percent);  // the batch's whole progress on show, 0..100

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildFrame();  // the menu bar, and the scroll area around the design's controls and the results panel
    void FitToScreen();
    void ConnectSignals();

    void LoadSettingsIntoControls();
    void LoadKernelsAtStart();
    void SaveSettingsOnce();

    void WindowSizeChanged();
    void ForgetReferencePick();
    void SizeWindowToFrame();
    int WindowWidth() const;   // the analysis window the sliders set, in frame pixels
    int WindowHeight() const;
    void ResetProgress();  // the lights red, the gauges empty
    void LayOutPreview();   // the preview's shown size in the room it has, and what sits below it
    void PlaceEdgePieces();
    void ScheduleRefresh();
    void RefreshTimerFired();
    void PreviewPressed(int x, int y);
    void DrawReferenceRect();
    bool PreviewCanStart();

    void ChooseMoviesClicked();
    void ChooseSingleFolderClicked();
    void ChooseFolderOfFoldersClicked();
    void ChooseOutputDirectoryClicked();
    bool KernelPathAccepted(const std::string& path);  // says so when the name is not a kernel file's
    void LoadKernelClicked();
    void SaveKernelClicked();
    void LoadReferenceKernelClicked();
    void ProcessClicked();

    ConvolutionKernel ReadKernelFields();  // normalises and rewrites the fields

    void ApplyChoice(const TRecordingChoice& choice);
    bool RecordingOpen() const;
    void UpdateRecordingButtons();  // the buttons that need a recording are off until one is open
    void BatchEnded(plenvora::TBatchStatus status, const QString& message);
    void SetLight(TStage stage, TLight colour);
    void SetStatus(int panel, const QString& text);
    void AddLogLine(const QString& line);
    void ShowMessageBox(const QString& text);
    void ShowReadouts(int frame, int quality, double brightness);
    void ShowPicture(const QImage& picture);

    void ShowStackResult(const QImage& raw, const QImage& sharpened);
    void ShowChosenResult();
    void PlotLight(TStage stage, TLight colour);
    void PlotFrameClicked(int frame);
    void SavePlotClicked();
    void OpenOutputClicked();
    void UpdateTimePanel();
    void ShowUsage();
    void ShowAbout();

    TWindowConfig config;
    TEngine engine;
    TQtObserver observer;
    TPersistedSettings settings;  // the folders and kernel paths as they stand
    ConvolutionKernel outputKernel = DefaultOutputKernel();
    ConvolutionKernel referenceKernel = DefaultOutputKernel();
    std::vector<std::string> batchList;
    TPreviewSession preview{engine, observer};
    std::string outputDirectory;
    std::string folderBrowserStart;  // where the FITS folder browser opens: the folder picked last
    char decimalSeparator = '.';
    std::array<TLight, 4> lights{TLight::Red, TLight::Red, TLight::Red, TLight::Red};
    std::unique_ptr<QThread> batchThread;
    std::unique_ptr<TBatchWorker> worker;
    bool closeAfterBatch = false;
    bool settingsSaved = false;
    bool kernelEdited = false;  // the output kernel's fields typed in since the last load or save

    QWidget* canvas = nullptr;  // the design's controls at their places
    QWidget* content = nullptr;
    QScrollArea* scrollArea = nullptr;
    QSize previewRoom;  // what the preview may fill: the usual range, more in a larger window
    std::vector<std::pair<QWidget*, int>> underPreview;  // the controls below the preview, at their design tops
    QImage resultRaw;
    QImage resultSharpened;
    class TSharpenPanel* sharpenPanel = nullptr;  // a window of its own, owned by this one
    ProcessingOptions batchOptions;  // as the running or last batch took them
    bool plotAwaitingSize = false;   // the next frame gauge gives the plotted recording's frame count
    std::string plotRecording;       // the recording the plot shows, with its folder in a series
    int plotFolder = 0;
    int shownPercent = -1;           // the overall progress on show
    int frameWidth = 0;              // of the recording last opened for sizing; 0: none yet
    int frameHeight = 0;
    QTimer* clockTimer = nullptr;  // ticks the time panel while a batch runs
};

}  // namespace plenvora
