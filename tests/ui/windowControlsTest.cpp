// Defaults, window sizes, the small option handlers and reference picking, without a recording.
#include "windowRig.h"

#include <QCheckBox>
#include <QFrame>
#include <QProgressBar>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

namespace plenvora {

// Drives the main window's controls directly and compares labels, widget geometry and captured
// options with expected values. A control change passes through the window's handlers into places
// that have to agree: the texts shown, the layout, and AnalysisState or CaptureOptions. The size
// sliders count in steps of 8 pixels, and a change of size also puts the reference rectangle back
// to its default. Picking a rectangle is a small state machine in rectClickState, from -2 (idle)
// to -1 (waiting for the first corner) to 1 (done). Each slot opens its own window, so defaults
// hold at its start.
class TWindowControlsTest : public QObject {
    Q_OBJECT

private slots:
    void NoSettingsOrKernels_ShowsDefaults();
    void WidthPosition80_WidensPanelAndWindow();
    void GradientSize_ChoosesAdvice_data();
    void GradientSize_ChoosesAdvice();
    void ConvolvedCleared_HidesBlendControls();
    void MultiPointOff_DisablesItsBoxControls();
    void DirectionBoxClicked_TurnsRedThenLime();
    void PreviewClicks_ClampAndOrderCorners();
    void ClicksOutsidePicking_ChangeNothing();
    void FullFrame_SizesToTheFrameAndScalesThePreview();
    void LargerWindow_GrowsThePreview_AndSmallerGivesTheDesignBack();
};

void TWindowControlsTest::NoSettingsOrKernels_ShowsDefaults()
{
    TWindowRig rig;
    TForm1& window = rig.Open();

    QCOMPARE(window.windowTitle(), QStringLiteral("Plenvora! " PLENVORA_VERSION " - Ostrel Version, 16-bit FITs ONLY"));
    QVERIFY(Control<QRadioButton>(window, "radGrad")->isChecked());
    QVERIFY(!Control<QRadioButton>(window, "radEdge")->isChecked());
    // isHidden reads a widget's own hidden flag, so it answers correctly even when the window is
    // not on screen, where isVisible would be false for every widget.
    QVERIFY(!Control<QFrame>(window, "panelGradient")->isHidden());
    QVERIFY(Control<QFrame>(window, "panelEdge")->isHidden());
    QCOMPARE(Control<QSpinBox>(window, "udGradient")->value(), 3);
    QCOMPARE(Text(window, "lblGradientSize"), QStringLiteral("3"));
    QCOMPARE(Text(window, "Label23"), QStringLiteral("Recommended setting"));
    for (const char* name : {"qLB", "qB", "qRB", "qL", "qR", "qLO", "qO", "qRO"}) {
        QCheckBox* box = Control<QCheckBox>(window, name);
        QVERIFY2(box->isChecked(), name);
        QCOMPARE(Background(box), Lime);
    }
    QCOMPARE(Text(window, "Label18"), QStringLiteral("100"));
    QCOMPARE(Text(window, "lblBlend"), QStringLiteral("50"));
    QCOMPARE(Text(window, "lblCog"), QStringLiteral("20"));
    QCOMPARE(Text(window, "lblW"), QStringLiteral("392"));
    QCOMPARE(Text(window, "lblH"), QStringLiteral("392"));
    QVERIFY(Control<QRadioButton>(window, "radioTIF")->isChecked());
    QCOMPARE(Text(window, "tSaveF3"), QStringLiteral("1000"));
    QCOMPARE(Text(window, "tSaveP4"), QStringLiteral("80"));

    // The expected texts come from the kernel functions rather than from literals, in the order
    // ShownKernel uses: cells, scale, offset. The separate check of t22 against 60 holds the
    // default kernel itself to at least one fixed number.
    const TKernelFields expected = KernelToFields(DefaultOutputKernel());
    std::vector<QString> expectedTexts;
    for (const std::string& value : expected.values) expectedTexts.push_back(QString::fromStdString(value));
    expectedTexts.push_back(QString::fromStdString(expected.scale));
    expectedTexts.push_back(QString::fromStdString(expected.offset));
    QCOMPARE(ShownKernel(window), expectedTexts);
    QCOMPARE(Text(window, "t22"), QStringLiteral("60"));

    QCOMPARE(Canvas(window)->width(), 800);
    QCOMPARE(Canvas(window)->height(), 684);
    // The panel is 2 pixels larger than the picture each way: 392 + 2 = 394.
    QCOMPARE(Control<QFrame>(window, "Panel1")->size(), QSize(394, 394));
    QCOMPARE(Control<QLabel>(window, "Image1")->size(), QSize(392, 392));
    // Left, top, right, bottom: the default leaves 20 pixels free on each side, so 392 - 21 = 371
    // is the last column and row inside it.
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{20, 20, 371, 371}));
    QCOMPARE(window.AnalysisState().rectClickState, -2);

    const char* const lights[] = {"lblP1", "lblP2", "lblP3", "lblP4"};
    const char* const lightTexts[] = {" Q", " R", " O", " S"};
    for (int i = 0; i < 4; ++i) {
        QLabel* light = Control<QLabel>(window, lights[i]);
        QCOMPARE(light->text(), QString::fromLatin1(lightTexts[i]));
        QCOMPARE(Background(light), Red);
        QVERIFY(light->font().bold());
    }
    QVERIFY(!Control<QWidget>(window, "Button4")->isHidden());  // shown with the output folder field
    for (const char* hidden : {"ListBox1", "btnFindSize", "checkNormBright", "groupAlignment", "checkRefBlur",
                               "checkRefFindDivisor"}) {
        QVERIFY2(Control<QWidget>(window, hidden)->isHidden(), hidden);
    }
    QVERIFY(!Control<QPushButton>(window, "Button8")->isHidden());
    QVERIFY(!Control<QLabel>(window, "Label17")->isHidden());

    const ProcessingOptions options = window.CaptureOptions();
    QCOMPARE(options.blendRawInConvolved, 50);
    QCOMPARE(options.refCount, 100);
    QVERIFY(options.ignoreDimFrames && options.squaredBrightness && options.refPreBlur);
    QVERIFY(!options.fastAlign && !options.sortOnDifference && !options.refAutoKernelScale);
}

