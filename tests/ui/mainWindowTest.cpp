// The main window under the offscreen platform: defaults, small handlers, picking, kernels,
// settings, and batches run, stopped and closed from the window.
#include "support/tempFolder.h"
#include "tools/aviWriter.h"
#include "tools/syntheticPlanet.h"
#include "ui/mainWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace plenvora {
namespace {

// QTRY_VERIFY_WITH_TIMEOUT polls the condition while it runs the event loop and goes on as soon as
// it holds, so these two minutes are an upper bound for a slow machine and not a fixed wait.
constexpr int BatchTimeoutMs = 120000;
const QColor Lime(0, 255, 0);
const QColor Red(255, 0, 0);

// What the scripted dialogs answer, and what they were asked.
struct TAnswers {
    // The paths stay empty until a test fills them, and the test must do so before the click that
    // opens the dialog.
    QStringList movies;
    QString folder;
    QString openKernel;
    QString saveKernel;
    // Returned by the confirm dialog, so true lets a close during a batch stop that batch.
    bool stopOnClose = true;
    // Appended in the order shown, so front() is the oldest message and back() the latest.
    QStringList messages;
    int questions = 0;
};

// Builds a configuration whose files all lie in the given folder and whose dialogs return at once.
// Each lambda holds its own copy of the shared pointer, not of the answers, so what a test changes
// after the window was built still reaches the next dialog, and the answers live as long as a
// dialog can be called.
TWindowConfig ScriptedConfig(const std::filesystem::path& folder, const std::shared_ptr<TAnswers>& answers)
{
    TWindowConfig config;
    config.settingsFile = folder / "Plenvora.ini";
    config.programFolder = folder;
    config.referenceImagePath = folder / "lastReferenceFrame.tif";
    config.dialogs.openMovies = [answers](QWidget*, const QString&) { return answers->movies; };
    config.dialogs.chooseFolder = [answers](QWidget*, const QString&, const QString&) { return answers->folder; };
    config.dialogs.openKernel = [answers](QWidget*, const QString&) { return answers->openKernel; };
    config.dialogs.saveKernel = [answers](QWidget*, const QString&) { return answers->saveKernel; };
    config.dialogs.showMessage = [answers](QWidget*, const QString& text) { answers->messages.push_back(text); };
    config.dialogs.confirm = [answers](QWidget*, const QString&) {
        ++answers->questions;
        return answers->stopOnClose;
    };
    return config;
}

// Finds a child at any depth by object name and type. A missing name, or a control of another
// type, throws with the name in the message, so callers can use the result without a null check.
template <class T>
T* Control(QWidget& window, const char* name)
{
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (!control) throw std::runtime_error(std::string("no control ") + name);
    return control;
}

// Reads a label or a line edit, whichever bears the name. Labels are tried first; a name that is
// neither ends in the exception from Control.
QString Text(QWidget& window, const char* name)
{
    if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    return Control<QLineEdit>(window, name)->text();
}

// Reads the colour from the palette and not from painted pixels, so it works on windows that were
// never shown.
QColor Background(QWidget* widget) { return widget->palette().color(QPalette::Window); }

// Sends one left press and no release. sendEvent hands the event straight to the widget without
// asking whether the point lies inside it, so (5, 500) reaches the handler of a 392 pixel high
// image, which the clamping test needs. The call is synchronous, so the event may live on the
// stack.
void Press(QWidget* widget, int x, int y)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), widget->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The step through unsigned char prevents sign extension: where char is signed, 0xE7 would
// otherwise turn into 0xFFFFFFE7 and fail the comparison.
unsigned Byte(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Row comes first, then column, both from 0: (2, 2) gives "t22", the middle of the 5 x 5 grid.
QString KernelField(int row, int column)
{
    return QStringLiteral("t%1%2").arg(row).arg(column);
}

// Returns 27 texts: the 25 coefficients row by row, then scale at index 25 and offset at 26. Lists
// to compare with it must be built in the same order.
std::vector<QString> ShownKernel(QWidget& window)
{
    std::vector<QString> texts;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            // The byte array behind constData() is a temporary that lives until the end of this
            // full expression, which covers the lookup. Keeping the pointer in a variable would
            // leave it dangling.
            texts.push_back(Control<QLineEdit>(window, KernelField(row, column).toLatin1().constData())->text());
        }
    }
    texts.push_back(Text(window, "tScale"));
    texts.push_back(Text(window, "tOffset"));
    return texts;
}

// Counts in subfolders too. The extension includes its dot and must match in case. A folder that
// does not exist makes the iterator throw.
int CountFiles(const std::filesystem::path& folder, const std::string& extension)
{
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) ++count;
    }
    return count;
}

// A temporary folder, the window's scripted dialogs and the window itself.
struct TWindowRig {
    TWindowRig() : answers(std::make_shared<TAnswers>()) {}

