// The names of everything a batch writes: tags, folders, base names, stems, labels and bitmaps.
#include "core/outputNames.h"

#include <gtest/gtest.h>

#include <utility>

namespace plenvora {
namespace {

// Pins the exact text of output names, which are built in layers. The estimator tag goes into the
// report path and the stack stem, base names and option suffixes complete the stem, and a folder
// and label in front give the image paths. The tests call each layer with literal inputs, so a
// changed string shows up at the layer that makes it.
TEST(OutputNames, EstimatorTags)
{
    ProcessingOptions options;
    EXPECT_EQ(EstimatorTag(options), "g3");
    options.gradientSize = 5;
    EXPECT_EQ(EstimatorTag(options), "g5");
    options.estimator = TEstimator::Edge;
    EXPECT_EQ(EstimatorTag(options), "e11111111");
    options.left = false;
    // Each flag is one digit, 1 for on. Clearing left zeroes the seventh digit; below, top and
    // bottomright zero the first and fourth between them.
    EXPECT_EQ(EstimatorTag(options), "e11111101");
    options.left = true;
    options.top = false;
    options.bottomright = false;
    EXPECT_EQ(EstimatorTag(options), "e01101111");
}

TEST(OutputNames, BaseNames_DifferOnlyForFileNamesUnderFourCharacters)
{
    struct Case {
        const char* recording;
        const char* report;
        const char* stack;
    };
    // The expected values fit two ways of cutting four characters. The report cuts them from the
    // file name alone, so "ab" leaves nothing. The stack cuts them from the whole path first:
    // "/cap/ab" becomes "/ca", and the part after the last slash is "ca".
    const Case cases[] = {
        {"/data/Sat.AVI", "Sat", "Sat"}, {"run1.avi", "run1", "run1"}, {"/video/jup_0001.avi", "jup_0001", "jup_0001"},
        {"abc", "", ""},                 {"/cap/abcd", "", ""},        {"/cap/ab", "", "ca"},
        {"d/abc", "", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recording);
        EXPECT_EQ(ReportBaseName(c.recording), c.report);
        EXPECT_EQ(StackBaseName(c.recording), c.stack);
    }
}

TEST(OutputNames, BaseNames_DropExtensionsOfOtherLengthsFromTheLastDot)
{
    // Only a dot in the file name counts: "/c.d/abcdef" has none there, so it falls back to losing
    // four characters and gives "ab". With several dots the last one decides, as in "a.b.fits".
    const std::pair<const char*, const char*> cases[] = {
        {"/cap/jup.ser", "jup"},   {"/cap/m.MKV", "m"},  {"/cap/sat.webm", "sat"}, {"/cap/a.b.fits", "a.b"},
        {"/cap/x.y", "x"},         {"/c.d/abcdef", "ab"}, {"/cap/.ts", ""},         {"clip.mpeg", "clip"},
    };
    for (const auto& [recording, stem] : cases) {
        SCOPED_TRACE(recording);
        EXPECT_EQ(ReportBaseName(recording), stem);
        EXPECT_EQ(StackBaseName(recording), stem);
    }
}

TEST(OutputNames, TrailingSeparatorAndOutputFolder)
{
    // An empty folder turns into the root here, which is why OutputFolder has to handle an empty
    // outputDirectory itself instead of passing it on.
    for (const auto& [folder, expected] : {std::pair{"", "/"}, {"/", "/"}, {"/cap", "/cap/"}, {"/cap/", "/cap/"}, {".", "./"}}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(WithTrailingSeparator(folder), expected);
    }
    ProcessingOptions options;
    options.outputDirectory = "/out";
    EXPECT_EQ(OutputFolder(options, "/video/a.avi"), "/out/");
    options.outputDirectory.clear();  // never the root: the recording's folder
    EXPECT_EQ(OutputFolder(options, "/video/a.avi"), "/video/");
    EXPECT_EQ(OutputFolder(options, "a.avi"), "./");
}

TEST(OutputNames, ReportPath_FullAndFastAlignment)
{
    ProcessingOptions options;
    options.outputDirectory = "/cap";
    // The space before ".txt" belongs to the full report's name, and the fast one has no extension
    // at all.
    EXPECT_EQ(ReportPath(options, "/video/jup_0001.avi", false), "/cap/jup_0001_Qg3 .txt");
    EXPECT_EQ(ReportPath(options, "/video/jup_0001.avi", true), "/cap/jup_0001_Qg3");
    options.outputDirectory.clear();
    EXPECT_EQ(ReportPath(options, "/video/jup_0001.avi", true), "/video/jup_0001_Qg3");
}

TEST(OutputNames, StackStemsAndLabels)
{
    // The expected labels fit a share of the last index, not of the frame count: 99 * 100 / 999 =
    // 9.9 gives 10, and 1 * 100 / 8 = 12.5. A single frame would make that divisor 0, and its
    // label is 100.
    EXPECT_EQ(PercentageLabel(99, 1000), "PV_p10");
    EXPECT_EQ(PercentageLabel(199, 1000), "PV_p20");
    EXPECT_EQ(PercentageLabel(0, 1), "PV_p100");
    EXPECT_EQ(PercentageLabel(1, 9), "PV_p12");  // 12.5: ties go to even
    EXPECT_EQ(FrameCountLabel(200), "PV_f200");

    ProcessingOptions options;
    EXPECT_EQ(StackNameStem(options, "/cap/jup.avi"), "jupg3");
    options.drizzle = true;
    EXPECT_EQ(StackNameStem(options, "/cap/jup.avi"), "jupg3_Driz");
    options.multiPoint = true;
    EXPECT_EQ(StackNameStem(options, "/cap/jup.avi"), "jupg3_Driz_mp");
    // Suffixes keep one order, _Driz, _mp, _rgb, and an option that is off leaves no gap.
    EXPECT_EQ(StackNameStem(options, "/cap/jup.avi", true), "jupg3_Driz_mp_rgb");
    EXPECT_EQ(StackFileStem(options, StackNameStem(options, "/cap/jup.avi"), 57), "jupg3_Driz_mp_q57");
    options.drizzle = false;
    EXPECT_EQ(StackNameStem(options, "/cap/jup.avi"), "jupg3_mp");
    options.multiPoint = false;
    options.estimator = TEstimator::Edge;
    EXPECT_EQ(StackNameStem(options, "run1.avi"), "run1e11111111");

    options.outputPrefix = "n_";
    // The prefix is put on by StackFileStem, in front of a stem that was passed in without it.
    EXPECT_EQ(StackFileStem(options, "jupg3", 57), "n_jupg3_q57");
    EXPECT_EQ(StackFileStem(options, "jupg3", -3), "n_jupg3_q-3");
}

TEST(OutputNames, StackImageNames_FoldersOnAndOff)
{
    ProcessingOptions options;
    TStackImageNames names = StackImageNames(options, "/cap/", "PV_f200", "jupg3_q57");
    EXPECT_EQ(names.convolved, "/cap/PV_f200/conv_jupg3_q57.tif");
    EXPECT_EQ(names.raw, "/cap/PV_f200/jupg3_q57.tif");
    // With folders on, the label is a directory of its own. With folders off it moves into the
    // file name, so stacks with different labels still get different paths.
    options.folders = false;
    options.outputFormat = TOutputFormat::Png;
    names = StackImageNames(options, "/cap/", "PV_f200", "jupg3_q57");
    EXPECT_EQ(names.convolved, "/cap/PV_f200_conv_jupg3_q57.png");
    EXPECT_EQ(names.raw, "/cap/PV_f200_jupg3_q57.png");
}

TEST(OutputNames, OrderedBitmaps_RankThenFrame)
{
    const std::filesystem::path folder = OrderedBitmapFolder("/cap/", "jupg3");
    EXPECT_EQ(folder, "/cap/jupg3_BMPs");
    // Numbers are padded to at least five digits and never cut, so 123456 keeps all six. Sorting
    // by name gives rank order as long as ranks fit in five digits.
    EXPECT_EQ(OrderedBitmapPath(folder, 7, 12), "/cap/jupg3_BMPs/f00007_00012.bmp");
    EXPECT_EQ(OrderedBitmapPath(folder, 0, 123456), "/cap/jupg3_BMPs/f00000_123456.bmp");
}

}  // namespace
}  // namespace plenvora
