// The main window: the constructor, the one place that connects signals, options, the batch on its
// worker, start-up and shut-down. The preview, the recordings and kernel files, and the results have
// files of their own (windowPreview, windowRecordings, windowResults).
#include "mainWindow.h"

#include "alignment/localAlignment.h"
#include "core/limits.h"
#include "core/numberText.h"
#include "core/optionTable.h"
#include "core/outputNames.h"
#include "persistence/appLocation.h"
#include "persistence/kernelFile.h"
#include "sources/recordingChoice.h"
#include "ui/optionControls.h"
#include "ui/previewImage.h"
#include "ui/qtText.h"
#include "ui/sharpenPanel.h"
#include "ui/qualityPlot.h"
#include "ui/windowLogic.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

namespace plenvora {
namespace {

// Builds the window, keeps its controls and the stored settings in step, and hands a batch to a
// worker thread. The constructor creates the controls first, connects them, then loads settings
// and kernels through those connections. StartBatch copies what the controls show into a request
// and gives the engine to the worker; the observer's signals bring progress back as lights,
// gauges, readouts and pictures. While the worker exists BatchRunning is true and the window
// leaves the analysis state alone. BatchEnded takes the engine back, and closing during a batch
// waits for it. Settings are saved once, by the close event or the destructor.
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
    // The separator is stored in one char, so a longer or non-ASCII one gives way to a point: a
    // comma is kept, while the Arabic separator U+066B (1643) fails the test against 128.
    if (point.size() == 1 && point.at(0).unicode() < 128) return static_cast<char>(point.at(0).unicode());
    return '.';
}

}  // namespace

TWindowConfig TWindowConfig::Standard()
{
    // The reference image path stays empty here, which makes StartBatch derive it from the output
    // folder of the batch's options.
    return {SettingsFilePath(), ProgramFolder(), {}, StandardDialogs()};
}

TForm1::TForm1(TWindowConfig windowConfig) : config(std::move(windowConfig))
{
    // These types travel as signal arguments, and a queued signal between the worker's thread and
    // the window needs them known to the meta-type system.
    qRegisterMetaType<TStage>();
    qRegisterMetaType<TLight>();
    qRegisterMetaType<TBatchStatus>();

    setObjectName(QStringLiteral("Form1"));
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    // Set before BuildFrame, which passes the separator on when it builds the controls.
    decimalSeparator = LocaleDecimalSeparator();

    BuildFrame();
    sharpenPanel = std::make_unique<TSharpenPanel>(this).release();  // owned by the form, shown as a window of its own
    sharpenPanel->setWindowFlag(Qt::Window);
    // Connecting before the settings are loaded lets the loaded values run the same handlers as a
    // user's change. The drift texts, for instance, reach the observer through textChanged.
    ConnectSignals();

    // Window creation proper, in the order the controls depend on each other.
    engine.SetMessageSink([this](const std::string& text) { observer.ShowMessage(text); });
    try {
        LoadSettingsIntoControls();
    } catch (...) {
        // A settings file that cannot be applied leaves the form's own values.
    }
    // ShowSettings does not set checkFastAlign, so no toggled signal from it brings Button8 and
    // Label17 into line; this call does.
    UpdateFastAlignVisibility(*this);
    UpdateRecordingButtons();
    LoadKernelsAtStart();
    // Called directly because a slider that is set to the value it already has emits no
    // valueChanged.
    WindowSizeChanged();
    setWindowTitle(Text(WindowCaption(PLENVORA_VERSION)));
    // Hidden controls still take part: ReadOptionControls reads the three check boxes, and
    // AddLogLine goes on filling ListBox1.
    for (QWidget* hidden : std::initializer_list<QWidget*>{ListBox1, btnFindSize, checkNormBright, groupAlignment,
                                                           checkRefBlur, checkRefFindDivisor}) {
        hidden->hide();
    }
    UpdateTimePanel();
    FitToScreen();
}

