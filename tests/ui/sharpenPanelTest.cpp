// The Sharpening panel: options in and out, the live preview (visible part, then the whole image),
// before/after, and saving what the preview shows.
#include "windowRig.h"
#include "imaging/imageReaders.h"
#include "support/tempFolder.h"
#include "ui/sharpenPanel.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QSlider>

#include <cmath>

namespace plenvora {

// Checks that a sharpening panel hands back the options it was shown, and that its live preview,
// before/after switch and saved file agree with each other. Each slot builds its own panel, so the
// tests share no state and may run in either order. The preview test waits for the whole image
// after each change, then keeps the sharpened picture as the yardstick for the file read back from
// disk.
class TSharpenPanelTest : public QObject {
    Q_OBJECT

private slots:
    void Options_ReadBackAsShown();
    void SliderMoved_VisiblePartThenWholeImageAndBeforeAfter();
};

void TSharpenPanelTest::Options_ReadBackAsShown()
{
    TSharpenPanel panel;
    ProcessingOptions options;
    options.sharpen = true;
    options.sharpenMethod = TSharpenMethod::Both;
    options.psfSigma = 1.75;
    options.rlIterations = 55;
    options.rlRegularisation = 0.002;
    options.waveletGains = {2.5, 1.5, 1.25, 1, 0.5, 1};
    options.waveletThresholds = {1.5, 0.5, 0, 0, 0, 2};
    options.unsharpAmount = 0.75;
    options.unsharpRadius = 2.5;
    options.unsharpThreshold = 0.01;
    panel.ShowOptions(options);
    // A fresh object, so that a field ReadOptions leaves alone keeps its default instead of the
    // value shown.
    ProcessingOptions read;
    panel.ReadOptions(read);
    QCOMPARE(read.sharpen, true);
    QVERIFY(read.sharpenMethod == TSharpenMethod::Both);
    QCOMPARE(read.psfSigma, 1.75);
    QCOMPARE(read.rlIterations, 55);
    QCOMPARE(read.rlRegularisation, 0.002);
    QVERIFY(read.waveletGains == options.waveletGains);
    QVERIFY(read.waveletThresholds == options.waveletThresholds);
    QCOMPARE(read.unsharpAmount, 0.75);
    QCOMPARE(read.unsharpRadius, 2.5);
    QCOMPARE(read.unsharpThreshold, 0.01);
}

void TSharpenPanelTest::SliderMoved_VisiblePartThenWholeImageAndBeforeAfter()
{
    TSharpenPanel panel;
    panel.resize(700, 500);
    panel.show();
    // A blurred disc larger than the preview's view, so that the visible part is a part.
    QImage disc(900, 700, QImage::Format_RGB888);
    for (int y = 0; y < disc.height(); ++y) {
        for (int x = 0; x < disc.width(); ++x) {
            const double r = std::hypot(x - 450.0, y - 350.0);
            // A soft edge at radius 300, where the first factor is 100, with a ripple of 10 % down
            // the rows. Inside the disc v runs from about 180 to 220, so sharpening has detail to
            // act on.
            const int v = static_cast<int>(std::lround(200.0 / (1.0 + std::exp((r - 300.0) / 1.5)) * (1 + 0.1 * std::sin(y / 6.0))));
            std::fill_n(disc.scanLine(y) + 3 * x, 3, static_cast<uchar>(std::clamp(v, 0, 255)));
        }
    }
    QSignalSpy updated(&panel, &TSharpenPanel::PreviewUpdated);
    panel.SetPicture(disc);
    QTRY_VERIFY_WITH_TIMEOUT(panel.WholeImageDone(), 30000);
    // Drops the signals of SetPicture's own preview, so that first() and last() below belong to
    // the slider.
    updated.clear();
    panel.findChild<QSlider*>(QStringLiteral("sliderGain1"))->setValue(300);
    // The wait looks at once, so setValue must already have cleared WholeImageDone; otherwise it
    // would pass on the old preview.
    QTRY_VERIFY_WITH_TIMEOUT(panel.WholeImageDone(), 30000);
    QVERIFY(updated.count() >= 2);
    QCOMPARE(updated.first().at(0).toBool(), false);  // the visible part comes first
    QCOMPARE(updated.last().at(0).toBool(), true);
    QVERIFY(panel.StatusText().contains(QStringLiteral("visible part in")));
    const QImage after = panel.ShownImage();
    QVERIFY(after != disc.convertToFormat(QImage::Format_RGB888));
    panel.findChild<QCheckBox*>(QStringLiteral("checkBefore"))->setChecked(true);
    QCOMPARE(panel.ShownImage(), disc.convertToFormat(QImage::Format_RGB888));

    TTempFolder folder;
    const QString path = QString::fromStdString((folder / "sharp.tif").string());
    // The before box is still checked here, yet the file must hold the sharpened pixels.
    QVERIFY(panel.SaveSharpened(path));
    TImageFile saved;
    QVERIFY(ReadImageFile(path.toStdString(), saved));
    QCOMPARE(ToPicture(saved.channels), after);
}

namespace {
const int registered = RegisterWindowTest([] { return std::make_unique<TSharpenPanelTest>(); });
}

}  // namespace plenvora

#include "sharpenPanelTest.moc"
