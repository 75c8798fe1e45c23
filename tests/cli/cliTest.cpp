// The command line: option parsing, usage errors and exit codes of whole runs.
#include "cli/cliOptions.h"
#include "core/limits.h"
#include "core/optionTable.h"
#include "imaging/imageFiles.h"
#include "support/imageLoaders.h"
#include "support/tempFolder.h"
#include "tools/fitsWriter.h"
#include "tools/syntheticPlanet.h"
#include "tools/videoWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plenvora {
namespace {

// The result of one run of the program. A status of -1 means that it did not exit by itself, or
// was never run.
struct TRun {
    int status = -1;
    std::string output;  // stdout and stderr
};

// A 160 x 120 planet movie, small enough for whole runs of the program.
void WriteSmallMovie(const std::filesystem::path& path, int frames = 30)
{
    tools::TPlanetSpec spec;
    spec.frames = frames;
    spec.width = 160;
    spec.height = 120;
    tools::WritePlanetRecording(path, spec);
}

// Runs the program through the shell, which splits the arguments at blanks, so the paths and
// values passed in must not contain any. LC_ALL=C keeps system messages and number formats
// independent of the machine's locale.
TRun RunCli(const std::string& arguments)
{
    TRun run;
    // A run that would wait forever (on a FIFO, say) is killed and fails the test instead.
    const std::string command = std::string("LC_ALL=C timeout -s KILL 120 ") + PLENVORA_CLI + " " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    // pclose waits for the command to end and returns a wait status, not an exit code, so the code
    // has to be taken out with WEXITSTATUS. A command ended by a signal has none and is reported
    // as -1.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ParseCommandLine, BadValues_NameTheOptionAndItsRange)
{
    // Each message is a part of the expected error text, not the whole of it. The two window sizes
    // fail for different reasons: 81 lies in the range but is no multiple of 8, while 4104 is 513
    // times 8 but above 4096.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--set", "imageWidth=81", "a.avi"}, "imageWidth: expected a multiple of 8 in 80..4096"},
        {{"--set", "imageHeight=4104", "a.avi"}, "imageHeight"},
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
            // Reached when the line was accepted without an exception. An exception of another
            // type is not caught here and fails the test by itself.
            ADD_FAILURE() << "accepted";
        } catch (const TUsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(ParseCommandLine, GoodLine_KeepsEverySetting)
{
    // Flags, options with values and recordings are mixed on purpose: d1 and d2 must be left over
    // as recordings after each option has taken its own value.
    const TCliRequest request = ParseCommandLine({"--fits", "--set", "imageWidth=160", "--set", "outputFormat=png",
                                                  "--reference-rect", "20,20,139,107", "--threads", "3", "--quiet", "d1", "d2"});
    EXPECT_TRUE(request.fits);
    EXPECT_EQ(request.recordings, (std::vector<std::string>{"d1", "d2"}));
    // The parser keeps the settings as a list; what they do to ProcessingOptions is checked
    // separately with SetOption below.
    ASSERT_EQ(request.sets.size(), 2u);
    EXPECT_EQ(request.referenceRect, (TRect{20, 20, 139, 107}));
    EXPECT_EQ(request.threads, 3);
    ProcessingOptions options;
    EXPECT_TRUE(SetOption(options, "imageWidth", "160"));
    // The return value is no sign of success: the call gives false here and yet outputFormat is
    // Png two lines on. A value that cannot be used is a different matter from this result.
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

// Holds the help text to the option table: an option added to the table without a proper row in
// the help fails here, with no change to this test. The list of flags, in contrast, is written out
// and has to be extended by hand.
TEST(HelpText, DocumentsEveryOption)
{
    const std::string help = HelpText();
    for (const char* flag : {"--fits", "--fits-subdirs", "--settings", "--no-settings", "--set", "--print-settings", "--kernel",
                             "--reference-kernel", "--reference-rect", "--output-dir", "--reference-image", "--threads",
                             "--quiet", "--help", "--version"}) {
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
    }
    // Every --set name starts a row of the table with its values and default.
    const ProcessingOptions defaults;
    for (const TOptionEntry& entry : OptionTable()) {
        // The newline and two blanks tie the match to the start of a row, and the blank after the
        // name keeps one option from matching another that begins with it, as sharpen would match
        // sharpenMethod.
        const std::size_t row = help.find("\n  " + entry.name + " ");
        ASSERT_NE(row, std::string::npos) << entry.name;
        // row points at the newline before the row, so both the text and the search for its end
        // start one character later; a search from row itself would find that same newline and
        // give an empty line.
        const std::string line = help.substr(row + 1, help.find('\n', row + 1) - row - 1);
        const std::string value = entry.get(defaults);
        // The value is looked for with two blanks before it, as a column of its own, and an empty
        // default has to be spelled out as the word "empty".
        EXPECT_NE(line.find("  " + (value.empty() ? std::string("empty") : value)), std::string::npos) << line;
    }
    // Measures the help line by line, without the newlines, against a width of 100. The walk
    // relies on the last line ending in a newline too.
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
        start = end + 1;
    }
}

TEST(OptionHelpTable, NarrowWidth_WrapsTheMeaningAtBlanks)
{
    const std::string table = OptionHelpTable(80);
    std::size_t start = 0;
    int continuation = 0;
    while (start < table.size()) {
        const std::size_t end = table.find('\n', start);
        const std::string line = table.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        // A row starts with two blanks and the option's name, so three blanks mark a line that
        // continues the meaning of the row above. The comparison adds 1 for each such line.
        continuation += line.rfind("   ", 0) == 0;
        start = end + 1;
    }
    // Without at least one wrapped line the width check above would say nothing about wrapping.
    EXPECT_GT(continuation, 0);
    // Fixes the columns of one row exactly, and shows the break after a whole word, with no blank
    // left before the newline.
    EXPECT_NE(table.find("\n  refCount                    20..1000          100       number of best frames\n"), std::string::npos)
        << table;
}

// Walks through the three exit codes: 0 when all went well, 1 when a recording could not be
// processed, and 2 when the command line or a file named on it cannot be used.
TEST(PlenvoraCli, ExitCodes_SayHowTheBatchEnded)
{
    TTempFolder folder;
    WriteSmallMovie(folder / "p.avi");
    // Ends in a blank so that further options and recordings can be appended directly.
    const std::string common = "--no-settings --quiet --reference-image " + (folder / "ref.tif").string() + " --output-dir " +
                               (folder / "out").string() + " ";

    const TRun good = RunCli(common + (folder / "p.avi").string());
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_TRUE(std::filesystem::exists(folder / "out" / "p_Qg3 .txt"));
    // Counts the stack folders by their prefix. The default percentages take 3, 6, 12 and 24 of
    // the 30 frames, four different sizes, so each has a folder of its own.
    int stackFolders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "out")) {
        stackFolders += entry.is_directory() && entry.path().filename().string().rfind("PV_", 0) == 0;
    }
    EXPECT_EQ(stackFolders, 4);  // 10, 20, 40 and 80 % of 30 frames
    // Without --reference-image the reference image goes beside the results.
    const TRun beside = RunCli("--no-settings --quiet --output-dir " + (folder / "beside").string() + " " + (folder / "p.avi").string());
    EXPECT_EQ(beside.status, 0) << beside.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "beside" / "lastReferenceFrame.tif"));

    // The movie that can be read comes first and the missing one second; one failure among two is
    // enough for exit code 1.
    const TRun missing = RunCli(common + (folder / "p.avi").string() + " " + (folder / "gone.avi").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("1 of 2 recordings could not be processed"), std::string::npos) << missing.output;

    const TRun usage = RunCli(common + "--set imageWidth=81 " + (folder / "p.avi").string());
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("imageWidth"), std::string::npos);

    // Ten bytes are fewer than the 54 of a kernel file, so the kernel is refused. That counts as a
    // usage error and gives 2, not the 1 of a recording that fails.
    tools::WriteBytes(folder / "short.acf", std::vector<std::uint8_t>(10, 0));
    const TRun badKernel = RunCli(common + "--kernel " + (folder / "short.acf").string() + " " + (folder / "p.avi").string());
    EXPECT_EQ(badKernel.status, 2);
    EXPECT_NE(badKernel.output.find("short.acf"), std::string::npos) << badKernel.output;
}

