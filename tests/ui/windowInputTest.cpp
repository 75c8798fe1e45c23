// Input checked where it is typed, and every shown option kept from one start to the next.
#include "windowRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

namespace plenvora {

// Types into the window key by key and checks what the fields let through, what they mark as out
// of range, and what the window refuses with a message. Setting a field's text from code would
// bypass its validator, so the typed cases go through Retype and read the mark with Tinted. The
// last two tests close the window and open another in the same temporary folder, then compare the
// captured options and the fields with what was set before.
class TWindowInputTest : public QObject {
    Q_OBJECT

private slots:
    void TypedStackFields_RefuseLettersAndMarkOutOfRange();
    void KernelCells_TakeWholeNumbersOnly();
    void NonKernelFile_Refused_WithMessage();
    void RecordingButtons_OffUntilARecordingOpens();
    void EveryShownOption_SurvivesCloseAndStart();
    void HandEditedKernel_KeptAcrossStartAndAskedBeforeLoad();
};

namespace {

void Retype(QLineEdit* field, const QString& text)
{
    // Emptied first on purpose: if the new text is refused whole, an empty field shows it, while a
    // selection left in place would keep the old text.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// The mark is looked for in the field's style sheet, not in its palette, which is what Background
// in the rig reads.
bool Tinted(QLineEdit* field) { return field->styleSheet().contains(QStringLiteral("background")); }

}  // namespace

void TWindowInputTest::TypedStackFields_RefuseLettersAndMarkOutOfRange()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QLineEdit* percent = Control<QLineEdit>(window, "tSaveP1");
    QLineEdit* frames = Control<QLineEdit>(window, "tSaveF2");

    Retype(percent, QStringLiteral("abc"));
    QCOMPARE(percent->text(), QString());
    // Refusal works key by key: the x is dropped, the 3 and the 0 stay.
    Retype(frames, QStringLiteral("3x0"));
    QCOMPARE(frames->text(), QStringLiteral("30"));
    QVERIFY(!Tinted(frames));

    Retype(percent, QStringLiteral("150"));
    // 150 can be typed and stays in the field; it is marked, and the batch start refuses it.
    QVERIFY(!percent->hasAcceptableInput());
    QVERIFY(Tinted(percent));
    // A recording is opened first so that its absence cannot be what stops the batch.
    rig.OpenRecording(30);
    window.StartBatch();
    QVERIFY(!window.BatchRunning());
    QCOMPARE(rig.answers->messages, QStringList{QStringLiteral("\"150\" is no percentage from 0 to 100.")});

    Retype(percent, QStringLiteral("15"));
    QVERIFY(!Tinted(percent));
}

void TWindowInputTest::KernelCells_TakeWholeNumbersOnly()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QLineEdit* cell = Control<QLineEdit>(window, "t13");
    // The point and the e are dropped, and what remains of -1.5e is -15.
    Retype(cell, QStringLiteral("-1.5e"));
    QCOMPARE(cell->text(), QStringLiteral("-15"));
    Retype(cell, QStringLiteral("abc"));
    QCOMPARE(cell->text(), QString());
    QLineEdit* scale = Control<QLineEdit>(window, "tScale");
    Retype(scale, QStringLiteral("0"));
    QVERIFY(Tinted(scale));
}

void TWindowInputTest::NonKernelFile_Refused_WithMessage()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path text = rig.temp / "notes.txt";
    WriteBytes(text, "not a kernel");
    rig.answers->openKernel = QString::fromStdString(text.string());
    QTest::mouseClick(Control<QPushButton>(window, "Button6"), Qt::LeftButton);
    QCOMPARE(rig.answers->messages.size(), 1);
    QVERIFY(rig.answers->messages.front().contains(QStringLiteral("not a kernel file")));

    // The right name, the wrong content.
    const std::filesystem::path fake = rig.temp / "fake.acf";
    // Two bytes, where a saved kernel file has 54.
    WriteBytes(fake, "12");
    rig.answers->openKernel = QString::fromStdString(fake.string());
    QTest::mouseClick(Control<QPushButton>(window, "Button6"), Qt::LeftButton);
    QCOMPARE(rig.answers->messages.size(), 2);
    // Messages add up over the test, so the newest is the last one.
    QVERIFY(rig.answers->messages.back().contains(QStringLiteral("cannot be read as a 5x5 convolution matrix")));
}

void TWindowInputTest::RecordingButtons_OffUntilARecordingOpens()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QPushButton* view = Control<QPushButton>(window, "Button3");
    QPushButton* process = Control<QPushButton>(window, "Button1");
    QVERIFY(!view->isEnabled());
    QVERIFY(!process->isEnabled());
    // An existing folder without recordings has to leave the button off.
    rig.answers->folder = QString::fromStdString((rig.temp / "empty").string());
    std::filesystem::create_directories(rig.temp / "empty");
    QTest::mouseClick(Control<QPushButton>(window, "Button10"), Qt::LeftButton);
    QVERIFY(!process->isEnabled());

    rig.OpenRecording(30);
    QVERIFY(view->isEnabled());
    QVERIFY(process->isEnabled());
    window.StartBatch();
    // The wait runs the event loop until the batch has ended; both buttons must then be usable
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    QVERIFY(view->isEnabled());
    QVERIFY(process->isEnabled());
}

