// What the window shows around a batch: the result, the quality plot, time and output folder, and
// the habits of a desktop window (menus, dropped files, a screen too small for it).
#include "windowRig.h"
#include "ui/qualityPlot.h"

#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>

namespace plenvora {

// Runs batches on short synthetic recordings and checks what the window shows around them and
// which files land in which folder. A test opens the window, then a recording, starts the batch
// and waits in a QTRY macro, which keeps the event loop turning until BatchRunning is false; then
// it reads the results. Two tests have other concerns: one scrolls the controls of a small window
// into view, the other sends drop events straight to the window and looks up its menu actions.
class TWindowResultsTest : public QObject {
    Q_OBJECT

private slots:
    void FinishedBatch_ShowsResultPlotAndStatus();
    void PlotClickSaveAndOpenFolder_Work();
    void OutputFolderField_TakesTheImagesAndIsKept();
    void SmallScreenAtOneAndAHalf_EveryControlScrollsIntoView();
    void DroppedRecording_Opens_AndMenusCarryShortcuts();
};

namespace {

int CountImages(const std::filesystem::path& folder)
{
    // CountFiles would throw for a folder that does not exist, so a missing one counts as 0.
    return std::filesystem::exists(folder) ? CountFiles(folder, ".tif") : 0;
}

}  // namespace

void TWindowResultsTest::FinishedBatch_ShowsResultPlotAndStatus()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    window.show();
    const QSize before = window.size();
    const std::filesystem::path movie = rig.OpenRecording(30);
    // This sets the image width to 240 pixels (30 x 8), a change the window's own size must not
    // follow.
    Control<QSlider>(window, "trackWidth")->setValue(30);
    QCOMPARE(window.size(), before);  // the window never resizes itself

    auto* plot = Control<TQualityPlot>(window, "plotQuality");
    QCheckBox* sharpened = Control<QCheckBox>(window, "checkShowSharpened");
    QVERIFY(!sharpened->isEnabled());
    // The spy has to be connected before the batch starts, or the first values would be missed.
    QSignalSpy overall(&window, &TForm1::OverallProgressChanged);
    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);

    // The overall progress only grows and reaches 100 % once, at the end.
    std::vector<int> shown;
    for (const QList<QVariant>& call : overall) shown.push_back(call.at(0).toInt());
    QVERIFY(!shown.empty());
    // Equal neighbours pass this check; a falling value fails it.
    QVERIFY(std::is_sorted(shown.begin(), shown.end()));
    QCOMPARE(shown.back(), 100);
    QCOMPARE(std::count(shown.begin(), shown.end(), 100), 1);
    QVERIFY2(window.StatusText(2).startsWith(QStringLiteral("100 %")), qPrintable(window.StatusText(2)));

    QCOMPARE(plot->PointCount(), 30);  // one point per analysed frame
    // 10, 20, 40 and 80 % of 30 frames as places in the sorted curve; 200, 500 and 1000 lie beyond it.
    ProcessingOptions options = window.CaptureOptions();
    // Derived from the window's captured options for 30 frames, so the expected marks follow its
    // settings instead of being fixed here.
    const TStackPoints points = DeriveStackPoints(options, 30);
    QCOMPARE(plot->CutOffs(), (std::vector<int>(points.percentage.begin(), points.percentage.end())));

    QVERIFY(sharpened->isEnabled());
    QLabel* image = Control<QLabel>(window, "Image1");
    const QImage shownSharpened = image->pixmap().toImage();
    // 30 slider steps of 8 give 240; the recording is 120 high, already a multiple of 8 (15 x 8).
    QCOMPARE(shownSharpened.size(), QSize(240, 120 / 8 * 8));
    sharpened->click();
    // Copied after the click and compared with the earlier copy: the same size but other pixels
    // shows that the box switches between two images.
    const QImage shownRaw = image->pixmap().toImage();
    QCOMPARE(shownRaw.size(), shownSharpened.size());
    QVERIFY(shownRaw != shownSharpened);

    QVERIFY(window.StatusText(1).endsWith(QStringLiteral("Done 1/1!")));
    QVERIFY(window.StatusText(2).contains(QString::fromStdString(movie.parent_path().string() + "/")));
    QVERIFY(window.StatusText(2).contains(QLatin1Char(':')));
}

void TWindowResultsTest::PlotClickSaveAndOpenFolder_Work()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    window.show();
    const std::filesystem::path movie = rig.OpenRecording(30);
    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);

    auto* plot = Control<TQualityPlot>(window, "plotQuality");
    // FramePoint gives the place of frame 17 in the plot's own coordinates, which is what
    // mouseClick expects.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, plot->FramePoint(17));
    QCOMPARE(Text(window, "Label1"), QStringLiteral("17"));

    const std::filesystem::path png = rig.temp / "plot.png";
    rig.answers->savePicture = QString::fromStdString(png.string());
    QTest::mouseClick(Control<QPushButton>(window, "btnSavePlot"), Qt::LeftButton);
    // A missing or unreadable file would load as a null image of size 0 x 0 and fail this
    // comparison.
    QCOMPARE(QImage(rig.answers->savePicture).size(), plot->size());

    QTest::mouseClick(Control<QPushButton>(window, "btnOpenOutput"), Qt::LeftButton);
    QCOMPARE(rig.answers->openedFolders, QStringList{QString::fromStdString(movie.parent_path().string() + "/")});
    QVERIFY(rig.answers->messages.isEmpty());
}

