// The option controls read and written as values: no window needed, only the controls.
#pragma once

#include "core/processingOptions.h"
#include "persistence/settings.h"
#include "ui/windowLayout.h"

#include <optional>
#include <string>
#include <vector>

namespace plenvora {

// The options the controls show. The kernels, the output folder and the decimal separator are
// not controls and keep their defaults.
ProcessingOptions ReadOptionControls(const TWindowControls& c);

// Puts the persisted values into the controls (the blend spinner keeps its own position: its
// first click sets the label from there).
void ShowSettings(TWindowControls& c, const TPersistedSettings& settings);

// The settings to save for options, with the estimator and format buttons as they stand (settings
// may have left both of a pair off) and the folders and kernel paths from previous.
TPersistedSettings ShownSettings(const TWindowControls& c, const ProcessingOptions& options,
                                 const TPersistedSettings& previous);

TKernelFields ShownKernelFields(const TWindowControls& c);
void ShowKernelFields(TWindowControls& c, const TKernelFields& fields);

// The kernel fields as one settings text: the 27 texts joined by ";"; nothing back from a text
// that does not hold 27.
std::string JoinKernelFields(const TKernelFields& fields);
std::optional<TKernelFields> SplitKernelFields(const std::string& text);

// The labels and panels that follow other controls.
void UpdateGradientLabels(TWindowControls& c);
void UpdateBlendVisibility(TWindowControls& c);
void UpdateFastAlignVisibility(TWindowControls& c);
void UpdateEstimatorPanels(TWindowControls& c);
// The multi-point box controls take input only while multi-point is on and may be changed.
void UpdateMultiPointControls(TWindowControls& c);
void ColourDirectionBox(QCheckBox* box);

// The first field whose text its validator does not accept, as a message; nothing when all are fine.
std::optional<std::string> UnacceptableInput(const TWindowControls& c);

// Every validated field: those the user must still correct, tinted.
std::vector<QLineEdit*> ValidatedFields(const TWindowControls& c);
void ShowAcceptability(QLineEdit* field);

// Auto-exclusive buttons refuse to be cleared; settings may leave both of a pair off.
void SetRadioChecked(QRadioButton* button, bool checked);

// The option controls, and everything that would change or free what a batch walks.
// The size sliders reach the frame's size when it is past their usual range, up to whole frames of
// 4096 pixels; they never reach less than the usual range.
void FitSizeSliders(TWindowControls& c, int frameWidth, int frameHeight);

void SetBatchControlsEnabled(TWindowControls& c, bool enabled);

}  // namespace plenvora