// The program finds FFmpeg's libraries when a video needs them: it is not linked to them.
TEST(PlenvoraCli, Video_IsDecodedWithTheLibrariesLoadedOnDemand)
{
    TTempFolder folder;
    tools::TPlanetSpec spec;
    spec.frames = 30;
    spec.width = 160;
    spec.height = 120;
    tools::WritePlanetRecording(folder / "p.avi", spec);
    // Drawn from the same spec as the AVI and stored without loss, so any difference in the
    // reports below would come from the way the video is read.
    tools::WriteGreyVideo(folder / "v.mkv", {spec.width, spec.height, "ffv1", "gray"}, tools::RenderPlanes(spec));
    // The run is not quiet, because the log line that names the container is searched for below.
    const std::string common = "--no-settings --output-dir " + (folder / "out").string() + " ";
    const TRun movie = RunCli(common + (folder / "p.avi").string());
    const TRun video = RunCli(common + (folder / "v.mkv").string());
    ASSERT_EQ(video.status, 0) << video.output;
    EXPECT_NE(video.output.find("Video (matroska"), std::string::npos) << video.output;
    // Lossless grey frames: the same report as the movie's.
    EXPECT_EQ(ReadBytes(folder / "out" / "v_Qg3 .txt"), ReadBytes(folder / "out" / "p_Qg3 .txt"));
}

