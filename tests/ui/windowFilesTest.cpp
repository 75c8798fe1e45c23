// Kernel files, the settings file, the delayed refresh and a recording too short to size from.
#include "windowRig.h"
#include "core/optionTable.h"
#include "persistence/settings.h"

#include <QCheckBox>
#include <QFrame>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <regex>

namespace plenvora {

// Drives the window through a rig with a temporary folder and scripted dialogs, and checks what
// reaches the disk and comes back: kernel files, and the settings file written when the window
// closes. A test sets an answer, clicks a button, then reads the status text, the fields or the
// captured options. Restart tests close the window and open another on the same folder, so the
// settings file there carries the state across. The remaining tests watch the log list and the
// messages.
class TWindowFilesTest : public QObject {
    Q_OBJECT

private slots:
    void EveryTableOption_RoundTripsThroughTheWindowAndItsSettings();
    void KernelButtons_SaveAndLoadWithMessages();
    void SettingsWrittenAtClose_ReadAtNextStart();
    void ThresholdMovedThrice_RefreshesOnce();
    void TwentyFrameRecording_FindOptimalSizeRefuses();
};

namespace {

// A value other than the default that the entry accepts, from the values it lists: another of
// its words, the next step of its range, or a number or text of the kind it takes.
std::string OtherValue(const TOptionEntry& entry, const std::string& current)
{
    // The order decides the result, because the first candidate that differs from the current
    // value is returned. For "1..9, step 2" the list is 3, 9, 1: a current value of 1 gives 3, and
    // a current value of 3 gives 9.
    std::vector<std::string> candidates;
    std::smatch match;
    // Both groups accept dots, so the match backtracks until the two dots stand between them:
    // "0..100" splits into 0 and 100. Text after a further comma is accepted and ignored.
    static const std::regex range(R"(^(-?[\d.]+)\.\.(-?[\d.]+)(?:, step (\d+))?(?:, .*)?$)");
    if (std::regex_match(entry.values, match, range)) {
        const std::string low = match[1], high = match[2];
        // Stepping is done for whole numbers only, since stoi would cut a bound such as 0.5 down
        // to 0. A range with a decimal bound offers just its two ends.
        if (low.find('.') == std::string::npos && high.find('.') == std::string::npos) {
            candidates.push_back(std::to_string(std::stoi(low) + (match[3].matched ? std::stoi(match[3]) : 1)));
        }
        candidates.insert(candidates.end(), {high, low});
    } else if (entry.values == "whole number") {
        candidates = {"7", "8"};
    } else if (entry.values == "decimal number") {
        candidates = {"1.5", "-2"};
    } else if (entry.values.starts_with("text")) {
        candidates = {"moon_", "mars_"};
    } else {
        // "a, b or c"
        static const std::regex word(R"(([^ ,]+)(?:, | or |$))");
        // A word counts when a separator or the end of the text follows it, which yields a, b and
        // c and leaves out the "or". The iterator keeps a pointer to the regex, so the regex has
        // to outlive the loop.
        for (auto at = std::sregex_iterator(entry.values.begin(), entry.values.end(), word); at != std::sregex_iterator(); ++at) {
            candidates.push_back((*at)[1]);
        }
    }
    for (const std::string& candidate : candidates) {
        if (candidate != current) return candidate;
    }
    // Reached when no candidate differs; the caller then fails its first check and names the
    // entry.
    return current;
}

}  // namespace

// Each option of the table, set alone to a value other than its default in the settings file, is
// what the window starts a batch with, every other option at its default, and the window writes
// the file back as it read it. The options of hidden controls, which the settings file has no
// key for, are left out: the test checks that they are exactly those.
void TWindowFilesTest::EveryTableOption_RoundTripsThroughTheWindowAndItsSettings()
{
    const ProcessingOptions defaults;
    // The text for untouched defaults is the baseline: an option whose change leaves this text the
    // same has no key in the settings file.
    const std::string defaultText = SettingsText(CaptureSettings(defaults, {}));
    std::vector<std::string> unkept;
    for (const TOptionEntry& entry : OptionTable()) {
        ProcessingOptions options;
        const std::string value = OtherValue(entry, entry.get(defaults));
        QVERIFY2(value != entry.get(defaults), entry.name.c_str());
        QVERIFY2(!entry.set(options, value), entry.name.c_str());
        const TPersistedSettings settings = CaptureSettings(options, {});
        if (SettingsText(settings) == defaultText) {
            unkept.push_back(entry.name);
            continue;
        }
        // A new rig for each option gives it a temporary folder of its own, so no settings file
        // from the previous round is read.
        TWindowRig rig;
        const std::filesystem::path file = rig.temp / "Plenvora.ini";
        QVERIFY(SaveSettings(file, settings));
        // Loaded before the window opens, because closing the window writes the same file again.
        const TPersistedSettings read = LoadSettings(file, rig.temp.Path());
        TForm1& window = rig.Open();
        const ProcessingOptions shown = window.CaptureOptions();
        QVERIFY(window.close());
        for (const TOptionEntry& other : OptionTable()) {
            const std::string what = entry.name + " = " + value + ": " + other.name;
            QVERIFY2(other.get(shown) == other.get(options), what.c_str());
        }
        // Written back as read, but for the output kernel's fields, which the window fills with its kernel.
        TPersistedSettings written = LoadSettings(file, rig.temp.Path());
        written.kernelFields = read.kernelFields;
        QVERIFY2(written == read, entry.name.c_str());
    }
    QString names;
    for (const std::string& name : unkept) names += QString::fromStdString(name) + QLatin1Char(' ');
    // Names come in table order, each followed by a space, hence the one at the end. An option
    // that gains a settings key, or a new one without a key, changes this list.
    QCOMPARE(names, QStringLiteral("squaredBrightness ignoreDimFrames sortOnDifference fastAlign refPreBlur refAutoKernelScale "));
}

void TWindowFilesTest::KernelButtons_SaveAndLoadWithMessages()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const QString path = QString::fromStdString((rig.temp / "mine.acf").string());
    QPushButton* save = Control<QPushButton>(window, "Button5");
    QPushButton* load = Control<QPushButton>(window, "Button6");
    QPushButton* loadReference = Control<QPushButton>(window, "Button9");