    // Builds the window on the rig's folder, so a second call finds the files the first window
    // left there. The new window is constructed before the assignment destroys the old one; reset
    // the pointer first when the old one must be gone.
    TForm1& Open()
    {
        window = std::make_unique<TForm1>(ScriptedConfig(temp.Path(), answers));
        return *window;
    }
    // A 160 x 120 movie in its own folder, opened through "1) Open AVI File(s)".
    std::filesystem::path OpenRecording(int frames)
    {
        // The separate folder keeps the batch's images, written beside the movie, apart from
        // lastReferenceFrame.tif in the folder above, so a test can count them alone.
        const std::filesystem::path folder = temp / "recording";
        std::filesystem::create_directories(folder);
        const std::filesystem::path movie = folder / "planet.avi";
        tools::TPlanetSpec spec;
        spec.width = 160;
        spec.height = 120;
        spec.frames = frames;
        tools::WritePlanetRecording(movie, spec);
        // Has to precede the click, because the click's handler asks the dialog for the movies.
        // Open must have been called as well, since the window is dereferenced here.
        answers->movies = {QString::fromStdString(movie.string())};
        QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);
        return movie;
    }

    // Members are destroyed in reverse order: the window goes first, while the answers its dialogs
    // use and the folder it writes to still exist.
    TTempFolder temp;
    std::shared_ptr<TAnswers> answers;
    std::unique_ptr<TForm1> window;
};

// The controls a running batch must not let the user touch.
const char* const LockedControls[] = {"checkSaveOrdered", "checkWriteQuality", "checkResample", "panelEdge", "Button3",
                                      "Button2", "TrackBar1", "trackWidth", "trackHeight", "groupEstimator",
                                      "groupReference", "groupOutput", "groupImageSize", "groupCog", "groupKernel",
                                      "Button10", "Button7", "Button8", "Label17", "Image1"};

}  // namespace

// Qt Test calls the private slots one after another. Each test makes its own rig, with a fresh
// folder and window, so no test relies on what an earlier one left behind. The batch tests start
// the work, let the event loop run until BatchRunning turns false, and then look at the window and
// at the files.
class TMainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void NoSettingsOrKernels_ShowsDefaults();
    void WidthPosition80_WidensPanelAndWindow();
    // The _data suffix ties this slot to the test of the same name: Qt Test calls it for the rows
    // and does not run it as a test.
    void GradientSize_ChoosesAdvice_data();
    void GradientSize_ChoosesAdvice();
    void ConvolvedCleared_HidesBlendControls();
    void DirectionBoxClicked_TurnsRedThenLime();
    void PreviewClicks_ClampAndOrderCorners();
    void ClicksOutsidePicking_ChangeNothing();
    void KernelButtons_SaveAndLoadWithMessages();
    void SettingsWrittenAtClose_ReadAtNextStart();
    void ThresholdMovedThrice_RefreshesOnce();
    void TwentyFrameRecording_FindOptimalSizeRefuses();
    void BatchFromWindow_LocksControlsAndWritesImages();
    void SingleFitFolder_SizesWindowAndRunsBatch();
    void FormatMessageDuringBatch_ShownAndBatchGoesOn();
    void StopDuringBatch_EndsStoppedAndUnlocks();
    void CloseDuringBatch_AsksThenStopsAndSaves();
};

