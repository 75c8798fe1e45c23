// Warnings for option values that make no output.
#include "outputWarnings.h"

#include "numberText.h"

#include <algorithm>

namespace plenvora {
namespace {

// Turns option values into message lines and hands them back to the caller, leaving the options as
// they were. NoOutputWarnings needs nothing but the options, while StackCountWarnings also takes
// the number of frames read, so it has to wait until that is known. Both read the text options
// through ParseWholeNumber and pass over a text that gives no number.
bool AllZero(const ConvolutionKernel& kernel)
{
    return std::all_of(kernel.values.begin(), kernel.values.end(),
                       [](const auto& row) { return std::all_of(row.begin(), row.end(), [](int v) { return v == 0; }); });
}

// Messages count the options from 1, so index 0 of atFrame is reported as "atFrame1".
std::string Key(const char* name, int k) { return std::string(name) + std::to_string(k + 1); }

}  // namespace

std::vector<std::string> NoOutputWarnings(const ProcessingOptions& options)
{
    std::vector<std::string> lines;
    for (int k = 0; k < 4; ++k) {
        const auto frames = ParseWholeNumber(options.atFrame[k]);
        // Zero gets no line: the default fourth entry is "0", and DeriveStackPoints turns it into
        // position -1, which is never reached.
        if (frames && *frames < 0) {
            lines.push_back(Key("atFrame", k) + " = " + options.atFrame[k] + " is negative: it makes no stack.");
        }
        const auto percent = ParseWholeNumber(options.atPercentage[k]);
        if (percent && *percent > 100) {
            lines.push_back(Key("atPercentage", k) + " = " + options.atPercentage[k] + " is above 100: it makes no stack.");
        }
    }
    if (options.saveConvolved && (options.blendRawInConvolved < 0 || options.blendRawInConvolved > 100)) {
        lines.push_back("blendRawInConvolved = " + std::to_string(options.blendRawInConvolved) +
                        " is outside 0..100: the sharpened images are pushed past both ends.");
    }
    if (options.saveConvolved && AllZero(options.outputKernel) && options.outputKernel.offset == 0.0f) {
        lines.push_back("The output kernel is all zeros: the sharpened images are black.");
    }
    // Not tied to saveConvolved, which governs the output kernel's images only.
    if (AllZero(options.referenceKernel) && options.referenceKernel.offset == 0.0f) {
        lines.push_back("The reference kernel is all zeros: the reference frame is black.");
    }
    return lines;
}

std::vector<std::string> StackCountWarnings(const ProcessingOptions& options, int frameCount)
{
    std::vector<std::string> lines;
    for (int k = 0; k < 4; ++k) {
        const auto frames = ParseWholeNumber(options.atFrame[k]);
        // A count equal to frameCount passes: with 500 frames "500" becomes position 499, the last
        // one, while "501" is reported.
        if (frames && *frames > frameCount) {
            lines.push_back(Key("atFrame", k) + " = " + options.atFrame[k] + " is more than the " +
                            std::to_string(frameCount) + " frames read: it makes no stack.");
        }
    }
    return lines;
}

}  // namespace plenvora