TEST(PlenvoraCli, WindowSize_UsualRangeOrTheWholeFrame)
{
    TTempFolder folder;
    tools::TPlanetSpec spec;
    spec.frames = 25;
    spec.width = 704;  // past the usual 640 x 560 both ways
    spec.height = 576;
    tools::WritePlanetRecording(folder / "big.avi", spec);
    // The recording is 704 x 576. By default the window is held to 640 x 560, fullFrame takes the
    // frame's own size, and an explicit imageHeight still wins over fullFrame for the height while
    // the width stays at 704.
    const struct {
        const char* sets;
        int width;
        int height;
    } cases[] = {{"", 640, 560}, {"--set fullFrame=1 ", 704, 576}, {"--set fullFrame=1 --set imageHeight=160 ", 704, 160}};
    for (const auto& c : cases) {
        const std::filesystem::path out = folder / "out";
        // The cases share one folder, so stacks of the previous size must be gone before the next
        // run is measured.
        std::filesystem::remove_all(out);
        const TRun run = RunCli("--no-settings --quiet --output-dir " + out.string() + " --set writeQuality=0 " + c.sets +
                                (folder / "big.avi").string());
        ASSERT_EQ(run.status, 0) << c.sets << run.output;
        int stacks = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
            // No --reference-image is given, so the reference image lies among the results; it is
            // no stack and is left out, as are files that are not TIFF.
            if (entry.path().extension() != ".tif" || entry.path().filename() == "lastReferenceFrame.tif") continue;
            const TImage16 stack = testing::LoadTiff(entry.path());
            EXPECT_EQ(stack.Width(), c.width) << c.sets << entry.path();
            EXPECT_EQ(stack.Height(), c.height) << c.sets << entry.path();
            ++stacks;
        }
        // The size checks sit inside the loop, so a run that wrote no stacks would pass them all
        // unnoticed.
        EXPECT_GT(stacks, 0) << c.sets;
    }
}

