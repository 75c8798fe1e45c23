// The controls at their design places, with their design defaults.
#include "windowLayout.h"

#include "core/limits.h"
#include "core/processingOptions.h"
#include "ui/qtText.h"
#include "ui/qualityPlot.h"
#include "ui/windowLogic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QValidator>

#include <memory>

namespace plenvora {
namespace {

// Qt parents own their children: the widget belongs to parent from its construction on.
template <class T, class... TArgs>
T* MakeChild(QWidget* parent, const char* name, const QRect& place, TArgs&&... args)
{
    // The parent goes last, as Qt constructors expect, so callers pass just the arguments before
    // it: an orientation for a slider, a text for a label, nothing for a line of plain defaults.
    // The pointer handed back is borrowed; the widget is deleted with its parent.
    auto widget = std::make_unique<T>(std::forward<TArgs>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(place);
    return widget.release();
}

// An up-down control: two arrows whose position a label beside them shows.
class TUpDown : public QSpinBox {
public:
    // Hiding the line edit leaves the two arrows, and without a focus policy the control is passed
    // over by Tab and does not take the keyboard from the fields around it.
    explicit TUpDown(QWidget* parent) : QSpinBox(parent)
    {
        lineEdit()->hide();
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // The base class asks for this text whenever the value changes. An empty answer keeps the
    // number out of the control; value() still returns it.
    QString textFromValue(int) const override { return {}; }
};


// Seven digits at most; the upper end for the frame numbers in BuildOutputGroup.
constexpr int MaxStackFrameNumber = 9999999;

// Typing is held to whole numbers in bottom..top; a value past the ends may still be typed but is
// shown as unacceptable.
void AcceptWholeNumbers(QLineEdit* field, int bottom, int top)
{
    // setValidator does not take ownership, so the validator gets the field as its parent and goes
    // with it. An empty field counts as unfinished, not as refused, so code that reads a field
    // must expect empty text.
    field->setValidator(std::make_unique<QIntValidator>(bottom, top, field).release());
}

// Creates a horizontal slider with its range and start position; any label that shows the value is
// made separately by the caller.
QSlider* MakeTrackBar(QWidget* parent, const char* name, const QRect& place, int minimum, int maximum, int position)
{
    QSlider* bar = MakeChild<QSlider>(parent, name, place, Qt::Horizontal);
    // The range has to come before the value. A new QSlider runs from 0 to 99 and setValue clamps
    // to the range in force, so the start position 100 of trackRefCount would become 99 if the two
    // lines were swapped.
    bar->setRange(minimum, maximum);
    bar->setValue(position);
    return bar;
}

// Declared ahead because BuildRightPanel, which calls these three, stands before their
// definitions.
void BuildOutputGroup(QWidget* panel, TWindowControls& c);
void BuildKernelGroup(QWidget* panel, TWindowControls& c);
void BuildReferenceGroup(QWidget* panel, TWindowControls& c);

// Places are in the form's coordinates, but for children of a group box or frame they count from
// that box's own corner. Controls needed later are stored in c; fixed parts such as LabelW or the
// planet are left to their parent and can be found by object name.
void BuildLeftColumn(QWidget* form, TWindowControls& c)
{
    c.Button2 = MakeChild<QPushButton>(form, "Button2", {8, 8, 161, 33}, QStringLiteral("1) Open AVI File(s)"));
    c.Button10 = MakeChild<QPushButton>(form, "Button10", {8, 40, 81, 25}, QStringLiteral("Single FIT"));
    c.Button10->setToolTip(QStringLiteral("Scan for FIT files in selected folder only, do not include subdirectories."));
    c.Button7 = MakeChild<QPushButton>(form, "Button7", {88, 40, 81, 25}, QStringLiteral("Fit Subdir"));
    c.Button7->setToolTip(QStringLiteral("Scan for FITs in all folders within selected directory"));
    c.checkWriteQuality = MakeChild<QCheckBox>(form, "checkWriteQuality", {16, 64, 153, 17},
                                             QStringLiteral("Write Quality Data (.txt)"));
    c.checkWriteQuality->setChecked(true);
    c.checkResample = MakeChild<QCheckBox>(form, "checkResample", {16, 80, 84, 17}, QStringLiteral("1.5 X Drizzle"));
    c.checkMultiPoint = MakeChild<QCheckBox>(form, "checkMultiPoint", {100, 80, 69, 17}, QStringLiteral("Multi-point"));
    c.checkMultiPoint->setToolTip(QStringLiteral("Align and stack in boxes over the planet, each frame bent by its own "
                                                 "smooth field of local shifts (output names get _mp)"));
    // The boxes' layout and local selection, a row under the check box that they follow.
    c.spinMpBoxSize = MakeChild<QSpinBox>(form, "spinMpBoxSize", {16, 98, 56, 20});
    // The range is set before the value because a new QSpinBox would clamp it to 99. The start
    // value is read from a default ProcessingOptions, so the window follows a change of the
    // default there without an edit here.
    c.spinMpBoxSize->setRange(Limits::MinMpBoxSize, Limits::MaxMpBoxSize);
    c.spinMpBoxSize->setValue(ProcessingOptions{}.mpBoxSize);
    c.spinMpBoxSize->setPrefix(QStringLiteral("box "));
    c.spinMpBoxSize->setToolTip(QStringLiteral("Multi-point: side of an alignment box, in window pixels"));
    c.spinMpSpacing = MakeChild<QSpinBox>(form, "spinMpSpacing", {74, 98, 56, 20});
    c.spinMpSpacing->setRange(Limits::MinMpSpacing, Limits::MaxMpSpacing);
    c.spinMpSpacing->setValue(ProcessingOptions{}.mpSpacing);
    c.spinMpSpacing->setPrefix(QStringLiteral("gap "));
    c.spinMpSpacing->setToolTip(QStringLiteral("Multi-point: distance between the centres of neighbouring boxes, in "
                                               "window pixels"));
    c.checkMpLocalSelect = MakeChild<QCheckBox>(form, "checkMpLocalSelect", {132, 99, 37, 17}, QStringLiteral("sel"));
    // As with the box size and the gap, the start state is the one in ProcessingOptions.
    c.checkMpLocalSelect->setChecked(ProcessingOptions{}.mpLocalSelect);
    c.checkMpLocalSelect->setToolTip(QStringLiteral("Multi-point: each box stacks its own sharpest frames, blended "
                                                    "without seams"));

    c.groupCog = MakeChild<QGroupBox>(form, "groupCog", {8, 124, 161, 65}, QStringLiteral("COG Threshold"));
    // The start value 20 is written twice, as the slider's position and as the text of lblCog.
    // Nothing here links the two, so change them together.
    c.TrackBar1 = MakeTrackBar(c.groupCog, "TrackBar1", {8, 18, 145, 22}, 0, 255, 20);
    c.lblCog = MakeChild<QLabel>(c.groupCog, "lblCog", {8, 42, 145, 16}, QStringLiteral("20"));
    c.lblCog->setAlignment(Qt::AlignCenter);

    c.groupImageSize = MakeChild<QGroupBox>(form, "groupImageSize", {8, 196, 161, 81}, QStringLiteral("Image Size"));
    MakeChild<QLabel>(c.groupImageSize, "LabelW", {8, 18, 14, 16}, QStringLiteral("W"));
    // The slider counts in steps of Limits::ImageSizeStep, not in pixels, which is why both limits
    // are divided by it. Position 49 therefore stands for 49 * ImageSizeStep pixels, and code that
    // reads or sets the slider has to convert. The height slider below works the same way.
    c.trackWidth = MakeTrackBar(c.groupImageSize, "trackWidth", {22, 16, 102, 22},
                              Limits::MinImageWidth / Limits::ImageSizeStep, Limits::MaxImageWidth / Limits::ImageSizeStep, 49);
    c.lblW = MakeChild<QLabel>(c.groupImageSize, "lblW", {126, 18, 32, 16}, QStringLiteral("W"));
    MakeChild<QLabel>(c.groupImageSize, "LabelH", {8, 40, 14, 16}, QStringLiteral("H"));
    c.trackHeight = MakeTrackBar(c.groupImageSize, "trackHeight", {22, 38, 102, 22},
                               Limits::MinImageHeight / Limits::ImageSizeStep, Limits::MaxImageHeight / Limits::ImageSizeStep, 49);
    c.lblH = MakeChild<QLabel>(c.groupImageSize, "lblH", {126, 40, 32, 16}, QStringLiteral("H"));
    c.checkFullFrame = MakeChild<QCheckBox>(c.groupImageSize, "checkFullFrame", {8, 61, 145, 17}, QStringLiteral("Full frame"));
    c.checkFullFrame->setToolTip(QStringLiteral("The window takes the recording's whole frame (up to 4096 x 4096) "
                                                "instead of at most 640 x 560"));

    c.Label17 = MakeChild<QLabel>(form, "Label17", {8, 277, 161, 15}, QString());
    c.Label17->setAlignment(Qt::AlignCenter);
    c.Button8 = MakeChild<QPushButton>(form, "Button8", {8, 292, 161, 33}, QStringLiteral("2) Set Reference Rect"));

    c.groupEstimator = MakeChild<QGroupBox>(form, "groupEstimator", {8, 332, 161, 179}, QStringLiteral("Quality Estimator"));
    c.radEdge = MakeChild<QRadioButton>(c.groupEstimator, "radEdge", {10, 18, 60, 17}, QStringLiteral("Edge"));
    c.radGrad = MakeChild<QRadioButton>(c.groupEstimator, "radGrad", {76, 18, 80, 17}, QStringLiteral("Gradient"));
    // Radio buttons with the same parent exclude one another, so this leaves Edge unchecked. The
    // start choice must match the panel that stays visible: panelEdge is hidden further down and
    // panelGradient is not.
    c.radGrad->setChecked(true);

    c.panelEdge = MakeChild<QFrame>(c.groupEstimator, "panelEdge", {4, 38, 153, 137});
    c.panelEdge->setFrameStyle(QFrame::Panel | QFrame::Raised);
    QLabel* planet = MakeChild<QLabel>(c.panelEdge, "Shape1", {46, 41, 60, 60}, QStringLiteral("planet"));
    planet->setAlignment(Qt::AlignCenter);
    // A corner radius of half the 60-pixel side turns the square label into a disc.
    planet->setStyleSheet(QStringLiteral("QLabel { border: 1px solid black; border-radius: 30px; background: #f0d090; }"));
    // Eight boxes around the planet, in field order: top-left, top, top-right, left, right,
    // bottom-left, bottom, bottom-right.
    const std::array<const char*, 8> boxNames{"qLB", "qB", "qRB", "qL", "qR", "qLO", "qO", "qRO"};
    // Top-left corners of 16 x 16 boxes on a ring around (77, 71). The right box has its centre at
    // 117 + 8 = 125, 48 pixels out; a corner box lies 34 pixels away in both directions, which is
    // again about 48.
    const std::array<QPoint, 8> boxPlaces{QPoint(35, 29), QPoint(69, 15), QPoint(103, 29), QPoint(21, 63),
                                          QPoint(117, 63), QPoint(35, 97), QPoint(69, 111), QPoint(103, 97)};
    // Name, place and slot in c.directionBoxes are matched by index, so a change of order has to
    // be made in both arrays and in the code that reads the slots.
    for (std::size_t i = 0; i < c.directionBoxes.size(); ++i) {
        QCheckBox* box = MakeChild<QCheckBox>(c.panelEdge, boxNames[i], {boxPlaces[i], QSize(16, 16)}, QString());
        box->setChecked(true);
        SetBackground(box, LightLime);
        c.directionBoxes[i] = box;
    }
    // Both estimator panels take the same rectangle, {4, 38, 153, 137}, so one of them has to be
    // hidden. An explicit hide() also holds when the form itself is shown later.
    c.panelEdge->hide();

    c.panelGradient = MakeChild<QFrame>(c.groupEstimator, "panelGradient", {4, 38, 153, 137});
    c.panelGradient->setFrameStyle(QFrame::Panel | QFrame::Raised);
    MakeChild<QLabel>(c.panelGradient, "Label22", {8, 10, 137, 16}, QStringLiteral("Noise Robust"));
    c.udGradient = MakeChild<TUpDown>(c.panelGradient, "udGradient", {8, 32, 18, 24});
    c.udGradient->setRange(2, 5);
    // The start value stands in three places: here, in lblGradientSize and in the argument of
    // GradientAdvice. The up-down control shows no number of its own, so a mismatch would appear
    // as a wrong label or advice.
    c.udGradient->setValue(3);
    c.lblGradientSize = MakeChild<QLabel>(c.panelGradient, "lblGradientSize", {32, 36, 40, 16}, QStringLiteral("3"));
    c.Label23 = MakeChild<QLabel>(c.panelGradient, "Label23", {8, 70, 137, 40}, Text(GradientAdvice(3)));
    c.Label23->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    c.Button3 = MakeChild<QPushButton>(form, "Button3", {8, 515, 161, 35}, QStringLiteral("View Random Frame"));
    c.Button1 = MakeChild<QPushButton>(form, "Button1", {8, 554, 161, 38}, QStringLiteral("3) Process AVI"));

    const std::array<const char*, 4> lightNames{"lblP1", "lblP2", "lblP3", "lblP4"};
    const std::array<const char*, 4> lightTexts{" Q", " R", " O", " S"};
    const std::array<const char*, 4> lightHints{"Quality", "Reference", "Optimise (alignment)", "Stacking"};
    for (std::size_t i = 0; i < c.stageLights.size(); ++i) {
        // The lights stand 24 pixels apart, at x = 40, 64, 88 and 112; with a width of 20 that
        // leaves gaps of 4. They start red, and the code that follows the stages recolours them
        // through c.stageLights, in the order Q, R, O, S.
        QLabel* light = MakeChild<QLabel>(form, lightNames[i], {40 + 24 * static_cast<int>(i), 600, 20, 20},
                                          QString::fromLatin1(lightTexts[i]));
        QFont bold = light->font();
        bold.setBold(true);
        light->setFont(bold);
        light->setToolTip(QString::fromLatin1(lightHints[i]));
        SetBackground(light, LightRed);
        c.stageLights[i] = light;
    }

}

// Builds the picture area, the three readouts below it and the two drift fields. The separator is
// used for the start text of the x drift and nowhere else.
void BuildCentre(QWidget* form, TWindowControls& c, char decimalSeparator)
{
    c.Panel1 = MakeChild<QFrame>(form, "Panel1", {178, 2, 301, 301});
    c.Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetBackground(c.Panel1, Qt::black);
    // One pixel in from the 301 x 301 frame on all sides (1 + 299 = 300), so the picture does not
    // cover the sunken border. Drawing starts at the top-left corner, which lets a position in the
    // label be read as a position in the picture without a centring offset.
    c.Image1 = MakeChild<QLabel>(c.Panel1, "Image1", {1, 1, 299, 299}, QString());
    c.Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.Image1->setCursor(Qt::CrossCursor);

    const std::array<const char*, 3> captions{"Frame #", "Quality", "Brightness"};
    const std::array<const char*, 3> captionNames{"Label2", "Label6", "Label8"};
    const std::array<const char*, 3> valueNames{"Label1", "Label7", "lblBrightness"};
    // Collects the value labels by row, since c holds them as separate members and not as an
    // array; they are handed over after the loop in the order of valueNames.
    std::array<QLabel*, 3> values{};
    for (std::size_t i = 0; i < captions.size(); ++i) {
        // Rows of 16 pixels: 568, 584 and 600.
        const int top = 568 + 16 * static_cast<int>(i);
        MakeChild<QLabel>(form, captionNames[i], {176, top, 90, 16}, QString::fromLatin1(captions[i]));
        values[i] = MakeChild<QLabel>(form, valueNames[i], {274, top, 44, 16}, QStringLiteral("0"));
    }
    c.Label1 = values[0];
    c.Label7 = values[1];
    c.lblBrightness = values[2];

    // Gives "0.5" or "0,5", depending on the separator passed in, so the start text has the same
    // form as a number the user types with that separator.
    const QString drift = QStringLiteral("0") + QChar::fromLatin1(decimalSeparator) + QStringLiteral("5");
    c.eXRotCorr = MakeChild<QLineEdit>(form, "eXRotCorr", {320, 592, 41, 21}, drift);
    c.eYRotCorr = MakeChild<QLineEdit>(form, "eYRotCorr", {368, 592, 41, 21}, QStringLiteral("0"));
    c.eXRotCorr->setToolTip(QStringLiteral("Drift x per 1800 frames"));
    c.eYRotCorr->setToolTip(QStringLiteral("Drift y per 1800 frames"));
}

void BuildRightPanel(QWidget* form, TWindowControls& c)
{
    // The panel sits flush with the right edge of the design width. Its three groups are placed
    // inside it, from x = 0, so moving the panel takes them all along.
    c.panelRight = MakeChild<QWidget>(form, "Panel2", {ClientWidth - RightPanelWidth, 0, RightPanelWidth, 628});
    BuildOutputGroup(c.panelRight, c);
    BuildKernelGroup(c.panelRight, c);
    BuildReferenceGroup(c.panelRight, c);
}

void BuildOutputGroup(QWidget* panel, TWindowControls& c)
{
    c.groupOutput = MakeChild<QGroupBox>(panel, "groupOutput", {0, 0, 169, 313}, QStringLiteral("Output Images"));
    c.radioTIF = MakeChild<QRadioButton>(c.groupOutput, "radioTIF", {8, 18, 46, 17}, QStringLiteral("TIF"));
    // Exclusive within groupOutput alone: the estimator's radio buttons have another parent and
    // are not touched by this choice.
    c.radioTIF->setChecked(true);
    c.radioPNG = MakeChild<QRadioButton>(c.groupOutput, "radioPNG", {56, 18, 50, 17}, QStringLiteral("PNG"));
    c.radioFITS = MakeChild<QRadioButton>(c.groupOutput, "radioFITS", {108, 18, 56, 17}, QStringLiteral("FITS"));
    c.radioFITS->setToolTip(QStringLiteral("32-bit float FITS, 1.0 = full scale"));

    MakeChild<QLabel>(c.groupOutput, "Label3", {8, 40, 155, 16}, QStringLiteral("Stack at frame number:"));
    MakeChild<QLabel>(c.groupOutput, "Label4", {8, 84, 155, 16}, QStringLiteral("Stack at percentage:"));
    const std::array<const char*, 4> frameNames{"tSaveF1", "tSaveF2", "tSaveF3", "tSaveF4"};
    const std::array<const char*, 4> percentNames{"tSaveP1", "tSaveP2", "tSaveP3", "tSaveP4"};
    const std::array<const char*, 4> frameTexts{"200", "500", "1000", "0"};
    const std::array<const char*, 4> percentTexts{"10", "20", "40", "80"};
    // k is the signed number for the pixel arithmetic and i the same number as an array index. The
    // columns stand at x = 8, 44, 80 and 116, so frame number k and percentage k are in line, one
    // above the other.
    for (int k = 0; k < 4; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        c.tSaveF[i] = MakeChild<QLineEdit>(c.groupOutput, frameNames[i], {8 + 36 * k, 57, 34, 21}, QString::fromLatin1(frameTexts[i]));
        c.tSaveP[i] = MakeChild<QLineEdit>(c.groupOutput, percentNames[i], {8 + 36 * k, 101, 34, 21},
                                         QString::fromLatin1(percentTexts[i]));
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // Zero is accepted in both rows; the fourth frame field even starts with it, so code that
        // reads the fields has to give it a meaning. Percentages end at 100.
        AcceptWholeNumbers(c.tSaveF[i], 0, MaxStackFrameNumber);
        AcceptWholeNumbers(c.tSaveP[i], 0, 100);
    }
    MakeChild<QLabel>(c.groupOutput, "Label5", {153, 60, 12, 16}, QStringLiteral("#"));
    MakeChild<QLabel>(c.groupOutput, "Label9", {153, 104, 14, 16}, QStringLiteral("%"));

    c.checkNormBrightnessStack = MakeChild<QCheckBox>(c.groupOutput, "checkNormBrightnessStack", {8, 130, 155, 17},
                                                    QStringLiteral("Normalize Brightness"));
    c.checkNormBrightnessStack->setChecked(true);
    c.checkOutputConvolved = MakeChild<QCheckBox>(c.groupOutput, "checkOutputConvolved", {8, 150, 155, 17},
                                                QStringLiteral("Convolved Images"));
    c.checkOutputConvolved->setChecked(true);
    const QString blendCaption = QStringLiteral("Blend RAW in for      %");
    const int captionLeft = 26;
    c.Label11 = MakeChild<QLabel>(c.groupOutput, "Label11", {captionLeft, 173, 120, 16}, blendCaption);
    // The value sits in the caption's gap.
    const int gap = c.Label11->fontMetrics().horizontalAdvance(QStringLiteral("Blend RAW in for "));
    // The gap's start is measured with the label's own font, as its width differs between systems.
    // The caption leaves six spaces before the percent sign and the measured part includes the
    // first of them. A larger value than two or three digits would not fit the 18 pixels.
    c.lblBlend = MakeChild<QLabel>(c.groupOutput, "lblBlend", {captionLeft + gap, 173, 18, 16}, QStringLiteral("50"));
    c.lblBlend->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Puts the arrows 4 pixels after the caption, but with a wide font not beyond 169 - 22 = 147.
    // There the 18-pixel control ends at 165, still inside the 169-pixel group.
    const int spinnerLeft = std::min(captionLeft + c.Label11->fontMetrics().horizontalAdvance(blendCaption) + 4, 169 - 22);
    c.udBlend = MakeChild<TUpDown>(c.groupOutput, "udBlend", {spinnerLeft, 169, 18, 24});
    c.udBlend->setRange(0, 19);
    // The control's value is not the percentage: 10 goes with the text "50" in lblBlend. Code that
    // changes one has to convert and update the other.
    c.udBlend->setValue(10);

    c.checkOutputRaw = MakeChild<QCheckBox>(c.groupOutput, "checkOutputRaw", {8, 196, 155, 17}, QStringLiteral("RAW stacks"));
    c.checkOutputRaw->setChecked(true);
    c.checkFolders = MakeChild<QCheckBox>(c.groupOutput, "checkFolders", {8, 216, 155, 17}, QStringLiteral("Save in Folders"));
    c.checkFolders->setChecked(true);
    c.checkSaveOrdered = MakeChild<QCheckBox>(c.groupOutput, "checkSaveOrdered", {8, 236, 155, 17},
                                            QStringLiteral("Save ordered BMPs"));
    MakeChild<QLabel>(c.groupOutput, "Label10", {8, 267, 36, 16}, QStringLiteral("Prefix"));
    c.editOutputPrefix = MakeChild<QLineEdit>(c.groupOutput, "editOutputPrefix", {48, 264, 113, 21}, QString());
    c.checkColour = MakeChild<QCheckBox>(c.groupOutput, "checkColour", {8, 290, 96, 17}, QStringLiteral("Colour stacks"));
    c.comboBayer = MakeChild<QComboBox>(c.groupOutput, "comboBayer", {104, 287, 59, 21});
    // The first item added to an empty combo box becomes the current one, so "auto" is the start
    // choice for as long as it leads the list.
    c.comboBayer->addItems({QStringLiteral("auto"), QStringLiteral("none"), QStringLiteral("RGGB"), QStringLiteral("GRBG"),
                            QStringLiteral("GBRG"), QStringLiteral("BGGR")});
    c.comboBayer->setToolTip(QStringLiteral("Bayer pattern of the samples (auto: a SER header's)"));
}

void BuildKernelGroup(QWidget* panel, TWindowControls& c)
{
    c.groupKernel = MakeChild<QGroupBox>(panel, "groupKernel", {0, 316, 169, 209}, QStringLiteral("Image Convolution Kernel"));
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            // Builds the object name from the cell: row 2, column 3 gives "t23". The closing zero
            // is needed because MakeChild reads the name as a C string, and it copies it into a
            // QString, so this local array may go. One digit per index limits the scheme to ten
            // rows and columns.
            const std::array<char, 4> name{'t', static_cast<char>('0' + row), static_cast<char>('0' + column), '\0'};
            // Cells are 24 pixels apart and 23 wide, so neighbours are one pixel apart; "t23"
            // lands at (96, 88).
            QLineEdit* field = MakeChild<QLineEdit>(c.groupKernel, name.data(), {24 + 24 * column, 40 + 24 * row, 23, 21}, QString());
            field->setAlignment(Qt::AlignRight);
            // Stored row by row: row 2, column 3 goes to 2 * 5 + 3 = 13.
            c.kernelFields[static_cast<std::size_t>(row * 5 + column)] = field;
        }
    }
    MakeChild<QLabel>(c.groupKernel, "Label12", {8, 165, 32, 16}, QStringLiteral("Scale"));
    c.tScale = MakeChild<QLineEdit>(c.groupKernel, "tScale", {42, 162, 38, 21}, QString());
    MakeChild<QLabel>(c.groupKernel, "Label13", {86, 165, 36, 16}, QStringLiteral("Offset"));
    c.tOffset = MakeChild<QLineEdit>(c.groupKernel, "tOffset", {124, 162, 38, 21}, QString());
    c.tScale->setAlignment(Qt::AlignRight);
    c.tOffset->setAlignment(Qt::AlignRight);
    for (QLineEdit* field : c.kernelFields) AcceptWholeNumbers(field, -999, 999);
    // Of the three ranges this one alone leaves out zero and negative numbers.
    AcceptWholeNumbers(c.tScale, 1, 9999);
    AcceptWholeNumbers(c.tOffset, -9999, 9999);
    // The grid has no start numbers of its own; they come from DefaultOutputKernel, so a new
    // default is made there. The loop below relies on fields.values having the same row-by-row
    // order as c.kernelFields and no more entries.
    const TKernelFields fields = KernelToFields(DefaultOutputKernel());
    for (std::size_t i = 0; i < fields.values.size(); ++i) c.kernelFields[i]->setText(Text(fields.values[i]));
    c.tScale->setText(Text(fields.scale));
    c.tOffset->setText(Text(fields.offset));
    c.Button6 = MakeChild<QPushButton>(c.groupKernel, "Button6", {24, 186, 58, 20}, QStringLiteral("Load"));
    c.Button5 = MakeChild<QPushButton>(c.groupKernel, "Button5", {88, 186, 58, 20}, QStringLiteral("Save"));
}

void BuildReferenceGroup(QWidget* panel, TWindowControls& c)
{
    c.groupReference = MakeChild<QGroupBox>(panel, "groupReference", {0, 530, 169, 89}, QStringLiteral("Reference Frame"));
    MakeChild<QLabel>(c.groupReference, "Label16", {8, 18, 80, 16}, QStringLiteral("Stack Size"));
    // The start value 100 is repeated as the text of Label18; keep the two equal.
    c.trackRefCount = MakeTrackBar(c.groupReference, "trackRefCount", {8, 34, 118, 22}, Limits::MinRefCount, Limits::MaxRefCount, 100);
    c.Label18 = MakeChild<QLabel>(c.groupReference, "Label18", {128, 37, 36, 16}, QStringLiteral("100"));
    c.Button9 = MakeChild<QPushButton>(c.groupReference, "Button9", {8, 60, 153, 23}, QStringLiteral("Load Reference Kernel"));
    c.checkRefBlur = MakeChild<QCheckBox>(c.groupReference, "checkRefBlur", {90, 16, 75, 17}, QStringLiteral("Pre blur"));
    c.checkRefBlur->setChecked(true);
    c.checkRefFindDivisor = MakeChild<QCheckBox>(c.groupReference, "checkRefFindDivisor", {8, 84, 155, 17},
                                               QStringLiteral("Auto Select Kernel Scale"));
}

void BuildBottom(QWidget* form, TWindowControls& c)
{
    // The strips at the bottom join without gaps: 628 + 18 = 646, 646 + 18 = 664, and the status
    // bar ends at 684. A change of one height moves the ones below it.
    c.Gauge1 = MakeChild<QProgressBar>(form, "Gauge1", {0, 628, ClientWidth, 18});
    c.Gauge2 = MakeChild<QProgressBar>(form, "Gauge2", {0, 646, ClientWidth, 18});
    for (QProgressBar* gauge : {c.Gauge1, c.Gauge2}) {
        gauge->setRange(0, 100);
        gauge->setValue(0);
        gauge->setAlignment(Qt::AlignCenter);
    }
    c.StatusBar1 = MakeChild<QStatusBar>(form, "StatusBar1", {0, 664, ClientWidth, 20});
    c.StatusBar1->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < c.statusPanels.size(); ++i) {
        // Made without a parent and without a place, unlike the MakeChild widgets, because the
        // status bar adopts the label and lays it out itself.
        auto panel = std::make_unique<QLabel>();
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The first panel keeps 100 pixels and gets stretch 0; the others get stretch 1 and share
        // the remaining width equally.
        if (i == 0) panel->setFixedWidth(100);
        if (i == 2) panel->setObjectName(QStringLiteral("statusTime"));
        // The pointer has to be copied before release() on the next line, after which panel holds
        // null.
        c.statusPanels[i] = panel.get();
        c.StatusBar1->addWidget(panel.release(), i == 0 ? 0 : 1);  // the status bar takes it over
    }
}

// Creates these controls without hiding them; their visibility is left to the caller. Their places
// overlap the left column, as Button4 (503 to 528) does with Button3, which starts at 515.
// BuildResultsPanel later moves Button4 into its grid.
void BuildHidden(QWidget* form, TWindowControls& c)
{
    c.ListBox1 = MakeChild<QListWidget>(form, "ListBox1", {480, 400, 120, 97});
    c.Button4 = MakeChild<QPushButton>(form, "Button4", {8, 503, 161, 25}, QStringLiteral("1b) Output Directory"));
    c.Button4->setToolTip(QStringLiteral("Default uses same directory"));
    c.btnFindSize = MakeChild<QPushButton>(form, "btnFindSize", {8, 528, 161, 25}, QStringLiteral("1b) Find Optimal Size"));
    c.checkNormBright = MakeChild<QCheckBox>(form, "checkNormBright", {16, 96, 153, 17}, QStringLiteral("Invariant to Brightness"));
    c.groupAlignment = MakeChild<QGroupBox>(form, "groupAlignment", {480, 310, 125, 90}, QString());
    c.checkFastAlign = MakeChild<QCheckBox>(c.groupAlignment, "checkFastAlign", {4, 4, 120, 17},
                                          QStringLiteral("Fast Align (less accurate!)"));
    c.checkDifferenceSort = MakeChild<QCheckBox>(c.groupAlignment, "checkDifferenceSort", {4, 24, 120, 17},
                                               QStringLiteral("Sort on Difference"));
    c.checkSafeBright = MakeChild<QCheckBox>(c.groupAlignment, "checkSafeBright", {4, 44, 120, 17},
                                           QStringLiteral("Ignore < 50% brightness"));
    c.checkSafeBright->setChecked(true);
    c.checkSquaredQuality = MakeChild<QCheckBox>(c.groupAlignment, "checkSquaredQuality", {4, 64, 120, 17},
                                               QStringLiteral("Squared Brightness"));
    c.checkSquaredQuality->setChecked(true);

    // Single shot, and not started here. Calling start() on a running timer begins the delay anew,
    // so a quick series of changes that each call it ends in one timeout, RefreshDelayMs after the
    // last.
    auto timer = std::make_unique<QTimer>(form);
    timer->setObjectName(QStringLiteral("timerTest"));
    timer->setInterval(RefreshDelayMs);
    timer->setSingleShot(true);
    c.timerTest = timer.release();  // owned by the window
}

}  // namespace