void TMainWindowTest::NoSettingsOrKernels_ShowsDefaults()
{
    TWindowRig rig;
    TForm1& window = rig.Open();

    // The version macro is joined to its neighbours by the compiler, so it has to be a string
    // literal.
    QCOMPARE(window.windowTitle(), QStringLiteral("Plenvora! " PLENVORA_VERSION " - Ostrel Version, 16-bit FITs ONLY"));
    QVERIFY(Control<QRadioButton>(window, "radGrad")->isChecked());
    QVERIFY(!Control<QRadioButton>(window, "radEdge")->isChecked());
    // The window is never shown here, so isVisible() would be false for every control. isHidden()
    // tells whether the control itself was hidden, which is what the defaults decide.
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

    // The expected texts come from the default kernel itself, converted the same way as for the
    // fields, so this comparison checks the display and not the numbers.
    const TKernelFields expected = KernelToFields(DefaultOutputKernel());
    std::vector<QString> expectedTexts;
    for (const std::string& value : expected.values) expectedTexts.push_back(QString::fromStdString(value));
    expectedTexts.push_back(QString::fromStdString(expected.scale));
    expectedTexts.push_back(QString::fromStdString(expected.offset));
    QCOMPARE(ShownKernel(window), expectedTexts);
    // Pins one coefficient as a literal, so a changed default kernel is noticed although the
    // comparison above would follow it.
    QCOMPARE(Text(window, "t22"), QStringLiteral("60"));

    QCOMPARE(window.width(), 800);
    QCOMPARE(window.height(), 684);
    // The panel is 2 pixels larger than the image each way: 392 + 2 = 394.
    QCOMPARE(Control<QFrame>(window, "Panel1")->size(), QSize(394, 394));
    QCOMPARE(Control<QLabel>(window, "Image1")->size(), QSize(392, 392));
    // The default rectangle starts 20 pixels in and ends at size - 21: 392 - 21 = 371. The
    // parentheses keep the preprocessor from splitting the braces at their commas.
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{20, 20, 371, 371}));
    // -2 means that no picking has begun; -1 waits for the first corner and 1 means that both are
    // set.
    QCOMPARE(window.AnalysisState().rectClickState, -2);

    const char* const lights[] = {"lblP1", "lblP2", "lblP3", "lblP4"};
    const char* const lightTexts[] = {" Q", " R", " O", " S"};
    for (int i = 0; i < 4; ++i) {
        QLabel* light = Control<QLabel>(window, lights[i]);
        QCOMPARE(light->text(), QString::fromLatin1(lightTexts[i]));
        QCOMPARE(Background(light), Red);
        QVERIFY(light->font().bold());
    }
    // These controls must exist and be hidden: Control throws if one is not built at all.
    for (const char* hidden : {"ListBox1", "Button4", "btnFindSize", "checkNormBright", "groupAlignment", "checkRefBlur",
                               "checkRefFindDivisor"}) {
        QVERIFY2(Control<QWidget>(window, hidden)->isHidden(), hidden);
    }
    QVERIFY(!Control<QPushButton>(window, "Button8")->isHidden());
    QVERIFY(!Control<QLabel>(window, "Label17")->isHidden());

    // The captured options have to agree with the labels checked above, 50 for the blend and 100
    // for the reference count.
    const ProcessingOptions options = window.CaptureOptions();
    QCOMPARE(options.blendRawInConvolved, 50);
    QCOMPARE(options.refCount, 100);
    QVERIFY(options.ignoreDimFrames && options.squaredBrightness && options.refPreBlur);
    QVERIFY(!options.fastAlign && !options.sortOnDifference && !options.refAutoKernelScale);
}

// Follows one slider through everything that depends on it. A position stands for 8 pixels, the
// panel adds 2, and the window is the panel plus 374 but at least 800 wide.
void TMainWindowTest::WidthPosition80_WidensPanelAndWindow()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QSlider* width = Control<QSlider>(window, "trackWidth");

    width->setValue(80);
    QCOMPARE(Control<QFrame>(window, "Panel1")->width(), 642);
    // 80 * 8 = 640, the panel is 642, and 642 + 374 = 1016.
    QCOMPARE(window.width(), 1016);
    QCOMPARE(Text(window, "lblW"), QStringLiteral("640"));
    // This panel keeps to the right edge, 176 pixels from it, so it has to move when the window
    // widens.
    QCOMPARE(Control<QWidget>(window, "Panel2")->x(), 1016 - 176);
    QCOMPARE(Control<QProgressBar>(window, "Gauge1")->width(), 1016);
    // Only the right side follows the new width, 640 - 21 = 619; the bottom stays at 371 because
    // the height did not change.
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{20, 20, 619, 371}));

    // Panel 426 wide is the last that keeps the narrow window.
    width->setValue(53);
    QCOMPARE(Control<QFrame>(window, "Panel1")->width(), 426);
    // 53 * 8 + 2 = 426, and 426 + 374 is exactly the minimum of 800. One step more gives 434 + 374
    // = 808.
    QCOMPARE(window.width(), 800);
    width->setValue(54);
    QCOMPARE(window.width(), 434 + 374);

    // The track bar clamps: 1280 x 960 frames end at 640 x 560.
    width->setValue(1280 / 8);
    Control<QSlider>(window, "trackHeight")->setValue(960 / 8);
    // The positions asked for are 160 and 120, but the sliders stop at 80 and 70, which makes 640
    // and 560.
    QCOMPARE(Text(window, "lblW"), QStringLiteral("640"));
    QCOMPARE(Text(window, "lblH"), QStringLiteral("560"));
    QCOMPARE(Control<QFrame>(window, "Panel1")->size(), QSize(642, 562));
}

void TMainWindowTest::GradientSize_ChoosesAdvice_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("2") << 2 << QStringList{"Good for HQ data"};
    QTest::newRow("3") << 3 << QStringList{"Recommended setting"};
    QTest::newRow("4") << 4 << QStringList{"Best for Dim and Noisy", "data"};
    QTest::newRow("5") << 5 << QStringList{"Best for Dim and Noisy", "data"};
}