// Every file below root, by path relative to it, with its bytes.
std::map<std::string, std::string> FileContents(const std::filesystem::path& root)
{
    // The keys are relative to root, so the maps of two output folders are equal when names and
    // bytes agree, wherever the folders lie. Folders themselves are not recorded, so an empty one
    // makes no difference.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), root).string()] = ReadBytes(entry.path());
    }
    return files;
}

TEST(PlenvoraCli, ResultsAreHonest_FailuresGiveExitOneAndNoFalseLines)
{
    TTempFolder folder;
    WriteSmallMovie(folder / "p.avi");
    // The name says AVI but the content is 300 equal letters, so the file can be opened and fails
    // when its header is read.
    WriteBytes(folder / "garbage.avi", std::string(300, 'g'));
    // Opening a FIFO for reading normally waits until somebody writes to it, and nobody does here.
    // A program that tried would hang until RunCli's timeout ended it.
    ASSERT_EQ(::mkfifo((folder / "pipe.avi").c_str(), 0600), 0);
    // Gives each run its own folder and a reference image beside it, such as "alone" and
    // "alone.tif". The image is outside the folder that FileContents reads, which is why it is
    // compared separately.
    auto common = [&](const std::string& out) {
        return "--no-settings --reference-image " + (folder / (out + ".tif")).string() + " --output-dir " +
               (folder / out).string() + " ";
    };

    // An unreadable first recording changes nothing for the next: the window is sized by p.avi.
    const TRun alone = RunCli(common("alone") + (folder / "p.avi").string());
    ASSERT_EQ(alone.status, 0) << alone.output;
    const TRun after = RunCli(common("after") + (folder / "garbage.avi").string() + " " + (folder / "p.avi").string());
    // One of the two recordings failed, so the exit code is 1 even though the outputs for p.avi
    // are complete and equal to those of the run alone.
    EXPECT_EQ(after.status, 1) << after.output;
    EXPECT_EQ(FileContents(folder / "after"), FileContents(folder / "alone"));
    EXPECT_EQ(ReadBytes(folder / "after.tif"), ReadBytes(folder / "alone.tif"));
    // The failure says why and is not followed by a done line.
    EXPECT_NE(after.output.find("garbage.avi   Could not be opened! ("), std::string::npos) << after.output;
    // The unreadable file is the first of two, so its done line would read "Done 1/2!".
    EXPECT_EQ(after.output.find("Done 1/2!"), std::string::npos) << after.output;

    // Nothing processed: no claim that outputs were written. A FIFO is refused, not waited on.
    const TRun nothing = RunCli(common("nothing") + (folder / "garbage.avi").string() + " " + (folder / "pipe.avi").string());
    // Neither input can be processed, so the closing line about written outputs has to be missing
    // as well.
    EXPECT_EQ(nothing.status, 1) << nothing.output;
    EXPECT_EQ(nothing.output.find("Outputs written"), std::string::npos) << nothing.output;
    EXPECT_NE(nothing.output.find("pipe.avi   Could not be opened! (not a regular file)"), std::string::npos) << nothing.output;

    // A quality report that cannot be written (a folder holds its name) makes the exit status 1.
    std::filesystem::create_directories(folder / "blocked" / "p_Qg3 .txt");
    const TRun blocked = RunCli(common("blocked") + (folder / "p.avi").string());
    // The recording itself is processed; a single output that cannot be written is enough to turn
    // the exit code into 1.
    EXPECT_EQ(blocked.status, 1) << blocked.output;
    EXPECT_NE(blocked.output.find("1 outputs could not be written"), std::string::npos) << blocked.output;
}

