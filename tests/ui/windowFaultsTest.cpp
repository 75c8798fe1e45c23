// State that must not outlive what it described, and a batch that ends while the window asks a question.
#include "windowRig.h"

#include <QListWidget>
#include <QProgressBar>
#include <QSlider>

namespace plenvora {

// Checks that the window drops state once the thing it described is gone: the picked rectangle,
// its prompt, the status text and the stage lights. It also checks that a batch may end by itself
// while the close question is open. Each slot first builds up the old state, through PickRectangle
// or a running batch, then makes one change and reads the window again.
class TWindowFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void SecondRecordingOfSameSize_ShowsNothingOfTheFirst();
    void SizeChangeResetsRectangle_ClearsDonePrompt();
    void BatchEndsWhileCloseQuestionOpen_YesCloses();
    void StopDuringBatch_LightsBackToRed();
};

namespace {

// Leaves the pick finished (rectClickState 1) with the done prompt showing. Both corners fit a 160
// x 120 recording as well as the default 392 x 392 window.
void PickRectangle(TForm1& window)
{
    QLabel* image = Control<QLabel>(window, "Image1");
    QTest::mouseClick(Control<QPushButton>(window, "Button8"), Qt::LeftButton);
    Press(image, 30, 30);
    Press(image, 120, 100);
}

}  // namespace

void TWindowFaultsTest::SecondRecordingOfSameSize_ShowsNothingOfTheFirst()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    rig.OpenRecording(30, "first");
    QCOMPARE(window.StatusText(0), QStringLiteral("30 Frames"));
    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    QVERIFY(window.StatusText(1).endsWith(QStringLiteral("Done 1/1!")));
    PickRectangle(window);
    QCOMPARE(window.AnalysisState().rectClickState, 1);
    QCOMPARE(window.Light(TStage::Stack), TLight::Lime);

    // Same size as the first, so no change of size can do the resetting; opening the file must do
    // it.
    const std::filesystem::path second = rig.OpenRecording(40, "second");
    QCOMPARE(window.StatusText(0), QStringLiteral("40 Frames"));
    QCOMPARE(window.StatusText(1), QString());
    QCOMPARE(window.AnalysisState().rectClickState, -2);
    QCOMPARE(window.AnalysisState().referenceRect, DefaultReferenceRect(160, 120));
    QCOMPARE(Text(window, "Label17"), QString());
    for (TStage stage : {TStage::Quality, TStage::Reference, TStage::Optimise, TStage::Stack}) {
        QCOMPARE(window.Light(stage), TLight::Red);
    }
    QCOMPARE(window.OutputDirectory(), second.parent_path().string() + "/");
}

void TWindowFaultsTest::SizeChangeResetsRectangle_ClearsDonePrompt()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    PickRectangle(window);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Done! Click for new reference"));

    // 60 steps of 8 are 480 pixels; the height stays at 392.
    Control<QSlider>(window, "trackWidth")->setValue(60);
    QCOMPARE(window.AnalysisState().referenceRect, DefaultReferenceRect(480, 392));
    QCOMPARE(window.AnalysisState().rectClickState, -2);
    QCOMPARE(Text(window, "Label17"), QString());
}

void TWindowFaultsTest::BatchEndsWhileCloseQuestionOpen_YesCloses()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    window.show();
    rig.OpenRecording(30);
    window.StartBatch();
    // The user reads the question while the batch finishes on its own, then answers yes.
    rig.answers->beforeAnswer = [&window] { QVERIFY(QTest::qWaitFor([&window] { return !window.BatchRunning(); }, BatchTimeoutMs)); };
    // The hook above runs inside the question and turns the event loop until the batch is over.
    // Nothing is left to stop by then, so close() succeeds at once instead of returning false and
    // closing later.
    QVERIFY(window.close());
    QCOMPARE(rig.answers->questions, 1);
    QVERIFY(!window.isVisible());
    QVERIFY(std::filesystem::is_regular_file(rig.temp / "Plenvora.ini"));
}

void TWindowFaultsTest::StopDuringBatch_LightsBackToRed()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    rig.OpenRecording(400);
    // Stopping from the first frame the window shows keeps a small batch from outrunning the test.
    TLight qualityWhenStopped = TLight::Red;
    QObject::connect(Control<QProgressBar>(window, "Gauge2"), &QProgressBar::valueChanged, &window, [&](int frame) {
        // Frame 0 and values that arrive outside a batch do not count, and a recorded light blocks
        // a second stop. Red serves as the mark for nothing recorded yet.
        if (frame <= 0 || !window.BatchRunning() || qualityWhenStopped != TLight::Red) return;
        qualityWhenStopped = window.Light(TStage::Quality);
        window.StopBatch();
    });
    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    // Yellow proves that the stage was under way when stopped, so its red below comes from a reset
    // and not from a light that never changed.
    QCOMPARE(qualityWhenStopped, TLight::Yellow);
    QVERIFY(window.StatusText(1).startsWith(QStringLiteral("Stopped")));
    for (TStage stage : {TStage::Quality, TStage::Reference, TStage::Optimise, TStage::Stack}) {
        QCOMPARE(window.Light(stage), TLight::Red);
    }
}

namespace {
const int registered = RegisterWindowTest([] { return std::make_unique<TWindowFaultsTest>(); });
}

}  // namespace plenvora

#include "windowFaultsTest.moc"
