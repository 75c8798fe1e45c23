// Colour recordings stacked in colour: the balance of the scene, the channels aligned, and the
// green channel exactly the grey stack.
#include "batch/batchDriver.h"
#include "stacking/channelAlignment.h"
#include "support/imageLoaders.h"
#include "support/outputFiles.h"
#include "support/recordingObserver.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace plenvora {
namespace {

using testing::FilesUnder;
using testing::LoadChannels;

// The stacked area, smaller than the 150 x 118 frames of SmallSpec, so each run crops.
constexpr int Width = 120;
constexpr int Height = 96;

tools::TPlanetSpec SmallSpec(int frames = 20)
{
    tools::TPlanetSpec spec;
    spec.width = 150;
    spec.height = 118;
    spec.frames = frames;
    spec.diameter = 60;
    spec.jitter = 3.0;
    return spec;
}

// What a run leaves behind: the bytes of each file below its output folder, keyed by name, and the
// lines the observer logged. The map keeps names sorted, so two runs can be compared index by
// index.
struct TRun {
    std::map<std::string, std::string> files;
    std::vector<std::string> log;
};

// Runs a batch of one recording into its own folder. The options come by value, so the sizes,
// stack counts and output folder set here do not reach the caller's copy.
TRun RunOn(const std::filesystem::path& recording, const std::filesystem::path& out, ProcessingOptions options,
          int threads = 2)
{
    std::filesystem::create_directories(out);
    TBatchRequest request;
    options.imageWidth = Width;
    options.imageHeight = Height;
    // One frame count is filled in and the percentages are cleared, so a run makes a single stack
    // of 10 frames. Its raw and sharpened images are the two files the tests expect.
    options.atFrame = {"10", "", "", ""};
    options.atPercentage = {"", "", "", ""};
    options.outputDirectory = out.string() + "/";
    request.options = options;
    request.recordings = {recording.string()};
    request.referenceRect = DefaultReferenceRect(Width, Height);
    // The reference image lands in the output folder and is collected with the other files, which
    // is why StackImages leaves out names with "reference".
    request.referenceImagePath = out / "reference.tif";
    request.threads = threads;
    TEngine engine;
    testing::TRecordingObserver observer;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns TRun.
    EXPECT_EQ(RunBatch(engine, request, observer).status, TBatchStatus::Completed);
    return {FilesUnder(out), observer.log};
}

// The stack image files a run wrote (raw and sharpened), by name.
std::vector<std::string> StackImages(const TRun& run)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : run.files) {
        if (name.ends_with(".tif") && name.find("reference") == std::string::npos) names.push_back(name);
    }
    return names;
}

ProcessingOptions ColourOptions()
{
    ProcessingOptions options;
    options.colour = true;
    return options;
}

// R / G and B / G summed over the planet: the pixels whose green is above a third of its largest.
std::pair<double, double> Balance(const std::array<TImage16, 3>& rgb)
{
    const auto& green = rgb[1];
    const std::uint16_t top = *std::max_element(green.data(), green.data() + green.Width() * green.Height());
    double sums[3] = {};
    for (int i = 0; i < green.Width() * green.Height(); ++i) {
        // Green alone decides for all three channels, so the sums cover the same pixels and the
        // dark sky does not pull the ratios. With a largest green of 30000, pixels below 10000 are
        // skipped.
        if (green.data()[i] < top / 3) continue;
        for (int c = 0; c < 3; ++c) sums[c] += rgb[static_cast<std::size_t>(c)].data()[i];
    }
    return {sums[0] / sums[1], sums[2] / sums[1]};
}

// A balance far from grey and unlike itself with any two channels swapped.
tools::TColourSpec SceneColour()
{
    // Red to green is 0.9 / 0.7, about 1.29, and blue to green 0.45 / 0.7, about 0.64. Exchanged
    // channels miss these by far more than the 3 % allowed.
    tools::TColourSpec colour;
    colour.red = 0.9;
    colour.green = 0.7;
    colour.blue = 0.45;
    return colour;
}

void ExpectSceneBalance(const std::filesystem::path& image, const tools::TColourSpec& colour)
{
    const auto [redGreen, blueGreen] = Balance(LoadChannels(image));
    // The measured ratio is divided by the scene's, so 0.03 is a relative tolerance and means the
    // same for red and blue.
    EXPECT_NEAR(redGreen / (colour.red / colour.green), 1.0, 0.03);
    EXPECT_NEAR(blueGreen / (colour.blue / colour.green), 1.0, 0.03);
}