TEST(PlenvoraCli, ReferenceImageAndRectThatCannotServe_AreUsageErrorsBeforeAnyFrame)
{
    TTempFolder folder;
    WriteSmallMovie(folder / "p.avi");
    std::filesystem::create_directory(folder / "refs");
    const std::string movie = " " + (folder / "p.avi").string();
    // The pieces of the command line each start with a blank, so they can be joined in any order.
    const std::string out = " --no-settings --output-dir " + (folder / "out").string();
    const std::string ref = " --reference-image " + (folder / "ref.tif").string();
    // Pairs of arguments and the reason expected in the message. In the last one the rectangle
    // runs from x = 20 to x = 32, at most 13 pixels, which holds two blocks of 5 and not the three
    // required.
    const std::pair<std::string, std::string> cases[] = {
        {" --reference-image " + (folder / "refs").string(), "is a folder"},
        {" --reference-image " + (folder / "ref.bmp").string(), "does not end in .tif, .tiff, .png or .fits"},
        {ref + " --set gradientSize=5 --reference-rect 20,20,32,60", "fewer than three 5 x 5 blocks"},
    };
    for (const auto& [arguments, reason] : cases) {
        SCOPED_TRACE(arguments);
        const TRun run = RunCli(out + arguments + movie);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(reason), std::string::npos) << run.output;
        // The report's name carries the gradient size, 5 in the last case and the default 3 in the
        // others, so both names are checked. Neither may exist, since the error has to come before
        // any frame is processed.
        EXPECT_FALSE(std::filesystem::exists(folder / "out" / "p_Qg5 .txt"));
        EXPECT_FALSE(std::filesystem::exists(folder / "out" / "p_Qg3 .txt"));
    }
    // The same rectangle serves the edge estimator.
    const TRun edge = RunCli(out + ref + " --quiet --set estimator=edge --reference-rect 20,20,32,60" + movie);
    // The edge estimator does not work in blocks of gradientSize, so the narrow rectangle is no
    // obstacle to it.
    EXPECT_EQ(edge.status, 0) << edge.output;
}

TEST(PlenvoraCli, ValuesThatMakeNoOutput_AreWarnedOnceAndKept)
{
    TTempFolder folder;
    WriteSmallMovie(folder / "p.avi");
    // A kernel file of 54 bytes holds 27 values of two bytes with the high byte first. Setting the
    // second byte of a pair therefore gives the value 1: byte 25 for value 12 and byte 51 for
    // value 25.
    std::string kernel(54, '\0');
    kernel[12 * 2 + 1] = 1;  // the centre value 1, scale 1
    kernel[25 * 2 + 1] = 1;
    WriteBytes(folder / "long.acf", kernel + "trailing bytes");
    // Fifty zero bytes and the four of scale and offset make 54, the proper length, so this file
    // draws no warning about its size. The length 4 is passed explicitly because a string made
    // from the bare literal would end at its first zero byte.
    WriteBytes(folder / "zero.acf", std::string(50, '\0') + std::string("\0\1\0\0", 4));  // scale 1, offset 0
    const TRun run = RunCli("--no-settings --reference-image " + (folder / "ref.tif").string() + " --output-dir " +
                            (folder / "out").string() + " --set atPercentage1=150 --set atFrame2=-3 --set atFrame3=500" +
                            " --reference-kernel " + (folder / "long.acf").string() + " --kernel " +
                            (folder / "zero.acf").string() + " " + (folder / "p.avi").string());
    // Settings that make no output are reported but are no errors: the run completes with exit
    // code 0.
    EXPECT_EQ(run.status, 0) << run.output;
    for (const std::string line : {"warning: atPercentage1 = 150 is above 100: it makes no stack.",
                                   "warning: atFrame2 = -3 is negative: it makes no stack.",
                                   "p.avi   atFrame3 = 500 is more than the 30 frames read: it makes no stack.",
                                   "long.acf is longer than a kernel file's 54 bytes; the rest is ignored.",
                                   "warning: The output kernel is all zeros: the sharpened images are black."}) {
        // The first search finds the line and the second starts just behind its beginning, so a
        // second copy anywhere later in the output is caught.
        const std::size_t at = run.output.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << run.output;
        EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << "more than once: " << line;
    }
}

