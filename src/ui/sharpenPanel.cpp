// The Sharpening panel: its controls, the preview worker and the before/after picture.
#include "sharpenPanel.h"

#include "core/batchFailure.h"
#include "imaging/imageReaders.h"
#include "stacking/sharpenedImages.h"
#include "ui/qtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace plenvora {
namespace {

// Lets the user try sharpening values on a picture while a worker thread does the calculation.
// SetPicture or OpenImage supplies the image, and a changed value makes SettingsChanged store a
// numbered request for WorkerLoop. The worker sharpens the visible part, then the whole image, and
// Deliver passes both back to the panel's thread, which drops results with an outdated number. The
// mutex guards pending and stopping; the pictures, wholeResult and wholeDone are touched on the
// panel's thread alone.
constexpr double GainSteps = 100.0;  // slider steps per unit of gain

// Names a new widget and gives up ownership. The caller must put the returned pointer into a
// layout or a scroll area, through which a Qt parent comes to own it.
template <typename T>
T* Named(std::unique_ptr<T> widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget.release();
}

QDoubleSpinBox* RealBox(const char* name, double low, double high, double step, int decimals)
{
    QDoubleSpinBox* box = Named(std::make_unique<QDoubleSpinBox>(), name);
    // The bounds are rounded to the decimals in force at this moment, which are Qt's default two.
    // The bounds passed in this file fit that; finer ones would need setDecimals first.
    box->setRange(low, high);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    return box;
}

double Milliseconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// A picture's channels as floats: one plane when every pixel is grey.
std::vector<TFloatPlane> PictureChannels(const QImage& picture)
{
    // After the conversion each pixel is three bytes in R, G, B order, whatever format came in.
    // Byte 255 becomes 1.0.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::vector<TFloatPlane> channels(3, TFloatPlane(rgb.width(), rgb.height()));
    bool grey = true;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* line = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            for (std::size_t c = 0; c < 3; ++c) channels[c].Row(y)[x] = static_cast<float>(line[3 * x + static_cast<int>(c)] / 255.0);
            grey = grey && line[3 * x] == line[3 * x + 1] && line[3 * x + 1] == line[3 * x + 2];
        }
    }
    // A grey picture keeps one plane, so there is only one to sharpen; ToPicture repeats it in all
    // three channels.
    if (grey) channels.resize(1);
    return channels;
}

}  // namespace

QImage ToPicture(const std::vector<TFloatPlane>& channels)
{
    if (channels.empty()) return {};
    QImage picture(channels[0].width, channels[0].height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                // Three planes are taken as R, G, B; with another count the first plane serves all
                // three channels.
                const float v = channels[channels.size() == 3 ? static_cast<std::size_t>(c) : 0].Row(y)[x];
                // Values outside 0..1 are clamped before the cast, and the added half rounds to
                // the nearest: 0.5 gives 127.5 + 0.5 = 128.
                line[3 * x + c] = static_cast<uchar>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            }
        }
    }
    return picture;
}

TSharpenPanel::TSharpenPanel(QWidget* parent, TSharpenDialogs chosen) : QWidget(parent), dialogs(std::move(chosen))
{
    setObjectName(QStringLiteral("sharpenPanel"));
    setWindowTitle(QStringLiteral("Sharpening"));
    // The caller may pass its own function for either dialog; only one left empty gets the file
    // dialog.
    if (!dialogs.openImage) {
        dialogs.openImage = [](QWidget* owner) {
            return QFileDialog::getOpenFileName(owner, QStringLiteral("Open image"), QString(),
                                                QStringLiteral("Images (*.tif *.tiff *.png *.fit *.fits *.fts)"));
        };
    }
    if (!dialogs.saveImage) {
        dialogs.saveImage = [](QWidget* owner) {
            return QFileDialog::getSaveFileName(owner, QStringLiteral("Save sharpened as"), QString(),
                                                QStringLiteral("TIFF (*.tif);;PNG (*.png);;FITS, 32-bit float (*.fits)"));
        };
    }
    BuildControls();
    // Started after the controls exist, because the worker's deliveries write into them.
    worker = std::thread([this] { WorkerLoop(); });
}

