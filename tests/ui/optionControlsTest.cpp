// The option controls as values, on a bare widget with no window around them.
#include "windowRig.h"
#include "ui/optionControls.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>

namespace plenvora {

// Each test builds the controls on a plain widget, shows values in them and reads them back, so
// the conversion is tested in both directions without a TForm1.
class TOptionControlsTest : public QObject {
    Q_OBJECT

private slots:
    void ShownSettings_ReadBackUnchanged();
    void TifShownAfterPng_ReadsBackTif();
    void KernelFields_RoundTrip();
};

void TOptionControlsTest::ShownSettings_ReadBackUnchanged()
{
    QWidget form;
    // The second argument is the decimal separator, seen in the drift field's starting text "0,5".
    TWindowControls c = BuildWindowControls(&form, ',');
    BuildResultsPanel(&form, c);
    QCOMPARE(c.eXRotCorr->text(), QStringLiteral("0,5"));

    TPersistedSettings settings;
    // Most values differ from what the controls start with or from their neighbours, so one that
    // is not carried over, or ends up in the wrong control, shows in the comparison.
    settings.gradient = false;
    settings.edge = true;
    settings.top = false;
    settings.bottomright = false;
    settings.drizzle = true;
    settings.multiPoint = true;
    settings.mpBoxSize = 64;
    settings.mpSpacing = 20;
    settings.mpLocalSelect = false;
    settings.writeQuality = false;
    settings.refCount = 333;
    settings.tif = false;
    settings.png = true;
    settings.atFrame = {"7", "0", "90", "12"};
    settings.atPercentage = {"1", "2", "3", "4"};
    settings.saveRaw = false;
    settings.blendRawInConvolved = 65;
    settings.cogThreshold = 44;
    settings.gradientSize = 5;
    settings.imageWidth = 1280;  // a whole frame, past the sliders' usual range
    settings.imageHeight = 120;
    settings.fullFrame = true;
    settings.memoryLimit = 1500;
    settings.xDriftPer1800 = "1,5";
    settings.yDriftPer1800 = "-2";
    settings.outputPrefix = "moon_";
    settings.outputDirectory = "/stacks/";
    settings.colour = true;
    settings.bayerPattern = "BGGR";
    ShowSettings(c, settings);

    QVERIFY(c.panelGradient->isHidden() && !c.panelEdge->isHidden());
    // Index 1 is the box for top, which was switched off.
    QCOMPARE(c.directionBoxes[1]->palette().color(QPalette::Window), LightRed);
    const ProcessingOptions options = ReadOptionControls(c);
    QCOMPARE(options.estimator, TEstimator::Edge);
    // The two false entries, at index 1 and 7, are top and bottomright as set above.
    QCOMPARE(options.EdgeDirections(), (std::array<bool, 8>{true, false, true, true, true, true, true, false}));
    QCOMPARE(options.refCount, 333);
    QCOMPARE(options.outputFormat, TOutputFormat::Png);
    QCOMPARE(options.blendRawInConvolved, 65);
    QVERIFY(options.multiPoint);
    QCOMPARE(options.mpBoxSize, 64);
    QCOMPARE(options.mpSpacing, 20);
    QVERIFY(!options.mpLocalSelect);
    QCOMPARE(options.cogThreshold, 44);
    QCOMPARE(options.gradientSize, 5);
    QCOMPARE(c.Label23->text(), QStringLiteral("Best for Dim and Noisy\ndata"));
    QCOMPARE(options.imageWidth, 1280);
    QVERIFY(options.fullFrame);
    QCOMPARE(options.memoryLimit, 1500);
    // The drift stays text, comma included, and is not turned into a number here.
    QCOMPARE(options.xDriftPer1800, std::string("1,5"));
    QCOMPARE(options.outputPrefix, std::string("moon_"));
    QVERIFY(options.colour);
    QCOMPARE(options.bayerPattern, TBayerChoice::BGGR);

    // The kernel folder is not taken from the controls, so it has to come from the previous
    // settings passed in.
    TPersistedSettings previous;
    previous.kernelDir = "/kernels/";
    TPersistedSettings expected = settings;
    expected.kernelDir = previous.kernelDir;
    // No kernel was given in the settings, so the fields still hold the default kernel and are
    // read back as that.
    expected.kernelFields = JoinKernelFields(KernelToFields(DefaultOutputKernel()));
    QVERIFY(ShownSettings(c, options, previous) == expected);
}

void TOptionControlsTest::TifShownAfterPng_ReadsBackTif()
{
    QWidget form;
    TWindowControls c = BuildWindowControls(&form, '.');
    BuildResultsPanel(&form, c);
    TPersistedSettings settings;
    settings.tif = false;
    settings.png = true;
    ShowSettings(c, settings);
    QCOMPARE(ReadOptionControls(c).outputFormat, TOutputFormat::Png);
    // png is still true, so both flags are set now and TIFF has to win. The button for PNG must
    // also lose its mark from the first call.
    settings.tif = true;
    ShowSettings(c, settings);
    QVERIFY(!c.radioPNG->isChecked());
    QCOMPARE(ReadOptionControls(c).outputFormat, TOutputFormat::Tiff);
}

void TOptionControlsTest::KernelFields_RoundTrip()
{
    QWidget form;
    TWindowControls c = BuildWindowControls(&form, '.');
    BuildResultsPanel(&form, c);
    // Fresh controls already show the default kernel.
    QVERIFY(ShownKernelFields(c).values == KernelToFields(DefaultOutputKernel()).values);
    TKernelFields fields = ShownKernelFields(c);
    // Index 7 is row 1, column 2, as 1 * 5 + 2 = 7. Changing one coefficient and the scale shows
    // that both reach their own field.
    fields.values[7] = "-12";
    fields.scale = "40";
    ShowKernelFields(c, fields);
    QCOMPARE(c.kernelFields[7]->text(), QStringLiteral("-12"));
    QVERIFY(ShownKernelFields(c).scale == "40");
}

namespace {
// The constant exists for its initialiser, which registers the test during static initialisation.
// The lambda creates the test object only when it is called.
const int registered = RegisterWindowTest([] { return std::make_unique<TOptionControlsTest>(); });
}

}  // namespace plenvora

#include "optionControlsTest.moc"
