// The main window: controls, their handlers, the preview, the batch on its worker, start-up and shut-down.
#include "mainWindow.h"

#include "analysis/frameAnalysis.h"
#include "core/limits.h"
#include "core/outputNames.h"
#include "core/numberText.h"
#include "persistence/appLocation.h"
#include "persistence/kernelFile.h"
#include "sources/folderSeries.h"
#include "sources/recordingChoice.h"
#include "ui/previewImage.h"
#include "ui/windowLogic.h"

#include <QCheckBox>
#include <QCloseEvent>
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
#include <thread>

namespace plenvora {
namespace {

const QColor Lime(0, 255, 0);
const QColor Yellow(255, 255, 0);
const QColor Red(255, 0, 0);

// Qt parents own their children: the widget belongs to parent from its construction on.
template <class T, class... TArgs>
T* MakeChild(QWidget* parent, const char* name, const QRect& place, TArgs&&... args)
{
    auto widget = std::make_unique<T>(std::forward<TArgs>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(place);
    return widget.release();
}

// An up-down control: two arrows whose position a label beside them shows.
class TUpDown : public QSpinBox {
public:
    explicit TUpDown(QWidget* parent) : QSpinBox(parent)
    {
        lineEdit()->hide();
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    QString textFromValue(int) const override { return {}; }
};

QString Text(const std::string& text) { return QString::fromStdString(text); }
std::string Std(const QString& text) { return text.toStdString(); }

void SetBackground(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

QColor LightColour(TLight light)
{
    switch (light) {
    case TLight::Yellow: return Yellow;
    case TLight::Lime: return Lime;
    case TLight::Red: break;
    }
    return Red;
}

// Auto-exclusive buttons refuse to be cleared; settings may leave both of a pair off.
void SetRadioChecked(QRadioButton* button, bool checked)
{
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(true);
}

QSlider* MakeTrackBar(QWidget* parent, const char* name, const QRect& place, int minimum, int maximum, int position)
{
    QSlider* bar = MakeChild<QSlider>(parent, name, place, Qt::Horizontal);
    bar->setRange(minimum, maximum);
    bar->setValue(position);
    return bar;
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

    BuildLeftColumn();
    BuildCentre();
    BuildRightPanel();
    BuildBottom();
    BuildHidden();
    ConnectObserver();

    // Window creation proper, in the order the controls depend on each other.
    engine.source.SetMessageSink([this](const std::string& text) { observer.ShowMessage(text); });
    try {
        LoadSettingsIntoControls();
    } catch (...) {
        // A settings file that cannot be applied leaves the form's own values.
    }
    UpdateFastAlignVisibility();
    LoadKernelsAtStart();
    WindowSizeChanged();
    setWindowTitle(Text(WindowCaption(PLENVORA_VERSION)));
    for (QWidget* hidden : std::initializer_list<QWidget*>{ListBox1, Button4, btnFindSize, checkNormBright, groupAlignment,
                                                           checkRefBlur, checkRefFindDivisor}) {
        hidden->hide();
    }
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
// Building the controls

void TForm1::BuildLeftColumn()
{
    Button2 = MakeChild<QPushButton>(this, "Button2", {8, 8, 161, 33}, QStringLiteral("1) Open AVI File(s)"));
    Button10 = MakeChild<QPushButton>(this, "Button10", {8, 40, 81, 25}, QStringLiteral("Single FIT"));
    Button10->setToolTip(QStringLiteral("Scan for FIT files in selected folder only, do not include subdirectories."));
    Button7 = MakeChild<QPushButton>(this, "Button7", {88, 40, 81, 25}, QStringLiteral("Fit Subdir"));
    Button7->setToolTip(QStringLiteral("Scan for FITs in all folders within selected directory"));
    checkWriteQuality = MakeChild<QCheckBox>(this, "checkWriteQuality", {16, 64, 153, 17},
                                             QStringLiteral("Write Quality Data (.txt)"));
    checkWriteQuality->setChecked(true);
    checkResample = MakeChild<QCheckBox>(this, "checkResample", {16, 80, 153, 17}, QStringLiteral("1.5 X Drizzle"));

    groupCog = MakeChild<QGroupBox>(this, "groupCog", {8, 104, 161, 65}, QStringLiteral("COG Threshold"));
    TrackBar1 = MakeTrackBar(groupCog, "TrackBar1", {8, 18, 145, 22}, 0, 255, 20);
    lblCog = MakeChild<QLabel>(groupCog, "lblCog", {8, 42, 145, 16}, QStringLiteral("20"));
    lblCog->setAlignment(Qt::AlignCenter);

    groupImageSize = MakeChild<QGroupBox>(this, "groupImageSize", {8, 176, 161, 81}, QStringLiteral("Image Size"));
    MakeChild<QLabel>(groupImageSize, "LabelW", {8, 22, 14, 16}, QStringLiteral("W"));
    trackWidth = MakeTrackBar(groupImageSize, "trackWidth", {22, 20, 102, 22},
                              Limits::MinImageWidth / Limits::ImageSizeStep, Limits::MaxImageWidth / Limits::ImageSizeStep, 49);
    lblW = MakeChild<QLabel>(groupImageSize, "lblW", {126, 22, 32, 16}, QStringLiteral("W"));
    MakeChild<QLabel>(groupImageSize, "LabelH", {8, 50, 14, 16}, QStringLiteral("H"));
    trackHeight = MakeTrackBar(groupImageSize, "trackHeight", {22, 48, 102, 22},
                               Limits::MinImageHeight / Limits::ImageSizeStep, Limits::MaxImageHeight / Limits::ImageSizeStep, 49);
    lblH = MakeChild<QLabel>(groupImageSize, "lblH", {126, 50, 32, 16}, QStringLiteral("H"));

    Label17 = MakeChild<QLabel>(this, "Label17", {8, 257, 161, 15}, QString());
    Label17->setAlignment(Qt::AlignCenter);
    Button8 = MakeChild<QPushButton>(this, "Button8", {8, 272, 161, 33}, QStringLiteral("2) Set Reference Rect"));

    groupEstimator = MakeChild<QGroupBox>(this, "groupEstimator", {8, 312, 161, 185}, QStringLiteral("Quality Estimator"));
    radEdge = MakeChild<QRadioButton>(groupEstimator, "radEdge", {10, 18, 60, 17}, QStringLiteral("Edge"));
    radGrad = MakeChild<QRadioButton>(groupEstimator, "radGrad", {76, 18, 80, 17}, QStringLiteral("Gradient"));
    radGrad->setChecked(true);

    panelEdge = MakeChild<QFrame>(groupEstimator, "panelEdge", {4, 38, 153, 143});
    panelEdge->setFrameStyle(QFrame::Panel | QFrame::Raised);
    QLabel* planet = MakeChild<QLabel>(panelEdge, "Shape1", {46, 41, 60, 60}, QStringLiteral("planet"));
    planet->setAlignment(Qt::AlignCenter);
    planet->setStyleSheet(QStringLiteral("QLabel { border: 1px solid black; border-radius: 30px; background: #f0d090; }"));
    // Eight boxes around the planet, in field order: top-left, top, top-right, left, right,
    // bottom-left, bottom, bottom-right.
    const std::array<const char*, 8> boxNames{"qLB", "qB", "qRB", "qL", "qR", "qLO", "qO", "qRO"};
    const std::array<QPoint, 8> boxPlaces{QPoint(35, 29), QPoint(69, 15), QPoint(103, 29), QPoint(21, 63),
                                          QPoint(117, 63), QPoint(35, 97), QPoint(69, 111), QPoint(103, 97)};
    for (std::size_t i = 0; i < directionBoxes.size(); ++i) {
        QCheckBox* box = MakeChild<QCheckBox>(panelEdge, boxNames[i], {boxPlaces[i], QSize(16, 16)}, QString());
        box->setChecked(true);
        ColourDirectionBox(box);
        connect(box, &QCheckBox::clicked, this, [this, box] { ColourDirectionBox(box); });
        directionBoxes[i] = box;
    }
    panelEdge->hide();

    panelGradient = MakeChild<QFrame>(groupEstimator, "panelGradient", {4, 38, 153, 143});
    panelGradient->setFrameStyle(QFrame::Panel | QFrame::Raised);
    MakeChild<QLabel>(panelGradient, "Label22", {8, 10, 137, 16}, QStringLiteral("Noise Robust"));
    udGradient = MakeChild<TUpDown>(panelGradient, "udGradient", {8, 32, 18, 24});
    udGradient->setRange(2, 5);
    udGradient->setValue(3);
    lblGradientSize = MakeChild<QLabel>(panelGradient, "lblGradientSize", {32, 36, 40, 16}, QStringLiteral("3"));
    Label23 = MakeChild<QLabel>(panelGradient, "Label23", {8, 70, 137, 40}, Text(GradientAdvice(3)));
    Label23->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(udGradient, &QSpinBox::valueChanged, this, &TForm1::UpdateGradientLabels);
    connect(radEdge, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        panelGradient->hide();
        panelEdge->show();
    });
    connect(radGrad, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        panelGradient->show();
        panelEdge->hide();
    });

    Button3 = MakeChild<QPushButton>(this, "Button3", {8, 503, 161, 41}, QStringLiteral("View Random Frame"));
    Button1 = MakeChild<QPushButton>(this, "Button1", {8, 551, 161, 41}, QStringLiteral("3) Process AVI"));

    const std::array<const char*, 4> lightNames{"lblP1", "lblP2", "lblP3", "lblP4"};
    const std::array<const char*, 4> lightTexts{" Q", " R", " O", " S"};
    const std::array<const char*, 4> lightHints{"Quality Assesment", "Reference Frame", "Optimize", "Stack"};
    for (std::size_t i = 0; i < stageLights.size(); ++i) {
        QLabel* light = MakeChild<QLabel>(this, lightNames[i], {40 + 24 * static_cast<int>(i), 600, 20, 20},
                                          QString::fromLatin1(lightTexts[i]));
        QFont bold = light->font();
        bold.setBold(true);
        light->setFont(bold);
        light->setToolTip(QString::fromLatin1(lightHints[i]));
        SetBackground(light, Red);
        stageLights[i] = light;
    }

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
    connect(Button3, &QPushButton::clicked, this, &TForm1::ViewRandomFrame);
    connect(Button1, &QPushButton::clicked, this, &TForm1::ProcessClicked);
}

void TForm1::BuildCentre()
{
    Panel1 = MakeChild<QFrame>(this, "Panel1", {178, 2, 301, 301});
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetBackground(Panel1, Qt::black);
    Image1 = MakeChild<QLabel>(Panel1, "Image1", {1, 1, 299, 299}, QString());
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setCursor(Qt::CrossCursor);
    Image1->installEventFilter(this);

    const std::array<const char*, 3> captions{"Frame #", "Quality", "Brightness"};
    const std::array<const char*, 3> captionNames{"Label2", "Label6", "Label8"};
    const std::array<const char*, 3> valueNames{"Label1", "Label7", "lblBrightness"};
    std::array<QLabel*, 3> values{};
    for (std::size_t i = 0; i < captions.size(); ++i) {
        const int top = 568 + 16 * static_cast<int>(i);
        MakeChild<QLabel>(this, captionNames[i], {176, top, 90, 16}, QString::fromLatin1(captions[i]));
        values[i] = MakeChild<QLabel>(this, valueNames[i], {274, top, 44, 16}, QStringLiteral("0"));
    }
    Label1 = values[0];
    Label7 = values[1];
    lblBrightness = values[2];

    const QString drift = QStringLiteral("0") + QChar::fromLatin1(decimalSeparator) + QStringLiteral("5");
    eXRotCorr = MakeChild<QLineEdit>(this, "eXRotCorr", {320, 592, 41, 21}, drift);
    eYRotCorr = MakeChild<QLineEdit>(this, "eYRotCorr", {368, 592, 41, 21}, QStringLiteral("0"));
    auto driftChanged = [this] { observer.SetDriftTexts(eXRotCorr->text(), eYRotCorr->text()); };
    connect(eXRotCorr, &QLineEdit::textChanged, this, driftChanged);
    connect(eYRotCorr, &QLineEdit::textChanged, this, driftChanged);
    driftChanged();
}

void TForm1::BuildRightPanel()
{
    panelRight = MakeChild<QWidget>(this, "Panel2", {ClientWidth - RightPanelWidth, 0, RightPanelWidth, 628});
    BuildOutputGroup(panelRight);
    BuildKernelGroup(panelRight);
    BuildReferenceGroup(panelRight);
}

void TForm1::BuildOutputGroup(QWidget* panel)
{
    groupOutput = MakeChild<QGroupBox>(panel, "groupOutput", {0, 0, 169, 313}, QStringLiteral("Output Images"));
    radioTIF = MakeChild<QRadioButton>(groupOutput, "radioTIF", {10, 18, 50, 17}, QStringLiteral("TIF"));
    radioTIF->setChecked(true);
    radioPNG = MakeChild<QRadioButton>(groupOutput, "radioPNG", {70, 18, 50, 17}, QStringLiteral("PNG"));

    MakeChild<QLabel>(groupOutput, "Label3", {8, 40, 155, 16}, QStringLiteral("Stack at frame number:"));
    MakeChild<QLabel>(groupOutput, "Label4", {8, 84, 155, 16}, QStringLiteral("Stack at percentage:"));
    const std::array<const char*, 4> frameNames{"tSaveF1", "tSaveF2", "tSaveF3", "tSaveF4"};
    const std::array<const char*, 4> percentNames{"tSaveP1", "tSaveP2", "tSaveP3", "tSaveP4"};
    const std::array<const char*, 4> frameTexts{"200", "500", "1000", "0"};
    const std::array<const char*, 4> percentTexts{"10", "20", "40", "80"};
    for (int k = 0; k < 4; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        tSaveF[i] = MakeChild<QLineEdit>(groupOutput, frameNames[i], {8 + 36 * k, 57, 34, 21}, QString::fromLatin1(frameTexts[i]));
        tSaveP[i] = MakeChild<QLineEdit>(groupOutput, percentNames[i], {8 + 36 * k, 101, 34, 21},
                                         QString::fromLatin1(percentTexts[i]));
    }
    MakeChild<QLabel>(groupOutput, "Label5", {153, 60, 12, 16}, QStringLiteral("#"));
    MakeChild<QLabel>(groupOutput, "Label9", {153, 104, 14, 16}, QStringLiteral("%"));

    checkNormBrightnessStack = MakeChild<QCheckBox>(groupOutput, "checkNormBrightnessStack", {8, 130, 155, 17},
                                                    QStringLiteral("Normalize Brightness"));
    checkNormBrightnessStack->setChecked(true);
    checkOutputConvolved = MakeChild<QCheckBox>(groupOutput, "checkOutputConvolved", {8, 150, 155, 17},
                                                QStringLiteral("Convolved Images"));
    checkOutputConvolved->setChecked(true);
    const QString blendCaption = QStringLiteral("Blend RAW in for      %");
    const int captionLeft = 26;
    Label11 = MakeChild<QLabel>(groupOutput, "Label11", {captionLeft, 173, 120, 16}, blendCaption);
    // The value sits in the caption's gap.
    const int gap = Label11->fontMetrics().horizontalAdvance(QStringLiteral("Blend RAW in for "));
    lblBlend = MakeChild<QLabel>(groupOutput, "lblBlend", {captionLeft + gap, 173, 18, 16}, QStringLiteral("50"));
    lblBlend->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int spinnerLeft = std::min(captionLeft + Label11->fontMetrics().horizontalAdvance(blendCaption) + 4, 169 - 22);
    udBlend = MakeChild<TUpDown>(groupOutput, "udBlend", {spinnerLeft, 169, 18, 24});
    udBlend->setRange(0, 19);
    udBlend->setValue(10);
    connect(udBlend, &QSpinBox::valueChanged, this, [this](int position) { lblBlend->setText(QString::number(position * 5)); });
    connect(checkOutputConvolved, &QCheckBox::toggled, this, &TForm1::UpdateBlendVisibility);

    checkOutputRaw = MakeChild<QCheckBox>(groupOutput, "checkOutputRaw", {8, 196, 155, 17}, QStringLiteral("RAW stacks"));
    checkOutputRaw->setChecked(true);
    checkFolders = MakeChild<QCheckBox>(groupOutput, "checkFolders", {8, 216, 155, 17}, QStringLiteral("Save in Folders"));
    checkFolders->setChecked(true);
    checkSaveOrdered = MakeChild<QCheckBox>(groupOutput, "checkSaveOrdered", {8, 236, 155, 17},
                                            QStringLiteral("Save ordered BMPs"));
    MakeChild<QLabel>(groupOutput, "Label10", {8, 267, 36, 16}, QStringLiteral("Prefix"));
    editOutputPrefix = MakeChild<QLineEdit>(groupOutput, "editOutputPrefix", {48, 264, 113, 21}, QString());
}

void TForm1::BuildKernelGroup(QWidget* panel)
{
    groupKernel = MakeChild<QGroupBox>(panel, "groupKernel", {0, 316, 169, 209}, QStringLiteral("Image Convolution Kernel"));
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            const std::array<char, 4> name{'t', static_cast<char>('0' + row), static_cast<char>('0' + column), '\0'};
            QLineEdit* field = MakeChild<QLineEdit>(groupKernel, name.data(), {24 + 24 * column, 40 + 24 * row, 23, 21}, QString());
            field->setAlignment(Qt::AlignRight);
            kernelFields[static_cast<std::size_t>(row * 5 + column)] = field;
        }
    }
    MakeChild<QLabel>(groupKernel, "Label12", {8, 165, 32, 16}, QStringLiteral("Scale"));
    tScale = MakeChild<QLineEdit>(groupKernel, "tScale", {42, 162, 38, 21}, QString());
    MakeChild<QLabel>(groupKernel, "Label13", {86, 165, 36, 16}, QStringLiteral("Offset"));
    tOffset = MakeChild<QLineEdit>(groupKernel, "tOffset", {124, 162, 38, 21}, QString());
    tScale->setAlignment(Qt::AlignRight);
    tOffset->setAlignment(Qt::AlignRight);
    ShowKernelFields(KernelToFields(DefaultOutputKernel()));
    Button6 = MakeChild<QPushButton>(groupKernel, "Button6", {24, 186, 58, 20}, QStringLiteral("Load"));
    Button5 = MakeChild<QPushButton>(groupKernel, "Button5", {88, 186, 58, 20}, QStringLiteral("Save"));
    connect(Button6, &QPushButton::clicked, this, &TForm1::LoadKernelClicked);
    connect(Button5, &QPushButton::clicked, this, &TForm1::SaveKernelClicked);
}

void TForm1::BuildReferenceGroup(QWidget* panel)
{
    groupReference = MakeChild<QGroupBox>(panel, "groupReference", {0, 530, 169, 89}, QStringLiteral("Reference Frame"));
    MakeChild<QLabel>(groupReference, "Label16", {8, 18, 80, 16}, QStringLiteral("Stack Size"));
    trackRefCount = MakeTrackBar(groupReference, "trackRefCount", {8, 34, 118, 22}, Limits::MinRefCount, Limits::MaxRefCount, 100);
    Label18 = MakeChild<QLabel>(groupReference, "Label18", {128, 37, 36, 16}, QStringLiteral("100"));
    Button9 = MakeChild<QPushButton>(groupReference, "Button9", {8, 60, 153, 23}, QStringLiteral("Load Reference Kernel"));
    checkRefBlur = MakeChild<QCheckBox>(groupReference, "checkRefBlur", {90, 16, 75, 17}, QStringLiteral("Pre blur"));
    checkRefBlur->setChecked(true);
    checkRefFindDivisor = MakeChild<QCheckBox>(groupReference, "checkRefFindDivisor", {8, 84, 155, 17},
                                               QStringLiteral("Auto Select Kernel Scale"));
    connect(trackRefCount, &QSlider::valueChanged, this, [this](int position) { Label18->setText(QString::number(position)); });
    connect(Button9, &QPushButton::clicked, this, &TForm1::LoadReferenceKernelClicked);
}

void TForm1::BuildBottom()
{
    Gauge1 = MakeChild<QProgressBar>(this, "Gauge1", {0, 628, ClientWidth, 18});
    Gauge2 = MakeChild<QProgressBar>(this, "Gauge2", {0, 646, ClientWidth, 18});
    for (QProgressBar* gauge : {Gauge1, Gauge2}) {
        gauge->setRange(0, 100);
        gauge->setValue(0);
        gauge->setAlignment(Qt::AlignCenter);
    }
    StatusBar1 = MakeChild<QStatusBar>(this, "StatusBar1", {0, 664, ClientWidth, 20});
    StatusBar1->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < statusPanels.size(); ++i) {
        auto panel = std::make_unique<QLabel>();
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i == 0) panel->setFixedWidth(100);
        statusPanels[i] = panel.get();
        StatusBar1->addWidget(panel.release(), i == 0 ? 0 : 1);  // the status bar takes it over
    }
}