// Auto-fill is needed because a child widget otherwise lets its parent's background show through
// and the palette colour would have no effect. The palette is copied, changed in one role and set
// again, so the text and other colours stay as they were. It may be called again to recolour a
// widget.
void SetBackground(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// Creates the fixed-place controls and returns borrowed pointers to them; the form owns the
// widgets. The order of the calls is also the default Tab order, and later siblings lie on top
// where places overlap. The results panel and menu bar are not built here, so their members are
// filled by BuildResultsPanel and BuildMenuBar.
TWindowControls BuildWindowControls(QWidget* form, char decimalSeparator)
{
    TWindowControls c;
    BuildLeftColumn(form, c);
    BuildCentre(form, c, decimalSeparator);
    BuildRightPanel(form, c);
    BuildBottom(form, c);
    BuildHidden(form, c);
    return c;
}

// Needs a c already filled by BuildWindowControls, since Button4 is taken over from there. Unlike
// the rest of the window this panel uses a grid, so its controls follow its size. The new widgets
// have no parent until setLayout at the end hands them to the panel.
void BuildResultsPanel(QWidget* parent, TWindowControls& c)
{
    c.panelResults = std::make_unique<QWidget>(parent).release();
    c.panelResults->setObjectName(QStringLiteral("panelResults"));
    auto grid = std::make_unique<QGridLayout>();
    // The layout overrides the place given by MakeChild, so the design width of 161 is kept as a
    // minimum.
    c.Button4->setMinimumWidth(161);
    grid->addWidget(c.Button4, 0, 0);
    c.editOutputDirectory = std::make_unique<QLineEdit>().release();
    c.editOutputDirectory->setObjectName(QStringLiteral("editOutputDirectory"));
    c.editOutputDirectory->setPlaceholderText(QStringLiteral("the first recording's folder"));
    c.editOutputDirectory->setToolTip(QStringLiteral("Output folder; empty: the folder of the first recording"));
    grid->addWidget(c.editOutputDirectory, 0, 1);
    c.btnOpenOutput = std::make_unique<QPushButton>(QStringLiteral("Open output folder")).release();
    c.btnOpenOutput->setObjectName(QStringLiteral("btnOpenOutput"));
    grid->addWidget(c.btnOpenOutput, 0, 2);
    c.checkShowSharpened = std::make_unique<QCheckBox>(QStringLiteral("Show sharpened stack")).release();
    c.checkShowSharpened->setObjectName(QStringLiteral("checkShowSharpened"));
    c.checkShowSharpened->setToolTip(QStringLiteral("After a recording: its stack of the most frames, sharpened or raw"));
    c.checkShowSharpened->setChecked(true);
    // Checked but greyed out: while the window is being built there is no stack to switch between.
    c.checkShowSharpened->setEnabled(false);
    grid->addWidget(c.checkShowSharpened, 1, 0);
    c.plotQuality = std::make_unique<TQualityPlot>().release();
    c.plotQuality->setObjectName(QStringLiteral("plotQuality"));
    c.plotQuality->setToolTip(QStringLiteral("Click a point to see its frame"));
    // Spans rows 1 and 2, which gives the plot the height of two rows of controls; the cells on
    // both sides of it stay free for the check boxes, the button and the memory limit.
    grid->addWidget(c.plotQuality, 1, 1, 2, 1);
    c.btnSavePlot = std::make_unique<QPushButton>(QStringLiteral("Save plot as PNG")).release();
    c.btnSavePlot->setObjectName(QStringLiteral("btnSavePlot"));
    grid->addWidget(c.btnSavePlot, 1, 2);
    // A grid cell takes one item here, so caption and spin box share a small widget with a row of
    // its own. Its margins are zero to keep it in line with the neighbouring cells.
    auto memory = std::make_unique<QWidget>();
    auto memoryRow = std::make_unique<QHBoxLayout>();
    memoryRow->setContentsMargins(0, 0, 0, 0);
    memoryRow->addWidget(std::make_unique<QLabel>(QStringLiteral("Memory (MB)")).release());
    c.spinMemoryLimit = std::make_unique<QSpinBox>().release();
    c.spinMemoryLimit->setObjectName(QStringLiteral("spinMemoryLimit"));
    c.spinMemoryLimit->setRange(0, Limits::MaxMemoryLimitMb);
    c.spinMemoryLimit->setSingleStep(100);
    // Qt shows this text in place of the number when the value is the minimum. The range must
    // therefore start at 0, and 0 is what value() returns for "auto"; one step up gives 100.
    c.spinMemoryLimit->setSpecialValueText(QStringLiteral("auto"));
    c.spinMemoryLimit->setToolTip(QStringLiteral("Memory the batch keeps its analysis windows within; "
                                                 "auto: half of the physical memory"));
    memoryRow->addWidget(c.spinMemoryLimit);
    memory->setLayout(memoryRow.release());
    grid->addWidget(memory.release(), 2, 0);
    c.checkFramesCsv = std::make_unique<QCheckBox>(QStringLiteral("Frames table (.csv)")).release();
    c.checkFramesCsv->setObjectName(QStringLiteral("checkFramesCsv"));
    c.checkFramesCsv->setToolTip(QStringLiteral("Beside the quality data, NAME_frames.csv: one row per frame with its "
                                                "time, brightness, quality, rank, centre and shift"));
    grid->addWidget(c.checkFramesCsv, 2, 2);
    c.btnSharpening = std::make_unique<QPushButton>(QStringLiteral("Sharpening...")).release();
    c.btnSharpening->setObjectName(QStringLiteral("btnSharpening"));
    c.btnSharpening->setToolTip(QStringLiteral("Deconvolution and wavelets with a live preview of the stack on show"));
    grid->addWidget(c.btnSharpening, 3, 0);
    // Extra width goes to the middle column, so the folder field and the plot grow while the
    // buttons keep their size.
    grid->setColumnStretch(1, 1);
    c.panelResults->setLayout(grid.release());  // the panel owns the layout and, through it, the widgets
}

// Creates the menus and stores their actions in c; nothing is connected here, so an action has no
// effect until the caller connects its triggered signal. The menus own the actions. An ampersand
// marks the letter that picks the entry from the keyboard.
void BuildMenuBar(QWidget* parent, TWindowControls& c)
{
    c.menuBar = std::make_unique<QMenuBar>(parent).release();
    c.menuBar->setObjectName(QStringLiteral("menuBar"));
    QMenu* file = c.menuBar->addMenu(QStringLiteral("&File"));
    c.actionOpenRecordings = file->addAction(QStringLiteral("&Open recordings..."));
    // The platform's own shortcut for opening, whereas Quit and Process below have fixed keys. Qt
    // maps CTRL to the Command key on macOS.
    c.actionOpenRecordings->setShortcut(QKeySequence::Open);
    c.actionOpenFitsFolder = file->addAction(QStringLiteral("Open &FITS folder..."));
    c.actionOutputFolder = file->addAction(QStringLiteral("Output &folder..."));
    file->addSeparator();
    c.actionQuit = file->addAction(QStringLiteral("&Quit"));
    c.actionQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* batch = c.menuBar->addMenu(QStringLiteral("&Batch"));
    c.actionProcess = batch->addAction(QStringLiteral("&Process"));
    c.actionProcess->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    c.actionStop = batch->addAction(QStringLiteral("&Stop"));
    // Escape works anywhere in the window while this action is enabled; a dialog is a window of
    // its own and keeps its Escape for cancelling.
    c.actionStop->setShortcut(QKeySequence(Qt::Key_Escape));
    QMenu* help = c.menuBar->addMenu(QStringLiteral("&Help"));
    c.actionUsage = help->addAction(QStringLiteral("&Usage"));
    c.actionAbout = help->addAction(QStringLiteral("&About"));
}

}  // namespace plenvora
