// Batches run, stopped and closed from the window.
#include "tools/aviWriter.h"
#include "windowRig.h"

#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>

namespace plenvora {

// Runs real batches through the main window and checks what the user sees and what lands on disk
// when a batch completes, meets an unreadable movie, is stopped or is interrupted by closing. Each
// slot makes its own rig, whose answers object supplies the replies to dialogs and records the
// messages and questions. A batch outlives the call that starts it, so results are read only after
// a timed wait has let the event loop turn until the batch, or the window, is gone.
class TWindowBatchTest : public QObject {
    Q_OBJECT

private slots:
    void BatchFromWindow_LocksControlsAndWritesImages();
    void SingleFitFolder_SizesWindowAndRunsBatch();
    void FormatMessageDuringBatch_ShownAndBatchGoesOn();
    void StopDuringBatch_EndsStoppedAndUnlocks();
    void CloseDuringBatch_AsksThenStopsAndSaves();
};

void TWindowBatchTest::BatchFromWindow_LocksControlsAndWritesImages()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path movie = rig.OpenRecording(30);
    QVERIFY(rig.answers->messages.isEmpty());
    QCOMPARE(Text(window, "lblW"), QStringLiteral("160"));
    QCOMPARE(Text(window, "lblH"), QStringLiteral("120"));
    QCOMPARE(Canvas(window)->width(), 800);
    QVERIFY(!Control<QLabel>(window, "Image1")->pixmap().isNull());

    // The spy has to be connected before the click, or a quick batch could finish unseen.
    QSignalSpy finished(&window, &TForm1::BatchFinished);
    QPushButton* process = Control<QPushButton>(window, "Button1");
    QTest::mouseClick(process, Qt::LeftButton);
    QVERIFY(window.BatchRunning());
    QCOMPARE(process->text(), QStringLiteral("Stop"));
    QVERIFY(process->isEnabled());
    for (const char* name : LockedControls) QVERIFY2(!Control<QWidget>(window, name)->isEnabled(), name);
    // These two fields stay open to edits during a batch, so they must not join LockedControls.
    QVERIFY(Control<QLineEdit>(window, "eXRotCorr")->isEnabled());
    QVERIFY(Control<QLineEdit>(window, "eYRotCorr")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<TBatchStatus>(), TBatchStatus::Completed);
    QCOMPARE(process->text(), QStringLiteral("3) Process AVI"));
    for (const char* name : LockedControls) QVERIFY2(Control<QWidget>(window, name)->isEnabled(), name);
    for (TStage stage : {TStage::Quality, TStage::Reference, TStage::Optimise, TStage::Stack}) {
        QCOMPARE(window.Light(stage), TLight::Lime);
    }
    QCOMPARE(Background(Control<QLabel>(window, "lblP4")), Lime);
    QProgressBar* gauge = Control<QProgressBar>(window, "Gauge1");
    QCOMPARE(gauge->value(), gauge->maximum());
    QCOMPARE(window.StatusText(1), QString::fromStdString(movie.string() + "   Done 1/1!"));
    // 10, 20, 40 and 80 % of 30 frames, each raw and sharpened.
    QCOMPARE(CountFiles(movie.parent_path(), ".tif"), 8);
    QCOMPARE(CountFiles(movie.parent_path(), ".txt"), 1);
    // This image goes to the temp folder rather than beside the movie, so it is not among the 8
    // counted above.
    QVERIFY(std::filesystem::is_regular_file(rig.temp / "lastReferenceFrame.tif"));
}

void TWindowBatchTest::SingleFitFolder_SizesWindowAndRunsBatch()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path folder = rig.temp / "run1";
    tools::WritePlanetFitsFolder(folder, tools::TPlanetSpec{.width = 176, .height = 96, .frames = 25});
    // The reply must be in place before the click, because the button's handler asks for the
    // folder during it.
    rig.answers->folder = QString::fromStdString(folder.string());
    QTest::mouseClick(Control<QPushButton>(window, "Button10"), Qt::LeftButton);
    QVERIFY(rig.answers->messages.isEmpty());
    QCOMPARE(Text(window, "lblW"), QStringLiteral("176"));
    QCOMPARE(Text(window, "lblH"), QStringLiteral("96"));
    // Output goes to the folder that holds run1, not into run1 itself, so the FITS frames and the
    // results stay apart.
    QCOMPARE(window.OutputDirectory(), rig.temp.Path().string() + "/");

    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    QCOMPARE(window.StatusText(1), QStringLiteral("run1   Done 1/1!"));  // the folder's own name
    // 10, 20, 40 and 80 % of 25 frames (2, 5, 10 and 20), each raw and sharpened, and the reference frame.
    QCOMPARE(CountFiles(rig.temp.Path(), ".tif"), 8 + 1);
    bool reportNamedAfterFolder = false;
    for (const auto& entry : std::filesystem::directory_iterator(rig.temp.Path())) {
        // && binds before |=, so one entry that is a .txt file and whose name starts with run1 is
        // enough, and later entries cannot clear the flag.
        reportNamedAfterFolder |= entry.path().extension() == ".txt" && entry.path().filename().string().starts_with("run1");
    }
    QVERIFY(reportNamedAfterFolder);
}