void TForm1::BuildHidden()
{
    ListBox1 = MakeChild<QListWidget>(this, "ListBox1", {480, 400, 120, 97});
    Button4 = MakeChild<QPushButton>(this, "Button4", {8, 503, 161, 25}, QStringLiteral("1b) Output Directory"));
    Button4->setToolTip(QStringLiteral("Default uses same directory"));
    btnFindSize = MakeChild<QPushButton>(this, "btnFindSize", {8, 528, 161, 25}, QStringLiteral("1b) Find Optimal Size"));
    checkNormBright = MakeChild<QCheckBox>(this, "checkNormBright", {16, 96, 153, 17}, QStringLiteral("Invariant to Brightness"));
    groupAlignment = MakeChild<QGroupBox>(this, "groupAlignment", {480, 310, 125, 90}, QString());
    checkFastAlign = MakeChild<QCheckBox>(groupAlignment, "checkFastAlign", {4, 4, 120, 17},
                                          QStringLiteral("Fast Align (less accurate!)"));
    checkDifferenceSort = MakeChild<QCheckBox>(groupAlignment, "checkDifferenceSort", {4, 24, 120, 17},
                                               QStringLiteral("Sort on Difference"));
    checkSafeBright = MakeChild<QCheckBox>(groupAlignment, "checkSafeBright", {4, 44, 120, 17},
                                           QStringLiteral("Ignore < 50% brightness"));
    checkSafeBright->setChecked(true);
    checkSquaredQuality = MakeChild<QCheckBox>(groupAlignment, "checkSquaredQuality", {4, 64, 120, 17},
                                               QStringLiteral("Squared Brightness"));
    checkSquaredQuality->setChecked(true);
    connect(checkFastAlign, &QCheckBox::toggled, this, &TForm1::UpdateFastAlignVisibility);
    connect(Button4, &QPushButton::clicked, this, &TForm1::ChooseOutputDirectoryClicked);
    connect(btnFindSize, &QPushButton::clicked, this, &TForm1::FindOptimalSize);

    auto timer = std::make_unique<QTimer>(this);
    timer->setObjectName(QStringLiteral("timerTest"));
    timer->setInterval(RefreshDelayMs);
    timer->setSingleShot(true);
    connect(timer.get(), &QTimer::timeout, this, &TForm1::RefreshTimerFired);
    timerTest = timer.release();  // owned by the window
}