TEST(ColourStacks, ColourPlanetRecordings_KeepTheSceneBalance)
{
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    const tools::TColourSpec colour = SceneColour();
    struct TCase {
        const char* name;
        int colorId;
        int depth;
        bool movie;                  // a Y800 movie of the mosaic, its pattern named by the option
    };
    const TCase cases[] = {
        {"RGGB 8", 8, 8, false},   {"GRBG 8", 9, 8, false},  {"GBRG 8", 10, 8, false}, {"BGGR 8", 11, 8, false},
        {"RGGB 16", 8, 16, false}, {"GRBG 12", 9, 12, false}, {"GBRG 16", 10, 16, false}, {"BGGR 16", 11, 16, false},
        {"RGB 8", 100, 8, false},  {"BGR 16", 101, 16, false}, {"GBRG in Y800", 10, 8, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // AVI and SER recordings share the ending .rec, so the name does not tell the reader which
        // it gets. Cases with the same colorId, as "RGGB 8" and "RGGB 16", write the same file in
        // turn, while their output folders differ by case name.
        const std::filesystem::path recording = scratch / (std::string(c.movie ? "mosaic" : "planet") + std::to_string(c.colorId) + ".rec");
        ProcessingOptions options = ColourOptions();
        if (c.movie) {
            tools::WriteColourPlanetAvi(recording, spec, c.colorId, colour);
            // Id 8 maps to RGGB and id 10 to the value two after it. This needs the values of
            // TBayerChoice to follow one another in the order of the ids 8 to 11.
            options.bayerPattern = static_cast<TBayerChoice>(static_cast<int>(TBayerChoice::RGGB) + c.colorId - 8);
        } else {
            tools::TSerFormat format;
            format.colorId = c.colorId;
            format.depth = c.depth;
            tools::WriteColourPlanetSer(recording, spec, format, colour);
        }
        const TRun run = RunOn(recording, scratch / (std::string("out ") + c.name), options);
        const std::vector<std::string> images = StackImages(run);
        // The raw and the sharpened image. Both go through the balance check below, so sharpening
        // must keep the colours too.
        ASSERT_EQ(images.size(), 2u);
        for (const std::string& name : images) {
            SCOPED_TRACE(name);
            ExpectSceneBalance(scratch / (std::string("out ") + c.name) / name, colour);
        }
    }
}

// Decoded videos analyse their luma whether or not colour is asked for, so the report is the
// same; in colour the stacks keep the scene's balance, without it they are grey.
TEST(ColourStacks, ColourVideos_KeepTheSceneBalance_AndTheirAnalysis)
{
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    const tools::TColourSpec colour = SceneColour();
    // One RGB layout and two YUV ones, at 8 and 16 bits. None of them subsamples the chroma, and
    // ffv1 is lossless, so the video itself hardly disturbs the balance.
    for (const char* pixelFormat : {"bgr0", "yuv444p", "yuv444p16le"}) {
        SCOPED_TRACE(pixelFormat);
        const std::filesystem::path recording = scratch / (std::string(pixelFormat) + ".mkv");
        tools::WriteColourPlanetVideo(recording, spec, {0, 0, "ffv1", pixelFormat}, colour);
        const std::filesystem::path inColour = scratch / (std::string("colour ") + pixelFormat);
        const std::filesystem::path inGrey = scratch / (std::string("grey ") + pixelFormat);
        const TRun coloured = RunOn(recording, inColour, ColourOptions());
        const TRun grey = RunOn(recording, inGrey, {});
        const std::vector<std::string> images = StackImages(coloured);
        ASSERT_EQ(images.size(), 2u);
        std::vector<std::string> greyNames;
        // Takes the four characters of "_rgb" out and leaves the "_q" part: "a_rgb_q50.tif"
        // becomes "a_q50.tif". A name without the mark makes erase throw, which fails the test.
        for (std::string name : images) greyNames.push_back(name.erase(name.rfind("_rgb_q"), 4));
        ASSERT_EQ(StackImages(grey), greyNames);
        for (std::size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(images[i]);
            ExpectSceneBalance(inColour / images[i], colour);
            const auto channels = LoadChannels(inGrey / greyNames[i]);
            // The grey stack is loaded as three channels like the coloured one, and grey means
            // that all three are equal pixel for pixel.
            EXPECT_EQ(channels[0], channels[1]);
            EXPECT_EQ(channels[2], channels[1]);
        }
        int reports = 0;
        for (const auto& [name, bytes] : grey.files) {
            // The text report is compared byte for byte under the same name in both runs; at()
            // throws if the colour run did not write it.
            if (!name.ends_with(".txt")) continue;
            ++reports;
            EXPECT_EQ(coloured.files.at(name), bytes) << name;
        }
        // Keeps the comparison above from passing merely because no report was found.
        EXPECT_EQ(reports, 1);
    }
}

// "Channel shifts R (1.50, 0.00) B (-1.00, 0.00)" read back from the log; NaN when absent.
std::array<double, 4> LoggedShifts(const std::vector<std::string>& log)
{
    // A comparison with NaN fails, so a log without the line, or with fewer than four readable
    // numbers, cannot pass as a shift of zero.
    std::array<double, 4> shifts{NAN, NAN, NAN, NAN};
    for (const std::string& line : log) {
        const std::size_t at = line.find("Channel shifts R (");
        if (at == std::string::npos) continue;
        std::sscanf(line.c_str() + at, "Channel shifts R (%lf, %lf) B (%lf, %lf)", &shifts[0], &shifts[1], &shifts[2], &shifts[3]);
    }
    return shifts;
}

TEST(ColourStacks, Dispersion_IsMeasuredLoggedAndTakenOut)
{
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    // Each row is red x, red y, blue x, blue y in pixels. The rows mix signs and fractions of a
    // pixel, and the last has no dispersion at all.
    const std::array<double, 4> table[] = {
        {1.5, 0.0, -1.0, 0.0}, {0.3, -0.7, -0.25, 1.25}, {2.6, 1.4, 0.0, -0.5}, {0.0, 0.0, 0.0, 0.0}};
    int row = 0;
    for (const auto& shifts : table) {
        SCOPED_TRACE(row);
        tools::TColourSpec colour;
        colour.redShiftX = shifts[0];
        colour.redShiftY = shifts[1];
        colour.blueShiftX = shifts[2];
        colour.blueShiftY = shifts[3];
        tools::TSerFormat format;
        format.colorId = 100;
        format.depth = 16;
        const std::filesystem::path recording = scratch / "dispersed.ser";
        tools::WriteColourPlanetSer(recording, spec, format, colour);
        // The recording is overwritten for each row, but the output folder is numbered, so
        // StackImages does not pick up the stacks of an earlier row.
        const std::filesystem::path out = scratch / ("out" + std::to_string(row++));
        const TRun run = RunOn(recording, out, ColourOptions());
        const std::array<double, 4> logged = LoggedShifts(run.log);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(logged[k], shifts[k], 0.1) << "value " << k;
        // Without dispersion being near is not enough: the logged values must be exactly zero.
        if (shifts == std::array<double, 4>{}) {
            EXPECT_EQ(logged, shifts) << "no dispersion, no shift";
        }
        // What was measured was taken out: in the raw stack the channels lie on one another.
        int raw = 0;
        for (const std::string& name : StackImages(run)) {
            // Sharpened images carry the prefix "conv_" and are passed over. The test looks at the
            // file name alone, as a name in the map may include a folder.
            if (std::filesystem::path(name).filename().string().starts_with("conv_")) continue;
            ++raw;
            const auto rgb = LoadChannels(out / name);
            // Green is what the other two are aligned to, so red and blue are measured against it.
            // A remainder of up to 0.1 pixel is allowed on each axis.
            for (const TImage16* channel : {&rgb[0], &rgb[2]}) {
                const TChannelShift left = MeasureChannelShift(*channel, rgb[1]);
                EXPECT_NEAR(left.dx, 0.0, 0.1);
                EXPECT_NEAR(left.dy, 0.0, 0.1);
            }
        }
        // Without this a run with no raw stack would skip the measurements and pass.
        EXPECT_EQ(raw, 1);
    }
}

TEST(ColourStacks, GreenChannelOf24BitMovie_IsTheGreyStack)
{
    const TTempFolder scratch;
    tools::TColourSpec colour;
    colour.red = 1.0;
    colour.green = 0.8;
    colour.blue = 0.5;
    tools::WriteColourPlanetAvi(scratch / "planet.avi", SmallSpec(), 100, colour);
    ProcessingOptions grey;
    // Brightness normalisation is off in both runs, so the exact comparison is between the stacked
    // values themselves. The second set of options is a copy, and the runs differ in colour alone.
    grey.normalizeStackBrightness = false;
    ProcessingOptions coloured = grey;
    coloured.colour = true;
    const TRun one = RunOn(scratch / "planet.avi", scratch / "grey", grey);
    const TRun three = RunOn(scratch / "planet.avi", scratch / "colour", coloured);
    const std::vector<std::string> images = StackImages(one);
    ASSERT_EQ(images.size(), 2u);
    // The colour stacks carry "_rgb" before the quality, so that the two runs keep each other's.
    std::vector<std::string> colourNames;
    // The reverse of taking the mark out: "a_q50.tif" becomes "a_rgb_q50.tif". rfind takes the
    // last "_q", so an earlier one in the recording's name does no harm.
    for (std::string name : images) colourNames.push_back(name.insert(name.rfind("_q"), "_rgb"));
    ASSERT_EQ(StackImages(three), colourNames);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string& name = images[i];
        SCOPED_TRACE(name);
        const auto greyChannels = LoadChannels(scratch / "grey" / name);
        const auto colourChannels = LoadChannels(scratch / "colour" / colourNames[i]);
        // Equality is exact, with no tolerance: stacking red and blue as well must not change a
        // single green pixel.
        EXPECT_EQ(colourChannels[1], greyChannels[1]);
        EXPECT_EQ(greyChannels[0], greyChannels[1]);
        EXPECT_NE(colourChannels[0], colourChannels[1]);  // really in colour
    }
}

