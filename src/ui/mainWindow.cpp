// The main window: the constructor, the one place that connects signals, recordings, kernels, the
// batch on its worker, start-up and shut-down.
#include "mainWindow.h"

#include "alignment/localAlignment.h"
#include "core/limits.h"
#include "core/outputNames.h"
#include "core/numberText.h"
#include "persistence/appLocation.h"
#include "persistence/kernelFile.h"
#include "sources/folderSeries.h"
#include "sources/recordingChoice.h"
#include "ui/optionControls.h"
#include "ui/previewImage.h"
#include "ui/qualityPlot.h"
#include "ui/windowLogic.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QAction>
#include <QMenuBar>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <thread>

namespace plenvora {
namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }
std::string Std(const QString& text) { return text.toStdString(); }

QColor LightColour(TLight light)
{
    switch (light) {
    case TLight::Yellow: return LightYellow;
    case TLight::Lime: return LightLime;
    case TLight::Red: break;
    }
    return LightRed;
}

// The user's decimal separator, for the report and the drift fields.
char LocaleDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1 && point.at(0).unicode() < 128) return static_cast<char>(point.at(0).unicode());
    return '.';
}

}  // namespace

TWindowConfig TWindowConfig::Standard()
{
    return {SettingsFilePath(), ProgramFolder(), {}, StandardDialogs()};
}

TForm1::TForm1(TWindowConfig windowConfig) : config(std::move(windowConfig))
{
    qRegisterMetaType<TStage>();
    qRegisterMetaType<TLight>();
    qRegisterMetaType<TBatchStatus>();

    setObjectName(QStringLiteral("Form1"));
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    decimalSeparator = LocaleDecimalSeparator();

    BuildFrame();
    ConnectSignals();

    // Window creation proper, in the order the controls depend on each other.
    engine.source.SetMessageSink([this](const std::string& text) { observer.ShowMessage(text); });
    try {
        LoadSettingsIntoControls();
    } catch (...) {
        // A settings file that cannot be applied leaves the form's own values.
    }
    UpdateFastAlignVisibility(*this);
    UpdateRecordingButtons();
    LoadKernelsAtStart();
    WindowSizeChanged();
    setWindowTitle(Text(WindowCaption(PLENVORA_VERSION)));
    for (QWidget* hidden : std::initializer_list<QWidget*>{ListBox1, btnFindSize, checkNormBright, groupAlignment,
                                                           checkRefBlur, checkRefFindDivisor}) {
        hidden->hide();
    }
    UpdateTimePanel();
    FitToScreen();
}

void TForm1::BuildFrame()
{
    auto outer = std::make_unique<QVBoxLayout>();
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto area = std::make_unique<QScrollArea>();
    area->setObjectName(QStringLiteral("scrollArea"));
    auto inner = std::make_unique<QWidget>();
    inner->setObjectName(QStringLiteral("content"));
    auto column = std::make_unique<QVBoxLayout>();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);  // the content follows the canvas's size
    auto form = std::make_unique<QWidget>();
    form->setObjectName(QStringLiteral("Form1Canvas"));

    static_cast<TWindowControls&>(*this) = BuildWindowControls(form.get(), decimalSeparator);
    BuildResultsPanel(inner.get(), *this);
    BuildMenuBar(this, *this);

    canvas = form.get();
    column->addWidget(form.release());
    column->addWidget(panelResults);
    inner->setLayout(column.release());
    content = inner.get();
    area->setWidget(inner.release());
    scrollArea = area.get();
    outer->setMenuBar(menuBar);
    outer->addWidget(area.release());
    setLayout(outer.release());  // the window owns the layouts and, through them, every widget

    auto clock = std::make_unique<QTimer>(this);
    clock->setInterval(1000);
    clockTimer = clock.release();
    setAcceptDrops(true);
}

// The whole content when the screen allows, else as much as it holds: the scroll bars reach the rest.
void TForm1::FitToScreen()
{
    const int frame = 2 * scrollArea->frameWidth();
    const QSize wanted = content->sizeHint() + QSize(frame, frame + menuBar->sizeHint().height());
    const QScreen* shown = screen();
    resize(shown ? wanted.boundedTo(shown->availableGeometry().size()) : wanted);
}

