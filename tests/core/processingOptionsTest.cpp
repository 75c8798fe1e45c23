// Stack points, whole-number fields and output kernel normalisation.
#include "core/numberText.h"
#include "core/processingOptions.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// Pins the number handling behind the options: turning requested counts and percentages into
// zero-based stack positions, correcting the text fields of a kernel, and printing and reading
// numbers. ReadOutputKernel both returns a kernel and writes the corrected text back into the
// fields it was given, so the tests look at both.
TEST(DeriveStackPoints, DefaultOptions_GiveDocumentedPositions)
{
    ProcessingOptions options;
    struct Case {
        int frames;
        TStackPoints expected;
    };
    // A position is the count less one, so 200 gives 199 and 0 gives -1. For 300 frames, 20
    // percent is 60 frames and gives 59. Counts beyond the recording keep their positions, 499 and
    // 999, but the end is held at the last frame, 299.
    const Case cases[] = {
        {1000, {{199, 499, 999, -1}, {99, 199, 399, 799}, 999}},
        {300, {{199, 499, 999, -1}, {29, 59, 119, 239}, 299}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(DeriveStackPoints(options, c.frames), c.expected);
    }
}

TEST(DeriveStackPoints, HalfPercentages_RoundTiesToEven)
{
    ProcessingOptions options;
    options.atPercentage = {"50", "0", "0", "0"};
    // Rounding comes before the 1 is taken off. Rounding halves upwards would turn 2.5 into 3 and
    // give position 2 for five frames.
    EXPECT_EQ(DeriveStackPoints(options, 3).percentage[0], 1);  // 1.5 -> 2
    EXPECT_EQ(DeriveStackPoints(options, 5).percentage[0], 1);  // 2.5 -> 2
}

TEST(DeriveStackPoints, EmptyFields_GiveNoStack)
{
    ProcessingOptions options;
    options.atFrame = {"", "", "", ""};
    options.atPercentage = {"", "", "", ""};
    TStackPoints points = DeriveStackPoints(options, 1000);
    // The results fit an empty field counting as -1: -1 - 1 = -2 for a frame count, and 1000 * -1
    // / 100 - 1 = -11 for a percentage. An empty field thus differs from "0", which gives -1.
    EXPECT_EQ(points.frame, (std::array<int, 4>{-2, -2, -2, -2}));
    EXPECT_EQ(points.percentage, (std::array<int, 4>{-11, -11, -11, -11}));
    EXPECT_EQ(points.stackEnd, -2);
}

TEST(ReadOutputKernel, OutOfRangeFields_AreClampedAndRewritten)
{
    TKernelFields fields = KernelToFields(DefaultOutputKernel());
    fields.values[0] = "abc";
    fields.values[1] = "1500";
    fields.values[2] = "-1500";
    fields.scale = "0";
    fields.offset = "10000";
    ConvolutionKernel kernel = ReadOutputKernel(fields);
    EXPECT_EQ(kernel.values[0][0], 0);
    EXPECT_EQ(kernel.values[0][1], 999);
    EXPECT_EQ(kernel.values[0][2], -999);
    EXPECT_EQ(kernel.scale, 1);
    // The field is limited to 9999, yet the kernel holds 39.21 and not 9999 / 255 = 39.2118, so
    // the offset has a limit of its own. Inside the range it is the field divided by 255, as with
    // -10 below.
    EXPECT_EQ(kernel.offset, 39.21f);
    EXPECT_EQ(fields.values[0], "0");
    EXPECT_EQ(fields.values[1], "999");
    EXPECT_EQ(fields.scale, "1");
    EXPECT_EQ(fields.offset, "9999");

    fields.scale = "12000";
    fields.offset = "-10";
    kernel = ReadOutputKernel(fields);
    EXPECT_EQ(kernel.scale, 9999);
    EXPECT_EQ(kernel.offset, static_cast<float>(-10.0L / 255.0L));
    EXPECT_EQ(fields.offset, "-10");
}

TEST(NumberText, GeneralForm_MatchesReportExamples)
{
    // Up to fifteen significant digits are printed: 123456789012345 stays whole, while 1e15 would
    // need sixteen and changes to the exponent form. At the small end 0.0001 is still plain and
    // 0.00005 is not.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"}, {-6.0, "-6"}, {2.5, "2.5"}, {176.0 / 7.0, "25.1428571428571"}, {0.00005, "5E-5"},
        {0.0000025, "2.5E-6"}, {0.0001, "0.0001"}, {302.0 / 3.0, "100.666666666667"}, {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatGeneral(value, '.'), text);
    }
    EXPECT_EQ(FormatGeneral(1.25, ','), "1,25");
}

TEST(NumberText, Parsers_AcceptOnlyTheirForms)
{
    EXPECT_EQ(ParseWholeNumber(" -42 "), -42);
    EXPECT_EQ(ParseWholeNumber("4.2"), std::nullopt);
    EXPECT_EQ(ParseWholeNumber(""), std::nullopt);
    // A number too large for a 32-bit integer is refused, not clamped.
    EXPECT_EQ(ParseWholeNumber("99999999999"), std::nullopt);
    EXPECT_EQ(ParseInteger("0x64"), 100);
    EXPECT_EQ(ParseInteger("0X1f"), 31);
    EXPECT_EQ(ParseReal("-45.5", '.'), -45.5);
    EXPECT_EQ(ParseReal("1,25", ','), 1.25);
    EXPECT_EQ(ParseReal("1,25", '.'), std::nullopt);
    EXPECT_EQ(ParseReal("abc", '.'), std::nullopt);
    EXPECT_EQ(ParseReal("2e3", '.'), 2000.0);
}

}  // namespace
}  // namespace plenvora