// Runs once for each row of the data slot, with a new window each time, so no row sees the spinner
// position of another.
void TMainWindowTest::GradientSize_ChoosesAdvice()
{
    QFETCH(int, size);
    QFETCH(QStringList, lines);
    TWindowRig rig;
    TForm1& window = rig.Open();
    QSpinBox* spinner = Control<QSpinBox>(window, "udGradient");
    spinner->setValue(size == 3 ? 4 : 3);  // a change, so the handler runs
    spinner->setValue(size);
    // Advice of two lines is held in one label with a newline, so it is split before the
    // comparison with the row's list.
    QCOMPARE(Text(window, "Label23").split(QLatin1Char('\n')), lines);
    QCOMPARE(Text(window, "lblGradientSize"), QString::number(size));
    QCOMPARE(window.CaptureOptions().gradientSize, size);
}

void TMainWindowTest::ConvolvedCleared_HidesBlendControls()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QCheckBox* convolved = Control<QCheckBox>(window, "checkOutputConvolved");
    // One spinner step is 5 percent: position 7 shows 35, as the default of 50 belongs to position
    // 10.
    Control<QSpinBox>(window, "udBlend")->setValue(7);
    QCOMPARE(Text(window, "lblBlend"), QStringLiteral("35"));

    convolved->click();
    for (const char* blend : {"Label11", "lblBlend", "udBlend"}) QVERIFY2(Control<QWidget>(window, blend)->isHidden(), blend);
    // Clearing the box hides the blend controls but must not reset the value, which is still
    // captured and shows again after the second click.
    QCOMPARE(window.CaptureOptions().blendRawInConvolved, 35);
    QVERIFY(!window.CaptureOptions().saveConvolved);

    convolved->click();
    for (const char* blend : {"Label11", "lblBlend", "udBlend"}) QVERIFY2(!Control<QWidget>(window, blend)->isHidden(), blend);
    QCOMPARE(Text(window, "lblBlend"), QStringLiteral("35"));
}

void TMainWindowTest::DirectionBoxClicked_TurnsRedThenLime()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    Control<QRadioButton>(window, "radEdge")->click();
    QVERIFY(!Control<QFrame>(window, "panelEdge")->isHidden());
    QVERIFY(Control<QFrame>(window, "panelGradient")->isHidden());

    QCheckBox* right = Control<QCheckBox>(window, "qR");
    right->click();
    QCOMPARE(Background(right), Red);
    // One box changes one direction: right goes off while left stays on.
    QVERIFY(!window.CaptureOptions().right);
    QVERIFY(window.CaptureOptions().left);
    QCOMPARE(window.CaptureOptions().estimator, TEstimator::Edge);
    right->click();
    QCOMPARE(Background(right), Lime);
}

// Drives the picking from the button to the finished rectangle, twice. Corners are clamped to a
// margin inside the 392 pixel image and may be clicked in either order.
void TMainWindowTest::PreviewClicks_ClampAndOrderCorners()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QLabel* image = Control<QLabel>(window, "Image1");

    QTest::mouseClick(Control<QPushButton>(window, "Button8"), Qt::LeftButton);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Click Top Left"));
    QCOMPARE(window.AnalysisState().rectClickState, -1);

    Press(image, 5, 500);
    // x = 5 is raised to 13 and y = 500 is lowered to 378, which is 392 - 14.
    QCOMPARE(window.AnalysisState().referenceRect.left, 13);
    QCOMPARE(window.AnalysisState().referenceRect.top, 378);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Click Bottom Right"));

    // The second corner lies above the first: the corners are ordered.
    Press(image, 200, 100);
    // The clicks were (13, 378) after clamping and (200, 100). x is already in order, while y is
    // swapped so that top is 100 and bottom 378.
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{13, 100, 200, 378}));
    QCOMPARE(window.AnalysisState().rectClickState, 1);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Done! Click for new reference"));
    QImage shown = image->pixmap().toImage();
    // Two opposite corners lie on the white outline, and (100, 200) inside it stays black, so the
    // rectangle is drawn as a frame and not filled.
    QCOMPARE(shown.pixelColor(13, 100), QColor(Qt::white));
    QCOMPARE(shown.pixelColor(200, 378), QColor(Qt::white));
    QCOMPARE(shown.pixelColor(100, 200), QColor(Qt::black));

    // A click on the prompt starts again; the new outline replaces the old one.
    Press(Control<QLabel>(window, "Label17"), 1, 1);
    QCOMPARE(window.AnalysisState().rectClickState, -1);
    // These corners are the top right and the bottom left, so this time x has to be swapped: 300
    // and 50 become left 50 and right 300.
    Press(image, 300, 60);
    Press(image, 50, 320);
    // toImage() returns a copy, so the picture must be fetched again after the new clicks. The
    // corner of the first outline has to be black once more.
    shown = image->pixmap().toImage();
    QCOMPARE(window.AnalysisState().referenceRect, (TRect{50, 60, 300, 320}));
    QCOMPARE(shown.pixelColor(50, 60), QColor(Qt::white));
    QCOMPARE(shown.pixelColor(13, 100), QColor(Qt::black));
}