// Each piece is held by a unique_ptr until a parent or layout takes it over, so an exception on
// the way leaks nothing. Raw pointers kept for later are taken before the release.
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

    // The assignment replaces the whole set of control pointers in the base, so it must come
    // before the results panel and the menu bar are built on the same object.
    static_cast<TWindowControls&>(*this) = BuildWindowControls(form.get(), decimalSeparator);
    BuildResultsPanel(inner.get(), *this);
    BuildMenuBar(this, *this);

    canvas = form.get();
    // Collects the controls that sit under the preview: below the usual image height, above Gauge1
    // and left of panelRight. Direct children suffice and are required, since y() counts from the
    // parent and a nested control would give a position within its own panel.
    for (QWidget* below : canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (below->y() > Limits::MaxImageHeight && below->y() < Gauge1->y() && below->x() < panelRight->x()) {
            underPreview.emplace_back(below, below->y());
        }
    }
    column->addWidget(form.release());
    column->addWidget(panelResults);
    // The layout goes in before the scroll area takes the widget; added afterwards, it would leave
    // the content unseen.
    inner->setLayout(column.release());
    content = inner.get();
    area->setWidget(inner.release());
    scrollArea = area.get();
    // A plain QWidget has no place for a menu bar, so the outer layout holds it above the scroll
    // area.
    outer->setMenuBar(menuBar);
    outer->addWidget(area.release());
    setLayout(outer.release());  // the window owns the layouts and, through them, every widget

    auto clock = std::make_unique<QTimer>(this);
    // Four ticks a second. The timer runs from StartBatch to BatchEnded.
    clock->setInterval(250);
    clockTimer = clock.release();
    setAcceptDrops(true);
}

// The whole content when the screen allows, else as much as it holds: the scroll bars reach the rest.
void TForm1::FitToScreen()
{
    const int frame = 2 * scrollArea->frameWidth();
    // The frame counts on both sides and the menu bar adds to the height. With a frame width of 1,
    // a menu bar of 22 and content of 900 x 700, the window asks for 902 x 724.
    const QSize wanted = content->sizeHint() + QSize(frame, frame + menuBar->sizeHint().height());
    const QScreen* shown = screen();
    resize(shown ? wanted.boundedTo(shown->availableGeometry().size()) : wanted);
}