void TWindowBatchTest::FormatMessageDuringBatch_ShownAndBatchGoesOn()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    // A movie under a codec no reader knows: refused with a message.
    const std::filesystem::path movie = rig.temp / "odd.avi";
    tools::TAviFormat format;
    format.width = 160;
    format.height = 120;
    format.handler = "QQQQ";
    format.compression = "QQQQ";
    {
        tools::TAviWriter writer(movie, format);
        for (int f = 0; f < 3; ++f) writer.AddFrame(std::vector<std::uint8_t>(160 * 120, 40));
        writer.Finish();
    }
    rig.answers->movies = {QString::fromStdString(movie.string())};
    QTest::mouseClick(Control<QPushButton>(window, "Button2"), Qt::LeftButton);
    // One refused movie gives two messages in this order: the format complaint, then the failed
    // opening with a frame count of 0.
    QCOMPARE(rig.answers->messages.size(), 2);
    const QString formatMessage = rig.answers->messages.front();
    QVERIFY(formatMessage.startsWith(QStringLiteral("Invalid movie format")));
    QCOMPARE(rig.answers->messages.back(), QString::fromStdString("failed opening file " + movie.string() + ". framecount: 0"));

    // The worker's message waits for the window's box; closing it lets the batch go on.
    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    // The batch adds one message, the format complaint again, and still counts the movie as done:
    // 2 + 1 = 3.
    QCOMPARE(rig.answers->messages.size(), 3);
    QCOMPARE(rig.answers->messages.back(), formatMessage);
    QCOMPARE(window.StatusText(1), QString::fromStdString(movie.string() + "   Done 1/1!"));
}

void TWindowBatchTest::StopDuringBatch_EndsStoppedAndUnlocks()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path movie = rig.OpenRecording(400);
    QPushButton* process = Control<QPushButton>(window, "Button1");
    QSignalSpy finished(&window, &TForm1::BatchFinished);

    // The second click lands long before 400 frames can have been analysed.
    QTest::mouseClick(process, Qt::LeftButton);
    QCOMPARE(process->text(), QStringLiteral("Stop"));
    // The same button now means Stop; this click only asks for the end, and BatchRunning stays
    // true until the worker obeys.
    QTest::mouseClick(process, Qt::LeftButton);
    QVERIFY(window.BatchRunning());  // until the worker reaches its next checkpoint
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<TBatchStatus>(), TBatchStatus::Cancelled);
    QVERIFY2(window.StatusText(1).startsWith(QStringLiteral("Stopped")), qPrintable(window.StatusText(1)));
    QCOMPARE(Control<QListWidget>(window, "ListBox1")->item(0)->text(), window.StatusText(1));
    QCOMPARE(process->text(), QStringLiteral("3) Process AVI"));
    for (const char* name : LockedControls) QVERIFY2(Control<QWidget>(window, name)->isEnabled(), name);
    // Stopped during analysis, the batch has not reached its output, so no image may lie beside
    // the movie.
    QCOMPARE(CountFiles(movie.parent_path(), ".tif"), 0);
}

void TWindowBatchTest::CloseDuringBatch_AsksThenStopsAndSaves()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    window.show();
    rig.OpenRecording(400);
    QTest::mouseClick(Control<QPushButton>(window, "Button1"), Qt::LeftButton);

    rig.answers->stopOnClose = false;
    // close() returns false because the answer is no; the batch and the window both go on.
    QVERIFY(!window.close());
    QCOMPARE(rig.answers->questions, 1);
    QVERIFY(window.BatchRunning());
    QVERIFY(window.isVisible());

    rig.answers->stopOnClose = true;
    QVERIFY(!window.close());  // closes once the worker has stopped
    QCOMPARE(rig.answers->questions, 2);
    // Waiting for the window rather than the batch covers the whole sequence: the batch stops
    // first, then the window hides by itself without another call to close.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), BatchTimeoutMs);
    QVERIFY(!window.BatchRunning());
    QVERIFY(window.StatusText(1).startsWith(QStringLiteral("Stopped")));
    QVERIFY(std::filesystem::is_regular_file(rig.temp / "Plenvora.ini"));
}

namespace {
// The initialiser registers the class as a side effect at start-up; the lambda builds the test
// object only when it is called. The unnamed namespace lets other test files use the name
// registered too.
const int registered = RegisterWindowTest([] { return std::make_unique<TWindowBatchTest>(); });
}

}  // namespace plenvora

#include "windowBatchTest.moc"