// Presses on the image count only between the start of picking and the second corner. Both idle
// states are tried, the one before picking and the one after it.
void TMainWindowTest::ClicksOutsidePicking_ChangeNothing()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QLabel* image = Control<QLabel>(window, "Image1");
    // A copy, so the comparison after the click is with the old rectangle.
    const TRect start = window.AnalysisState().referenceRect;

    Press(image, 50, 60);  // state -2
    QCOMPARE(window.AnalysisState().referenceRect, start);
    QCOMPARE(window.AnalysisState().rectClickState, -2);
    QCOMPARE(Text(window, "Label17"), QString());

    QTest::mouseClick(Control<QPushButton>(window, "Button8"), Qt::LeftButton);
    Press(image, 30, 40);
    Press(image, 200, 210);
    const TRect picked = window.AnalysisState().referenceRect;
    Press(image, 100, 100);  // state 1
    QCOMPARE(window.AnalysisState().referenceRect, picked);
    QCOMPARE(window.AnalysisState().rectClickState, 1);
    QCOMPARE(Text(window, "Label17"), QStringLiteral("Done! Click for new reference"));
}

// Saves a kernel, loads it back into the fields and then as the reference kernel, and ends with
// the failures. The steps build on each other: later status checks rely on the text the step
// before has left.
void TMainWindowTest::KernelButtons_SaveAndLoadWithMessages()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const QString path = QString::fromStdString((rig.temp / "mine.acf").string());
    QPushButton* save = Control<QPushButton>(window, "Button5");
    QPushButton* load = Control<QPushButton>(window, "Button6");
    QPushButton* loadReference = Control<QPushButton>(window, "Button9");

    // 1500 lies above the largest coefficient, so it is cut to 999 on saving. The negative offset
    // tests the sign in the file.
    Control<QLineEdit>(window, "t00")->setText(QStringLiteral("1500"));
    Control<QLineEdit>(window, "tOffset")->setText(QStringLiteral("-10"));
    rig.answers->saveKernel = path;
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Plenvora_Kernel.acf 5x5 convolution matrix saved!"));
    QCOMPARE(Text(window, "t00"), QStringLiteral("999"));  // saved as used
    const std::string bytes = ReadBytes(path.toStdString());
    // 27 values of two bytes each: 25 coefficients, the scale and the offset.
    QCOMPARE(bytes.size(), std::size_t{54});
    // The high byte comes first: 999 is 0x03E7. The offset is the last value, at bytes 52 and 53,
    // and -10 in two's complement is 0xFFF6.
    QCOMPARE(Byte(bytes, 0), 0x03u);  // 999
    QCOMPARE(Byte(bytes, 1), 0xE7u);
    QCOMPARE(Byte(bytes, 52), 0xFFu);  // -10
    QCOMPARE(Byte(bytes, 53), 0xF6u);
    const std::vector<QString> saved = ShownKernel(window);

    // Both fields are changed first, so the match below can only come from the file.
    Control<QLineEdit>(window, "t00")->setText(QStringLiteral("5"));
    Control<QLineEdit>(window, "tOffset")->setText(QStringLiteral("0"));
    rig.answers->openKernel = path;
    QTest::mouseClick(load, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), path + QStringLiteral(" 5x5 convolution matrix loaded!"));
    QCOMPARE(ShownKernel(window), saved);

    // The reference kernel loads without touching the fields.
    Control<QLineEdit>(window, "t00")->setText(QStringLiteral("3"));
    QTest::mouseClick(loadReference, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), path + QStringLiteral(" 5x5 convolution matrix loaded (for reference frame)!"));
    QCOMPARE(Text(window, "t00"), QStringLiteral("3"));
    // The first coefficient is 999 from the file while the field shows 3, which proves that the
    // two kernels are kept apart.
    QCOMPARE(window.CaptureOptions().referenceKernel.values[0][0], 999);

    const QString missing = QString::fromStdString((rig.temp / "gone.acf").string());
    rig.answers->openKernel = missing;
    // The reference button is tried first. The two error texts differ, so the second check cannot
    // pass on a status left over from the first.
    QTest::mouseClick(loadReference, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Error loading 5x5 convolution matrix ") + missing +
                                       QStringLiteral(" (for reference frame)"));
    QTest::mouseClick(load, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Error loading 5x5 convolution matrix ") + missing);
    // A failed load leaves the fields as they were.
    QCOMPARE(Text(window, "t00"), QStringLiteral("3"));

    // Another extension: nothing happens.
    rig.answers->openKernel = QString::fromStdString((rig.temp / "mine.txt").string());
    QTest::mouseClick(load, Qt::LeftButton);
    // The status still holds the earlier error about gone.acf, which shows that the file with the
    // other extension was not even tried.
    QCOMPARE(window.StatusText(1), QStringLiteral("Error loading 5x5 convolution matrix ") + missing);

    // The folder in this path was never created, so the file cannot be opened for writing. The
    // message has a fixed file name, whatever path was chosen.
    rig.answers->saveKernel = QString::fromStdString((rig.temp / "no-such-folder" / "k.acf").string());
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Error saving 5x5 convolution matrix to Plenvora_Kernel.acf...!"));
}