    Control<QLineEdit>(window, "t00")->setText(QStringLiteral("1500"));
    Control<QLineEdit>(window, "tOffset")->setText(QStringLiteral("-10"));
    // The dialog answers are read at the moment of the click, so each has to be set before its
    // button is pressed.
    rig.answers->saveKernel = path;
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Plenvora_Kernel.acf 5x5 convolution matrix saved!"));
    QCOMPARE(Text(window, "t00"), QStringLiteral("999"));  // saved as used
    const std::string bytes = ReadBytes(path.toStdString());
    // 27 fields of two bytes each: 25 cells, the scale and the offset. The high byte comes first,
    // so 999 is 03 E7 (3 x 256 + 231), and -10 in two's complement is FF F6 (65536 - 10 = 65526).
    QCOMPARE(bytes.size(), std::size_t{54});
    QCOMPARE(Byte(bytes, 0), 0x03u);  // 999
    QCOMPARE(Byte(bytes, 1), 0xE7u);
    QCOMPARE(Byte(bytes, 52), 0xFFu);  // -10
    QCOMPARE(Byte(bytes, 53), 0xF6u);
    const std::vector<QString> saved = ShownKernel(window);

    // Other values go in first, so that the comparison with the saved texts succeeds only if
    // loading puts them back.
    Control<QLineEdit>(window, "t00")->setText(QStringLiteral("5"));
    Control<QLineEdit>(window, "tOffset")->setText(QStringLiteral("0"));
    rig.answers->openKernel = path;
    QTest::mouseClick(load, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), path + QStringLiteral(" 5x5 convolution matrix loaded!"));
    QCOMPARE(ShownKernel(window), saved);

    // The reference kernel loads without touching the fields.
    Control<QLineEdit>(window, "t00")->setText(QStringLiteral("3"));
    // openKernel still holds the saved file, and the 3 differs from its 999: the field shows
    // whether the form was touched, the captured options whether the kernel arrived.
    QTest::mouseClick(loadReference, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), path + QStringLiteral(" 5x5 convolution matrix loaded (for reference frame)!"));
    QCOMPARE(Text(window, "t00"), QStringLiteral("3"));
    QCOMPARE(window.CaptureOptions().referenceKernel.values[0][0], 999);

    const QString missing = QString::fromStdString((rig.temp / "gone.acf").string());
    rig.answers->openKernel = missing;
    QTest::mouseClick(loadReference, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Error loading 5x5 convolution matrix ") + missing +
                                       QStringLiteral(" (for reference frame)"));
    QTest::mouseClick(load, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Error loading 5x5 convolution matrix ") + missing);
    QCOMPARE(Text(window, "t00"), QStringLiteral("3"));

    // Another extension: nothing happens.
    rig.answers->openKernel = QString::fromStdString((rig.temp / "mine.txt").string());
    QTest::mouseClick(load, Qt::LeftButton);
    // The status still names gone.acf from the click before, so this click left the text alone.
    QCOMPARE(window.StatusText(1), QStringLiteral("Error loading 5x5 convolution matrix ") + missing);

    rig.answers->saveKernel = QString::fromStdString((rig.temp / "no-such-folder" / "k.acf").string());
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(window.StatusText(1), QStringLiteral("Error saving 5x5 convolution matrix to Plenvora_Kernel.acf...!"));
}