TSharpenPanel::~TSharpenPanel()
{
    {
        // Setting the flag under the mutex keeps the worker from missing it between testing its
        // condition and going to sleep.
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // The join waits for the step in hand, since the worker looks at stopping only between the
    // visible part and the whole image and before the next request. Deliveries still queued for
    // the panel are discarded by Qt along with it.
    worker.join();
}

void TSharpenPanel::BuildControls()
{
    auto form = std::make_unique<QFormLayout>();
    checkSharpen = Named(std::make_unique<QCheckBox>(QStringLiteral("Write sharpened stacks (sharp_)")), "checkSharpen");
    form->addRow(checkSharpen);
    comboMethod = Named(std::make_unique<QComboBox>(), "comboSharpenMethod");
    comboMethod->addItems({QStringLiteral("Deconvolution"), QStringLiteral("Wavelets"), QStringLiteral("Both")});
    form->addRow(QStringLiteral("Method"), comboMethod);
    spinSigma = RealBox("spinPsfSigma", 0.0, 10.0, 0.05, 2);
    // Qt shows this text in place of the box's minimum, so a sigma of 0 reads as automatic.
    spinSigma->setSpecialValueText(QStringLiteral("auto (limb)"));
    form->addRow(QStringLiteral("PSF sigma (px)"), spinSigma);
    spinIterations = Named(std::make_unique<QSpinBox>(), "spinRlIterations");
    spinIterations->setRange(0, 500);
    form->addRow(QStringLiteral("Iterations"), spinIterations);
    spinRegularisation = RealBox("spinRlRegularisation", 0.0, 0.1, 0.0005, 4);
    form->addRow(QStringLiteral("Regularisation"), spinRegularisation);
    for (std::size_t k = 0; k < 6; ++k) {
        auto row = std::make_unique<QHBoxLayout>();
        const std::string number = std::to_string(k + 1);
        std::string gainName = "sliderGain", thresholdName = "spinThreshold";
        gainName.append(number);
        thresholdName.append(number);
        sliderGains[k] = Named(std::make_unique<QSlider>(Qt::Horizontal), gainName.c_str());
        // One slider step is a hundredth of gain: position 150 means 1.5.
        sliderGains[k]->setRange(0, static_cast<int>(10 * GainSteps));  // the option's whole range, 0..10
        spinThresholds[k] = RealBox(thresholdName.c_str(), 0.0, 10.0, 0.1, 1);
        spinThresholds[k]->setToolTip(QStringLiteral("Noise threshold in the layer's noise sigmas"));
        row->addWidget(sliderGains[k], 1);
        row->addWidget(spinThresholds[k]);
        form->addRow(QStringLiteral("Layer %1 gain, threshold").arg(k + 1), row.release());
    }
    spinUnsharpAmount = RealBox("spinUnsharpAmount", 0.0, 10.0, 0.1, 2);
    form->addRow(QStringLiteral("Unsharp amount"), spinUnsharpAmount);
    spinUnsharpRadius = RealBox("spinUnsharpRadius", 0.3, 20.0, 0.1, 2);
    form->addRow(QStringLiteral("Unsharp radius (px)"), spinUnsharpRadius);
    spinUnsharpThreshold = RealBox("spinUnsharpThreshold", 0.0, 1.0, 0.005, 3);
    form->addRow(QStringLiteral("Unsharp threshold"), spinUnsharpThreshold);

    auto right = std::make_unique<QVBoxLayout>();
    scroll = Named(std::make_unique<QScrollArea>(), "scrollSharpenPreview");
    picture = Named(std::make_unique<QLabel>(QStringLiteral("No image: run a batch or open one")), "labelSharpenPreview");
    // The scroll area takes over the label and, not being set to resize it, leaves it at the size
    // ShowChosen gives it.
    scroll->setWidget(picture);
    scroll->setMinimumSize(420, 320);
    right->addWidget(scroll, 1);
    auto buttons = std::make_unique<QHBoxLayout>();
    buttonOpen = Named(std::make_unique<QPushButton>(QStringLiteral("Open image...")), "buttonOpenImage");
    checkBefore = Named(std::make_unique<QCheckBox>(QStringLiteral("Before")), "checkBefore");
    checkBefore->setToolTip(QStringLiteral("Show the image before sharpening"));
    buttonSave = Named(std::make_unique<QPushButton>(QStringLiteral("Save sharpened as...")), "buttonSaveSharpened");
    buttons->addWidget(buttonOpen);
    buttons->addWidget(checkBefore);
    buttons->addWidget(buttonSave);
    right->addLayout(buttons.release());
    status = Named(std::make_unique<QLabel>(), "labelSharpenStatus");
    status->setWordWrap(true);
    right->addWidget(status);

    auto columns = std::make_unique<QHBoxLayout>(this);
    columns->addLayout(form.release());
    columns->addLayout(right.release(), 1);
    columns.release();  // owned by the panel

    // Comes after the layouts have made the controls children of the panel, because ShowOptions
    // finds them that way to silence them. With no image yet, no request is stored.
    ShowOptions(ProcessingOptions{});
    // checkSharpen is left unconnected: it goes into the options but does not change the preview.
    const auto changed = [this] { SettingsChanged(); };
    connect(comboMethod, &QComboBox::currentIndexChanged, this, changed);
    for (QDoubleSpinBox* box : {spinSigma, spinRegularisation, spinUnsharpAmount, spinUnsharpRadius, spinUnsharpThreshold}) {
        connect(box, &QDoubleSpinBox::valueChanged, this, changed);
    }
    connect(spinIterations, &QSpinBox::valueChanged, this, changed);
    for (std::size_t k = 0; k < 6; ++k) {
        connect(sliderGains[k], &QSlider::valueChanged, this, changed);
        connect(spinThresholds[k], &QDoubleSpinBox::valueChanged, this, changed);
    }
    // Switching between before and after only swaps the picture on show; nothing is calculated
    // again.
    connect(checkBefore, &QCheckBox::toggled, this, [this] { ShowChosen(); });
    connect(buttonOpen, &QPushButton::clicked, this, [this] {
        const QString path = dialogs.openImage(this);
        // An empty path means the dialog was cancelled.
        if (!path.isEmpty()) OpenImage(path);
    });
    connect(buttonSave, &QPushButton::clicked, this, [this] {
        const QString path = dialogs.saveImage(this);
        if (!path.isEmpty()) SaveSharpened(path);
    });
}

void TSharpenPanel::ReadOptions(ProcessingOptions& o) const
{
    // Only the sharpening fields are written; everything else in the options stays as the caller
    // had it.
    o.sharpen = checkSharpen->isChecked();
    const TSharpenSettings s = Settings();
    o.sharpenMethod = s.method;
    o.psfSigma = s.psfSigma;
    o.rlIterations = s.rlIterations;
    o.rlRegularisation = s.rlRegularisation;
    o.waveletGains = s.waveletGains;
    o.waveletThresholds = s.waveletThresholds;
    o.unsharpAmount = s.unsharpAmount;
    o.unsharpRadius = s.unsharpRadius;
    o.unsharpThreshold = s.unsharpThreshold;
}

void TSharpenPanel::ShowOptions(const ProcessingOptions& o)
{
    {
        // While the blockers live, the setters below send no signals. Otherwise each one could
        // store a request mixing old and new values. They end with this block, and the single
        // SettingsChanged after it covers all the changes.
        std::vector<std::unique_ptr<QSignalBlocker>> quiet;
        for (QObject* control : findChildren<QWidget*>()) quiet.push_back(std::make_unique<QSignalBlocker>(control));
        checkSharpen->setChecked(o.sharpen);
        comboMethod->setCurrentIndex(static_cast<int>(o.sharpenMethod));
        spinSigma->setValue(o.psfSigma);
        spinIterations->setValue(o.rlIterations);
        spinRegularisation->setValue(o.rlRegularisation);
        for (std::size_t k = 0; k < 6; ++k) {
            // Rounding matters because a product can fall just short of a whole number: 0.29 * 100
            // is slightly under 29, and a plain cast would show 28.
            sliderGains[k]->setValue(static_cast<int>(std::lround(o.waveletGains[k] * GainSteps)));
            spinThresholds[k]->setValue(o.waveletThresholds[k]);
        }
        spinUnsharpAmount->setValue(o.unsharpAmount);
        spinUnsharpRadius->setValue(o.unsharpRadius);
        spinUnsharpThreshold->setValue(o.unsharpThreshold);
    }
    SettingsChanged();
}

TSharpenSettings TSharpenPanel::Settings() const
{
    TSharpenSettings s;
    // The order of the items in comboMethod must match the values of TSharpenMethod, here and in
    // ShowOptions.
    s.method = static_cast<TSharpenMethod>(comboMethod->currentIndex());
    s.psfSigma = spinSigma->value();
    s.rlIterations = spinIterations->value();
    s.rlRegularisation = spinRegularisation->value();
    for (std::size_t k = 0; k < 6; ++k) {
        // Gains come back in whole hundredths, so 1.234 put in by ShowOptions is read as 1.23.
        s.waveletGains[k] = sliderGains[k]->value() / GainSteps;
        s.waveletThresholds[k] = spinThresholds[k]->value();
    }
    s.unsharpAmount = spinUnsharpAmount->value();
    s.unsharpRadius = spinUnsharpRadius->value();
    s.unsharpThreshold = spinUnsharpThreshold->value();
    return s;
}

TPreviewRegion TSharpenPanel::VisibleRegion() const
{
    const QSize view = scroll->viewport()->size();
    // The picture is shown unscaled, so the scroll positions are image coordinates of the top left
    // visible pixel. The viewport can be larger than the image; the worker clips the region before
    // using it.
    return {scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value(), view.width(), view.height()};
}

void TSharpenPanel::SetPicture(const QImage& shown)
{
    if (shown.isNull()) return;
    // A new object replaces the old one instead of changing it, as a request the worker is busy
    // with still holds the previous image.
    image = std::make_shared<TSharpenPreview>(PictureChannels(shown));
    before = shown.convertToFormat(QImage::Format_RGB888);
    // Without a result ShownImage falls back to the unsharpened picture, and the next partial
    // delivery starts from a new copy of it.
    after = QImage();
    wholeResult.clear();
    // Shown first, because the label's new size sets the range of the scroll bars from which
    // SettingsChanged reads the visible part.
    ShowChosen();
    SettingsChanged();
}

bool TSharpenPanel::OpenImage(const QString& path)
{
    TImageFile file;
    std::string reason;
    // On failure the current picture and its result stay in place; only the status text changes.
    if (!ReadImageFile(Std(path), file, &reason)) {
        statusText = QStringLiteral("%1: %2").arg(path, Text(reason));
        status->setText(statusText);
        return false;
    }
    // Must come before the next line, which moves the channels away.
    before = ToPicture(file.channels);
    image = std::make_shared<TSharpenPreview>(std::move(file.channels));
    after = QImage();
    wholeResult.clear();
    ShowChosen();
    SettingsChanged();
    return true;
}

bool TSharpenPanel::SaveSharpened(const QString& path)
{
    if (!image) return false;
    if (!wholeDone) {  // the worker has not finished it: made here, with the settings on show
        TThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        std::string line;
        // Works on its own preview object, since the worker may be using the shared one at the
        // same moment. The calculation runs on the calling thread, so the call returns only when
        // the whole image is done.
        TSharpenPreview copy(image->Channels());
        const TSharpenSettings settings = Settings();
        wholeResult = copy.SharpenWhole(settings, copy.Sigma(settings, line), pool);
    }
    try {
        // A failed write arrives as TBatchFailure and becomes the status text; the sharpened
        // planes are kept, so saving can be tried again.
        SaveChannels(wholeResult, Std(path));
    } catch (const TBatchFailure& failure) {
        statusText = Text(failure.what());
        status->setText(statusText);
        return false;
    }
    return true;
}

QImage TSharpenPanel::ShownImage() const
{
    return checkBefore->isChecked() || after.isNull() ? before : after;
}

QString TSharpenPanel::StatusText() const
{
    return statusText;
}

void TSharpenPanel::ShowChosen()
{
    const QImage shown = ShownImage();
    if (shown.isNull()) return;
    picture->setPixmap(QPixmap::fromImage(shown));
    // One label pixel per image pixel, which VisibleRegion relies on.
    picture->resize(shown.size());
}

void TSharpenPanel::SettingsChanged()
{
    if (!image) return;
    // Until the whole image for the new settings has been delivered, SaveSharpened must not use
    // the stored result.
    wholeDone = false;
    {
        const std::lock_guard lock(mutex);
        // A request not yet taken is overwritten, so dragging a slider leaves at most one waiting.
        // The raised number also outdates the one in work: if request 7 is running when 8 is
        // stored, the planes of 7 arrive with 7 against 8 and are dropped.
        pending = TRequest{++generation, image, Settings(), VisibleRegion()};
    }
    wake.notify_all();
}

void TSharpenPanel::WorkerLoop()
{
    // One pool serves all requests of this thread. hardware_concurrency may return 0 when the
    // count is unknown, hence the minimum of 1.
    TThreadPool pool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    for (;;) {
        TRequest request;
        {
            std::unique_lock lock(mutex);
            // The condition also covers a request stored before the wait began and wake-ups
            // without cause.
            wake.wait(lock, [this] { return stopping || pending; });
            if (stopping) return;
            request = std::move(*pending);
            // Moving the value out does not empty the optional. It is reset so that, later in the
            // loop, a filled one means a newer request. The lock ends with this block, and the
            // panel can store requests while the worker calculates.
            pending.reset();
        }
        const auto start = std::chrono::steady_clock::now();
        std::string line;
        // Found once and used for both passes, so the visible part and the whole image are
        // sharpened with the same sigma.
        const double sigma = request.image->Sigma(request.settings, line);
        const TPreviewRegion region = request.image->Clip(request.visible);
        auto visible = request.image->SharpenRegion(request.settings, sigma, region, pool);
        const QString first = QStringLiteral("%1; visible part in %2 ms").arg(Text(line)).arg(Milliseconds(start), 0, 'f', 0);
        Deliver(request.generation, region, std::move(visible), false, first);
        {
            const std::lock_guard lock(mutex);
            if (pending || stopping) continue;  // a newer setting: its preview first
        }
        auto whole = request.image->SharpenWhole(request.settings, sigma, pool);
        // The time is counted from the start of the request, so it includes the visible part.
        Deliver(request.generation, {0, 0, request.image->Width(), request.image->Height()}, std::move(whole), true,
                QStringLiteral("%1, whole image in %2 ms").arg(first).arg(Milliseconds(start), 0, 'f', 0));
    }
}

void TSharpenPanel::Deliver(std::uint64_t made, TPreviewRegion region, std::vector<TFloatPlane> planes, bool whole, QString text)
{
    // Called on the worker, but widgets may only be touched on the panel's thread, so the work is
    // queued there. The lambda owns the planes and is mutable so that wholeResult can take them
    // over without a copy.
    QMetaObject::invokeMethod(
        this,
        [this, made, region, planes = std::move(planes), whole, text = std::move(text)]() mutable {
            if (made != generation) return;  // the settings have moved on
            if (whole) {
                // The picture is made first, because the next line empties the planes.
                after = ToPicture(planes);
                wholeResult = std::move(planes);
                wholeDone = true;
            } else {
                // After a new picture the part is laid over a copy of the unsharpened one.
                // Otherwise it goes over the last result, so the area around it shows earlier
                // settings until the whole image arrives.
                if (after.size() != before.size()) after = before.copy();
                const QImage part = ToPicture(planes);
                for (int y = 0; y < part.height(); ++y) {
                    // Rows are copied at three bytes a pixel: a part 200 wide at region.x = 10
                    // puts 600 bytes at offset 30. The region must lie inside the picture, or the
                    // copy would run past the row.
                    std::copy_n(part.constScanLine(y), 3 * part.width(), after.scanLine(region.y + y) + 3 * region.x);
                }
            }
            statusText = text;
            status->setText(text);
            ShowChosen();
            emit PreviewUpdated(whole);
        },
        Qt::QueuedConnection);
}

}  // namespace plenvora