// Changes controls of several kinds, closes the window and builds a second one on the same folder,
// which has to show the same values from the settings file.
void TMainWindowTest::SettingsWrittenAtClose_ReadAtNextStart()
{
    TWindowRig rig;
    {
        TForm1& window = rig.Open();
        window.show();
        Control<QRadioButton>(window, "radEdge")->click();
        Control<QCheckBox>(window, "qB")->click();
        Control<QSlider>(window, "trackRefCount")->setValue(250);
        Control<QRadioButton>(window, "radioPNG")->click();
        Control<QLineEdit>(window, "tSaveF1")->setText(QStringLiteral("300"));
        Control<QCheckBox>(window, "checkOutputConvolved")->click();
        Control<QSpinBox>(window, "udBlend")->setValue(7);
        Control<QCheckBox>(window, "checkResample")->click();
        // Set before the save below, because the next start takes the coefficients from the saved
        // file.
        Control<QLineEdit>(window, "t11")->setText(QStringLiteral("7"));
        rig.answers->saveKernel = QString::fromStdString((rig.temp / "sharp.acf").string());
        QTest::mouseClick(Control<QPushButton>(window, "Button5"), Qt::LeftButton);
        // close() returns true only if the window accepts it. The settings file is written on this
        // path, so it has to exist right afterwards.
        QVERIFY(window.close());
        QVERIFY(std::filesystem::is_regular_file(rig.temp / "Plenvora.ini"));
    }
    // The first window is destroyed before the second is built, so the values can only pass
    // through the files.
    rig.window.reset();

    TForm1& window = rig.Open();
    QVERIFY(Control<QRadioButton>(window, "radEdge")->isChecked());
    QVERIFY(!Control<QFrame>(window, "panelEdge")->isHidden());
    QVERIFY(Control<QFrame>(window, "panelGradient")->isHidden());
    QVERIFY(!Control<QCheckBox>(window, "qB")->isChecked());
    QCOMPARE(Background(Control<QCheckBox>(window, "qB")), Red);
    QCOMPARE(Background(Control<QCheckBox>(window, "qRB")), Lime);
    QCOMPARE(Text(window, "Label18"), QStringLiteral("250"));
    QVERIFY(Control<QRadioButton>(window, "radioPNG")->isChecked());
    QVERIFY(!Control<QRadioButton>(window, "radioTIF")->isChecked());
    QCOMPARE(Text(window, "tSaveF1"), QStringLiteral("300"));
    QVERIFY(!Control<QCheckBox>(window, "checkOutputConvolved")->isChecked());
    QVERIFY(Control<QLabel>(window, "lblBlend")->isHidden());
    // The stored 35 is shown by the label, although the spinner stands at its starting position
    // 10, which would mean 50.
    QCOMPARE(Text(window, "lblBlend"), QStringLiteral("35"));
    QCOMPARE(Control<QSpinBox>(window, "udBlend")->value(), 10);  // the spinner keeps its own position
    QVERIFY(Control<QCheckBox>(window, "checkResample")->isChecked());
    QCOMPARE(Text(window, "t11"), QStringLiteral("7"));  // the output kernel file named in the settings
}

// Several quick changes have to end in a single refresh, while the label follows every one of them
// at once.
void TMainWindowTest::ThresholdMovedThrice_RefreshesOnce()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QListWidget* log = Control<QListWidget>(window, "ListBox1");
    // Without a recording a refresh only logs the missing file: one line per refresh.
    QTRY_COMPARE(log->count(), 1);
    QCOMPARE(log->item(0)->text(), QStringLiteral("   File does not exist!"));

    QSlider* threshold = Control<QSlider>(window, "TrackBar1");
    for (int position : {30, 40, 50}) threshold->setValue(position);
    QCOMPARE(Text(window, "lblCog"), QStringLiteral("50"));
    QTRY_COMPARE(log->count(), 2);
    // QTRY_COMPARE stops at the first match, so a further refresh would be missed. The extra wait
    // gives it time to add its line before the count is checked again.
    QTest::qWait(300);
    QCOMPARE(log->count(), 2);
}

