// The window's small rules kept apart from the widgets: sizes, prompts, picking, kernel names.
#pragma once

#include "core/frameTable.h"

#include <string>

namespace plenvora {

constexpr int ClientWidth = 800;        // the window's width while the preview panel is narrow
constexpr int ClientHeight = 684;
constexpr int WidePanelMargin = 374;    // window width minus panel width once the panel is wide
constexpr int WidePanelThreshold = 426;
constexpr int RightPanelWidth = 176;
constexpr int PickMargin = 13;          // picked corners keep this far from the picture's edges
constexpr int RefreshDelayMs = 100;

// The window's width for a preview panel of panelWidth pixels.
int WindowWidthForPanel(int panelWidth);

// v held within PickMargin .. size - PickMargin - 1 (a value below the low end wins over the high one).
int ClampToView(int v, int size);

// Texts of the picking prompt.
std::string PickPrompt(int clickState);

// What one press at (x, y) on a viewWidth x viewHeight preview does to the picking.
struct TPickStep {
    int clickState = -2;
    TRect rect;
    bool changed = false;  // false: the press was ignored
    bool draw = false;     // the rectangle is complete and wants drawing
};
// State -1 takes the first corner, state 0 the second (the two are ordered so that left <= right
// and top <= bottom); every other state ignores the press.
TPickStep PickReferenceCorner(int clickState, const TRect& rect, int x, int y, int viewWidth, int viewHeight);

// The advice under the gradient size: one line for 2 and 3, two lines ("\n") for 4 and 5.
std::string GradientAdvice(int gradientSize);

// True when the path names a kernel file: its extension, in lower case, is ".acf".
bool HasKernelExtension(const std::string& path);

// The window caption for a version text in the form major.minor.release.build (may be empty).
std::string WindowCaption(const std::string& version);

}  // namespace plenvora