void TForm1::ConnectObserver()
{
    connect(&observer, &TQtObserver::LightChanged, this, &TForm1::SetLight);
    connect(&observer, &TQtObserver::BatchGaugeChanged, this, [this](int min, int max, int position) {
        Gauge1->setRange(min, std::max(max, min + 1));  // an empty range would turn the bar into a busy indicator
        Gauge1->setValue(position);
    });
    connect(&observer, &TQtObserver::FrameGaugeChanged, this, [this](int min, int max, int position) {
        Gauge2->setRange(min, std::max(max, min + 1));
        Gauge2->setValue(position);
    });
    connect(&observer, &TQtObserver::StatusChanged, this, [this](const QString& line) { SetStatus(1, line); });
    connect(&observer, &TQtObserver::LogLineAdded, this, &TForm1::AddLogLine);
    connect(&observer, &TQtObserver::MessageRequested, this, &TForm1::ShowMessageBox);
    // Enabling waits for BatchEnded, when the worker has let go of the engine.
    connect(&observer, &TQtObserver::OptionControlsEnabledChanged, this, [this](bool enabled) {
        if (!enabled) SetBatchControlsEnabled(false);
    });
    connect(&observer, &TQtObserver::FrameReadoutsChanged, this, &TForm1::ShowReadouts);
    connect(&observer, &TQtObserver::PreviewChanged, this, &TForm1::ShowPicture);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

void TForm1::LoadSettingsIntoControls()
{
    settings = LoadSettings(config.settingsFile, config.programFolder);
    SetRadioChecked(radGrad, settings.gradient);
    SetRadioChecked(radEdge, settings.edge);
    const std::array<bool, 8> directions{settings.topleft,    settings.top,    settings.topright, settings.left,
                                         settings.right,      settings.bottomleft, settings.bottom, settings.bottomright};
    for (std::size_t i = 0; i < directionBoxes.size(); ++i) {
        directionBoxes[i]->setChecked(directions[i]);
        ColourDirectionBox(directionBoxes[i]);
    }
    checkNormBright->setChecked(settings.normalizeQualityBrightness);
    checkNormBrightnessStack->setChecked(settings.normalizeStackBrightness);
    checkSaveOrdered->setChecked(settings.saveOrderedBmp);
    checkWriteQuality->setChecked(settings.writeQuality);
    checkFolders->setChecked(settings.folders);
    checkResample->setChecked(settings.drizzle);
    trackRefCount->setValue(settings.refCount);
    SetRadioChecked(radioTIF, settings.tif);
    if (!radioTIF->isChecked()) SetRadioChecked(radioPNG, settings.png);
    for (std::size_t k = 0; k < 4; ++k) {
        tSaveF[k]->setText(Text(settings.atFrame[k]));
        tSaveP[k]->setText(Text(settings.atPercentage[k]));
    }
    folderBrowserStart = settings.lastRecordingDir;
    checkOutputConvolved->setChecked(settings.saveConvolved);
    checkOutputRaw->setChecked(settings.saveRaw);
    // The spinner keeps its own position: its first click sets the label from there.
    lblBlend->setText(QString::number(settings.blendRawInConvolved));
    UpdateBlendVisibility();
}

void TForm1::LoadKernelsAtStart()
{
    TKernelFields fields = ShownKernelFields();
    const bool referenceLoaded = ReadKernelFile(settings.defaultKernelReference, referenceKernel, &fields);
    ShowKernelFields(fields);
    if (!referenceLoaded) referenceKernel = ReadKernelFields();
    fields = ShownKernelFields();
    ReadKernelFile(settings.defaultKernel, outputKernel, &fields);
    ShowKernelFields(fields);
}

void TForm1::SaveSettingsOnce()
{
    if (settingsSaved) return;
    settingsSaved = true;
    try {
        TPersistedSettings saved = CaptureSettings(CaptureOptions(), settings);
        // The buttons as they stand: settings may have left both of a pair off.
        saved.gradient = radGrad->isChecked();
        saved.edge = radEdge->isChecked();
        saved.tif = radioTIF->isChecked();
        saved.png = radioPNG->isChecked();
        SaveSettings(config.settingsFile, saved);
    } catch (...) {
        // Settings that cannot be written are lost without a message.
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (BatchRunning()) {
        event->ignore();
        if (!closeAfterBatch && config.dialogs.confirm(this, QStringLiteral("A batch is running. Stop it and close the window?"))) {
            closeAfterBatch = true;
            StopBatch();  // BatchEnded closes the window once the worker is done
        }
        return;
    }
    SaveSettingsOnce();
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// Small handlers

void TForm1::UpdateGradientLabels()
{
    lblGradientSize->setText(QString::number(udGradient->value()));
    Label23->setText(Text(GradientAdvice(udGradient->value())));
}

void TForm1::UpdateBlendVisibility()
{
    const bool visible = checkOutputConvolved->isChecked();
    for (QWidget* blend : std::initializer_list<QWidget*>{Label11, lblBlend, udBlend}) blend->setVisible(visible);
}

void TForm1::UpdateFastAlignVisibility()
{
    const bool picking = !checkFastAlign->isChecked();
    Button8->setVisible(picking);
    Label17->setVisible(picking);
}

void TForm1::ColourDirectionBox(QCheckBox* box)
{
    SetBackground(box, box->isChecked() ? Lime : Red);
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

TKernelFields TForm1::ShownKernelFields() const
{
    TKernelFields fields;
    for (std::size_t i = 0; i < fields.values.size(); ++i) fields.values[i] = Std(kernelFields[i]->text());
    fields.scale = Std(tScale->text());
    fields.offset = Std(tOffset->text());
    return fields;
}

void TForm1::ShowKernelFields(const TKernelFields& fields)
{
    for (std::size_t i = 0; i < fields.values.size(); ++i) kernelFields[i]->setText(Text(fields.values[i]));
    tScale->setText(Text(fields.scale));
    tOffset->setText(Text(fields.offset));
}

ConvolutionKernel TForm1::ReadKernelFields()
{
    TKernelFields fields = ShownKernelFields();
    const ConvolutionKernel kernel = ReadOutputKernel(fields);
    ShowKernelFields(fields);
    return kernel;
}

ProcessingOptions TForm1::CaptureOptions() const
{
    ProcessingOptions o;
    o.cogThreshold = TrackBar1->value();
    o.imageWidth = trackWidth->value() * Limits::ImageSizeStep;
    o.imageHeight = trackHeight->value() * Limits::ImageSizeStep;
    o.estimator = radEdge->isChecked() ? TEstimator::Edge : TEstimator::Gradient;
    o.gradientSize = udGradient->value();
    bool* const directions[] = {&o.topleft, &o.top, &o.topright, &o.left, &o.right, &o.bottomleft, &o.bottom, &o.bottomright};
    for (std::size_t i = 0; i < directionBoxes.size(); ++i) *directions[i] = directionBoxes[i]->isChecked();
    o.normalizeQualityBrightness = checkNormBright->isChecked();
    o.squaredBrightness = checkSquaredQuality->isChecked();
    o.ignoreDimFrames = checkSafeBright->isChecked();
    o.sortOnDifference = checkDifferenceSort->isChecked();
    o.fastAlign = checkFastAlign->isChecked();
    o.refCount = trackRefCount->value();
    o.refPreBlur = checkRefBlur->isChecked();
    o.refAutoKernelScale = checkRefFindDivisor->isChecked();
    o.referenceKernel = referenceKernel;
    o.writeQuality = checkWriteQuality->isChecked();
    o.drizzle = checkResample->isChecked();
    for (std::size_t k = 0; k < 4; ++k) {
        o.atFrame[k] = Std(tSaveF[k]->text());
        o.atPercentage[k] = Std(tSaveP[k]->text());
    }
    o.outputFormat = radioPNG->isChecked() ? TOutputFormat::Png : TOutputFormat::Tiff;
    o.saveConvolved = checkOutputConvolved->isChecked();
    o.saveRaw = checkOutputRaw->isChecked();
    o.normalizeStackBrightness = checkNormBrightnessStack->isChecked();
    o.blendRawInConvolved = ParseWholeNumber(Std(lblBlend->text())).value_or(0);
    o.folders = checkFolders->isChecked();
    o.saveOrderedBmp = checkSaveOrdered->isChecked();
    o.outputPrefix = Std(editOutputPrefix->text());
    o.xDriftPer1800 = Std(eXRotCorr->text());
    o.yDriftPer1800 = Std(eYRotCorr->text());
    o.outputKernel = outputKernel;
    o.outputDirectory = outputDirectory;
    o.decimalSeparator = decimalSeparator;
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
    setFixedSize(WindowWidthForPanel(Panel1->width()), ClientHeight);
    PlaceEdgePieces();
    engine.state.referenceRect = DefaultReferenceRect(width, height);
    ScheduleRefresh();
    lblW->setText(QString::number(width));
    lblH->setText(QString::number(height));
}

void TForm1::PlaceEdgePieces()
{
    panelRight->move(width() - RightPanelWidth, 0);
    Gauge1->setGeometry(0, 628, width(), 18);
    Gauge2->setGeometry(0, 646, width(), 18);
    StatusBar1->setGeometry(0, 664, width(), 20);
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

TBatchContext TForm1::PreviewContext(const ProcessingOptions& options)
{
    TBatchContext ctx(options, engine.source, engine.table, engine.state, observer);
    ctx.recordingName = currentRecording;
    ctx.folderMode = engine.source.FolderCount() > 0;
    ctx.folderIndex = 0;
    return ctx;
}

bool TForm1::RunPreviewAnalysis(TBatchContext& ctx, int frame)
{
    try {
        const int threshold = ctx.state.cogThreshold;
        const bool analysed = ctx.folderMode ? AnalyseFitsFrame(ctx, threshold, 0, frame, true)
                                             : AnalyseAviFrame(ctx, threshold, frame, true);
        if (!analysed) {
            ShowMessageBox(QStringLiteral("Frame %1 of %2 could not be read.").arg(frame).arg(Text(currentRecording)));
        }
        return analysed;
    } catch (const std::exception& failure) {
        ShowMessageBox(QString::fromUtf8(failure.what()));
        return false;
    }
}

bool TForm1::PreviewCanStart()
{
    if (BatchRunning()) return false;  // the batch owns the frame table
    std::error_code error;
    if (engine.source.FolderCount() == 0 && !std::filesystem::is_regular_file(currentRecording, error)) {
        AddLogLine(Text(currentRecording + "   File does not exist!"));
        return false;
    }
    return true;
}

void TForm1::ViewRandomFrame()
{
    if (!PreviewCanStart()) return;
    const bool folderMode = engine.source.FolderCount() > 0;
    Gauge1->setValue(Gauge1->minimum());
    Gauge2->setValue(Gauge2->minimum());
    if (!folderMode && engine.source.FileName() != currentRecording && !engine.source.Open(currentRecording)) {
        ShowMessageBox(Text("failed opening file " + currentRecording));
        return;
    }
    const int n = folderMode ? engine.source.FolderFrameCount(0) : engine.source.FrameCount();
    SetStatus(0, QStringLiteral("%1 Frames").arg(n));
    const ProcessingOptions options = CaptureOptions();
    ResetFrameTable(engine.table, n);
    ApplyImageSize(engine.state, options);
    if (n <= 0) return;
    const int frame = std::uniform_int_distribution<int>(0, n - 1)(frameChooser);
    TBatchContext ctx = PreviewContext(options);
    if (!RunPreviewAnalysis(ctx, frame)) return;
    if (!options.fastAlign) DrawReferenceRect();
}

void TForm1::FindOptimalSize()
{
    if (!PreviewCanStart()) return;
    const bool folderMode = engine.source.FolderCount() > 0;
    if (!folderMode || engine.source.FolderFrameCount(0) == 0) {
        const bool open = engine.source.FileName() == currentRecording || engine.source.Open(currentRecording);
        if (!open || engine.source.FrameCount() <= 20) {
            ShowMessageBox(Text("failed opening file " + currentRecording + ". framecount: " +
                                std::to_string(engine.source.FrameCount())));
            return;
        }
    }
    const int n = folderMode ? engine.source.FolderFrameCount(0) : engine.source.FrameCount();
    ResetFrameTable(engine.table, n);
    if (folderMode) {
        TImgWord scratch;  // only so that the frame size is known
        engine.source.GetFitFrame(0, 0, scratch);
    }
    // The track bars clamp to their ranges; a position that changes resizes the window.
    trackWidth->setValue(engine.source.FrameWidth() / Limits::ImageSizeStep);
    trackHeight->setValue(engine.source.FrameHeight() / Limits::ImageSizeStep);
    const ProcessingOptions options = CaptureOptions();
    ApplyImageSize(engine.state, options);
    TBatchContext ctx = PreviewContext(options);
    RunPreviewAnalysis(ctx, 0);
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
    ShowPicture(WithReferenceRect(engine.state.previewBitmap, engine.state.referenceRect, Image1->width(), Image1->height()));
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
    currentRecording = choice.currentRecording;
    outputDirectory = choice.outputDirectory;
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
}

void TForm1::OpenFolderOfFolders(const std::filesystem::path& folder)
{
    if (BatchRunning()) return;
    if (const auto choice = ChooseFolderOfFolders(engine.source, folder)) {
        ApplyChoice(*choice);
        FindOptimalSize();
    }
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
    const QString folder = config.dialogs.chooseFolder(this, QStringLiteral("Select a folder"), Text(outputDirectory));
    if (!folder.isEmpty()) outputDirectory = Std(folder);
    if (!outputDirectory.empty()) outputDirectory = WithTrailingSeparator(outputDirectory);
}

// ---------------------------------------------------------------------------------------------
// Kernel files

void TForm1::LoadKernelClicked()
{
    const std::string path = Std(config.dialogs.openKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !HasKernelExtension(path)) return;
    settings.kernelDir = FolderPart(path);
    TKernelFields fields = ShownKernelFields();
    const bool loaded = ReadKernelFile(path, outputKernel, &fields);
    ShowKernelFields(fields);  // a short file shows what was read before it ended
    if (loaded) {
        SetStatus(1, Text(path + " 5x5 convolution matrix loaded!"));
        settings.defaultKernel = path;
    } else {
        SetStatus(1, Text("Error loading 5x5 convolution matrix " + path));
    }
}

void TForm1::SaveKernelClicked()
{
    const std::string path = Std(config.dialogs.saveKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !HasKernelExtension(path)) return;
    outputKernel = ReadKernelFields();
    if (WriteKernelFile(path, outputKernel)) {
        settings.defaultKernel = path;
        SetStatus(1, QStringLiteral("Plenvora_Kernel.acf 5x5 convolution matrix saved!"));
    } else {
        SetStatus(1, QStringLiteral("Error saving 5x5 convolution matrix to Plenvora_Kernel.acf...!"));
    }
}

void TForm1::LoadReferenceKernelClicked()
{
    const std::string path = Std(config.dialogs.openKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !HasKernelExtension(path)) return;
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

void TForm1::ProcessClicked()
{
    if (BatchRunning()) StopBatch();
    else StartBatch();
}

void TForm1::SetBatchControlsEnabled(bool enabled)
{
    // The option controls, and everything that would change or free what the batch walks.
    for (QWidget* control : std::initializer_list<QWidget*>{
             checkNormBright, checkSaveOrdered, checkWriteQuality, checkResample, panelEdge, Button4, Button3, Button2,
             TrackBar1, trackWidth, trackHeight, groupEstimator, groupReference, groupOutput, groupImageSize, groupCog,
             groupKernel, Button10, Button7, Button8, Label17, Image1, btnFindSize}) {
        control->setEnabled(enabled);
    }
    update();
}

void TForm1::StartBatch()
{
    if (BatchRunning()) return;
    timerTest->stop();
    outputKernel = ReadKernelFields();
    TBatchRequest request;
    request.options = CaptureOptions();
    request.recordings = batchList;
    request.referenceRect = engine.state.referenceRect;
    request.referenceImagePath = config.referenceImagePath.empty() ? ReferenceImagePath(request.options.outputDirectory)
                                                                   : config.referenceImagePath;
    request.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    observer.ClearCancel();
    SetBatchControlsEnabled(false);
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
    SetBatchControlsEnabled(true);
    Button1->setText(QStringLiteral("3) Process AVI"));
    emit BatchFinished(status, message);
    if (closeAfterBatch) close();
}

}  // namespace plenvora