void TMainWindowTest::TwentyFrameRecording_FindOptimalSizeRefuses()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path movie = rig.OpenRecording(20);
    // 20 frames are too few for the size search, which reports this as a failed opening, though
    // the movie stays open as the steps below show.
    QCOMPARE(rig.answers->messages,
             QStringList{QString::fromStdString("failed opening file " + movie.string() + ". framecount: 20")});
    // The size stays at its default, 49 * 8 = 392. Adopting the movie's width of 160 would have
    // given position 20.
    QCOMPARE(Control<QSlider>(window, "trackWidth")->value(), 49);
    QCOMPARE(Control<QListWidget>(window, "ListBox1")->item(0)->text(),
             QString::fromStdString(movie.string() + "   opened..."));
    QCOMPARE(window.OutputDirectory(), movie.parent_path().string() + "/");

    // "View Random Frame" still works on it.
    QTest::mouseClick(Control<QPushButton>(window, "Button3"), Qt::LeftButton);
    // Still the one message from opening: viewing a frame must not add another.
    QCOMPARE(rig.answers->messages.size(), 1);
    QCOMPARE(window.StatusText(0), QStringLiteral("20 Frames"));
    QVERIFY(!Control<QLabel>(window, "Image1")->pixmap().isNull());
}

// 30 frames are enough for opening without a message and for adopting the movie's size. The batch
// then runs to its end, with the window checked before, during and after it.
void TMainWindowTest::BatchFromWindow_LocksControlsAndWritesImages()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path movie = rig.OpenRecording(30);
    QVERIFY(rig.answers->messages.isEmpty());
    QCOMPARE(Text(window, "lblW"), QStringLiteral("160"));
    QCOMPARE(Text(window, "lblH"), QStringLiteral("120"));
    QCOMPARE(window.width(), 800);
    QVERIFY(!Control<QLabel>(window, "Image1")->pixmap().isNull());

    // The spy must exist before the click so that it catches the signal. Its first argument is the
    // final status.
    QSignalSpy finished(&window, &TForm1::BatchFinished);
    QPushButton* process = Control<QPushButton>(window, "Button1");
    QTest::mouseClick(process, Qt::LeftButton);
    QVERIFY(window.BatchRunning());
    QCOMPARE(process->text(), QStringLiteral("Stop"));
    QVERIFY(process->isEnabled());
    for (const char* name : LockedControls) QVERIFY2(!Control<QWidget>(window, name)->isEnabled(), name);
    // The drift fields stay usable while the batch runs, so they are left out of the locked list.
    QVERIFY(Control<QLineEdit>(window, "eXRotCorr")->isEnabled());
    QVERIFY(Control<QLineEdit>(window, "eYRotCorr")->isEnabled());

    // The wait also runs the event loop, through which the window can react to the worker's
    // progress.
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
    // The four image sizes are 3, 6, 12 and 24 frames, and one text file covers the whole run.
    QCOMPARE(CountFiles(movie.parent_path(), ".txt"), 1);
    // The reference frame goes to its configured path above the recording folder, so it is not
    // among the eight images.
    QVERIFY(std::filesystem::is_regular_file(rig.temp / "lastReferenceFrame.tif"));
}

void TMainWindowTest::SingleFitFolder_SizesWindowAndRunsBatch()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path folder = rig.temp / "run1";
    tools::WritePlanetFitsFolder(folder, tools::TPlanetSpec{.width = 176, .height = 96, .frames = 25});
    rig.answers->folder = QString::fromStdString(folder.string());
    QTest::mouseClick(Control<QPushButton>(window, "Button10"), Qt::LeftButton);
    QVERIFY(rig.answers->messages.isEmpty());
    QCOMPARE(Text(window, "lblW"), QStringLiteral("176"));
    QCOMPARE(Text(window, "lblH"), QStringLiteral("96"));
    // For a folder of images the output goes to its parent, here the rig's own folder.
    QCOMPARE(window.OutputDirectory(), rig.temp.Path().string() + "/");

    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    // No file has this name: the folder name with .avi added stands for the recording.
    QCOMPARE(window.StatusText(1), QStringLiteral("run1.avi   Done 1/1!"));
    // 10, 20, 40 and 80 % of 25 frames (2, 5, 10 and 20), each raw and sharpened, and the reference frame.
    QCOMPARE(CountFiles(rig.temp.Path(), ".tif"), 8 + 1);
    // Directory order is unspecified, so the result is gathered over all entries. && binds before
    // |=, so an entry counts only if it has both the extension and the name.
    bool reportNamedAfterFolder = false;
    for (const auto& entry : std::filesystem::directory_iterator(rig.temp.Path())) {
        reportNamedAfterFolder |= entry.path().extension() == ".txt" && entry.path().filename().string().starts_with("run1");
    }
    QVERIFY(reportNamedAfterFolder);
}

