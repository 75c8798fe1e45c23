// The command line: option parsing, usage errors and exit codes of whole runs.
#include "cli/cliOptions.h"
#include "support/tempFolder.h"
#include "tools/fitsWriter.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace plenvora {
namespace {

struct TRun {
    int status = -1;
    std::string output;  // stdout and stderr
};

TRun RunCli(const std::string& arguments)
{
    TRun run;
    const std::string command = std::string("LC_ALL=C ") + PLENVORA_CLI + " " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ParseCommandLine, BadValues_NameTheOptionAndItsRange)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--set", "imageWidth=81", "a.avi"}, "imageWidth: expected a multiple of 8 in 80..640"},
        {{"--set", "imageHeight=568", "a.avi"}, "imageHeight"},
        {{"--set", "estimator=sharp", "a.avi"}, "estimator: expected gradient or edge"},
        {{"--set", "drizzle=yes", "a.avi"}, "drizzle: expected 1, 0, true or false"},
        {{"--set", "refCount=5", "a.avi"}, "refCount: expected 20..1000"},
        {{"--set", "mpBoxSize=8", "a.avi"}, "mpBoxSize: expected 16..128"},
        {{"--set", "mpSpacing=200", "a.avi"}, "mpSpacing: expected 8..128"},
        {{"--set", "xDriftPer1800=fast", "a.avi"}, "xDriftPer1800"},
        {{"--set", "atFrame1=ten", "a.avi"}, "atFrame1"},
        {{"--set", "noSuchOption=1", "a.avi"}, "unknown option \"noSuchOption\""},
        {{"--reference-rect", "1,2,3", "a.avi"}, "--reference-rect"},
        {{"--threads", "0", "a.avi"}, "--threads"},
        {{"--frobnicate", "a.avi"}, "unknown option --frobnicate"},
        {{}, "no recording given"},
        {{"--fits-subdirs", "/tmp", "a.avi"}, "give no RECORDING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            ParseCommandLine(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const TUsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(ParseCommandLine, GoodLine_KeepsEverySetting)
{
    const TCliRequest request = ParseCommandLine({"--fits", "--set", "imageWidth=160", "--set", "outputFormat=png",
                                                  "--reference-rect", "20,20,139,107", "--threads", "3", "--quiet", "d1", "d2"});
    EXPECT_TRUE(request.fits);
    EXPECT_EQ(request.recordings, (std::vector<std::string>{"d1", "d2"}));
    ASSERT_EQ(request.sets.size(), 2u);
    EXPECT_EQ(request.referenceRect, (TRect{20, 20, 139, 107}));
    EXPECT_EQ(request.threads, 3);
    ProcessingOptions options;
    EXPECT_TRUE(SetOption(options, "imageWidth", "160"));
    EXPECT_FALSE(SetOption(options, "outputFormat", "png"));
    EXPECT_EQ(options.imageWidth, 160);
    EXPECT_EQ(options.outputFormat, TOutputFormat::Png);
    for (const auto& [name, value] : {std::pair{"multiPoint", "1"}, {"mpBoxSize", "64"}, {"mpSpacing", "24"},
                                      {"mpLocalSelect", "0"}}) {
        SetOption(options, name, value);
    }
    EXPECT_TRUE(options.multiPoint);
    EXPECT_EQ(options.mpBoxSize, 64);
    EXPECT_EQ(options.mpSpacing, 24);
    EXPECT_FALSE(options.mpLocalSelect);
}

TEST(HelpText, DocumentsEveryOption)
{
    const std::string help = HelpText();
    for (const std::string& name : SettableOptionNames()) EXPECT_NE(help.find(name), std::string::npos) << name;
    for (const char* flag : {"--fits", "--fits-subdirs", "--settings", "--no-settings", "--set", "--kernel",
                             "--reference-kernel", "--reference-rect", "--output-dir", "--reference-image", "--threads",
                             "--quiet", "--help", "--version"}) {
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
    }
}

TEST(PlenvoraCli, ExitCodes_SayHowTheBatchEnded)
{
    TTempFolder folder;
    tools::TPlanetSpec spec;
    spec.frames = 30;
    spec.width = 160;
    spec.height = 120;
    tools::WritePlanetRecording(folder / "p.avi", spec);
    const std::string common = "--no-settings --quiet --reference-image " + (folder / "ref.tif").string() + " --output-dir " +
                               (folder / "out").string() + " ";

    const TRun good = RunCli(common + (folder / "p.avi").string());
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_TRUE(std::filesystem::exists(folder / "out" / "p_Qg3 .txt"));
    int stackFolders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "out")) {
        stackFolders += entry.is_directory() && entry.path().filename().string().rfind("PV_", 0) == 0;
    }
    EXPECT_EQ(stackFolders, 4);  // 10, 20, 40 and 80 % of 30 frames
    const TRun missing = RunCli(common + (folder / "p.avi").string() + " " + (folder / "gone.avi").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("1 of 2 recordings could not be processed"), std::string::npos) << missing.output;

    const TRun usage = RunCli(common + "--set imageWidth=81 " + (folder / "p.avi").string());
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("imageWidth"), std::string::npos);

    tools::WriteBytes(folder / "short.acf", std::vector<std::uint8_t>(10, 0));
    const TRun badKernel = RunCli(common + "--kernel " + (folder / "short.acf").string() + " " + (folder / "p.avi").string());
    EXPECT_EQ(badKernel.status, 2);
    EXPECT_NE(badKernel.output.find("short.acf"), std::string::npos) << badKernel.output;
}

}  // namespace
}  // namespace plenvora