void TWindowControlsTest::WidthPosition80_WidensPanelAndWindow()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QSlider* width = Control<QSlider>(window, "trackWidth");

    // 80 steps of 8 make 640 pixels, the panel adds 2 and the canvas another 374: 642 + 374 =
    // 1016. The height is untouched, so only the right edge of the reference rectangle moves, to
    // 640 - 21 = 619.
    width->setValue(80);
    QCOMPARE(Control<QFrame>(window, "Panel1")->width(), 642);
    QCOMPARE(Canvas(window)->width(), 1016);
    QCOMPARE(Text(window, "lblW"), QStringLiteral("640"));
    QCOMPARE(Control<QWidget>(window, "Panel2")->x(), 1016 - 176);
    QCOMPARE(Control<QProgressBar>(window, "Gauge1")->width(), 1016);
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{20, 20, 619, 371}));

    // Panel 426 wide is the last that keeps the narrow window.
    width->setValue(53);
    // 53 * 8 + 2 = 426, and 426 + 374 is exactly 800, the narrow width. One more step gives a
    // panel of 434 and a canvas of 808.
    QCOMPARE(Control<QFrame>(window, "Panel1")->width(), 426);
    QCOMPARE(Canvas(window)->width(), 800);
    width->setValue(54);
    QCOMPARE(Canvas(window)->width(), 434 + 374);

    // The track bar clamps: 1280 x 960 frames end at 640 x 560.
    width->setValue(1280 / 8);
    // The calls ask for steps 160 and 120, but the sliders end at 80 and 70, which are 640 and 560
    // pixels.
    Control<QSlider>(window, "trackHeight")->setValue(960 / 8);
    QCOMPARE(Text(window, "lblW"), QStringLiteral("640"));
    QCOMPARE(Text(window, "lblH"), QStringLiteral("560"));
    QCOMPARE(Control<QFrame>(window, "Panel1")->size(), QSize(642, 562));
}