TEST(PlenvoraCli, MoreSubfoldersThanTheLimit_SaysHowManyAreSkippedAndExitsOne)
{
    TTempFolder folder;
    // Two folders more than the limit, so the message has to speak of exactly 2 whatever value
    // MaxFolders has.
    for (int k = 0; k < Limits::MaxFolders + 2; ++k) {
        // Counting from 1000 keeps the numbers at four digits for the first 9000 folders, so
        // sorting by name is the same as sorting by number.
        const std::filesystem::path sub = folder / "runs" / ("run" + std::to_string(1000 + k));
        std::filesystem::create_directories(sub);
        // The extension makes the folder count as one with FITS frames, while the content is never
        // a real image, which keeps a run over so many folders short.
        WriteBytes(sub / "x.fit", "not FITS");
    }
    const TRun run = RunCli("--no-settings --quiet --reference-image " + (folder / "ref.tif").string() + " --fits-subdirs " +
                            (folder / "runs").string());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("2 subfolders of " + (folder / "runs").string() + " with FITS frames are skipped"),
              std::string::npos) << run.output;
}

TEST(PlenvoraCli, PrintSettings_GivesAFileThatReadsBackTheSame)
{
    TTempFolder folder;
    // fastAlign has no key of its own: it is printed as a comment and given again with --set.
    const TRun first = RunCli("--no-settings --set refCount=250 --set outputFormat=png --set cogThreshold=33 --set fastAlign=1 "
                              "--print-settings");
    ASSERT_EQ(first.status, 0) << first.output;
    // The lines cover a changed number under its section heading, a format that is stored as one
    // switch per file type, a value left at its default, and the option that appears as a comment.
    // The newlines at both ends make sure that whole lines match.
    for (const char* line : {"[Reference]\nrefCount=250\n", "\ntif=0\npng=1\n", "\ncogThreshold=33\n", "\ngradientSize=3\n",
                             "\n; fastAlign=1\n"}) {
        EXPECT_NE(first.output.find(line), std::string::npos) << line << " in\n" << first.output;
    }
    WriteBytes(folder / "printed.ini", first.output);
    // Reads the printed file back and prints again. fastAlign has to be repeated, since a comment
    // in the file sets nothing.
    const TRun again = RunCli("--settings " + (folder / "printed.ini").string() + " --set fastAlign=1 --print-settings");
    ASSERT_EQ(again.status, 0) << again.output;
    // A loaded file's empty folders become the program's folder; everything else reads back as it was.
    auto withoutFolders = [](std::string text) {
        for (const char* key : {"\navi=", "\nkernel="}) {
            const std::size_t at = text.find(key);
            // Blanks the line of the key but keeps the newlines around it. The same is done to
            // both texts, so the empty line that stays behind does not make them differ.
            if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
        }
        return text;
    };
    EXPECT_EQ(withoutFolders(again.output), withoutFolders(first.output));
}

// Runs the CLI with its output in a file; sends `signal` once the CLI has put its handler in place
// and `ready` appears in the output (or at once when ready is empty).
TRun InterruptCli(const std::vector<std::string>& arguments, const std::filesystem::path& log, const std::string& ready)
{
    // Started with fork and execv instead of the shell, so that child is the program's own process
    // id: the signal and the look into /proc then reach the program and not a shell around it.
    const pid_t child = ::fork();
    if (child == 0) {
        // The log is truncated before execv, and so before the program can install a handler.
        // Waiting for the handler therefore also rules out reading the text of an earlier run from
        // the same log.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // The pointers refer to the strings in arguments, which live until execv replaces the
        // process. The list has to end in a null pointer, and by custom starts with the program's
        // name.
        std::vector<char*> argv{const_cast<char*>(PLENVORA_CLI)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PLENVORA_CLI, argv.data());
        ::_exit(127);
    }
    // The handler is in place when the process reports SIGINT as caught.
    auto caught = [&] {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);) {
            // SigCgt is a hexadecimal mask of the caught signals in which signal n has bit n - 1.
            // SIGINT is 2, so the mask is tested against 0x2. The offset 7 skips the label, and
            // stoull skips the white space after it.
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
        }
        // Also the answer when the status file cannot be opened, for example because the process
        // is already gone.
        return false;
    };
    // After 30 seconds the signal is sent in any case, so a program that never becomes ready
    // cannot hold up the test here. If it has no handler by then, the signal ends it and the
    // status is -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // An empty ready is found at position 0 in any text, even an empty one, so in that case the
    // handler alone is waited for.
    while (std::chrono::steady_clock::now() < deadline && !(caught() && ReadBytes(log).find(ready) != std::string::npos)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGINT);
    // Waiting for the child comes before reading the log, so the text includes what was written
    // while stopping.
    int status = 0;
    ::waitpid(child, &status, 0);
    TRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadBytes(log);
    return run;
}