TForm1::~TForm1()
{
    if (batchThread) {
        observer.RequestCancel();
        batchThread->quit();
        batchThread->wait();
    }
    SaveSettingsOnce();
}

// ---------------------------------------------------------------------------------------------
// Signals

void TForm1::ConnectSignals()
{
    TWindowControls& c = *this;
    for (QCheckBox* box : directionBoxes) connect(box, &QCheckBox::clicked, this, [box] { ColourDirectionBox(box); });
    connect(udGradient, &QSpinBox::valueChanged, this, [&c] { UpdateGradientLabels(c); });
    connect(radEdge, &QRadioButton::toggled, this, [&c] { UpdateEstimatorPanels(c); });
    connect(radGrad, &QRadioButton::toggled, this, [&c] { UpdateEstimatorPanels(c); });
    connect(Button2, &QPushButton::clicked, this, &TForm1::ChooseMoviesClicked);
    connect(Button10, &QPushButton::clicked, this, &TForm1::ChooseSingleFolderClicked);
    connect(Button7, &QPushButton::clicked, this, &TForm1::ChooseFolderOfFoldersClicked);
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int position) {
        lblCog->setText(QString::number(position));
        ScheduleRefresh();
    });
    connect(trackWidth, &QSlider::valueChanged, this, &TForm1::WindowSizeChanged);
    connect(trackHeight, &QSlider::valueChanged, this, &TForm1::WindowSizeChanged);
    connect(Button8, &QPushButton::clicked, this, &TForm1::StartReferencePicking);
    Label17->installEventFilter(this);
    Image1->installEventFilter(this);
    connect(Button3, &QPushButton::clicked, this, &TForm1::ViewRandomFrame);
    connect(Button1, &QPushButton::clicked, this, &TForm1::ProcessClicked);

    auto driftChanged = [this] { observer.SetDriftTexts(eXRotCorr->text(), eYRotCorr->text()); };
    connect(eXRotCorr, &QLineEdit::textChanged, this, driftChanged);
    connect(eYRotCorr, &QLineEdit::textChanged, this, driftChanged);
    driftChanged();

    connect(udBlend, &QSpinBox::valueChanged, this, [this](int position) { lblBlend->setText(QString::number(position * 5)); });
    connect(checkOutputConvolved, &QCheckBox::toggled, this, [&c] { UpdateBlendVisibility(c); });
    connect(Button6, &QPushButton::clicked, this, &TForm1::LoadKernelClicked);
    connect(Button5, &QPushButton::clicked, this, &TForm1::SaveKernelClicked);
    connect(trackRefCount, &QSlider::valueChanged, this, [this](int position) { Label18->setText(QString::number(position)); });
    connect(Button9, &QPushButton::clicked, this, &TForm1::LoadReferenceKernelClicked);
    connect(checkFastAlign, &QCheckBox::toggled, this, [&c] { UpdateFastAlignVisibility(c); });
    connect(checkMultiPoint, &QCheckBox::toggled, this, [this] {
        if (!BatchRunning() && !engine.state.previewBitmap.Empty()) DrawReferenceRect();
    });
    connect(Button4, &QPushButton::clicked, this, &TForm1::ChooseOutputDirectoryClicked);
    connect(btnFindSize, &QPushButton::clicked, this, &TForm1::FindOptimalSize);
    connect(timerTest, &QTimer::timeout, this, &TForm1::RefreshTimerFired);
    for (QLineEdit* field : ValidatedFields(c)) {
        connect(field, &QLineEdit::textChanged, this, [field] { ShowAcceptability(field); });
    }
    for (QLineEdit* field : kernelFields) connect(field, &QLineEdit::textEdited, this, [this] { kernelEdited = true; });
    for (QLineEdit* field : {tScale, tOffset}) connect(field, &QLineEdit::textEdited, this, [this] { kernelEdited = true; });

    connect(actionOpenRecordings, &QAction::triggered, this, &TForm1::ChooseMoviesClicked);
    connect(actionOpenFitsFolder, &QAction::triggered, this, &TForm1::ChooseSingleFolderClicked);
    connect(actionOutputFolder, &QAction::triggered, this, &TForm1::ChooseOutputDirectoryClicked);
    connect(actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(actionProcess, &QAction::triggered, this, [this] {
        if (Button1->isEnabled()) StartBatch();
    });
    connect(actionStop, &QAction::triggered, this, &TForm1::StopBatch);
    connect(actionUsage, &QAction::triggered, this, &TForm1::ShowUsage);
    connect(actionAbout, &QAction::triggered, this, &TForm1::ShowAbout);
    connect(btnOpenOutput, &QPushButton::clicked, this, &TForm1::OpenOutputClicked);
    connect(editOutputDirectory, &QLineEdit::textChanged, this, &TForm1::UpdateTimePanel);
    connect(checkShowSharpened, &QCheckBox::toggled, this, &TForm1::ShowChosenResult);
    connect(plotQuality, &TQualityPlot::FrameClicked, this, &TForm1::PlotFrameClicked);
    connect(btnSavePlot, &QPushButton::clicked, this, &TForm1::SavePlotClicked);
    connect(clockTimer, &QTimer::timeout, this, &TForm1::UpdateTimePanel);

    connect(&observer, &TQtObserver::LightChanged, this, &TForm1::SetLight);
    connect(&observer, &TQtObserver::LightChanged, this, &TForm1::PlotLight);
    connect(&observer, &TQtObserver::StackResultChanged, this, &TForm1::ShowStackResult);
    connect(&observer, &TQtObserver::BatchGaugeChanged, this, [this](int min, int max, int position) {
        Gauge1->setRange(min, std::max(max, min + 1));  // an empty range would turn the bar into a busy indicator
        Gauge1->setValue(position);
    });
    connect(&observer, &TQtObserver::FrameGaugeChanged, this, [this](int min, int max, int position) {
        Gauge2->setRange(min, std::max(max, min + 1));
        Gauge2->setValue(position);
        if (plotAwaitingSize) plotQuality->Clear(max + 1);  // the analysis counts frames 0 .. max
        plotAwaitingSize = false;
    });
    connect(&observer, &TQtObserver::StatusChanged, this, [this](const QString& line) { SetStatus(1, line); });
    connect(&observer, &TQtObserver::LogLineAdded, this, &TForm1::AddLogLine);
    connect(&observer, &TQtObserver::MessageRequested, this, &TForm1::ShowMessageBox);
    // Enabling waits for BatchEnded, when the worker has let go of the engine.
    connect(&observer, &TQtObserver::OptionControlsEnabledChanged, this, [this](bool enabled) {
        if (!enabled) SetBatchControlsEnabled(*this, false);
    });
    connect(&observer, &TQtObserver::FrameReadoutsChanged, this, &TForm1::ShowReadouts);
    connect(&observer, &TQtObserver::FrameReadoutsChanged, this, [this](int frame, int quality) {
        if (BatchRunning() && Light(TStage::Quality) == TLight::Yellow) plotQuality->AddFrame(frame, quality);
    });
    connect(&observer, &TQtObserver::PreviewChanged, this, &TForm1::ShowPicture);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

void TForm1::LoadSettingsIntoControls()
{
    settings = LoadSettings(config.settingsFile, config.programFolder);
    folderBrowserStart = settings.lastRecordingDir;
    ShowSettings(*this, settings);
}

void TForm1::LoadKernelsAtStart()
{
    TKernelFields fields = ShownKernelFields(*this);
    const bool referenceLoaded = ReadKernelFile(settings.defaultKernelReference, referenceKernel, &fields);
    ShowKernelFields(*this, fields);
    if (!referenceLoaded) referenceKernel = ReadKernelFields();
    fields = ShownKernelFields(*this);
    ReadKernelFile(settings.defaultKernel, outputKernel, &fields);
    ShowKernelFields(*this, fields);
    // Fields edited by hand after the file was read come back as they were left.
    if (const auto kept = SplitKernelFields(settings.kernelFields)) {
        ShowKernelFields(*this, *kept);
        outputKernel = ReadKernelFields();
    }
}

void TForm1::SaveSettingsOnce()
{
    if (settingsSaved) return;
    settingsSaved = true;
    try {
        SaveSettings(config.settingsFile, ShownSettings(*this, CaptureOptions(), settings));
    } catch (...) {
        // Settings that cannot be written are lost without a message.
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (BatchRunning()) {
        event->ignore();
        if (closeAfterBatch || !config.dialogs.confirm(this, QStringLiteral("A batch is running. Stop it and close the window?"))) {
            return;
        }
        if (BatchRunning()) {  // it may have ended while the question was open
            closeAfterBatch = true;
            StopBatch();  // BatchEnded closes the window once the worker is done
            return;
        }
    }
    SaveSettingsOnce();
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// Small handlers

void TForm1::ResetProgress()
{
    for (TStage stage : {TStage::Quality, TStage::Reference, TStage::Optimise, TStage::Stack}) SetLight(stage, TLight::Red);
    for (QProgressBar* gauge : {Gauge1, Gauge2}) gauge->setValue(gauge->minimum());
}

void TForm1::SetLight(TStage stage, TLight colour)
{
    const auto i = static_cast<std::size_t>(stage);
    lights[i] = colour;
    SetBackground(stageLights[i], LightColour(colour));
}

void TForm1::SetStatus(int panel, const QString& text)
{
    statusPanels[static_cast<std::size_t>(panel)]->setText(text);
}

QString TForm1::StatusText(int panel) const
{
    return statusPanels[static_cast<std::size_t>(panel)]->text();
}

void TForm1::AddLogLine(const QString& line)
{
    ListBox1->insertItem(0, line);
}

void TForm1::ShowMessageBox(const QString& text)
{
    config.dialogs.showMessage(this, text);
    observer.MessageClosed();
}

void TForm1::ShowReadouts(int frame, int quality, double brightness)
{
    Label1->setText(QString::number(frame));
    Label7->setText(QString::number(quality));
    lblBrightness->setText(Text(FormatGeneral(brightness, decimalSeparator)));
}

void TForm1::ShowPicture(const QImage& picture)
{
    Image1->setPixmap(QPixmap::fromImage(picture));
}

// ---------------------------------------------------------------------------------------------
// Options and kernel fields

ConvolutionKernel TForm1::ReadKernelFields()
{
    TKernelFields fields = ShownKernelFields(*this);
    const ConvolutionKernel kernel = ReadOutputKernel(fields);
    ShowKernelFields(*this, fields);
    return kernel;
}

ProcessingOptions TForm1::CaptureOptions() const
{
    ProcessingOptions o = ReadOptionControls(*this);
    o.referenceKernel = referenceKernel;
    o.outputKernel = outputKernel;
    o.outputDirectory = OutputDirectory();
    o.decimalSeparator = decimalSeparator;
    // The multi-point box layout has no control: it stays as the settings file gives it.
    o.mpBoxSize = settings.mpBoxSize;
    o.mpSpacing = settings.mpSpacing;
    o.mpLocalSelect = settings.mpLocalSelect;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Preview

void TForm1::WindowSizeChanged()
{
    const int width = trackWidth->value() * Limits::ImageSizeStep;
    const int height = trackHeight->value() * Limits::ImageSizeStep;
    Panel1->resize(width + 2, height + 2);
    Image1->resize(width, height);
    canvas->setFixedSize(WindowWidthForPanel(Panel1->width()), ClientHeight);
    content->layout()->activate();  // the scroll range follows at once, not at the next event
    PlaceEdgePieces();
    ForgetReferencePick();
    ScheduleRefresh();
    lblW->setText(QString::number(width));
    lblH->setText(QString::number(height));
}

// The rectangle goes back to its default, and with it the prompt that spoke of the old one.
void TForm1::ForgetReferencePick()
{
    engine.state.referenceRect = DefaultReferenceRect(Image1->width(), Image1->height());
    engine.state.rectClickState = -2;
    Label17->clear();
}

void TForm1::PlaceEdgePieces()
{
    const int width = canvas->width();
    panelRight->move(width - RightPanelWidth, 0);
    Gauge1->setGeometry(0, 628, width, 18);
    Gauge2->setGeometry(0, 646, width, 18);
    StatusBar1->setGeometry(0, 664, width, 20);
}

void TForm1::ScheduleRefresh()
{
    timerTest->start();  // restarting: a run of changes within the delay gives one refresh
}

void TForm1::RefreshTimerFired()
{
    if (BatchRunning()) return;  // it would reset the table the batch walks
    ViewRandomFrame();
}

bool TForm1::PreviewCanStart()
{
    return !BatchRunning() && preview.CanStart();  // a batch owns the frame table
}

void TForm1::ViewRandomFrame()
{
    if (!PreviewCanStart()) return;
    Gauge1->setValue(Gauge1->minimum());
    Gauge2->setValue(Gauge2->minimum());
    const ProcessingOptions options = CaptureOptions();
    const auto shown = preview.ViewRandomFrame(options);
    if (!shown) return;
    SetStatus(0, QStringLiteral("%1 Frames").arg(shown->frames));
    if (shown->analysed && !options.fastAlign) DrawReferenceRect();
}

void TForm1::FindOptimalSize()
{
    if (!PreviewCanStart()) return;
    const auto size = preview.OpenForSizing();
    if (!size) return;
    SetStatus(0, QStringLiteral("%1 Frames").arg(size->frames));
    // The track bars clamp to their ranges; a position that changes resizes the window.
    trackWidth->setValue(size->width / Limits::ImageSizeStep);
    trackHeight->setValue(size->height / Limits::ImageSizeStep);
    const ProcessingOptions options = CaptureOptions();
    ApplyImageSize(engine.state, options);
    preview.AnalyseFrame(options, 0);
}

void TForm1::StartReferencePicking()
{
    if (BatchRunning()) return;
    engine.state.rectClickState = -1;
    Label17->setText(Text(PickPrompt(-1)));
}

void TForm1::PreviewPressed(int x, int y)
{
    if (BatchRunning()) return;
    const TPickStep step = PickReferenceCorner(engine.state.rectClickState, engine.state.referenceRect, x, y,
                                               Image1->width(), Image1->height());
    if (!step.changed) return;
    engine.state.rectClickState = step.clickState;
    engine.state.referenceRect = step.rect;
    if (step.draw) DrawReferenceRect();
    Label17->setText(Text(PickPrompt(step.clickState)));
}

void TForm1::DrawReferenceRect()
{
    QImage picture = WithReferenceRect(engine.state.previewBitmap, engine.state.referenceRect, Image1->width(), Image1->height());
    if (checkMultiPoint->isChecked()) {
        // The preview is 8-bit whatever the recording: its level is that of an AVI frame.
        DrawAlignmentBoxes(picture, engine.state.previewBitmap, PointSettings(CaptureOptions(), false));
    }
    ShowPicture(picture);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == Image1 && Image1->isEnabled()) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            PreviewPressed(at.x(), at.y());
            return true;
        }
        if (watched == Label17 && Label17->isEnabled()) {
            StartReferencePicking();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Choosing recordings

void TForm1::ApplyChoice(const TRecordingChoice& choice)
{
    settings.lastRecordingDir = choice.lastRecordingDir;
    for (const std::string& line : choice.logLines) AddLogLine(Text(line));
    batchList = choice.batchList;
    preview.SetRecording(choice.currentRecording);
    outputDirectory = choice.outputDirectory;
    // Nothing of the previous recording may stay on show, even when the window keeps its size.
    ForgetReferencePick();
    ResetFrameTable(engine.table, 0);
    engine.state.previewBitmap = {};
    Image1->clear();
    for (int panel = 0; panel < static_cast<int>(statusPanels.size()); ++panel) SetStatus(panel, {});
    ShowReadouts(0, 0, 0.0);
    ResetProgress();
    UpdateRecordingButtons();
}

bool TForm1::RecordingOpen() const
{
    return !batchList.empty() || engine.source.FolderCount() > 0;
}

void TForm1::UpdateRecordingButtons()
{
    if (BatchRunning()) return;  // the batch's end decides
    Button3->setEnabled(RecordingOpen());
    Button1->setEnabled(RecordingOpen());
}

void TForm1::OpenMovies(const std::vector<std::string>& files)
{
    if (files.empty() || BatchRunning()) return;
    ApplyChoice(ChooseMovies(engine.source, files));
    FindOptimalSize();
}

void TForm1::OpenSingleFolder(const std::filesystem::path& folder)
{
    if (BatchRunning()) return;
    if (const auto choice = ChooseSingleFolder(engine.source, folder)) {
        ApplyChoice(*choice);
        FindOptimalSize();
    }
    UpdateRecordingButtons();  // a folder without frames leaves none open
}

void TForm1::OpenFolderOfFolders(const std::filesystem::path& folder)
{
    if (BatchRunning()) return;
    if (const auto choice = ChooseFolderOfFolders(engine.source, folder)) {
        ApplyChoice(*choice);
        FindOptimalSize();
    }
    UpdateRecordingButtons();  // a folder without frames leaves none open
}

void TForm1::ChooseMoviesClicked()
{
    const QStringList chosen = config.dialogs.openMovies(this, Text(settings.lastRecordingDir));
    std::vector<std::string> files;
    for (const QString& file : chosen) files.push_back(Std(file));
    OpenMovies(files);
}

void TForm1::ChooseSingleFolderClicked()
{
    const QString folder = config.dialogs.chooseFolder(this, QString(), Text(folderBrowserStart));
    if (folder.isEmpty()) return;
    folderBrowserStart = Std(folder);
    OpenSingleFolder(Std(folder));
}

void TForm1::ChooseFolderOfFoldersClicked()
{
    const QString folder = config.dialogs.chooseFolder(this, QString(), Text(folderBrowserStart));
    if (folder.isEmpty()) return;
    folderBrowserStart = Std(folder);
    OpenFolderOfFolders(Std(folder));
}

void TForm1::ChooseOutputDirectoryClicked()
{
    const QString folder = config.dialogs.chooseFolder(this, QStringLiteral("Select a folder"), Text(OutputDirectory()));
    if (!folder.isEmpty()) editOutputDirectory->setText(Text(WithTrailingSeparator(Std(folder))));
}

std::string TForm1::OutputDirectory() const
{
    const std::string chosen = Std(editOutputDirectory->text().trimmed());
    return chosen.empty() ? outputDirectory : WithTrailingSeparator(chosen);
}

// ---------------------------------------------------------------------------------------------
// Kernel files

void TForm1::LoadKernelClicked()
{
    const std::string path = Std(config.dialogs.openKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !KernelPathAccepted(path)) return;
    if (kernelEdited && !config.dialogs.confirm(this, QStringLiteral("The kernel fields were edited by hand. Replace them with the file?"))) {
        return;
    }
    settings.kernelDir = FolderPart(path);
    TKernelFields fields = ShownKernelFields(*this);
    const bool loaded = ReadKernelFile(path, outputKernel, &fields);
    ShowKernelFields(*this, fields);  // a short file shows what was read before it ended
    if (loaded) {
        SetStatus(1, Text(path + " 5x5 convolution matrix loaded!"));
        settings.defaultKernel = path;
        kernelEdited = false;
    } else {
        SetStatus(1, Text("Error loading 5x5 convolution matrix " + path));
        ShowMessageBox(Text(path + " cannot be read as a 5x5 convolution matrix."));
    }
}

bool TForm1::KernelPathAccepted(const std::string& path)
{
    if (HasKernelExtension(path)) return true;
    ShowMessageBox(Text(path + " is not a kernel file: kernel files end in .acf."));
    return false;
}

void TForm1::SaveKernelClicked()
{
    const std::string path = Std(config.dialogs.saveKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !HasKernelExtension(path)) return;
    outputKernel = ReadKernelFields();
    if (WriteKernelFile(path, outputKernel)) {
        settings.defaultKernel = path;
        kernelEdited = false;
        SetStatus(1, QStringLiteral("Plenvora_Kernel.acf 5x5 convolution matrix saved!"));
    } else {
        SetStatus(1, QStringLiteral("Error saving 5x5 convolution matrix to Plenvora_Kernel.acf...!"));
    }
}

void TForm1::LoadReferenceKernelClicked()
{
    const std::string path = Std(config.dialogs.openKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !KernelPathAccepted(path)) return;
    settings.kernelDir = FolderPart(path);
    if (ReadKernelFile(path, referenceKernel)) {
        settings.defaultKernelReference = path;
        SetStatus(1, Text(path + " 5x5 convolution matrix loaded (for reference frame)!"));
    } else {
        SetStatus(1, Text("Error loading 5x5 convolution matrix " + path + " (for reference frame)"));
    }
}

// ---------------------------------------------------------------------------------------------
// The batch

// ---------------------------------------------------------------------------------------------
// Results, plot and time

void TForm1::ShowStackResult(const QImage& raw, const QImage& sharpened)
{
    resultRaw = raw;
    resultSharpened = sharpened;
    checkShowSharpened->setEnabled(true);
    ShowChosenResult();
}

void TForm1::ShowChosenResult()
{
    const QImage& chosen = checkShowSharpened->isChecked() ? resultSharpened : resultRaw;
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

void TForm1::UpdateTimePanel()
{
    const qint64 milliseconds = BatchRunning() ? batchClock.elapsed() : batchMilliseconds;
    const qint64 seconds = milliseconds / 1000;
    QString text = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    const std::string folder = OutputDirectory();
    if (!folder.empty()) text += QStringLiteral("   ") + Text(folder);
    SetStatus(2, text);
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

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!BatchRunning() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    std::vector<std::string> movies;
    std::optional<std::filesystem::path> folder;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path path = Std(url.toLocalFile());
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) folder = path;
        else movies.push_back(path.string());
    }
    event->acceptProposedAction();
    if (!movies.empty()) {
        OpenMovies(movies);
    } else if (folder) {
        // A folder of frames is one recording; a folder of such folders is a batch.
        OpenSingleFolder(*folder);
        if (!RecordingOpen()) OpenFolderOfFolders(*folder);
    }
}

void TForm1::ProcessClicked()
{
    if (BatchRunning()) StopBatch();
    else StartBatch();
}

void TForm1::StartBatch()
{
    if (BatchRunning()) return;
    if (const auto problem = UnacceptableInput(*this)) {
        ShowMessageBox(Text(*problem));
        return;
    }
    timerTest->stop();
    outputKernel = ReadKernelFields();
    TBatchRequest request;
    request.options = CaptureOptions();
    request.recordings = batchList;
    request.referenceRect = engine.state.referenceRect;
    request.referenceImagePath = config.referenceImagePath.empty() ? ReferenceImagePath(request.options.outputDirectory)
                                                                   : config.referenceImagePath;
    request.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    batchOptions = request.options;
    resultRaw = resultSharpened = QImage();
    checkShowSharpened->setEnabled(false);
    plotQuality->Clear(0);
    batchClock.start();
    clockTimer->start();
    observer.ClearCancel();
    SetBatchControlsEnabled(*this, false);
    Button1->setText(QStringLiteral("Stop"));
    batchThread = std::make_unique<QThread>();
    worker = std::make_unique<TBatchWorker>(engine, std::move(request), observer);
    worker->moveToThread(batchThread.get());
    connect(batchThread.get(), &QThread::started, worker.get(), &TBatchWorker::Run);
    connect(worker.get(), &TBatchWorker::Finished, this, &TForm1::BatchEnded, Qt::QueuedConnection);
    batchThread->start();
}

void TForm1::StopBatch()
{
    if (BatchRunning()) observer.RequestCancel();
}

void TForm1::BatchEnded(TBatchStatus status, const QString& message)
{
    batchThread->quit();
    batchThread->wait();
    worker.reset();
    batchThread.reset();
    batchMilliseconds = batchClock.elapsed();
    clockTimer->stop();
    UpdateTimePanel();
    // The plot shows the last recording the batch analysed.
    plotFolder = std::max(engine.source.FolderCount() - 1, 0);
    plotRecording = engine.source.FolderCount() > 0 ? std::string() : batchList.empty() ? std::string() : batchList.back();
    if (engine.source.FolderCount() > 0) plotRecording = engine.source.FolderName(plotFolder);
    SetBatchControlsEnabled(*this, true);
    UpdateRecordingButtons();
    Button1->setText(QStringLiteral("3) Process AVI"));
    if (status == TBatchStatus::Cancelled) ResetProgress();  // a stopped batch leaves no half-lit stages
    emit BatchFinished(status, message);
    if (closeAfterBatch) close();
}

}  // namespace plenvora