// Qt Test pairs this slot with GradientSize_ChoosesAdvice by its _data suffix and runs that test
// once for each row. A two-entry list stands for advice with a line break.
void TWindowControlsTest::GradientSize_ChoosesAdvice_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("2") << 2 << QStringList{"Good for HQ data"};
    QTest::newRow("3") << 3 << QStringList{"Recommended setting"};
    QTest::newRow("4") << 4 << QStringList{"Best for Dim and Noisy", "data"};
    QTest::newRow("5") << 5 << QStringList{"Best for Dim and Noisy", "data"};
}

void TWindowControlsTest::GradientSize_ChoosesAdvice()
{
    QFETCH(int, size);
    QFETCH(QStringList, lines);
    TWindowRig rig;
    TForm1& window = rig.Open();
    QSpinBox* spinner = Control<QSpinBox>(window, "udGradient");
    // A spin box signals only real changes, and this one starts at 3. For size 3 the path is 3, 4,
    // 3; for size 5 the first call changes nothing and the second goes from 3 to 5.
    spinner->setValue(size == 3 ? 4 : 3);  // a change, so the handler runs
    spinner->setValue(size);
    QCOMPARE(Text(window, "Label23").split(QLatin1Char('\n')), lines);
    QCOMPARE(Text(window, "lblGradientSize"), QString::number(size));
    QCOMPARE(window.CaptureOptions().gradientSize, size);
}

void TWindowControlsTest::ConvolvedCleared_HidesBlendControls()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QCheckBox* convolved = Control<QCheckBox>(window, "checkOutputConvolved");
    // The label shows five times the spinner: 7 gives 35.
    Control<QSpinBox>(window, "udBlend")->setValue(7);
    QCOMPARE(Text(window, "lblBlend"), QStringLiteral("35"));

    convolved->click();
    for (const char* blend : {"Label11", "lblBlend", "udBlend"}) QVERIFY2(Control<QWidget>(window, blend)->isHidden(), blend);
    // Hiding the controls must not lose the blend; the option still reads 35 while saveConvolved
    // is off.
    QCOMPARE(window.CaptureOptions().blendRawInConvolved, 35);
    QVERIFY(!window.CaptureOptions().saveConvolved);

    convolved->click();
    for (const char* blend : {"Label11", "lblBlend", "udBlend"}) QVERIFY2(!Control<QWidget>(window, blend)->isHidden(), blend);
    QCOMPARE(Text(window, "lblBlend"), QStringLiteral("35"));
}

void TWindowControlsTest::MultiPointOff_DisablesItsBoxControls()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QCheckBox* multiPoint = Control<QCheckBox>(window, "checkMultiPoint");
    const std::array<const char*, 3> names{"spinMpBoxSize", "spinMpSpacing", "checkMpLocalSelect"};
    QVERIFY(!multiPoint->isChecked());
    for (const char* name : names) QVERIFY2(!Control<QWidget>(window, name)->isEnabled(), name);

    multiPoint->click();
    for (const char* name : names) QVERIFY2(Control<QWidget>(window, name)->isEnabled(), name);
    Control<QSpinBox>(window, "spinMpBoxSize")->setValue(40);
    Control<QSpinBox>(window, "spinMpSpacing")->setValue(24);
    Control<QCheckBox>(window, "checkMpLocalSelect")->click();
    const ProcessingOptions options = window.CaptureOptions();
    // One click turned mpLocalSelect off, so it starts out on.
    QVERIFY(options.multiPoint && !options.mpLocalSelect);
    QCOMPARE(options.mpBoxSize, 40);
    QCOMPARE(options.mpSpacing, 24);

    multiPoint->click();
    for (const char* name : names) QVERIFY2(!Control<QWidget>(window, name)->isEnabled(), name);
}

