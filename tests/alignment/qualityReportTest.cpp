// Report lines and the alignment stages that write the report.
#include "alignment/alignmentStages.h"
#include "alignment/qualityReport.h"
#include "support/batchFixture.h"
#include "support/tempFolder.h"
#include "support/texture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace plenvora {
namespace {

// Checks the text of the quality report and the files that the two alignment stages leave on disk.
// TexturedFrames prepares frames with known displacements for the full alignment, while the fast
// one is fed plain profiles. Each stage runs on a fixture whose output goes to a temporary folder,
// and the report is then read back and compared. Reading is binary so that the carriage returns
// stay visible on every platform.
std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Frames of the given qualities with 160 x 128 texture windows, frame f moved f pixels across and
// down * (f % 2) down; outputs go to the folder.
void TexturedFrames(testing::TBatchFixture& fixture, const TTempFolder& folder, const std::vector<int>& qualities, int down)
{
    fixture.options.outputDirectory = folder.Path().string();
    fixture.ctx.referenceImagePath = folder / "ref.tif";
    fixture.Frames(qualities);
    const testing::TTexture texture(5);
    for (int f = 0; f < static_cast<int>(qualities.size()); ++f) {
        fixture.Frame(f).cropImage = texture.Window(160, 128, f, down * (f % 2));
        fixture.Frame(f).usedRows = 127;
        fixture.Frame(f).usedColumns = 159;
    }
}

TEST(QualityReport, LinesAndNumbers_InTheReportForm)
{
    // The last argument sets the decimal separator. Small values switch to an exponent without
    // padding, and the average below carries 15 significant digits.
    EXPECT_EQ(ReportFrameLine(17, 212, -2.5, 0.0, '.'), "17\t212\t-2.5\t0");
    EXPECT_EQ(ReportFrameLine(3, -1, 1.25, 0.00005, ','), "3\t-1\t1,25\t5E-5");
    EXPECT_EQ(ReportAverageLine((100.0 + 101.0 + 101.0) / 3, '.'), "Average Quality: 100.666666666667");
    EXPECT_EQ(ReportAverageLine(0.0, '.'), "Average Quality: 0");
}

TEST(AlignFull, NoStackRequested_WritesOnlyTheAverageLine)
{
    testing::TBatchFixture fixture(160, 128);
    TTempFolder folder;
    TexturedFrames(fixture, folder, {5, 4}, 0);
    fixture.ctx.recordingName = "/x/night.avi";
    // An end of -1 leaves no frame to measure, so the average is 0 and no frame lines follow, yet
    // the reference image is still written.
    fixture.ctx.stackPoints.stackEnd = -1;
    AlignFull(fixture.ctx);
    EXPECT_EQ(ReadAll(folder / "night_Qg3 .txt"), "Average Quality: 0\r\n");
    EXPECT_TRUE(std::filesystem::exists(folder / "ref.tif"));

    // The end is inclusive: 1 takes ranks 0 and 1, giving (5 + 4) / 2 = 4.5 and three line ends,
    // one for the average and two for the frames.
    fixture.ctx.stackPoints.stackEnd = 1;
    AlignFull(fixture.ctx);
    const std::string report = ReadAll(folder / "night_Qg3 .txt");
    EXPECT_EQ(report.substr(0, 24), "Average Quality: 4.5\r\n0\t");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3);
    EXPECT_TRUE(fixture.Frame(1).measured);
}

// The report lists the frames the stage measured, in rank order, with the values their records
// keep; a window that is not there is left out, also when an earlier run measured it.
TEST(AlignFull, ReportFollowsTheRanksAndLeavesOutMissingWindows)
{
    testing::TBatchFixture fixture(160, 128);
    TTempFolder folder;
    TexturedFrames(fixture, folder, {7, 9, 8, 6}, 1);
    fixture.ctx.recordingName = "night.avi";
    fixture.ctx.table.order = {1, 2, 0, 3};
    fixture.ctx.stackPoints.stackEnd = 3;
    // Builds the text from the records as they stand at the moment of the call, so it must run
    // after the alignment that fills in the shifts.
    auto expected = [&](const std::vector<int>& frames, const std::string& average) {
        std::string text = "Average Quality: " + average + "\r\n";
        for (int f : frames) {
            const TFrameInformation& r = fixture.Frame(f);
            text += ReportFrameLine(f, r.quality, r.shiftX, r.shiftY, '.') + "\r\n";
        }
        return text;
    };
    // Frame 3 lies within the stack range but has no window. It is missing from the average as
    // well: (9 + 8 + 7) / 3 = 8.
    fixture.Frame(3).cropImage.Drop();
    AlignFull(fixture.ctx);
    EXPECT_EQ(ReadAll(folder / "night_Qg3 .txt"), expected({1, 2, 0}, "8"));
    EXPECT_FALSE(fixture.Frame(3).measured);

    // The first run measured frame 2, so the second has to clear its old flags. The average stays
    // at (9 + 7) / 2 = 8.
    fixture.Frame(2).cropImage.Drop();
    AlignFull(fixture.ctx);
    EXPECT_EQ(ReadAll(folder / "night_Qg3 .txt"), expected({1, 0}, "8"));
    EXPECT_FALSE(fixture.Frame(2).measured);
    EXPECT_FALSE(fixture.Frame(2).shifted);
}

TEST(AlignFast, ReportsEveryFrameWithoutExtension_AndAFailedWriteIsShown)
{
    testing::TBatchFixture fixture(160, 128);
    TTempFolder folder;
    fixture.options.outputDirectory = folder.Path().string();
    fixture.ctx.recordingName = "night.avi";
    fixture.Frames({3, 2, 1});
    for (int f = 0; f < 3; ++f) {
        TFrameInformation& r = fixture.Frame(f);
        // Each profile is two entries longer than the window side, 162 for 160 and 130 for 128.
        r.profileHorizontal.assign(162, static_cast<std::uint16_t>(10 * f));
        r.profileVertical.assign(130, 0);
    }
    AlignFast(fixture.ctx);
    EXPECT_EQ(ReadAll(folder / "night_Qg3").substr(0, 20), "Average Quality: 2\r\n");
    EXPECT_TRUE(fixture.observer.messages.empty());

    // The report just written now stands where a folder is expected, so the next write must fail.
    // The stage reports that as a single message and does not throw.
    fixture.options.outputDirectory = (folder / "night_Qg3").string();  // a file, not a folder
    AlignFast(fixture.ctx);
    EXPECT_EQ(fixture.observer.messages, (std::vector<std::string>{"Could not write the quality data to a text file."}));
}

}  // namespace
}  // namespace plenvora
