// TForm1, the program's main window: every option control, the preview, the progress display,
// the recording and kernel buttons, start-up and shut-down.
#pragma once

#include "batch/batchDriver.h"
#include "persistence/settings.h"
#include "ui/batchWorker.h"
#include "ui/windowDialogs.h"

#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStatusBar;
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

class TForm1 : public QWidget {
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
    const std::string& OutputDirectory() const { return outputDirectory; }
    QString StatusText(int panel) const;
    TLight Light(TStage stage) const { return lights[static_cast<std::size_t>(stage)]; }
    // The options as the controls show them (the output kernel as last read from its fields).
    ProcessingOptions CaptureOptions() const;

signals:
    void BatchFinished(plenvora::TBatchStatus status, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLeftColumn();
    void BuildCentre();
    void BuildRightPanel();
    void BuildOutputGroup(QWidget* panel);
    void BuildKernelGroup(QWidget* panel);
    void BuildReferenceGroup(QWidget* panel);
    void BuildBottom();
    void BuildHidden();
    void ConnectObserver();

    void LoadSettingsIntoControls();
    void LoadKernelsAtStart();
    void SaveSettingsOnce();

    void WindowSizeChanged();
    void PlaceEdgePieces();
    void ScheduleRefresh();
    void RefreshTimerFired();
    void PreviewPressed(int x, int y);
    void DrawReferenceRect();
    bool PreviewCanStart();  // false, with the log line of a missing movie, when a preview cannot run
    TBatchContext PreviewContext(const ProcessingOptions& options);
    bool RunPreviewAnalysis(TBatchContext& ctx, int frame);

    void ChooseMoviesClicked();
    void ChooseSingleFolderClicked();
    void ChooseFolderOfFoldersClicked();
    void ChooseOutputDirectoryClicked();
    void LoadKernelClicked();
    void SaveKernelClicked();
    void LoadReferenceKernelClicked();
    void ProcessClicked();

    TKernelFields ShownKernelFields() const;
    void ShowKernelFields(const TKernelFields& fields);
    ConvolutionKernel ReadKernelFields();  // normalises and rewrites the fields

    void ApplyChoice(const TRecordingChoice& choice);
    void SetBatchControlsEnabled(bool enabled);
    void BatchEnded(plenvora::TBatchStatus status, const QString& message);
    void SetLight(TStage stage, TLight colour);
    void SetStatus(int panel, const QString& text);
    void AddLogLine(const QString& line);
    void ShowMessageBox(const QString& text);
    void ShowReadouts(int frame, int quality, double brightness);
    void ShowPicture(const QImage& picture);
    void UpdateGradientLabels();
    void UpdateBlendVisibility();
    void UpdateFastAlignVisibility();
    void ColourDirectionBox(QCheckBox* box);

    TWindowConfig config;
    TEngine engine;
    TQtObserver observer;
    TPersistedSettings settings;  // the folders and kernel paths as they stand
    ConvolutionKernel outputKernel = DefaultOutputKernel();
    ConvolutionKernel referenceKernel = DefaultOutputKernel();
    std::vector<std::string> batchList;
    std::string currentRecording;
    std::string outputDirectory;
    std::string folderBrowserStart;  // where the FITS folder browser opens: the folder picked last
    char decimalSeparator = '.';
    std::mt19937 frameChooser{1};  // one sequence of preview frames per program run
    std::array<TLight, 4> lights{TLight::Red, TLight::Red, TLight::Red, TLight::Red};
    std::unique_ptr<QThread> batchThread;
    std::unique_ptr<TBatchWorker> worker;
    bool closeAfterBatch = false;
    bool settingsSaved = false;

    // Controls; Qt parents own them.
    QPushButton* Button2 = nullptr;
    QPushButton* Button10 = nullptr;
    QPushButton* Button7 = nullptr;
    QCheckBox* checkWriteQuality = nullptr;
    QCheckBox* checkResample = nullptr;
    QGroupBox* groupCog = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* lblCog = nullptr;
    QGroupBox* groupImageSize = nullptr;
    QSlider* trackWidth = nullptr;
    QSlider* trackHeight = nullptr;
    QLabel* lblW = nullptr;
    QLabel* lblH = nullptr;
    QPushButton* Button8 = nullptr;
    QLabel* Label17 = nullptr;
    QGroupBox* groupEstimator = nullptr;
    QRadioButton* radEdge = nullptr;
    QRadioButton* radGrad = nullptr;
    QFrame* panelEdge = nullptr;
    std::array<QCheckBox*, 8> directionBoxes{};  // qLB, qB, qRB, qL, qR, qLO, qO, qRO
    QFrame* panelGradient = nullptr;
    QSpinBox* udGradient = nullptr;
    QLabel* lblGradientSize = nullptr;
    QLabel* Label23 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    std::array<QLabel*, 4> stageLights{};  // lblP1 .. lblP4
    QLabel* Label1 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* lblBrightness = nullptr;
    QLineEdit* eXRotCorr = nullptr;
    QLineEdit* eYRotCorr = nullptr;
    QWidget* panelRight = nullptr;
    QGroupBox* groupOutput = nullptr;
    QRadioButton* radioTIF = nullptr;
    QRadioButton* radioPNG = nullptr;
    std::array<QLineEdit*, 4> tSaveF{};
    std::array<QLineEdit*, 4> tSaveP{};
    QCheckBox* checkNormBrightnessStack = nullptr;
    QCheckBox* checkOutputConvolved = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* lblBlend = nullptr;
    QSpinBox* udBlend = nullptr;
    QCheckBox* checkOutputRaw = nullptr;
    QCheckBox* checkFolders = nullptr;
    QCheckBox* checkSaveOrdered = nullptr;
    QLineEdit* editOutputPrefix = nullptr;
    QGroupBox* groupKernel = nullptr;
    std::array<QLineEdit*, 25> kernelFields{};  // t00 .. t44 row by row
    QLineEdit* tScale = nullptr;
    QLineEdit* tOffset = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button5 = nullptr;
    QGroupBox* groupReference = nullptr;
    QSlider* trackRefCount = nullptr;
    QLabel* Label18 = nullptr;
    QPushButton* Button9 = nullptr;
    QCheckBox* checkRefBlur = nullptr;
    QCheckBox* checkRefFindDivisor = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 2> statusPanels{};
    QListWidget* ListBox1 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* btnFindSize = nullptr;
    QCheckBox* checkNormBright = nullptr;
    QGroupBox* groupAlignment = nullptr;
    QCheckBox* checkFastAlign = nullptr;
    QCheckBox* checkDifferenceSort = nullptr;
    QCheckBox* checkSafeBright = nullptr;
    QCheckBox* checkSquaredQuality = nullptr;
    QTimer* timerTest = nullptr;
};

}  // namespace plenvora
