// The frames table: its rows, its times, and its file beside the report.
#include "batch/batchDriver.h"
#include "batch/framesCsv.h"
#include "support/outputFiles.h"
#include "support/recordingObserver.h"
#include "support/tempFolder.h"
#include "tools/serWriter.h"
#include "tools/syntheticPlanet.h"

#include <gtest/gtest.h>

#include <sstream>

namespace plenvora {
namespace {

// That is 719,162 days of 864,000,000,000 ticks, a tick being 100 ns.
constexpr std::int64_t UnixEpochTick = 621'355'968'000'000'000;  // 1970-01-01 in ticks from 0001-01-01

// TFrameTime counts from 1970, so the epoch is taken off first. Times before 1970 become negative,
// down to tick 1 in the year 1.
TFrameTime FromTicks(std::int64_t ticksSinceYearOne)
{
    return TFrameTime(TFrameTime::duration(ticksSinceYearOne - UnixEpochTick));
}

// Splits at line feeds and drops a carriage return before them, so either line ending gives the
// same lines. A line break at the very end adds no empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(FramesCsv, TimesAreIsoUtcWithEveryStoredDigit)
{
    // The cases cover all seven decimals, the last tick before 1970, where the second must be
    // rounded down and not towards zero, the first tick after the year 1 begins, and the leap day
    // of 2000, 59 days after 1 January.
    const std::pair<std::int64_t, const char*> cases[] = {
        {638'000'000'000'000'000, "2022-09-28T22:13:20.0000000Z"},
        {638'000'000'009'666'657, "2022-09-28T22:13:20.9666657Z"},
        {UnixEpochTick - 1, "1969-12-31T23:59:59.9999999Z"},
        {1, "0001-01-01T00:00:00.0000001Z"},
        {630'822'816'000'000'000, "2000-01-01T00:00:00.0000000Z"},
        {630'822'816'000'000'000 + 864'000'000'000LL * 59, "2000-02-29T00:00:00.0000000Z"},
    };
    for (const auto& [ticks, text] : cases) EXPECT_EQ(IsoUtcText(FromTicks(ticks)), text) << ticks;
}

TEST(FramesCsv, RowsGiveWhatWasMeasuredAndLeaveTheRestEmpty)
{
    TFrames table;
    ResetFrameTable(table, 5);
    struct TRecord {
        bool analysed, shifted, lost;
        double brightness;
        int quality;
        double cogX, cogY, shiftX, shiftY;
    };
    const TRecord records[] = {
        {true, true, false, 101.25, 740, 160.5, 120.0, -1.5, 0.25},
        {true, true, false, 99.0, 912, 158.0, 121.75, 0.0, 2.0},
        {false, false, false, 0.0, 0, 0.0, 0.0, 0.0, 0.0},          // unreadable
        {true, false, false, 0.000012, -1, 3.0, 4.0, 0.0, 0.0},     // dim, not stacked: never shifted
        {true, true, true, 80.5, 500, 150.0, 119.0, 1.0, -3.0},     // could not be read again
    };
    for (int f = 0; f < 5; ++f) {
        const TRecord& r = records[f];
        TFrameInformation& record = table.Record(f);
        // A crop image that is not empty marks the frame as analysed. Frame 2 gets none, so its
        // measurements stay empty in the table instead of reading 0.
        if (r.analysed) record.cropImage.Reset(8, 8, false);
        // This flag, not the value, decides whether the shift is written: frame 1 has shiftX 0 and
        // shows "0", while frame 3 was never shifted and shows nothing.
        record.shifted = r.shifted;
        // A lost frame keeps its measurements and its rank, but its readable column is 0, as in
        // row 4.
        record.lost = r.lost;
        record.brightness = r.brightness;
        record.quality = r.quality;
        record.cogX = r.cogX;
        record.cogY = r.cogY;
        record.shiftX = r.shiftX;
        record.shiftY = r.shiftY;
    }
    // Frames from best to worst; the rank is the position here. Frame 1 has rank 0 and frame 4
    // rank 2, while frame 2 is absent and has no rank.
    table.order = {1, 0, 4, 3};
    const auto timeOf = [](int f) -> std::optional<TFrameTime> {
        if (f == 1) return std::nullopt;  // a frame whose stored time was 0
        return FromTicks(638'000'000'000'000'000 + f * 333'333LL);
    };
    const std::string text = FramesCsvText(table, timeOf);
    EXPECT_EQ(Lines(text), (std::vector<std::string>{
                               "frame,timestamp,brightness,quality,rank,cogX,cogY,shiftX,shiftY,readable",
                               "0,2022-09-28T22:13:20.0000000Z,101.25,740,1,160.5,120,-1.5,0.25,1",
                               "1,,99,912,0,158,121.75,0,2,1",
                               "2,2022-09-28T22:13:20.0666666Z,,,,,,,,0",
                               "3,2022-09-28T22:13:20.0999999Z,1.2E-5,-1,3,3,4,,,1",
                               "4,2022-09-28T22:13:20.1333332Z,80.5,500,2,150,119,1,-3,0",
                           }));
    // Looked for in the raw text, since Lines has already removed the carriage returns.
    EXPECT_NE(text.find("\r\n"), std::string::npos);  // as the report ends its lines
}

TEST(FramesCsv, SerWithTimes_WritesOneRowPerFrameBesideAnUnchangedReport)
{
    const TTempFolder scratch;
    tools::TPlanetSpec spec;
    spec.width = 120;
    spec.height = 100;
    spec.frames = 12;
    spec.diameter = 50;
    tools::TSerFormat format;
    format.depth = 12;
    format.timestamps = true;
    tools::WritePlanetSer(scratch / "jupiter.ser", spec, format);

    // Stacks the same recording into a folder of its own, with the frames table as the one setting
    // that differs, and returns the files written.
    const auto run = [&](bool framesCsv, const std::string& out) {
        std::filesystem::create_directories(scratch / out);
        TBatchRequest request;
        request.options.imageWidth = 96;
        request.options.imageHeight = 80;
        request.options.atFrame = {"6", "", "", ""};
        request.options.atPercentage = {"", "", "", ""};
        request.options.decimalSeparator = ',';  // a user's locale; the table keeps "."
        request.options.framesCsv = framesCsv;
        request.options.outputDirectory = (scratch / out).string() + "/";
        request.recordings = {(scratch / "jupiter.ser").string()};
        request.referenceRect = DefaultReferenceRect(96, 80);
        request.referenceImagePath = scratch / out / "reference.tif";
        TEngine engine;
        testing::TRecordingObserver observer;
        EXPECT_EQ(RunBatch(engine, request, observer).status, TBatchStatus::Completed);
        return testing::FilesUnder(scratch / out);
    };
    std::map<std::string, std::string> without = run(false, "plain");
    std::map<std::string, std::string> with = run(true, "csv");
    const auto csv = with.find("jupiter_frames.csv");
    ASSERT_NE(csv, with.end());
    const std::vector<std::string> rows = Lines(csv->second);
    // The rows were copied out before this, because erasing ends the iterator. With the table
    // gone, the two runs must match in names and bytes.
    with.erase(csv);
    EXPECT_EQ(with, without);  // the report and the images are as without the table

    ASSERT_EQ(rows.size(), 13u);
    std::vector<bool> ranked(12, false);
    for (int f = 0; f < 12; ++f) {
        SCOPED_TRACE(rows[f + 1]);
        std::vector<std::string> fields;
        std::istringstream in(rows[f + 1]);
        // getline keeps empty fields between commas but would drop an empty last one; the readable
        // column is last and holds a value, so ten fields come out.
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 10u);
        EXPECT_EQ(fields[0], std::to_string(f));
        EXPECT_EQ(fields[1], IsoUtcText(FromTicks(format.firstTimestamp + f * 333'333LL)));
        const int rank = std::stoi(fields[4]);
        // The range is checked before ranked is indexed. Twelve ranks from 0 to 11 without a
        // repeat mean that each is given exactly once.
        ASSERT_TRUE(rank >= 0 && rank < 12 && !ranked[rank]);
        ranked[rank] = true;
        // With a stack of 6 frames, ranks 0 to 5 have a shift and ranks 6 to 11 leave it empty.
        EXPECT_EQ(fields[7].empty(), rank >= 6);  // the six stacked frames were shifted
        EXPECT_EQ(fields[9], "1");
    }
}

}  // namespace
}  // namespace plenvora