void TWindowControlsTest::DirectionBoxClicked_TurnsRedThenLime()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    Control<QRadioButton>(window, "radEdge")->click();
    QVERIFY(!Control<QFrame>(window, "panelEdge")->isHidden());
    QVERIFY(Control<QFrame>(window, "panelGradient")->isHidden());

    QCheckBox* right = Control<QCheckBox>(window, "qR");
    // The box starts checked, so the first click clears it. The colour and the option named right
    // have to change together, while left, its opposite, stays set.
    right->click();
    QCOMPARE(Background(right), Red);
    QVERIFY(!window.CaptureOptions().right);
    QVERIFY(window.CaptureOptions().left);
    QCOMPARE(window.CaptureOptions().estimator, TEstimator::Edge);
    right->click();
    QCOMPARE(Background(right), Lime);
}

void TWindowControlsTest::PreviewClicks_ClampAndOrderCorners()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QLabel* image = Control<QLabel>(window, "Image1");

    QTest::mouseClick(Control<QPushButton>(window, "Button8"), Qt::LeftButton);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Click Top Left"));
    QCOMPARE(window.AnalysisState().rectClickState, -1);

    // The picture is 392 x 392, so y = 500 lies below it. The corner is held inside a margin: x =
    // 5 becomes 13 and y = 500 becomes 378, which is 392 - 14.
    Press(image, 5, 500);
    QCOMPARE(window.AnalysisState().referenceRect.left, 13);
    QCOMPARE(window.AnalysisState().referenceRect.top, 378);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Click Bottom Right"));

    // The second corner lies above the first: the corners are ordered.
    Press(image, 200, 100);
    // The picked corners are (13, 378) and (200, 100): the smaller y becomes the top and the
    // larger the bottom.
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{13, 100, 200, 378}));
    QCOMPARE(window.AnalysisState().rectClickState, 1);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Done! Click for new reference"));
    // toImage gives a snapshot, so it has to be taken again after the next pick. Two corners are
    // white and a point inside is black, which shows an outline and not a filled box.
    QImage shown = image->pixmap().toImage();
    QCOMPARE(shown.pixelColor(13, 100), QColor(Qt::white));
    QCOMPARE(shown.pixelColor(200, 378), QColor(Qt::white));
    QCOMPARE(shown.pixelColor(100, 200), QColor(Qt::black));

    // A click on the prompt starts again; the new outline replaces the old one.
    Press(Control<QLabel>(window, "Label17"), 1, 1);
    QCOMPARE(window.AnalysisState().rectClickState, -1);
    Press(image, 300, 60);
    Press(image, 50, 320);
    shown = image->pixmap().toImage();
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{50, 60, 300, 320}));
    QCOMPARE(shown.pixelColor(50, 60), QColor(Qt::white));
    // A corner of the old outline, outside the new one, has gone back to black.
    QCOMPARE(shown.pixelColor(13, 100), QColor(Qt::black));
}

void TWindowControlsTest::ClicksOutsidePicking_ChangeNothing()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QLabel* image = Control<QLabel>(window, "Image1");
    const TRect start = window.AnalysisState().referenceRect;

    Press(image, 50, 60);  // state -2
    QCOMPARE(window.AnalysisState().referenceRect, start);
    QCOMPARE(window.AnalysisState().rectClickState, -2);
    QCOMPARE(Text(window, "Label17"), QString());

    QTest::mouseClick(Control<QPushButton>(window, "Button8"), Qt::LeftButton);
    Press(image, 30, 40);
    Press(image, 200, 210);
    const TRect picked = window.AnalysisState().referenceRect;
    // A finished pick is final until the button or the prompt starts a new one, so a third click
    // must not move either corner.
    Press(image, 100, 100);  // state 1
    QCOMPARE(window.AnalysisState().referenceRect, picked);
    QCOMPARE(window.AnalysisState().rectClickState, 1);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Done! Click for new reference"));
}

