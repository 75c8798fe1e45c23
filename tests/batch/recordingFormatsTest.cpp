// Every source crossed with every feature: the same frames in different recording formats give the
// same outputs with multi-point, colour, a tiny memory limit, and one or two threads.
#include "batch/batchDriver.h"
#include "support/outputFiles.h"
#include "support/recordingObserver.h"
#include "tools/syntheticPlanet.h"
#include "tools/videoWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace plenvora {
namespace {

using testing::FilesUnder;

constexpr int Width = 96;
constexpr int Height = 80;

tools::TPlanetSpec SmallSpec()
{
    tools::TPlanetSpec spec;
    spec.width = 120;
    spec.height = 100;
    spec.frames = 20;
    spec.diameter = 56;
    spec.jitter = 4.0;
    return spec;
}

// The features a run is made with: the columns of the table.
enum class TColumn { Plain, MultiPoint, Colour, TinyMemory };
constexpr TColumn Columns[] = {TColumn::Plain, TColumn::MultiPoint, TColumn::Colour, TColumn::TinyMemory};

const char* ColumnName(TColumn column)
{
    switch (column) {
    case TColumn::Plain: return "plain";
    case TColumn::MultiPoint: return "multi-point";
    case TColumn::Colour: return "colour";
    case TColumn::TinyMemory: return "tiny memory limit";
    }
    return "";
}

struct TRun {
    std::map<std::string, std::string> files;
    std::vector<std::string> log;
    TFrames table;
    std::vector<std::pair<int, int>> boxes;  // the alignment boxes laid (left, top), with multi-point
};

// A recording of the scene, named "planet" in a folder of its own so that outputs compare by name.
struct TRow {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> write;  // a file, or a FITS folder
    bool fits = false;
    TBayerChoice bayer = TBayerChoice::Auto;  // the mosaic a grey recording holds
    const char* line = nullptr;               // the log's line on what was opened, when checked
};

TRun RunOn(const TRow& row, const std::filesystem::path& recording, const std::filesystem::path& out, TColumn column,
           int threads)
{
    std::filesystem::create_directories(out);
    TBatchRequest request;
    request.options.imageWidth = Width;
    request.options.imageHeight = Height;
    request.options.atFrame = {"6", "16", "", ""};
    request.options.atPercentage = {"50", "", "", ""};
    // The frames as pictures, in one column: each bitmap costs a synced file.
    request.options.saveOrderedBmp = column == TColumn::Plain;
    request.options.outputDirectory = out.string() + "/";
    request.options.bayerPattern = row.bayer;
    request.options.multiPoint = column == TColumn::MultiPoint;
    request.options.colour = column == TColumn::Colour;
    // 1 MB is all the program's own: the store keeps its two slots and the stages read windows again.
    if (column == TColumn::TinyMemory) request.options.memoryLimit = 1;
    request.referenceRect = DefaultReferenceRect(Width, Height);
    request.referenceImagePath = out / "reference.tif";
    request.threads = threads;
    TEngine engine;
    if (row.fits) engine.source.AddFolder(recording);
    else request.recordings = {recording.string()};
    TRun run;
    TBatchStages stages = DefaultStages();
    stages.alignLocal = [&run](TBatchContext& ctx) {
        TLocalAlignment local = AlignLocal(ctx);
        for (const TAlignmentBox& box : local.points.boxes) run.boxes.emplace_back(box.left, box.top);
        return local;
    };
    testing::TRecordingObserver observer;
    EXPECT_EQ(RunBatch(engine, request, observer, stages).status, TBatchStatus::Completed);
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

void ExpectSameRun(const TRun& a, const TRun& b)
{
    EXPECT_EQ(a.files, b.files);  // images, report and ordered bitmaps, by name and bytes
    ExpectSameValues(a.table, b.table);
    EXPECT_EQ(a.boxes, b.boxes);
}

// A family of rows: the first is the reference, and every other row must give its outputs in every
// column. Within each row: 1 and 2 threads give the same outputs, so does the tiny memory limit,
// and so does colour unless the row stacks in colour (then its outputs differ from the plain ones).
struct TFamily {
    const char* name;
    std::vector<TRow> rows;
    bool colour = false;  // the recordings carry colour
};

tools::TSerFormat SerFormat(int depth, bool bigEndian = false, int colorId = 0)
{
    tools::TSerFormat format;
    format.depth = depth;
    format.bigEndianSamples = bigEndian;
    format.colorId = colorId;
    return format;
}

std::filesystem::path Place(const std::filesystem::path& folder, const char* file)
{
    std::filesystem::create_directories(folder);
    return folder / file;
}

const tools::TColourSpec Tint{0.9, 0.75, 0.5, 1.0, 0.0, -1.0, 0.0};

std::vector<TFamily> Families()
{
    const tools::TPlanetSpec spec = SmallSpec();
    const auto ser = [spec](int depth, bool bigEndian = false) {
        return [spec, depth, bigEndian](const std::filesystem::path& folder) {
            const auto path = Place(folder, "planet.ser");
            tools::WritePlanetSer(path, spec, SerFormat(depth, bigEndian));
            return path;
        };
    };
    const auto y16 = [spec](int depth) {
        return [spec, depth](const std::filesystem::path& folder) {
            const auto path = Place(folder, "planet.avi");
            tools::WritePlanetY16Recording(path, spec, depth);
            return path;
        };
    };
    const auto movie = [spec](const std::filesystem::path& folder) {
        const auto path = Place(folder, "planet.avi");
        tools::WritePlanetRecording(path, spec);
        return path;
    };
    const auto ffv1 = [spec](const std::filesystem::path& folder) {
        const auto path = Place(folder, "planet.mkv");
        tools::WriteGreyVideo(path, {spec.width, spec.height, "ffv1", "gray"}, tools::RenderPlanes(spec));
        return path;
    };
    const auto fits = [spec](const std::filesystem::path& folder) {
        tools::WritePlanetFitsFolder(folder / "planet", spec);
        return folder / "planet";
    };
    const auto bayerSer = [spec](const std::filesystem::path& folder) {
        const auto path = Place(folder, "planet.ser");
        tools::WriteColourPlanetSer(path, spec, SerFormat(8, false, 8), Tint);
        return path;
    };
    const auto bayerMovie = [spec](const std::filesystem::path& folder) {
        const auto path = Place(folder, "planet.avi");
        tools::WriteColourPlanetAvi(path, spec, 8, Tint);
        return path;
    };
    return {
        {"8-bit", {{"8-bit AVI", movie}, {"SER 8-bit", ser(8)}, {"FFV1 video", ffv1}}},
        // A SER and a "Y16 " movie of depth 16 give the FITS folder's outputs (its samples are the same words).
        {"16-bit",
         {{"FITS folder", fits, true},
          {"SER 16-bit", ser(16), false, TBayerChoice::Auto, "SER, 16-bit, little-endian, 120 x 100, 20 frames"},
          {"SER 16-bit big-endian", ser(16, true), false, TBayerChoice::Auto, "SER, 16-bit, big-endian, 120 x 100, 20 frames"},
          {"Y16 AVI", y16(16), false, TBayerChoice::Auto, "AVI, 16-bit, 120 x 100, 20 frames"}}},
        // Samples of 12 bits are scaled up alike by either reader.
        {"16-bit (12 used)",
         {{"Y16 AVI (12 used)", y16(12), false, TBayerChoice::Auto, "AVI, 16-bit (12 used), 120 x 100, 20 frames"},
          {"SER 16-bit (12 used)", ser(12)}}},
        // The SER header's mosaic, and the same samples in a grey movie with the pattern named.
        {"Bayer", {{"Bayer SER", bayerSer}, {"Bayer Y800 AVI, RGGB named", bayerMovie, false, TBayerChoice::RGGB}}, true},
    };
}

class CrossTable : public ::testing::TestWithParam<int> {};

TEST_P(CrossTable, EveryRowGivesItsFamilysOutputsInEveryColumn)
{
    const TFamily family = Families()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(family.name);
    const TTempFolder scratch;
    // runs[row][column][threads - 1]
    std::vector<std::map<TColumn, std::array<TRun, 2>>> runs(family.rows.size());
    for (std::size_t r = 0; r < family.rows.size(); ++r) {
        const TRow& row = family.rows[r];
        const std::filesystem::path recording = row.write(scratch / ("in" + std::to_string(r)));
        for (const TColumn column : Columns) {
            for (const int threads : {1, 2}) {
                const std::string out = "out" + std::to_string(r) + "-" + std::to_string(static_cast<int>(column)) +
                                        "-" + std::to_string(threads);
                runs[r][column][static_cast<std::size_t>(threads - 1)] = RunOn(row, recording, scratch / out, column, threads);
            }
        }
    }
    for (std::size_t r = 0; r < family.rows.size(); ++r) {
        const TRow& row = family.rows[r];
        SCOPED_TRACE(row.name);
        const TRun& plain = runs[r][TColumn::Plain][1];
        EXPECT_GT(plain.files.size(), 5u);
        if (row.line) {
            EXPECT_NE(std::find_if(plain.log.begin(), plain.log.end(), [&](const std::string& l) { return l.ends_with(row.line); }),
                      plain.log.end());
        }
        EXPECT_FALSE(runs[r][TColumn::MultiPoint][1].boxes.empty());
        for (const TColumn column : Columns) {
            SCOPED_TRACE(ColumnName(column));
            const auto& cell = runs[r][column];
            ExpectSameRun(cell[0], cell[1]);                   // 1 and 2 threads
            if (r > 0) ExpectSameRun(runs[0][column][1], cell[1]);  // the family's reference row
        }
        // The columns without the ordered bitmaps.
        const TRun& tiny = runs[r][TColumn::TinyMemory][1];
        const TRun& colour = runs[r][TColumn::Colour][1];
        std::map<std::string, std::string> stacks = plain.files;
        std::erase_if(stacks, [](const auto& file) { return file.first.ends_with(".bmp"); });
        EXPECT_EQ(stacks, tiny.files);
        ExpectSameValues(plain.table, tiny.table);
        if (family.colour) {
            EXPECT_NE(stacks, colour.files);
        } else {
            EXPECT_EQ(stacks, colour.files);
            ExpectSameValues(plain.table, colour.table);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RecordingFormats, CrossTable, ::testing::Range(0, 4));

// The alignment boxes are laid by the planet's level on each recording's own scale: a 16-bit
// recording lays those of the 8-bit movie of the same scene.
TEST(RecordingFormats, MultiPointOn16BitRecordings_LaysTheBoxesOfThe8BitMovie)
{
    const TTempFolder scratch;
    std::vector<TRow> rows;
    for (const TFamily& family : Families()) {
        if (!family.colour) rows.insert(rows.end(), family.rows.begin(), family.rows.end());
    }
    std::optional<TRun> movie;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r].name);
        const auto folder = scratch / ("in" + std::to_string(r));
        TRun run = RunOn(rows[r], rows[r].write(folder), scratch / ("out" + std::to_string(r)), TColumn::MultiPoint, 2);
        EXPECT_FALSE(run.boxes.empty());
        if (!movie) movie = std::move(run);
        else EXPECT_EQ(run.boxes, movie->boxes);
    }
}

TEST(RecordingFormats, H264Mp4_ProcessesToTheEnd)
{
    if (!tools::HasVideoEncoder("libx264")) GTEST_SKIP() << "this FFmpeg build has no H.264 encoder";
    const TTempFolder scratch;
    const tools::TPlanetSpec spec = SmallSpec();
    tools::WriteGreyVideo(scratch / "planet.mp4", {spec.width, spec.height, "libx264", "yuv420p"}, tools::RenderPlanes(spec));
    const TRow row{"H.264 MP4", {}};
    const TRun video = RunOn(row, scratch / "planet.mp4", scratch / "mp4", TColumn::Plain, 2);
    EXPECT_EQ(video.table.frameCount, spec.frames);
    EXPECT_EQ(static_cast<int>(video.table.order.size()), spec.frames);  // every frame decoded and analysed
    EXPECT_TRUE(video.files.contains("planet_Qg3 .txt"));
    EXPECT_TRUE(video.files.contains("reference.tif"));
}

}  // namespace
}  // namespace plenvora