TForm1::~TForm1()
{
    // A batch still running is asked to stop, and wait() holds the destructor until the thread has
    // finished. Without it the engine, the observer and the worker would be destroyed while Run
    // still uses them.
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
    // The lambdas capture this reference and outlive the function. That holds because it refers to
    // the window itself, not to a local object.
    TWindowControls& c = *this;
    for (QCheckBox* box : directionBoxes) connect(box, &QCheckBox::clicked, this, [box] { ColourDirectionBox(box); });
    connect(udGradient, &QSpinBox::valueChanged, this, [&c] { UpdateGradientLabels(c); });
    // Both buttons are connected, so one switch can call the handler twice. In the moment when
    // neither is on, UpdateEstimatorPanels changes nothing.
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
    connect(checkFullFrame, &QCheckBox::toggled, this, &TForm1::SizeWindowToFrame);
    connect(Button8, &QPushButton::clicked, this, &TForm1::StartReferencePicking);
    Label17->installEventFilter(this);
    Image1->installEventFilter(this);
    scrollArea->installEventFilter(this);  // a larger window gives the preview more room
    connect(Button3, &QPushButton::clicked, this, &TForm1::ViewRandomFrame);
    connect(Button1, &QPushButton::clicked, this, &TForm1::ProcessClicked);

    auto driftChanged = [this] { observer.SetDriftTexts(eXRotCorr->text(), eYRotCorr->text()); };
    connect(eXRotCorr, &QLineEdit::textChanged, this, driftChanged);
    connect(eYRotCorr, &QLineEdit::textChanged, this, driftChanged);
    // Called once by hand, so the observer has the fields' texts even if no change ever comes.
    driftChanged();

    // The label carries the percentage and the spin box counts steps of five: position 7 shows 35.
    // ReadOptionControls reads the label, so this text is the option's value.
    connect(udBlend, &QSpinBox::valueChanged, this, [this](int position) { lblBlend->setText(QString::number(position * 5)); });
    connect(checkOutputConvolved, &QCheckBox::toggled, this, [&c] { UpdateBlendVisibility(c); });
    connect(Button6, &QPushButton::clicked, this, &TForm1::LoadKernelClicked);
    connect(Button5, &QPushButton::clicked, this, &TForm1::SaveKernelClicked);
    connect(trackRefCount, &QSlider::valueChanged, this, [this](int position) { Label18->setText(QString::number(position)); });
    connect(Button9, &QPushButton::clicked, this, &TForm1::LoadReferenceKernelClicked);
    connect(checkFastAlign, &QCheckBox::toggled, this, [&c] { UpdateFastAlignVisibility(c); });
    connect(checkMultiPoint, &QCheckBox::toggled, this, [this, &c] {
        UpdateMultiPointControls(c);
        // BatchRunning is tested first, so the preview state is not read while the worker may be
        // changing it.
        if (!BatchRunning() && !engine.state.previewBitmap.Empty()) DrawReferenceRect();
    });
    for (QSpinBox* spin : {spinMpBoxSize, spinMpSpacing}) {
        connect(spin, &QSpinBox::valueChanged, this, [this] {
            if (checkMultiPoint->isChecked() && !BatchRunning() && !engine.state.previewBitmap.Empty()) DrawReferenceRect();
        });
    }
    connect(Button4, &QPushButton::clicked, this, &TForm1::ChooseOutputDirectoryClicked);
    connect(btnFindSize, &QPushButton::clicked, this, &TForm1::FindOptimalSize);
    connect(timerTest, &QTimer::timeout, this, &TForm1::RefreshTimerFired);
    for (QLineEdit* field : ValidatedFields(c)) {
        connect(field, &QLineEdit::textChanged, this, [field] { ShowAcceptability(field); });
    }
    // textEdited reports typing alone. Values put in by ShowKernelFields use setText and do not
    // mark the kernel as edited.
    for (QLineEdit* field : kernelFields) connect(field, &QLineEdit::textEdited, this, [this] { kernelEdited = true; });
    for (QLineEdit* field : {tScale, tOffset}) connect(field, &QLineEdit::textEdited, this, [this] { kernelEdited = true; });

    connect(actionOpenRecordings, &QAction::triggered, this, &TForm1::ChooseMoviesClicked);
    connect(actionOpenFitsFolder, &QAction::triggered, this, &TForm1::ChooseSingleFolderClicked);
    connect(actionOutputFolder, &QAction::triggered, this, &TForm1::ChooseOutputDirectoryClicked);
    connect(actionQuit, &QAction::triggered, this, &QWidget::close);
    // Unlike Button1, which also stops a batch, the menu entry can only start one, and it follows
    // the button's enabled state.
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
    connect(btnSharpening, &QPushButton::clicked, this, [this] {
        sharpenPanel->show();
        sharpenPanel->raise();
    });
    connect(clockTimer, &QTimer::timeout, this, &TForm1::UpdateTimePanel);

    connect(&observer, &TQtObserver::LightChanged, this, &TForm1::SetLight);
    // Connected after SetLight, and slots run in the order of their connection, so Light() already
    // gives the new colour when PlotLight runs.
    connect(&observer, &TQtObserver::LightChanged, this, &TForm1::PlotLight);
    connect(&observer, &TQtObserver::StackResultChanged, this, &TForm1::ShowStackResult);
    connect(&observer, &TQtObserver::BatchGaugeChanged, this, [this](int min, int max, int position) {
        // A range of 0..0 becomes 0..1, and position 0 then shows as an empty bar.
        Gauge1->setRange(min, std::max(max, min + 1));  // an empty range would turn the bar into a busy indicator
        Gauge1->setValue(position);
    });
    connect(&observer, &TQtObserver::FrameGaugeChanged, this, [this](int min, int max, int position) {
        Gauge2->setRange(min, std::max(max, min + 1));
        Gauge2->setValue(position);
        // Only the first gauge report after the flag was set sizes the plot; clearing on later
        // ones would wipe the points drawn so far. A maximum of 999 gives room for 1000 frames.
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
        // Readouts also come outside the quality stage. The yellow light marks that stage as under
        // way, so other frames stay out of the plot.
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
    // The sharpen panel takes its values from processing options, so the settings are first
    // applied to a default set that serves nothing else.
    ProcessingOptions shown;
    ApplySettings(settings, shown);
    sharpenPanel->ShowOptions(shown);
}

void TForm1::LoadKernelsAtStart()
{
    // Both kernel files are read through the same fields. The reference kernel goes first, so that
    // the output kernel is the one left on show.
    TKernelFields fields = ShownKernelFields(*this);
    const bool referenceLoaded = ReadKernelFile(settings.defaultKernelReference, referenceKernel, &fields);
    ShowKernelFields(*this, fields);
    // Without a reference file, the kernel the fields show at this point stands in for it.
    if (!referenceLoaded) referenceKernel = ReadKernelFields();
    fields = ShownKernelFields(*this);
    ReadKernelFile(settings.defaultKernel, outputKernel, &fields);
    ShowKernelFields(*this, fields);
    // Fields edited by hand after the file was read come back as they were left.
    if (const auto kept = SplitKernelFields(settings.kernelFields)) {
        ShowKernelFields(*this, *kept);
        // Read back so that the stored kernel agrees with the restored fields. A stored text with
        // the wrong number of parts is passed over, and the fields stay as they are.
        outputKernel = ReadKernelFields();
    }
}

void TForm1::SaveSettingsOnce()
{
    if (settingsSaved) return;
    // Set before the attempt, so a failed write is not tried again when the destructor follows the
    // close event.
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
        // Refused at the start, so both early returns leave the window open. A second close
        // request while the batch is stopping ends here without asking again.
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
    // Also reached when the batch ended during the question; accepting then overrides the earlier
    // ignore.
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
    // The stage's enum value is the index into both arrays, so the order of the stages must match
    // the order of the light controls.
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
    // Row 0, so the newest line stands on top.
    ListBox1->insertItem(0, line);
}

void TForm1::ShowMessageBox(const QString& text)
{
    config.dialogs.showMessage(this, text);
    // Comes after the dialog call has returned, which is how the observer learns that the message
    // is done with.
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
    // The picture arrives as a QImage, which any thread may hold; the pixmap is made here, in the
    // window's thread.
    Image1->setPixmap(QPixmap::fromImage(picture));
}

// ---------------------------------------------------------------------------------------------
// Options and kernel fields

ConvolutionKernel TForm1::ReadKernelFields()
{
    // ReadOutputKernel may change the texts it is given, so they are written back. The fields then
    // show the kernel that was taken.
    TKernelFields fields = ShownKernelFields(*this);
    const ConvolutionKernel kernel = ReadOutputKernel(fields);
    ShowKernelFields(*this, fields);
    return kernel;
}

// Layers the sources: the main controls, the sharpen panel, the kernels held by the window, then
// settings that have no control. The output kernel is the last one read, so a caller that wants
// freshly typed fields calls ReadKernelFields first.
ProcessingOptions TForm1::CaptureOptions() const
{
    ProcessingOptions o = ReadOptionControls(*this);
    sharpenPanel->ReadOptions(o);
    o.referenceKernel = referenceKernel;
    o.outputKernel = outputKernel;
    o.outputDirectory = OutputDirectory();
    o.decimalSeparator = decimalSeparator;
    // Options with no control stay as the settings file gives them.
    FindOption("debayer")->set(o, settings.debayer);
    o.alignChannels = settings.alignChannels;
    // The name must match an entry of the option table, as the result is dereferenced at once.
    FindOption("serByteOrder")->set(o, settings.serByteOrder);
    // Keeps a hand-edited settings value within range: 20 becomes 16 and -1 becomes 0.
    o.sampleDepth = std::clamp(settings.sampleDepth, 0, 16);
    return o;
}

// ---------------------------------------------------------------------------------------------
// The batch

void TForm1::ProcessClicked()
{
    if (BatchRunning()) StopBatch();
    else StartBatch();
}

void TForm1::StartBatch()
{
    if (BatchRunning()) return;
    // Checked before anything is changed, so a refused start leaves the previous results and the
    // controls as they were.
    if (const auto problem = UnacceptableInput(*this)) {
        ShowMessageBox(Text(*problem));
        return;
    }
    // A preview refresh still pending would otherwise fire while the worker has the engine.
    timerTest->stop();
    // Must precede CaptureOptions, which copies the stored kernel and not the fields.
    outputKernel = ReadKernelFields();
    TBatchRequest request;
    request.options = CaptureOptions();
    request.recordings = batchList;
    request.referenceRect = engine.state.referenceRect;
    request.referenceImagePath = config.referenceImagePath.empty() ? ReferenceImagePath(request.options.outputDirectory)
                                                                   : config.referenceImagePath;
    // hardware_concurrency may return 0 when the count is unknown; the batch then gets one thread.
    request.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    // Copied before the request is moved into the worker, and kept so that later changes to the
    // controls do not alter what the batch was run with.
    batchOptions = request.options;
    resultRaw = resultSharpened = QImage();
    checkShowSharpened->setEnabled(false);
    plotQuality->Clear(0);
    observer.Progress().Start(RecordingSizes(engine.source, batchList));
    // No percentage from 0 to 100 equals -1, so nothing counts as shown yet.
    shownPercent = -1;
    clockTimer->start();
    // Cleared before the thread starts: a stop left over from an earlier batch would end this one,
    // and clearing later could swallow a new stop.
    observer.ClearCancel();
    SetBatchControlsEnabled(*this, false);
    Button1->setText(QStringLiteral("Stop"));
    batchThread = std::make_unique<QThread>();
    worker = std::make_unique<TBatchWorker>(engine, std::move(request), observer);
    // Moved before started is connected and emitted, so that Run executes in the batch thread and
    // the window stays responsive.
    worker->moveToThread(batchThread.get());
    connect(batchThread.get(), &QThread::started, worker.get(), &TBatchWorker::Run);
    // Queued, so BatchEnded runs in the window's thread. Run in the batch thread, its wait() would
    // be waiting for itself.
    connect(worker.get(), &TBatchWorker::Finished, this, &TForm1::BatchEnded, Qt::QueuedConnection);
    batchThread->start();
}

void TForm1::StopBatch()
{
    // This is a request and returns at once; the batch counts as running until BatchEnded has
    // cleared the worker.
    if (BatchRunning()) observer.RequestCancel();
}

void TForm1::BatchEnded(TBatchStatus status, const QString& message)
{
    // The thread is brought to an end before the worker is deleted. Resetting the worker makes
    // BatchRunning false, which the steps below and the closing of the window rely on.
    batchThread->quit();
    batchThread->wait();
    worker.reset();
    batchThread.reset();
    observer.Progress().Finish(status == TBatchStatus::Completed);
    clockTimer->stop();
    UpdateTimePanel();
    // The plot shows the last recording the batch analysed.
    plotFolder = std::max(engine.source.FolderCount() - 1, 0);
    // In a series the name comes from the folder, set on the next line; otherwise it is the last
    // file of the list, or empty when there is none. Three folders give plotFolder 2, and no
    // folders give 0.
    plotRecording = engine.source.FolderCount() > 0 ? std::string() : batchList.empty() ? std::string() : batchList.back();
    if (engine.source.FolderCount() > 0) plotRecording = engine.source.FolderName(plotFolder);
    SetBatchControlsEnabled(*this, true);
    // Follows the general enabling, which also turns on buttons that need an open recording; this
    // turns them off again if there is none.
    UpdateRecordingButtons();
    Button1->setText(QStringLiteral("3) Process AVI"));
    if (status == TBatchStatus::Cancelled) ResetProgress();  // a stopped batch leaves no half-lit stages
    // Emitted when the engine is free and the controls are back, so a receiver may read the
    // analysis state. Closing comes last, and closeEvent then finds no running batch.
    emit BatchFinished(status, message);
    if (closeAfterBatch) close();
}

}  // namespace plenvora
