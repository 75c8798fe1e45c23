// The Sharpening panel: a control for every sharpening option, a live preview of the stack on show
// (or an image opened), a before/after toggle and "Save sharpened as...".
#pragma once

#include "core/processingOptions.h"
#include "imaging/sharpenPreview.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;

namespace plenvora {

// Where the panel's buttons ask for files; tests answer for the user.
struct TSharpenDialogs {
    std::function<QString(QWidget* parent)> openImage;
    std::function<QString(QWidget* parent)> saveImage;
};

class TSharpenPanel : public QWidget {
    Q_OBJECT
public:
    explicit TSharpenPanel(QWidget* parent = nullptr, TSharpenDialogs dialogs = {});
    ~TSharpenPanel() override;

    // The sharpening options as the controls show them, into options; and back.
    void ReadOptions(ProcessingOptions& options) const;
    void ShowOptions(const ProcessingOptions& options);

    // The image to preview: a stack result on show (8 bits a channel) or an image file.
    void SetPicture(const QImage& picture);
    bool OpenImage(const QString& path);
    bool SaveSharpened(const QString& path);

    // The preview as it stands (what the label shows) and whether the whole image is done.
    QImage ShownImage() const;
    bool WholeImageDone() const { return wholeDone; }
    QString StatusText() const;

signals:
    void PreviewUpdated(bool whole);  // the visible part (false) or the whole image (true) is on show

private:
    struct TRequest {
        std::uint64_t generation = 0;
        std::shared_ptr<TSharpenPreview> image;
        TSharpenSettings settings;
        TPreviewRegion visible;
    };

    void BuildControls();
    void SettingsChanged();
    void ShowChosen();
    void WorkerLoop();
    void Deliver(std::uint64_t generation, TPreviewRegion region, std::vector<TFloatPlane> planes, bool whole, QString status);
    TSharpenSettings Settings() const;
    TPreviewRegion VisibleRegion() const;

    TSharpenDialogs dialogs;
    QCheckBox* checkSharpen = nullptr;
    QComboBox* comboMethod = nullptr;
    QDoubleSpinBox* spinSigma = nullptr;
    QSpinBox* spinIterations = nullptr;
    QDoubleSpinBox* spinRegularisation = nullptr;
    std::array<QSlider*, 6> sliderGains{};
    std::array<QDoubleSpinBox*, 6> spinThresholds{};
    QDoubleSpinBox* spinUnsharpAmount = nullptr;
    QDoubleSpinBox* spinUnsharpRadius = nullptr;
    QDoubleSpinBox* spinUnsharpThreshold = nullptr;
    QCheckBox* checkBefore = nullptr;
    QPushButton* buttonOpen = nullptr;
    QPushButton* buttonSave = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* picture = nullptr;
    QLabel* status = nullptr;

    std::shared_ptr<TSharpenPreview> image;
    QImage before;     // the image as read
    QImage after;      // the sharpened preview as far as it is done
    bool wholeDone = false;
    std::vector<TFloatPlane> wholeResult;  // the last whole image, for saving
    QString statusText;

    // The worker takes the newest request; older ones are dropped unstarted.
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<TRequest> pending;
    std::uint64_t generation = 0;
    bool stopping = false;
    std::thread worker;
};

// Floats (0..1) as an 8-bit RGB picture; one plane gives grey.
QImage ToPicture(const std::vector<TFloatPlane>& channels);

}  // namespace plenvora