// Multi-point in colour: a warped Bayer recording is stacked in three channels through each
// frame's field, with the scene's balance, named "_mp_rgb", alike with one and two threads and
// under a memory limit that keeps few windows.
TEST(ColourStacks, WithMultiPoint_ChannelsFollowTheFieldAlikeForAnyThreadsAndMemory)
{
    const TTempFolder scratch;
    tools::TPlanetSpec spec = SmallSpec(16);
    spec.warp = 1.0;
    spec.warpLength = 50;
    tools::TSerFormat format;
    format.colorId = 8;
    tools::WriteColourPlanetSer(scratch / "planet.ser", spec, format, SceneColour());
    ProcessingOptions options = ColourOptions();
    options.multiPoint = true;
    // Boxes of 24 pixels at a spacing of 16 overlap their neighbours by 8.
    options.mpBoxSize = 24;
    options.mpSpacing = 16;
    options.normalizeStackBrightness = false;
    const TRun two = RunOn(scratch / "planet.ser", scratch / "two", options);
    const TRun one = RunOn(scratch / "planet.ser", scratch / "one", options, 1);
    options.memoryLimit = 1;
    const TRun tight = RunOn(scratch / "planet.ser", scratch / "tight", options);
    const std::vector<std::string> images = StackImages(two);
    ASSERT_EQ(images.size(), 2u);
    for (const std::string& name : images) {
        SCOPED_TRACE(name);
        EXPECT_NE(name.find("_mp_rgb_q"), std::string::npos);
        // The files are compared whole, and through EXPECT_TRUE, so a failure does not print the
        // bytes of two images.
        EXPECT_TRUE(one.files.at(name) == two.files.at(name));
        EXPECT_TRUE(tight.files.at(name) == two.files.at(name));
    }
    ExpectSceneBalance(scratch / "two" / images.back(), SceneColour());
}

// A colour recording stacked in grey says so, once, and how to stack it in colour.
TEST(ColourStacks, ColourRecordingInGrey_IsNoted)
{
    const TTempFolder scratch;
    tools::WriteColourPlanetAvi(scratch / "planet.avi", SmallSpec(12), 100, SceneColour());
    const TRun run = RunOn(scratch / "planet.avi", scratch / "out", ProcessingOptions{});
    // The count must be exactly 1 for the whole run of 12 frames. ends_with leaves open what
    // stands before the note in its line.
    EXPECT_EQ(std::count_if(run.log.begin(), run.log.end(),
                            [](const std::string& line) {
                                return line.ends_with("   colour recording stacked in grey; Colour stacks / colour=1 "
                                                      "stacks it in colour");
                            }),
              1);
    const TRun coloured = RunOn(scratch / "planet.avi", scratch / "colour", ColourOptions());
    for (const std::string& line : coloured.log) EXPECT_EQ(line.find("stacked in grey"), std::string::npos);
}

}  // namespace
}  // namespace plenvora