void TWindowFilesTest::SettingsWrittenAtClose_ReadAtNextStart()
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
        Control<QLineEdit>(window, "t11")->setText(QStringLiteral("7"));
        rig.answers->saveKernel = QString::fromStdString((rig.temp / "sharp.acf").string());
        // The edit to t11 has to come before this click, so that sharp.acf holds the 7 expected
        // after the restart.
        QTest::mouseClick(Control<QPushButton>(window, "Button5"), Qt::LeftButton);
        QVERIFY(window.close());
        QVERIFY(std::filesystem::is_regular_file(rig.temp / "Plenvora.ini"));
    }
    // Open alone would construct the new window before destroying the old one; the reset makes
    // sure the two do not exist together.
    rig.window.reset();

    TForm1& window = rig.Open();
    QVERIFY(Control<QRadioButton>(window, "radEdge")->isChecked());
    // isHidden reports a widget's own hidden state. This second window is not shown, so isVisible
    // would be false for all its children.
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
    // The label carries the setting: spinner position 7 gave 35, five for each step.
    QCOMPARE(Text(window, "lblBlend"), QStringLiteral("35"));
    QCOMPARE(Control<QSpinBox>(window, "udBlend")->value(), 10);  // the spinner keeps its own position
    QVERIFY(Control<QCheckBox>(window, "checkResample")->isChecked());
    QCOMPARE(Text(window, "t11"), QStringLiteral("7"));  // the output kernel file named in the settings
}

void TWindowFilesTest::ThresholdMovedThrice_RefreshesOnce()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    QListWidget* log = Control<QListWidget>(window, "ListBox1");
    // Without a recording a refresh only logs the missing file: one line per refresh.
    QTRY_COMPARE(log->count(), 1);
    QCOMPARE(log->item(0)->text(), QStringLiteral("   File does not exist!"));

    QSlider* threshold = Control<QSlider>(window, "TrackBar1");
    // The three moves run without returning to the event loop, so a delayed refresh gets no chance
    // to run between them.
    for (int position : {30, 40, 50}) threshold->setValue(position);
    QCOMPARE(Text(window, "lblCog"), QStringLiteral("50"));
    QTRY_COMPARE(log->count(), 2);
    // QTRY_COMPARE stops as soon as the count is 2. The extra wait gives a second or third refresh
    // time to show up as another line.
    QTest::qWait(300);
    QCOMPARE(log->count(), 2);
}

void TWindowFilesTest::TwentyFrameRecording_FindOptimalSizeRefuses()
{
    TWindowRig rig;
    TForm1& window = rig.Open();
    const std::filesystem::path movie = rig.OpenRecording(20);
    QCOMPARE(rig.answers->messages,
             QStringList{QString::fromStdString("failed opening file " + movie.string() + ". framecount: 20")});
    QCOMPARE(Control<QSlider>(window, "trackWidth")->value(), 49);
    QCOMPARE(Control<QListWidget>(window, "ListBox1")->item(0)->text(),
             QString::fromStdString(movie.string() + "   opened..."));
    QCOMPARE(window.OutputDirectory(), movie.parent_path().string() + "/");

    // "View Random Frame" still works on it.
    QTest::mouseClick(Control<QPushButton>(window, "Button3"), Qt::LeftButton);
    // Still the one message from opening, so viewing a frame added none.
    QCOMPARE(rig.answers->messages.size(), 1);
    QCOMPARE(window.StatusText(0), QStringLiteral("20 Frames"));
    QVERIFY(!Control<QLabel>(window, "Image1")->pixmap().isNull());
}

namespace {
// Initialising this constant registers the test; the test object itself is built later, when the
// factory is called.
const int registered = RegisterWindowTest([] { return std::make_unique<TWindowFilesTest>(); });
}

}  // namespace plenvora

#include "windowFilesTest.moc"
