// Values that make no output are named once each; the values themselves stay.
#include "core/outputWarnings.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// Checks the warnings for settings that are kept but spoil or prevent an output. Each case starts
// from default options, changes fields through a function and compares the complete list of lines,
// so an extra, missing or reordered warning fails. NoOutputWarnings needs the options alone, while
// StackCountWarnings also needs the number of frames read.
TEST(OutputWarnings, EachValueThatMakesNoOutput_GetsOneLine)
{
    struct TCase {
        const char* name;
        // A plain function pointer works only because the lambdas in the cases capture nothing.
        void (*set)(ProcessingOptions&);
        std::vector<std::string> lines;
    };
    const TCase cases[] = {
        {"defaults", [](ProcessingOptions&) {}, {}},
        {"percentage above 100", [](ProcessingOptions& o) { o.atPercentage[1] = "101"; },
         {"atPercentage2 = 101 is above 100: it makes no stack."}},
        {"percentage of 100", [](ProcessingOptions& o) { o.atPercentage[0] = "100"; }, {}},
        {"negative frame count", [](ProcessingOptions& o) { o.atFrame[3] = "-5"; },
         {"atFrame4 = -5 is negative: it makes no stack."}},
        {"blend above 100", [](ProcessingOptions& o) { o.blendRawInConvolved = 150; },
         {"blendRawInConvolved = 150 is outside 0..100: the sharpened images are pushed past both ends."}},
        {"blend below 0, no sharpened images", [](ProcessingOptions& o) {
             // -1 is outside 0..100, but the warning is about the sharpened images, and with
             // saveConvolved off there are none to warn about.
             o.blendRawInConvolved = -1;
             o.saveConvolved = false;
         }, {}},
        {"zero kernels", [](ProcessingOptions& o) {
             o.outputKernel = ConvolutionKernel{};
             o.referenceKernel = ConvolutionKernel{};
         }, {"The output kernel is all zeros: the sharpened images are black.",
             "The reference kernel is all zeros: the reference frame is black."}},
        {"zero values with an offset", [](ProcessingOptions& o) {
             // Zero values alone are not enough for a warning: the offset still lifts the result
             // above black.
             o.outputKernel = ConvolutionKernel{};
             o.outputKernel.offset = 0.5f;
         }, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingOptions options;
        c.set(options);
        EXPECT_EQ(NoOutputWarnings(options), c.lines);
    }
}

TEST(OutputWarnings, FrameCountsAboveTheRecording_AreNamedPerRecording)
{
    ProcessingOptions options;
    // Array index 1 is reported as atFrame2. A count equal to the frames read still makes a stack,
    // so 1000 of 1000 gives no line, and neither does 0.
    options.atFrame = {"200", "500", "1000", "0"};
    EXPECT_EQ(StackCountWarnings(options, 1000), std::vector<std::string>{});
    EXPECT_EQ(StackCountWarnings(options, 300),
              (std::vector<std::string>{"atFrame2 = 500 is more than the 300 frames read: it makes no stack.",
                                        "atFrame3 = 1000 is more than the 300 frames read: it makes no stack."}));
}

}  // namespace
}  // namespace plenvora