// The files of a folder (recursively) whose names start with the prefix.
std::vector<std::filesystem::path> FilesStarting(const std::filesystem::path& folder, const std::string& prefix)
{
    // The order of the result is that of the directory iterator, which is unspecified, so callers
    // should check the count before using an element.
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// Makes a sharpened image in two ways, in the batch and with the sharpen command on the raw stack
// the batch saved, and asks for the same bytes. The raw file must therefore hold all that
// sharpening needs, in each of the output formats tried.
TEST(PlenvoraCliSharpen, BatchSharpImageAndTheCommandOnItsRawStack_AreTheSameFile)
{
    TTempFolder folder;
    WriteSmallMovie(folder / "p.avi", 24);
    tools::TPlanetSpec spec;
    spec.frames = 24;
    spec.width = 160;
    spec.height = 120;
    tools::TSerFormat format;
    format.width = 160;
    format.height = 120;
    format.colorId = 100;
    format.depth = 16;
    tools::WriteColourPlanetSer(folder / "c.ser", spec, format, tools::TColourSpec{.red = 0.9, .green = 0.8, .blue = 0.5});
    struct TCase {
        const char* name;
        const char* recording;
        std::string sets;
        const char* rawPrefix;  // the raw stack's file name starts so
    };
    const TCase cases[] = {
        {"tif in folders", "p.avi", "", "p"},
        {"png flat, drizzled, auto sigma and wavelets",
         "p.avi", "--set outputFormat=png --set folders=0 --set drizzle=1 --set sharpenMethod=both --set waveletGains=1.5,1.2,1,1,1,1",
         "PV_"},
        {"float fits", "p.avi", "--set outputFormat=fits --set psfSigma=1.3 --set unsharpAmount=0.5", "p"},
        {"colour", "c.ser", "--set colour=1 --set rlIterations=12", "c"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path out = folder / "out", again = folder / "again";
        // Both folders are emptied for each case, so the single sharp_ file found below belongs to
        // this run.
        std::filesystem::remove_all(out);
        std::filesystem::remove_all(again);
        // One stack of 12 of the 24 frames is left, as the other counts and all percentages are 0,
        // and saveConvolved=0 leaves the raw and the sharpened image. The same settings go to both
        // programs, since a different sharpening setting would change the bytes.
        const std::string sets = "--set sharpen=1 --set saveConvolved=0 --set atFrame1=12 --set atFrame2=0 --set atFrame3=0 "
                                 "--set atPercentage1=0 --set atPercentage2=0 --set atPercentage3=0 --set atPercentage4=0 " + c.sets + " ";
        const TRun batch = RunCli("--no-settings --threads 2 --reference-image " + (folder / "ref.tif").string() + " --output-dir " +
                                  out.string() + " " + sets + (folder / c.recording).string());
        ASSERT_EQ(batch.status, 0) << batch.output;
        EXPECT_NE(batch.output.find("PSF sigma"), std::string::npos) << batch.output;
        const auto sharp = FilesStarting(out, "sharp_");
        ASSERT_EQ(sharp.size(), 1u);
        // The sharpened image lies beside its raw stack under the same name with "sharp_" in
        // front, so dropping those six characters gives the input for the command.
        std::filesystem::path raw = sharp[0].parent_path() / sharp[0].filename().string().substr(6);
        ASSERT_TRUE(std::filesystem::exists(raw)) << raw;
        // One thread here against two in the batch, so the equality also covers the thread count.
        const TRun command = RunCli("sharpen --no-settings --threads 1 " + sets + raw.string() + " --output-dir " + again.string());
        ASSERT_EQ(command.status, 0) << command.output;
        EXPECT_EQ(ReadBytes(again / sharp[0].filename()), ReadBytes(sharp[0]));
    }
}

TEST(PlenvoraCliSharpen, InputsThatCannotBeSharpenedOrWouldBeOverwritten_AreRefused)
{
    TTempFolder folder;
    TImage16 image(40, 30);
    // A ramp along the rows: i % 40 is the column and i / 40 the row. The largest value is 1199 *
    // 50 = 59950, which still fits into 16 bits.
    for (int i = 0; i < 40 * 30; ++i) image.Sample(i % 40, i / 40) = static_cast<std::uint16_t>(i * 50);
    SaveImage(image, folder / "a.tif");
    // This is the name the output for a.tif gets, and the next run takes the file as an input too,
    // with the same folder for its outputs. Writing the first result would destroy the second
    // input, so the run is refused as a usage error.
    SaveImage(image, folder / "sharp_a.tif");
    tools::WriteBytes(folder / "junk.png", std::vector<std::uint8_t>(100, 7));
    const std::string common = "sharpen --no-settings --quiet ";

    const TRun over = RunCli(common + (folder / "a.tif").string() + " " + (folder / "sharp_a.tif").string() + " --output-dir " +
                             folder.Path().string());
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.output.find("is an input; it is never written over"), std::string::npos) << over.output;

    // The junk file comes first, so the sharpened a.tif shows that a failed input does not stop
    // the ones after it. The exit code still reports the failure.
    const TRun mixed = RunCli(common + (folder / "junk.png").string() + " " + (folder / "a.tif").string() + " --output-dir " +
                              (folder / "out").string());
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.output.find("junk.png: neither a TIFF, a PNG nor a FITS file"), std::string::npos) << mixed.output;
    EXPECT_TRUE(std::filesystem::exists(folder / "out" / "sharp_a.tif"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out" / "sharp_junk.png"));

    // Leaving out the output folder is a usage error, not a request to write beside the input.
    EXPECT_EQ(RunCli(common + (folder / "a.tif").string()).status, 2);  // no --output-dir
}

TEST(PlenvoraCli, CtrlC_StopsWith130AndSaysStoppedOnce)
{
    TTempFolder folder;
    WriteSmallMovie(folder / "p.avi", 3000);  // far longer than the wait for the signal
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "log lines");
        // A single thread makes the batch last longer, which helps the signal to arrive while
        // frames are still being processed.
        std::vector<std::string> arguments{"--no-settings", "--threads", "1", "--output-dir", (folder / "out").string(),
                                           (folder / "p.avi").string()};
        if (quiet) arguments.insert(arguments.begin(), "--quiet");
        // With --quiet there is no log line to wait for, so the signal is sent as soon as the
        // handler is in place, perhaps before the first frame.
        const TRun run = InterruptCli(arguments, folder / "log.txt", quiet ? "" : "Processing file");
        // 130 is 128 plus the number of SIGINT, the shells' way of reporting an interrupted
        // command. No shell is involved here, so the program has to return it by itself after an
        // orderly stop; a process killed by the signal would give -1.
        EXPECT_EQ(run.status, 130) << run.output;
        const std::size_t first = run.output.find("Stopped");
        ASSERT_NE(first, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Stopped", first + 1), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Outputs written"), std::string::npos);
    }
}

}  // namespace
}  // namespace plenvora
