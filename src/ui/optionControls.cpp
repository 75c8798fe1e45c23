// The option controls as values.
#include "optionControls.h"

#include "core/limits.h"
#include "core/numberText.h"
#include "ui/qtText.h"
#include "ui/windowLogic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <initializer_list>

namespace plenvora {
// Translates between the option controls and plain values: processing options for a batch, stored
// settings, and kernel fields as text. Settings pass through ShowSettings into the controls, and
// come back through ReadOptionControls and ShownSettings, so a new option needs its place on both
// sides. The smaller functions keep dependent labels, panels and enabled states in line with the
// control they follow. They are called directly as well as from signals, because setting a control
// to its present value emits nothing. No state is held here; everything lives in the controls
// passed in.
ProcessingOptions ReadOptionControls(const TWindowControls& c)
{
    ProcessingOptions o;
    o.cogThreshold = c.TrackBar1->value();
    // The sliders count in steps of ImageSizeStep. ShowSettings divides by the same step, so a
    // stored size that is no multiple of it comes back rounded down.
    o.imageWidth = c.trackWidth->value() * Limits::ImageSizeStep;
    o.imageHeight = c.trackHeight->value() * Limits::ImageSizeStep;
    o.fullFrame = c.checkFullFrame->isChecked();
    o.memoryLimit = c.spinMemoryLimit->value();
    // With neither button on, the estimator is Gradient.
    o.estimator = c.radEdge->isChecked() ? TEstimator::Edge : TEstimator::Gradient;
    o.gradientSize = c.udGradient->value();
    // The order must match directionBoxes, and the array in ShowSettings follows it too. A swap in
    // one place would silently exchange two directions.
    bool* const directions[] = {&o.topleft, &o.top, &o.topright, &o.left, &o.right, &o.bottomleft, &o.bottom, &o.bottomright};
    for (std::size_t i = 0; i < c.directionBoxes.size(); ++i) *directions[i] = c.directionBoxes[i]->isChecked();
    o.normalizeQualityBrightness = c.checkNormBright->isChecked();
    o.squaredBrightness = c.checkSquaredQuality->isChecked();
    o.ignoreDimFrames = c.checkSafeBright->isChecked();
    o.sortOnDifference = c.checkDifferenceSort->isChecked();
    o.fastAlign = c.checkFastAlign->isChecked();
    o.refCount = c.trackRefCount->value();
    o.refPreBlur = c.checkRefBlur->isChecked();
    o.refAutoKernelScale = c.checkRefFindDivisor->isChecked();
    o.writeQuality = c.checkWriteQuality->isChecked();
    o.framesCsv = c.checkFramesCsv->isChecked();
    o.drizzle = c.checkResample->isChecked();
    o.multiPoint = c.checkMultiPoint->isChecked();
    o.mpBoxSize = c.spinMpBoxSize->value();
    o.mpSpacing = c.spinMpSpacing->value();
    o.mpLocalSelect = c.checkMpLocalSelect->isChecked();
    for (std::size_t k = 0; k < 4; ++k) {
        o.atFrame[k] = Std(c.tSaveF[k]->text());
        o.atPercentage[k] = Std(c.tSaveP[k]->text());
    }
    // TIFF is what remains when neither of the other two is checked, including when no format is
    // checked at all.
    o.outputFormat = c.radioPNG->isChecked() ? TOutputFormat::Png : c.radioFITS->isChecked() ? TOutputFormat::Fits : TOutputFormat::Tiff;
    o.saveConvolved = c.checkOutputConvolved->isChecked();
    o.saveRaw = c.checkOutputRaw->isChecked();
    o.normalizeStackBrightness = c.checkNormBrightnessStack->isChecked();
    // Read from the label and not from the spin box: ShowSettings writes the stored number into
    // the label alone, so a stored 33, which is no step of five, survives until the spin box is
    // moved. A text that is no whole number gives 0.
    o.blendRawInConvolved = ParseWholeNumber(Std(c.lblBlend->text())).value_or(0);
    o.folders = c.checkFolders->isChecked();
    o.saveOrderedBmp = c.checkSaveOrdered->isChecked();
    o.colour = c.checkColour->isChecked();
    // An empty selection has index -1 and is taken as the first entry. The entries must stand in
    // the order of TBayerChoice.
    o.bayerPattern = static_cast<TBayerChoice>(std::max(c.comboBayer->currentIndex(), 0));
    o.outputPrefix = Std(c.editOutputPrefix->text());
    o.xDriftPer1800 = Std(c.eXRotCorr->text());
    o.yDriftPer1800 = Std(c.eYRotCorr->text());
    return o;
}

void ShowSettings(TWindowControls& c, const TPersistedSettings& settings)
{
    SetRadioChecked(c.radGrad, settings.gradient);
    SetRadioChecked(c.radEdge, settings.edge);
    UpdateEstimatorPanels(c);
    const std::array<bool, 8> directions{settings.topleft, settings.top,        settings.topright, settings.left,
                                         settings.right,   settings.bottomleft, settings.bottom,   settings.bottomright};
    for (std::size_t i = 0; i < c.directionBoxes.size(); ++i) {
        c.directionBoxes[i]->setChecked(directions[i]);
        // Coloured by hand because the window listens to clicked, which setChecked does not emit.
        ColourDirectionBox(c.directionBoxes[i]);
    }
    c.checkNormBright->setChecked(settings.normalizeQualityBrightness);
    c.checkNormBrightnessStack->setChecked(settings.normalizeStackBrightness);
    c.checkSaveOrdered->setChecked(settings.saveOrderedBmp);
    c.checkWriteQuality->setChecked(settings.writeQuality);
    c.checkFramesCsv->setChecked(settings.framesCsv);
    c.checkFolders->setChecked(settings.folders);
    c.checkResample->setChecked(settings.drizzle);
    c.checkMultiPoint->setChecked(settings.multiPoint);
    c.spinMpBoxSize->setValue(settings.mpBoxSize);
    c.spinMpSpacing->setValue(settings.mpSpacing);
    c.checkMpLocalSelect->setChecked(settings.mpLocalSelect);
    UpdateMultiPointControls(c);
    c.trackRefCount->setValue(settings.refCount);
    // Taken from the slider, which may have limited the stored value to its range, so the label
    // shows what will be used.
    c.Label18->setText(QString::number(c.trackRefCount->value()));
    // Each set: a format shown before must not stay checked beside the one shown now.
    SetRadioChecked(c.radioTIF, settings.tif);
    // TIFF goes before PNG and PNG before FITS: settings with both tif and png on check TIFF
    // alone.
    SetRadioChecked(c.radioPNG, !settings.tif && settings.png);
    SetRadioChecked(c.radioFITS, !settings.tif && !settings.png && settings.fits);
    for (std::size_t k = 0; k < 4; ++k) {
        c.tSaveF[k]->setText(Text(settings.atFrame[k]));
        c.tSaveP[k]->setText(Text(settings.atPercentage[k]));
    }
    c.checkOutputConvolved->setChecked(settings.saveConvolved);
    c.checkOutputRaw->setChecked(settings.saveRaw);
    c.checkColour->setChecked(settings.colour);
    // An unknown pattern name gives -1 from findText, and the first entry is chosen instead.
    c.comboBayer->setCurrentIndex(std::max(c.comboBayer->findText(Text(settings.bayerPattern)), 0));
    c.lblBlend->setText(QString::number(settings.blendRawInConvolved));
    UpdateBlendVisibility(c);
    c.TrackBar1->setValue(settings.cogThreshold);
    c.lblCog->setText(QString::number(c.TrackBar1->value()));
    c.udGradient->setValue(settings.gradientSize);
    UpdateGradientLabels(c);
    c.checkFullFrame->setChecked(settings.fullFrame);
    // A stored whole-frame size widens the sliders until a recording gives them its own range.
    FitSizeSliders(c, settings.imageWidth, settings.imageHeight);
    // The maxima were widened just before; in the other order a large stored size would be cut to
    // the old range.
    c.trackWidth->setValue(settings.imageWidth / Limits::ImageSizeStep);
    c.trackHeight->setValue(settings.imageHeight / Limits::ImageSizeStep);
    c.spinMemoryLimit->setValue(std::max(settings.memoryLimit, 0));
    c.eXRotCorr->setText(Text(settings.xDriftPer1800));
    c.eYRotCorr->setText(Text(settings.yDriftPer1800));
    c.editOutputPrefix->setText(Text(settings.outputPrefix));
    c.editOutputDirectory->setText(Text(settings.outputDirectory));
}

TPersistedSettings ShownSettings(const TWindowControls& c, const ProcessingOptions& options,
                                 const TPersistedSettings& previous)
{
    // Starts from the options and the previous settings, then takes from the controls what the
    // options cannot tell, such as the state of each radio button and the kernel fields as typed.
    TPersistedSettings saved = CaptureSettings(options, previous);
    saved.gradient = c.radGrad->isChecked();
    saved.edge = c.radEdge->isChecked();
    saved.tif = c.radioTIF->isChecked();
    saved.png = c.radioPNG->isChecked();
    saved.fits = c.radioFITS->isChecked();
    saved.kernelFields = JoinKernelFields(ShownKernelFields(c));
    saved.outputDirectory = Std(c.editOutputDirectory->text().trimmed());
    return saved;
}

// The texts are taken as they stand, without parsing, so half-typed or empty fields are kept too.
TKernelFields ShownKernelFields(const TWindowControls& c)
{
    TKernelFields fields;
    for (std::size_t i = 0; i < fields.values.size(); ++i) fields.values[i] = Std(c.kernelFields[i]->text());
    fields.scale = Std(c.tScale->text());
    fields.offset = Std(c.tOffset->text());
    return fields;
}

void ShowKernelFields(TWindowControls& c, const TKernelFields& fields)
{
    for (std::size_t i = 0; i < fields.values.size(); ++i) c.kernelFields[i]->setText(Text(fields.values[i]));
    c.tScale->setText(Text(fields.scale));
    c.tOffset->setText(Text(fields.offset));
}

std::string JoinKernelFields(const TKernelFields& fields)
{
    // A semicolon follows each value, then come scale and offset: values 1 and 2 with scale 3 and
    // offset 0 would give 1;2;3;0. SplitKernelFields depends on this order.
    std::string text;
    for (const std::string& value : fields.values) text += value + ";";
    return text + fields.scale + ";" + fields.offset;
}

std::optional<TKernelFields> SplitKernelFields(const std::string& text)
{
    const QStringList parts = Text(text).split(QLatin1Char(';'));
    TKernelFields fields;
    // Demands one part per value plus scale and offset. Splitting keeps empty parts, so a blank
    // field still counts and returns blank; an empty text gives a single part and is turned down.
    if (parts.size() != static_cast<qsizetype>(fields.values.size()) + 2) return std::nullopt;
    for (std::size_t i = 0; i < fields.values.size(); ++i) fields.values[i] = Std(parts[static_cast<qsizetype>(i)]);
    fields.scale = Std(parts[parts.size() - 2]);
    fields.offset = Std(parts.back());
    return fields;
}

void UpdateGradientLabels(TWindowControls& c)
{
    c.lblGradientSize->setText(QString::number(c.udGradient->value()));
    c.Label23->setText(Text(GradientAdvice(c.udGradient->value())));
}

void UpdateBlendVisibility(TWindowControls& c)
{
    const bool visible = c.checkOutputConvolved->isChecked();
    // Hiding does not reset the value; ReadOptionControls reads the label whether it is visible or
    // not.
    for (QWidget* blend : std::initializer_list<QWidget*>{c.Label11, c.lblBlend, c.udBlend}) blend->setVisible(visible);
}

void UpdateFastAlignVisibility(TWindowControls& c)
{
    // The controls for picking a reference by hand are shown while fast alignment is off.
    const bool picking = !c.checkFastAlign->isChecked();
    c.Button8->setVisible(picking);
    c.Label17->setVisible(picking);
}

void UpdateEstimatorPanels(TWindowControls& c)
{
    // With neither button on, the panels stay as they were.
    if (c.radEdge->isChecked()) {
        // The edge button is tested first, so its panel wins if settings have switched both
        // buttons on.
        c.panelGradient->hide();
        c.panelEdge->show();
    } else if (c.radGrad->isChecked()) {
        c.panelGradient->show();
        c.panelEdge->hide();
    }
}

void ColourDirectionBox(QCheckBox* box)
{
    SetBackground(box, box->isChecked() ? LightLime : LightRed);
}

std::vector<QLineEdit*> ValidatedFields(const TWindowControls& c)
{
    // These fields are coloured as the user types. The set is wider than what UnacceptableInput
    // checks: a kernel field can turn red without holding up a batch.
    std::vector<QLineEdit*> fields(c.tSaveF.begin(), c.tSaveF.end());
    fields.insert(fields.end(), c.tSaveP.begin(), c.tSaveP.end());
    fields.insert(fields.end(), c.kernelFields.begin(), c.kernelFields.end());
    fields.push_back(c.tScale);
    fields.push_back(c.tOffset);
    return fields;
}

std::optional<std::string> UnacceptableInput(const TWindowControls& c)
{
    for (std::size_t k = 0; k < 4; ++k) {
        // A blank field means no entry and passes, though its validator may reject it. The first
        // problem found is returned, row by row with the frame before the percentage, so a bad
        // percentage in row 0 is named before a bad frame in row 1.
        if (!c.tSaveF[k]->hasAcceptableInput() && !c.tSaveF[k]->text().isEmpty()) {
            return "\"" + Std(c.tSaveF[k]->text()) + "\" is no frame number to stack at.";
        }
        if (!c.tSaveP[k]->hasAcceptableInput() && !c.tSaveP[k]->text().isEmpty()) {
            return "\"" + Std(c.tSaveP[k]->text()) + "\" is no percentage from 0 to 100.";
        }
    }
    return std::nullopt;
}

void ShowAcceptability(QLineEdit* field)
{
    const bool acceptable = field->hasAcceptableInput() || field->text().isEmpty();
    // An empty style sheet gives the field its normal look back.
    field->setStyleSheet(acceptable ? QString() : QStringLiteral("QLineEdit { background: #ffb0b0; }"));
    field->setToolTip(acceptable ? QString() : QStringLiteral("Not accepted: out of range"));
}

void SetRadioChecked(QRadioButton* button, bool checked)
{
    // An auto-exclusive button that is on cannot be switched off by setChecked(false). Exclusivity
    // is lifted for the change and restored afterwards; meanwhile the neighbours are left alone,
    // so the caller has to set each of them.
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(true);
}

void FitSizeSliders(TWindowControls& c, int frameWidth, int frameHeight)
{
    auto top = [](int frameSide, int usualMax) {
        // The frame can raise the maximum but not take it below the usual one, so a side of 0
        // leaves the usual range. The whole-number division drops a remainder smaller than one
        // step.
        return std::clamp(frameSide, usualMax, Limits::MaxFullFrameSide) / Limits::ImageSizeStep;
    };
    c.trackWidth->setMaximum(top(frameWidth, Limits::MaxImageWidth));
    c.trackHeight->setMaximum(top(frameHeight, Limits::MaxImageHeight));
}

void SetBatchControlsEnabled(TWindowControls& c, bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*>{
             c.checkNormBright, c.checkSaveOrdered, c.checkWriteQuality, c.checkResample, c.checkMultiPoint, c.panelEdge, c.Button4, c.Button3,
             c.Button2, c.TrackBar1, c.trackWidth, c.trackHeight, c.groupEstimator, c.groupReference, c.groupOutput,
             c.groupImageSize, c.groupCog, c.groupKernel, c.Button10, c.Button7, c.Button8, c.Label17, c.Image1,
             c.btnFindSize, c.spinMemoryLimit}) {
        control->setEnabled(enabled);
    }
    // The multi-point details are not in the list above, as they depend on their check box as
    // well. Called last, this sees the new enabled state of checkMultiPoint.
    UpdateMultiPointControls(c);
}

void UpdateMultiPointControls(TWindowControls& c)
{
    // Testing isEnabled too keeps the details off during a batch, even with the box checked.
    const bool on = c.checkMultiPoint->isEnabled() && c.checkMultiPoint->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{c.spinMpBoxSize, c.spinMpSpacing, c.checkMpLocalSelect}) {
        control->setEnabled(on);
    }
}

}  // namespace plenvora
