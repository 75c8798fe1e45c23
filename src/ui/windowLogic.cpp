// The window's small rules: sizes, prompts, picking, kernel names.
#include "windowLogic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace plenvora {

int WindowWidthForPanel(int panelWidth)
{
    // The two cases meet at the threshold: a panel of 426 gives 800 either way, since 426 + 374 =
    // 800, so the window widens without a jump.
    return panelWidth > WidePanelThreshold ? panelWidth + WidePanelMargin : ClientWidth;
}

int ClampToView(int v, int size)
{
    // The low end is tested first, so it wins in a view too small for both margins: with size 20
    // the high end is 6, yet v = 5 gives 13.
    if (v < PickMargin) return PickMargin;
    return std::min(v, size - PickMargin - 1);
}

std::string PickPrompt(int clickState)
{
    switch (clickState) {
    case -1: return "Click Top Left";
    case 0: return "Click Bottom Right";
    case 1: return "Done! Click for new reference";
    default: return "";
    }
}

TPickStep PickReferenceCorner(int clickState, const TRect& rect, int x, int y, int viewWidth, int viewHeight)
{
    // The step starts as a copy of what came in, so an ignored press hands back the same state and
    // rectangle.
    TPickStep step{clickState, rect};
    const int cx = ClampToView(x, viewWidth);
    const int cy = ClampToView(y, viewHeight);
    if (clickState == -1) {
        step.rect.left = cx;
        step.rect.top = cy;
        step.clickState = 0;
        step.changed = true;
    } else if (clickState == 0) {
        step.rect.right = cx;
        step.rect.bottom = cy;
        // A second corner above or left of the first still makes a usable rectangle.
        if (step.rect.right < step.rect.left) std::swap(step.rect.left, step.rect.right);
        // Each axis is ordered by itself: corners (300, 200) and then (100, 250) give left 100,
        // right 300, top 200, bottom 250.
        if (step.rect.bottom < step.rect.top) std::swap(step.rect.top, step.rect.bottom);
        step.clickState = 1;
        step.changed = true;
        step.draw = true;
    }
    return step;
}

std::string GradientAdvice(int gradientSize)
{
    if (gradientSize <= 2) return "Good for HQ data";
    if (gradientSize == 3) return "Recommended setting";
    return "Best for Dim and Noisy\ndata";
}

bool HasKernelExtension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // beyond ASCII can be in a plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".acf";
}

std::string WindowCaption(const std::string& version)
{
    return "Plenvora! " + version + " - Ostrel Version, 16-bit FITs ONLY";
}

}  // namespace plenvora