void TWindowControlsTest::FullFrame_SizesToTheFrameAndScalesThePreview()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    rig.OpenRecording(30, "big", 704, 576);
    QCOMPARE(window.CaptureOptions().imageWidth, 640);  // the usual range
    QCOMPARE(window.CaptureOptions().imageHeight, 560);

    QCheckBox* fullFrame = Control<QCheckBox>(window, "checkFullFrame");
    QTest::mouseClick(fullFrame, Qt::LeftButton);
    QCOMPARE(window.CaptureOptions().imageWidth, 704);
    QCOMPARE(window.CaptureOptions().imageHeight, 576);
    // Shown at 640 / 704 of its size; a click lands where it points in the window.
    QLabel* image = Control<QLabel>(window, "Image1");
    // 576 * 640 / 704 is 523.6, rounded to 524.
    QCOMPARE(image->size(), QSize(640, 524));
    QTest::mouseClick(Control<QPushButton>(window, "Button8"), Qt::LeftButton);
    Press(image, 40, 40);
    Press(image, 620, 480);
    const TRect rect = window.AnalysisState().referenceRect;
    // Each click is scaled by 704 / 640 = 1.1: 40 becomes 44 and 620 becomes 682. In y, 480
    // becomes about 528, which is more than the shown height of 524, so an unscaled click could
    // not pass.
    QCOMPARE(rect.left, 44);
    QCOMPARE(rect.right, 682);
    QVERIFY2(rect.bottom > 524, qPrintable(QString::number(rect.bottom)));

    QTest::mouseClick(fullFrame, Qt::LeftButton);
    QCOMPARE(window.CaptureOptions().imageWidth, 640);
    QCOMPARE(image->size(), QSize(640, 560));
}

void TWindowControlsTest::LargerWindow_GrowsThePreview_AndSmallerGivesTheDesignBack()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    window.show();
    rig.OpenRecording(30, "big", 704, 576);
    QCOMPARE(window.CaptureOptions().imageWidth, 640);
    QLabel* image = Control<QLabel>(window, "Image1");
    QCOMPARE(image->size(), QSize(640, 560));
    auto* area = Control<QScrollArea>(window, "scrollArea");
    // The whole design in view (the offscreen screen is smaller than it), then room to spare.
    const int frame = 2 * area->frameWidth();
    // The canvas's preferred size, plus what the window puts around the scroll area, plus the
    // area's frame on both sides: at this size no scroll bar is needed.
    const QSize design = area->widget()->sizeHint() + window.size() - area->size() + QSize(frame, frame);
    window.resize(design);
    QTRY_COMPARE(area->verticalScrollBar()->maximum(), 0);
    QCOMPARE(image->size(), QSize(640, 560));
    auto* drift = Control<QLineEdit>(window, "eXRotCorr");
    auto* gauge = Control<QProgressBar>(window, "Gauge1");
    // mapTo gives the picture's corner in canvas coordinates. The gap below the picture is kept to
    // check that the field moves down with the growing picture.
    const int driftBelowPicture = drift->y() - (image->mapTo(Canvas(window), QPoint(0, 0)).y() + image->height());

    // 640 + 320 = 960 and 560 + 280 = 840, so the extra room fits a factor of 1.5 in both
    // directions.
    window.resize(design + QSize(320, 280));
    QTRY_COMPARE(image->size(), QSize(960, 840));  // grown half again, in proportion
    QCOMPARE(window.CaptureOptions().imageWidth, 640);  // the analysis window is not the shown size
    QCOMPARE(drift->y() - (image->mapTo(Canvas(window), QPoint(0, 0)).y() + image->height()), driftBelowPicture);
    QVERIFY(gauge->y() > drift->y() + drift->height());
    QCOMPARE(area->verticalScrollBar()->maximum(), 0);  // it grew into the room, not past it
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    // A click on the grown picture lands at the window pixel it shows.
    QTest::mouseClick(Control<QPushButton>(window, "Button8"), Qt::LeftButton);
    Press(image, 60, 60);
    Press(image, 900, 780);
    // Divided by the factor 1.5, 60 becomes 40 and 900 becomes 600.
    QCOMPARE(window.AnalysisState().referenceRect.left, 40);
    QCOMPARE(window.AnalysisState().referenceRect.right, 600);

    window.resize(design);
    QTRY_COMPARE(image->size(), QSize(640, 560));
    // Fixed numbers, because going back has to restore the design positions and not merely a
    // consistent layout.
    QCOMPARE(drift->y(), 592);
    QCOMPARE(gauge->y(), 628);
}

namespace {
const int registered = RegisterWindowTest([] { return std::make_unique<TWindowControlsTest>(); });
}

}  // namespace plenvora

#include "windowControlsTest.moc"
