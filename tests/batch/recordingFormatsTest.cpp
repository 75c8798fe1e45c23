// The same frames in different recording formats give the same outputs.
#include "batch/batchDriver.h"
#include "support/outputFiles.h"
#include "support/recordingObserver.h"
#include "tools/syntheticPlanet.h"
#include "tools/videoWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace plenvora {
namespace {

using testing::FilesUnder;

constexpr int Width = 120;
constexpr int Height = 96;

tools::TPlanetSpec SmallSpec()
{
    tools::TPlanetSpec spec;
    spec.width = 150;
    spec.height = 118;
    spec.frames = 30;
    spec.diameter = 60;
    spec.jitter = 4.0;
    return spec;
}

struct TRun {
    std::map<std::string, std::string> files;
    std::vector<std::string> log;
    TFrames table;
};

// One batch over a recording file, or over a FITS folder when fitsFolder is set.
TRun RunOn(const std::filesystem::path& recording, const std::filesystem::path& out, bool fitsFolder, int threads)
{
    std::filesystem::create_directories(out);
    TBatchRequest request;
    request.options.imageWidth = Width;
    request.options.imageHeight = Height;
    request.options.atFrame = {"10", "25", "", ""};
    request.options.atPercentage = {"50", "", "", ""};
    request.options.saveOrderedBmp = true;
    request.options.outputDirectory = out.string() + "/";
    request.referenceRect = DefaultReferenceRect(Width, Height);
    request.referenceImagePath = out / "reference.tif";
    request.threads = threads;
    TEngine engine;
    if (fitsFolder) engine.source.AddFolder(recording);
    else request.recordings = {recording.string()};
    testing::TRecordingObserver observer;
    EXPECT_EQ(RunBatch(engine, request, observer).status, TBatchStatus::Completed);
    TRun run;
    run.files = FilesUnder(out);
    run.log = observer.log;
    run.table = std::move(engine.table);
    return run;
}

void ExpectSameValues(const TFrames& a, const TFrames& b)
{
    ASSERT_EQ(a.frames.size(), b.frames.size());
    EXPECT_EQ(a.order, b.order);
    EXPECT_EQ(a.averageBrightness, b.averageBrightness);
    for (std::size_t n = 0; n < a.frames.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a.frames[n].quality, b.frames[n].quality);
        EXPECT_EQ(a.frames[n].brightness, b.frames[n].brightness);
        EXPECT_EQ(a.frames[n].cogX, b.frames[n].cogX);
        EXPECT_EQ(a.frames[n].shiftX, b.frames[n].shiftX);
        EXPECT_EQ(a.frames[n].shiftY, b.frames[n].shiftY);
    }
}

TEST(RecordingFormats, Ser8BitMono_GivesTheOutputsOfTheY800Movie)
{
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    tools::WritePlanetRecording(scratch / "planet.avi", spec);
    tools::WritePlanetSer(scratch / "planet.ser", spec, {});
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        const std::string suffix = std::to_string(threads);
        const TRun movie = RunOn(scratch / "planet.avi", scratch / ("avi" + suffix), false, threads);
        const TRun ser = RunOn(scratch / "planet.ser", scratch / ("ser" + suffix), false, threads);
        EXPECT_GT(movie.files.size(), 5u);
        EXPECT_EQ(movie.files, ser.files);  // images, report and ordered bitmaps, by name and bytes
        ExpectSameValues(movie.table, ser.table);
    }
}

// Every 16-bit recording of the same frames gives the same images and values: a SER and a "Y16 " movie
// of depth 16 those of the FITS folder; of depth 12 (scaled up alike) each other's.
TEST(RecordingFormats, Deep16BitRecordings_GiveTheImagesAndValuesOfTheSameFrames)
{
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    tools::WritePlanetFitsFolder(scratch / "planet", spec);
    // Each recording is named "planet" in a folder of its own, so outputs compare by name.
    const auto ser = [&](const char* folder, int depth, bool big) {
        tools::TSerFormat format;
        format.depth = depth;
        format.bigEndianSamples = big;
        std::filesystem::create_directories(scratch / folder);
        tools::WritePlanetSer(scratch / folder / "planet.ser", spec, format);
        return scratch / folder / "planet.ser";
    };
    const auto movie = [&](const char* folder, int depth) {
        std::filesystem::create_directories(scratch / folder);
        tools::WritePlanetY16Recording(scratch / folder / "planet.avi", spec, depth);
        return scratch / folder / "planet.avi";
    };
    struct TCase {
        std::filesystem::path recording;
        std::filesystem::path reference;  // a recording file, or the FITS folder when empty
        std::string line;                 // the log's line on what was opened
    };
    const TCase cases[] = {
        {ser("little", 16, false), {}, "SER, 16-bit, little-endian, 150 x 118, 30 frames"},
        {ser("big", 16, true), {}, "SER, 16-bit, big-endian, 150 x 118, 30 frames"},
        {movie("y16", 16), {}, "AVI, 16-bit, 150 x 118, 30 frames"},
        {movie("y16at12", 12), ser("serAt12", 12, false), "AVI, 16-bit (12 used), 150 x 118, 30 frames"},
    };
    const TRun fits = RunOn(scratch / "planet", scratch / "out" / "fits", true, 2);
    EXPECT_GT(fits.files.size(), 5u);
    for (const TCase& c : cases) {
        const std::string folder = c.recording.parent_path().filename().string();
        SCOPED_TRACE(folder);
        const TRun run = RunOn(c.recording, scratch / "out" / folder, false, 2);
        std::optional<TRun> own;
        if (!c.reference.empty()) own = RunOn(c.reference, scratch / "out" / (folder + "Reference"), false, 2);
        const TRun& reference = own ? *own : fits;
        EXPECT_EQ(run.files, reference.files);
        ExpectSameValues(reference.table, run.table);
        EXPECT_NE(std::find_if(run.log.begin(), run.log.end(), [&](const std::string& l) { return l.ends_with(c.line); }),
                  run.log.end());
    }
}

TEST(RecordingFormats, LosslessGreyMkv_GivesTheOutputsOfTheY800Movie)
{
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    tools::WritePlanetRecording(scratch / "planet.avi", spec);
    tools::WriteGreyVideo(scratch / "planet.mkv", {spec.width, spec.height, "ffv1", "gray"}, tools::RenderPlanes(spec));
    const TRun movie = RunOn(scratch / "planet.avi", scratch / "avi", false, 2);
    const TRun video = RunOn(scratch / "planet.mkv", scratch / "mkv", false, 2);
    EXPECT_GT(movie.files.size(), 5u);
    EXPECT_EQ(movie.files, video.files);  // the report and ordered bitmaps too (frames decoded again)
    ExpectSameValues(movie.table, video.table);
}

TEST(RecordingFormats, H264Mp4_ProcessesToTheEnd)
{
    if (!tools::HasVideoEncoder("libx264")) GTEST_SKIP() << "this FFmpeg build has no H.264 encoder";
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    tools::WriteGreyVideo(scratch / "planet.mp4", {spec.width, spec.height, "libx264", "yuv420p"}, tools::RenderPlanes(spec));
    const TRun video = RunOn(scratch / "planet.mp4", scratch / "mp4", false, 2);
    EXPECT_EQ(video.table.frameCount, spec.frames);
    EXPECT_EQ(static_cast<int>(video.table.order.size()), spec.frames);  // every frame decoded and analysed
    EXPECT_TRUE(video.files.contains("planet_Qg3 .txt"));
    EXPECT_TRUE(video.files.contains("reference.tif"));
}

}  // namespace
}  // namespace plenvora