void TWindowResultsTest::OutputFolderField_TakesTheImagesAndIsKept()
{
    TWindowRig rig;
    const std::filesystem::path out = rig.temp / "stacks";
    std::filesystem::create_directories(out);
    {
        TForm1& window = rig.Open();
        const std::filesystem::path movie = rig.OpenRecording(30);
        rig.answers->folder = QString::fromStdString(out.string());
        QTest::mouseClick(Control<QPushButton>(window, "Button4"), Qt::LeftButton);
        QCOMPARE(Text(window, "editOutputDirectory"), QString::fromStdString(out.string() + "/"));
        QCOMPARE(window.OutputDirectory(), out.string() + "/");
        window.StartBatch();
        QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
        // 30 frames reach the four percentage stacks but none of the 200, 500 and 1000 frame ones.
        // Four stacks, raw and sharpened, make 8 images.
        QCOMPARE(CountImages(out), 8);
        // Without a chosen folder the images go beside the recording; none may be there now.
        QCOMPARE(CountImages(movie.parent_path()), 0);
        QVERIFY(window.close());
    }
    rig.window.reset();
    TForm1& window = rig.Open();
    QCOMPARE(Text(window, "editOutputDirectory"), QString::fromStdString(out.string() + "/"));
}

void TWindowResultsTest::SmallScreenAtOneAndAHalf_EveryControlScrollsIntoView()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    window.show();
    Control<QSlider>(window, "trackWidth")->setValue(80);  // the widest design
    // 1366 x 768 at 150 %: 910 x 512 device-independent pixels, less a little for the desktop's bars.
    window.resize(910, 480);
    auto* area = Control<QScrollArea>(window, "scrollArea");
    // At least one direction has to need scrolling, or the loop below would prove nothing.
    QVERIFY(area->horizontalScrollBar()->maximum() > 0 || area->verticalScrollBar()->maximum() > 0);
    int checked = 0;
    for (QWidget* control : area->widget()->findChildren<QWidget*>()) {
        // isVisibleTo leaves out controls that are hidden within the window. Unnamed widgets are
        // skipped too; the failure message identifies a control by its name.
        if (!control->isVisibleTo(&window) || control->objectName().isEmpty()) continue;
        if (control->inherits("QScrollBar") || control == Canvas(window) || control->objectName() == QLatin1String("panelResults")) continue;
        const QRect view = area->viewport()->rect();
        // A container larger than the view cannot show whole; its controls are checked one by one.
        if (control->width() > view.width() || control->height() > view.height()) continue;
        area->ensureWidgetVisible(control);
        // The position is taken after scrolling, and in the viewport's coordinates, so that it can
        // be compared with the viewport's rectangle.
        const QRect place(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        const QRect needed = place;
        QVERIFY2(view.contains(needed), qPrintable(control->objectName() + QStringLiteral(" at %1,%2 %3x%4 in %5x%6").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height()).arg(view.width()).arg(view.height())));
        ++checked;
    }
    // Guards against the conditions above skipping nearly everything and the loop passing on a
    // handful of controls.
    QVERIFY(checked > 50);
}

void TWindowResultsTest::DroppedRecording_Opens_AndMenusCarryShortcuts()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    window.show();
    const std::filesystem::path folder = rig.temp / "dropped";
    std::filesystem::create_directories(folder);
    tools::TPlanetSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 30;
    // Written directly, not through OpenRecording, because that would open the file with the
    // button instead of by dropping it.
    tools::WritePlanetRecording(folder / "moon.avi", spec);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "moon.avi").string()))});
    // The events hold a pointer to data, which therefore has to live until both have been sent.
    // sendEvent delivers at once, so the outcome can be read on the next line.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QCOMPARE(window.StatusText(0), QStringLiteral("30 Frames"));
    QCOMPARE(window.OutputDirectory(), folder.string() + "/");

    const std::pair<const char*, QKeySequence> shortcuts[] = {
        {"Open recordings", QKeySequence::Open}, {"Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"Process", QKeySequence(Qt::CTRL | Qt::Key_R)}, {"Stop", QKeySequence(Qt::Key_Escape)}};
    const QList<QAction*> actions = window.findChildren<QAction*>();
    for (const auto& [name, keys] : shortcuts) {
        const auto found = std::find_if(actions.begin(), actions.end(), [name](QAction* action) {
            // text() returns a copy, so removing the & leaves the action alone. Comparing only the
            // start lets a label carry further text.
            return action->text().remove(QLatin1Char('&')).startsWith(QLatin1String(name));
        });
        QVERIFY2(found != actions.end(), name);
        QCOMPARE((*found)->shortcut(), keys);
    }
    const auto process = std::find_if(actions.begin(), actions.end(), [](QAction* action) {
        return action->text() == QLatin1String("&Process");
    });
    (*process)->trigger();
    // No waiting here: the trigger has to start the batch before it returns.
    QVERIFY(window.BatchRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    QCOMPARE(CountFiles(folder, ".tif"), 8);
}

namespace {
// The constant exists for the call that initialises it; its value is not read.
const int registered = RegisterWindowTest([] { return std::make_unique<TWindowResultsTest>(); });
}

}  // namespace plenvora

#include "windowResultsTest.moc"