void TWindowInputTest::EveryShownOption_SurvivesCloseAndStart()
{
    TWindowRig rig;
    {
        TForm1& window = rig.Open();
        Control<QSlider>(window, "TrackBar1")->setValue(61);
        Control<QSpinBox>(window, "udGradient")->setValue(5);
        // Slider steps count eight pixels: 30 becomes a width of 240, and 25 on the height slider
        // becomes 200.
        Control<QSlider>(window, "trackWidth")->setValue(30);
        Control<QSlider>(window, "trackHeight")->setValue(25);
        Control<QLineEdit>(window, "eXRotCorr")->setText(QStringLiteral("2"));
        Control<QLineEdit>(window, "eYRotCorr")->setText(QStringLiteral("-1"));
        Control<QLineEdit>(window, "editOutputPrefix")->setText(QStringLiteral("jup_"));
        Control<QCheckBox>(window, "checkFolders")->click();
        Control<QCheckBox>(window, "checkNormBrightnessStack")->click();
        Control<QCheckBox>(window, "checkSaveOrdered")->click();
        Control<QCheckBox>(window, "checkWriteQuality")->click();
        Control<QCheckBox>(window, "checkOutputRaw")->click();
        Control<QCheckBox>(window, "checkColour")->click();
        Control<QComboBox>(window, "comboBayer")->setCurrentIndex(4);
        Control<QLineEdit>(window, "tSaveP2")->setText(QStringLiteral("33"));
        QVERIFY(window.close());
    }
    // Taken after closing but before the reset, while the rig still owns the window. It is the
    // reference for the options this test leaves alone.
    const ProcessingOptions before = rig.window->CaptureOptions();
    rig.window.reset();

    TForm1& window = rig.Open();
    const ProcessingOptions after = window.CaptureOptions();
    QCOMPARE(after.cogThreshold, 61);
    QCOMPARE(Text(window, "lblCog"), QStringLiteral("61"));
    QCOMPARE(after.gradientSize, 5);
    QCOMPARE(Text(window, "lblGradientSize"), QStringLiteral("5"));
    QCOMPARE(after.imageWidth, 240);
    QCOMPARE(after.imageHeight, 200);
    QCOMPARE(Text(window, "lblW"), QStringLiteral("240"));
    QCOMPARE(after.xDriftPer1800, std::string("2"));
    QCOMPARE(after.yDriftPer1800, std::string("-1"));
    QCOMPARE(after.outputPrefix, std::string("jup_"));
    // Each of these boxes was clicked once, so the values are the opposites of the defaults:
    // ordered saving was off at the start, the other four on.
    QVERIFY(!after.folders && !after.normalizeStackBrightness && after.saveOrderedBmp && !after.writeQuality && !after.saveRaw);
    // The fields count from 1 and the array from 0, so tSaveP2 is index 1.
    QCOMPARE(after.atPercentage[1], std::string("33"));
    QVERIFY(after.colour);
    QCOMPARE(after.bayerPattern, TBayerChoice::GBRG);
    // Every other option as it was.
    QCOMPARE(after.EdgeDirections(), before.EdgeDirections());
    QCOMPARE(after.refCount, before.refCount);
    QCOMPARE(after.blendRawInConvolved, before.blendRawInConvolved);
    QCOMPARE(after.drizzle, before.drizzle);
    QCOMPARE(after.outputFormat, before.outputFormat);
    QCOMPARE(after.estimator, before.estimator);
}

void TWindowInputTest::HandEditedKernel_KeptAcrossStartAndAskedBeforeLoad()
{
    TWindowRig rig;
    const QString file = QString::fromStdString((rig.temp / "k.acf").string());
    {
        TForm1& window = rig.Open();
        rig.answers->saveKernel = file;
        QTest::mouseClick(Control<QPushButton>(window, "Button5"), Qt::LeftButton);
        // Edited after the save, so the fields and k.acf now differ: 75 on screen, 60 in the file.
        Retype(Control<QLineEdit>(window, "t22"), QStringLiteral("75"));
        QVERIFY(window.close());
    }
    rig.window.reset();

    TForm1& window = rig.Open();
    QCOMPARE(Text(window, "t22"), QStringLiteral("75"));  // not the saved file's 60
    Retype(Control<QLineEdit>(window, "t00"), QStringLiteral("4"));
    rig.answers->openKernel = file;
    // confirm returns stopOnClose for whatever question it is asked, here the one before the
    // fields are overwritten.
    rig.answers->stopOnClose = false;  // "no": keep the fields
    QTest::mouseClick(Control<QPushButton>(window, "Button6"), Qt::LeftButton);
    // The rig's counter spans both windows, so 1 also shows that closing the first one with an
    // unsaved edit asked nothing.
    QCOMPARE(rig.answers->questions, 1);
    QCOMPARE(Text(window, "t00"), QStringLiteral("4"));
    rig.answers->stopOnClose = true;
    QTest::mouseClick(Control<QPushButton>(window, "Button6"), Qt::LeftButton);
    QCOMPARE(rig.answers->questions, 2);
    QCOMPARE(Text(window, "t22"), QStringLiteral("60"));
}

namespace {
// Runs as the file's constants are initialised, and hands over a factory instead of a finished
// test object.
const int registered = RegisterWindowTest([] { return std::make_unique<TWindowInputTest>(); });
}

}  // namespace plenvora

#include "windowInputTest.moc"