// The format message appears once when the movie is opened and once more from the batch, which
// then carries on to its end.
void TMainWindowTest::FormatMessageDuringBatch_ShownAndBatchGoesOn()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    // A movie under a handler the reader refuses with a message.
    const std::filesystem::path movie = rig.temp / "odd.avi";
    tools::TAviFormat format;
    format.width = 160;
    format.height = 120;
    format.handler = "MJPG";
    {
        tools::TAviWriter writer(movie, format);
        // One byte per pixel, 160 * 120 = 19200 bytes for each frame, all of the same grey.
        for (int f = 0; f < 3; ++f) writer.AddFrame(std::vector<std::uint8_t>(160 * 120, 40));
        writer.Finish();
    }
    rig.answers->movies = {QString::fromStdString(movie.string())};
    QTest::mouseClick(Control<QPushButton>(window, "Button2"), Qt::LeftButton);
    // The reader's complaint comes first, then the failed opening with a count of 0, although
    // three frames were written.
    QCOMPARE(rig.answers->messages.size(), 2);
    const QString formatMessage = rig.answers->messages.front();
    QVERIFY(formatMessage.startsWith(QStringLiteral("Invalid movie format")));
    QCOMPARE(rig.answers->messages.back(), QString::fromStdString("failed opening file " + movie.string() + ". framecount: 0"));

    // The worker's message waits for the window's box; closing it lets the batch go on.
    window.StartBatch();
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);
    // The batch adds exactly one message with the same text, and the movie still counts as done.
    QCOMPARE(rig.answers->messages.size(), 3);
    QCOMPARE(rig.answers->messages.back(), formatMessage);
    QCOMPARE(window.StatusText(1), QString::fromStdString(movie.string() + "   Done 1/1!"));
}

void TMainWindowTest::StopDuringBatch_EndsStoppedAndUnlocks()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    // Enough frames to keep the worker busy while the test clicks a second time.
    const std::filesystem::path movie = rig.OpenRecording(400);
    QPushButton* process = Control<QPushButton>(window, "Button1");
    QSignalSpy finished(&window, &TForm1::BatchFinished);

    // The second click lands long before 400 frames can have been analysed.
    QTest::mouseClick(process, Qt::LeftButton);
    QCOMPARE(process->text(), QStringLiteral("Stop"));
    // The same button stops the batch once it reads "Stop". The click only asks for the end, so
    // the wait below is needed.
    QTest::mouseClick(process, Qt::LeftButton);
    QVERIFY(window.BatchRunning());  // until the worker reaches its next checkpoint
    QTRY_VERIFY_WITH_TIMEOUT(!window.BatchRunning(), BatchTimeoutMs);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<TBatchStatus>(), TBatchStatus::Cancelled);
    QVERIFY2(window.StatusText(1).startsWith(QStringLiteral("Stopped")), qPrintable(window.StatusText(1)));
    // The newest log line is at index 0, so the final status has to be there.
    QCOMPARE(Control<QListWidget>(window, "ListBox1")->item(0)->text(), window.StatusText(1));
    QCOMPARE(process->text(), QStringLiteral("3) Process AVI"));
    for (const char* name : LockedControls) QVERIFY2(Control<QWidget>(window, name)->isEnabled(), name);
    // The stop comes before the stacking, so no image may be left beside the movie.
    QCOMPARE(CountFiles(movie.parent_path(), ".tif"), 0);
}

// Closes twice during a batch, with the answer no and then yes. Only the second time may the
// window go, and not before the worker has ended.
void TMainWindowTest::CloseDuringBatch_AsksThenStopsAndSaves()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    // The window has to be shown, since its visibility is what tells below whether it has closed.
    window.show();
    rig.OpenRecording(400);
    QTest::mouseClick(Control<QPushButton>(window, "Button1"), Qt::LeftButton);

    rig.answers->stopOnClose = false;
    // With the answer no the close is refused, and both the batch and the window carry on.
    QVERIFY(!window.close());
    QCOMPARE(rig.answers->questions, 1);
    QVERIFY(window.BatchRunning());
    QVERIFY(window.isVisible());

    rig.answers->stopOnClose = true;
    QVERIFY(!window.close());  // closes once the worker has stopped
    QCOMPARE(rig.answers->questions, 2);
    // The window closes itself later, from the event loop, and must have no running batch by then.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), BatchTimeoutMs);
    QVERIFY(!window.BatchRunning());
    QVERIFY(window.StatusText(1).startsWith(QStringLiteral("Stopped")));
    // The delayed close has to write the settings just as a plain one does.
    QVERIFY(std::filesystem::is_regular_file(rig.temp / "Plenvora.ini"));
}

}  // namespace plenvora

// Supplies main() with the QApplication that widgets need. It stands outside the namespace, hence
// the qualified name.
QTEST_MAIN(plenvora::TMainWindowTest)
#include "mainWindowTest.moc"
