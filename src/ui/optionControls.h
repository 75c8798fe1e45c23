// The option controls read and written as values: no window needed, only the controls.
#pragma once

#include "core/processingOptions.h"
#include "persistence/settings.h"
#include "ui/windowLayout.h"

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

// The labels and panels that follow other controls.
void UpdateGradientLabels(TWindowControls& c);
void UpdateBlendVisibility(TWindowControls& c);
void UpdateFastAlignVisibility(TWindowControls& c);
void UpdateEstimatorPanels(TWindowControls& c);
void ColourDirectionBox(QCheckBox* box);

// Auto-exclusive buttons refuse to be cleared; settings may leave both of a pair off.
void SetRadioChecked(QRadioButton* button, bool checked);

// The option controls, and everything that would change or free what a batch walks.
void SetBatchControlsEnabled(TWindowControls& c, bool enabled);

}  // namespace plenvora
