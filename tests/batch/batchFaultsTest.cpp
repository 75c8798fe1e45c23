// Failures during a real batch: an output folder that cannot be written, a disk that fills up, a
// recording deleted while it is processed. What was written before stays whole and readable.
#include "batch/batchDriver.h"
#include "support/recordingObserver.h"
#include "support/imageLoaders.h"
#include "support/tempFolder.h"
#include "tools/aviWriter.h"
#include "tools/fitsWriter.h"
#include "tools/syntheticPlanet.h"
#include "tools/videoWriter.h"
#include "support/outputFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

constexpr char ReportMessage[] = "Could not write the quality data to a text file.";
constexpr int Side = 96;  // frame width and height; the analysis window is 80 x 80

// Calls back when a frame has been analysed and when a light changes, so a test can break
// something in the middle of a batch.
class THookedObserver : public testing::TRecordingObserver {
public:
    void ShowFrameReadouts(int frame, int quality, double brightness) override
    {
        TRecordingObserver::ShowFrameReadouts(frame, quality, brightness);
        if (onFrame) onFrame(frame);
    }
    void SetLight(TStage stage, TLight colour) override
    {
        TRecordingObserver::SetLight(stage, colour);
        if (onLight) onLight(stage, colour);
    }

    std::function<void(int frame)> onFrame;
    std::function<void(TStage, TLight)> onLight;
};

tools::TPlanetSpec Planet(int frames)
{
    tools::TPlanetSpec spec;
    spec.width = Side;
    spec.height = Side;
    spec.frames = frames;
    spec.noise = 0;
    return spec;
}

// Frames of white noise: images of it hardly compress.
void WriteNoiseMovie(const fs::path& path, int frames)
{
    std::mt19937 random(7);
    std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(frames), std::vector<std::uint8_t>(Side * Side));
    for (auto& plane : planes) {
        for (auto& v : plane) v = static_cast<std::uint8_t>(random() & 255);
    }
    tools::WriteGreyAvi(path, Side, Side, planes);
}

TBatchRequest Request(const TTempFolder& folder, std::vector<std::string> recordings)
{
    TBatchRequest request;
    request.options.imageWidth = 80;
    request.options.imageHeight = 80;
    request.options.outputDirectory = (folder / "out").string() + "/";
    request.recordings = std::move(recordings);
    request.referenceRect = DefaultReferenceRect(80, 80);
    request.referenceImagePath = folder / "lastReferenceFrame.tif";
    fs::create_directories(folder / "out");
    return request;
}

// Every file below root, by path relative to it, with its size.
std::map<std::string, std::uintmax_t> Files(const fs::path& root)
{
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = entry.file_size();
    }
    return files;
}

// Every image below root reads back whole at the stack's size; no temporary file is left.
void ExpectWholeImagesOnly(const fs::path& root)
{
    for (const auto& [name, size] : Files(root)) {
        SCOPED_TRACE(name);
        EXPECT_NE(fs::path(name).filename().string().front(), '.') << "a temporary file was left";
        if (fs::path(name).extension() != ".tif") continue;
        try {
            const TImage16 image = testing::LoadTiff(root / name);
            EXPECT_EQ(image.Width(), 80);
            EXPECT_EQ(image.Height(), 80);
        } catch (const TBatchFailure& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
}

TEST(BatchFaults, UnwritableFolders_StopTheBatchWithTheReason)
{
    struct TCase {
        const char* name;
        bool outputsBelowFile;  // else the reference image
        std::vector<std::string> messages;
        std::string failedFile;  // the start of its path below "plain"
        std::vector<std::string> written;
    };
    const TCase cases[] = {
        // The report's message, and processing goes on to the first image.
        {"outputs", true, {ReportMessage}, "PV_", {"lastReferenceFrame.tif", "plain", "planet.avi"}},
        {"reference image", false, {}, "lastReferenceFrame.tif", {"plain", "planet.avi"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        tools::WritePlanetRecording(folder / "planet.avi", Planet(8));
        TBatchRequest request = Request(folder, {(folder / "planet.avi").string()});
        WriteBytes(folder / "plain", "not a folder");
        const std::string below = (folder / "plain").string() + "/";  // ENOTDIR
        if (c.outputsBelowFile) request.options.outputDirectory = below;
        else request.referenceImagePath = below + "lastReferenceFrame.tif";
        TEngine engine;
        THookedObserver observer;
        const TBatchResult result = RunBatch(engine, request, observer);

        EXPECT_EQ(observer.messages, c.messages);
        ASSERT_EQ(result.status, TBatchStatus::Failed);
        EXPECT_EQ(result.message.rfind("Could not write " + below + c.failedFile, 0), 0u) << result.message;
        EXPECT_NE(result.message.find(": Not a directory"), std::string::npos) << result.message;
        EXPECT_EQ(observer.status, "Batch ended: " + result.message);
        EXPECT_EQ(observer.controlsEnabled.back(), true);

        fs::remove(folder / "out");  // empty: nothing reached it
        std::vector<std::string> written;
        for (const auto& [name, size] : Files(folder.path)) written.push_back(name);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(ReadBytes(folder / "plain"), "not a folder");
        ExpectWholeImagesOnly(folder.path);
    }
}

TEST(BatchFaults, OutputFoldersPlantedAsLinks_AreRefusedAndTheirTargetsStayEmpty)
{
    // The folders a clean run makes: stack folders and the ordered-bitmap folder.
    std::vector<std::string> made;
    {
        TTempFolder clean;
        tools::WritePlanetRecording(clean / "planet.avi", Planet(8));
        TBatchRequest request = Request(clean, {(clean / "planet.avi").string()});
        request.options.saveOrderedBmp = true;
        TEngine engine;
        testing::TRecordingObserver observer;
        ASSERT_EQ(RunBatch(engine, request, observer).status, TBatchStatus::Completed);
        for (const auto& entry : fs::directory_iterator(clean / "out")) {
            if (entry.is_directory()) made.push_back(entry.path().filename().string());
        }
    }
    ASSERT_GE(made.size(), 2u);
    for (const std::string& planted : made) {
        SCOPED_TRACE(planted);
        TTempFolder folder;
        tools::WritePlanetRecording(folder / "planet.avi", Planet(8));
        TBatchRequest request = Request(folder, {(folder / "planet.avi").string()});
        request.options.saveOrderedBmp = true;
        fs::create_directory(folder / "elsewhere");
        fs::create_directory_symlink(folder / "elsewhere", folder / "out" / planted);
        TEngine engine;
        testing::TRecordingObserver observer;
        const TBatchResult result = RunBatch(engine, request, observer);
        EXPECT_EQ(result.status, TBatchStatus::Failed);
        EXPECT_NE(result.message.find(planted + " is a symbolic link"), std::string::npos) << result.message;
        EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
    }
}

TEST(BatchFaults, FifosAndDevices_AreRefusedWithTheReasonAndTheBatchGoesOn)
{
    TTempFolder folder;
    tools::WritePlanetRecording(folder / "planet.avi", Planet(8));
    ASSERT_EQ(::mkfifo((folder / "pipe.avi").c_str(), 0600), 0);
    const std::vector<std::string> recordings = {(folder / "pipe.avi").string(), "/dev/zero", (folder / "gone.avi").string(),
                                                 (folder / "planet.avi").string()};
    TBatchRequest request = Request(folder, recordings);
    TEngine engine;
    testing::TRecordingObserver observer;
    const TBatchResult result = RunBatch(engine, request, observer);
    ASSERT_EQ(result.status, TBatchStatus::Completed) << result.message;
    EXPECT_EQ(result.processed, 1);
    EXPECT_EQ(result.skipped, 3);
    const auto has = [&](const std::string& line) {
        return std::find(observer.log.begin(), observer.log.end(), line) != observer.log.end();
    };
    EXPECT_TRUE(has(recordings[0] + "   Could not be opened! (not a regular file)"));
    EXPECT_TRUE(has(recordings[1] + "   Could not be opened! (not a regular file)"));
    EXPECT_TRUE(has(recordings[2] + "   File does not exist!"));

    // A FIFO among the FITS frames is left out with its reason; the others are stacked.
    TTempFolder fits;
    tools::WritePlanetFitsFolder(fits / "run", Planet(8));
    ASSERT_EQ(::mkfifo((fits / "run" / "frame_00004x.fit").c_str(), 0600), 0);
    TBatchRequest folderRequest = Request(fits, {});
    TEngine folderEngine;
    folderEngine.source.AddFolder(fits / "run");
    testing::TRecordingObserver folderObserver;
    const TBatchResult folderResult = RunBatch(folderEngine, folderRequest, folderObserver);
    ASSERT_EQ(folderResult.status, TBatchStatus::Completed) << folderResult.message;
    EXPECT_EQ(folderEngine.table.order.size(), 8u);
    EXPECT_NE(std::find(folderObserver.log.begin(), folderObserver.log.end(),
                        "run.avi   Frame 4 could not be read (not a regular file); left out."),
              folderObserver.log.end());
}

// The batch of request in a child process whose files may not grow past fileLimit bytes, as on a
// disk that fills up: writes beyond it fail with EFBIG. Returns the result's status and message.
std::pair<TBatchStatus, std::string> RunWithFileLimit(TEngine& engine, const TBatchRequest& request, rlim_t fileLimit)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {TBatchStatus::Completed, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileLimit, fileLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        testing::TRecordingObserver observer;
        const TBatchResult result = RunBatch(engine, request, observer);
        const std::string answer = std::to_string(static_cast<int>(result.status)) + observer.status;
        const bool sent = ::write(pipeEnds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) return {TBatchStatus::Completed, "the child failed"};
    return {static_cast<TBatchStatus>(answer.front() - '0'), answer.substr(1)};
}

TEST(BatchFaults, DiskFillsUp_BatchStopsAndEarlierImagesStayWhole)
{
    // A smooth planet's images compress to under 14 KB; those of a noise movie need 16 KB and more,
    // its reference image some 30 KB. With files limited to 20 KiB, the first recording's outputs
    // are written, and the second's reference image fails part-way.
    TTempFolder folder;
    tools::WritePlanetRecording(folder / "smooth.avi", Planet(12));
    WriteNoiseMovie(folder / "noise.avi", 12);
    const TBatchRequest request = Request(folder, {(folder / "smooth.avi").string(), (folder / "noise.avi").string()});
    TEngine engine;
    const auto [status, shown] = RunWithFileLimit(engine, request, 20 * 1024);
    ASSERT_EQ(status, TBatchStatus::Failed) << shown;
    EXPECT_EQ(shown, "Batch ended: Could not write " + request.referenceImagePath.string() + ": File too large");

    const auto files = Files(folder.path);
    int images = 0;
    for (const auto& [name, size] : files) {
        EXPECT_EQ(name.find("noise_"), std::string::npos) << name;  // nothing of the second recording
        images += fs::path(name).extension() == ".tif";
    }
    EXPECT_EQ(images, 1 + 8);  // the first recording's reference image and 4 stacks x 2 images
    EXPECT_TRUE(files.contains("out/smooth_Qg3 .txt"));
    ExpectWholeImagesOnly(folder.path);
}

TEST(BatchFaults, MovieDeletedWhileProcessed_IsReadToTheEnd)
{
    // The open movie stays readable by its descriptor, ordered bitmaps included.
    TTempFolder folder;
    tools::WritePlanetRecording(folder / "planet.avi", Planet(8));
    TBatchRequest request = Request(folder, {(folder / "planet.avi").string()});
    request.options.saveOrderedBmp = true;
    TEngine engine;
    THookedObserver observer;
    observer.onFrame = [&](int frame) {
        if (frame == 2) fs::remove(folder / "planet.avi");
    };
    const TBatchResult result = RunBatch(engine, request, observer);
    EXPECT_EQ(result.status, TBatchStatus::Completed) << result.message;
    EXPECT_FALSE(fs::exists(folder / "planet.avi"));
    EXPECT_EQ(engine.table.order.size(), 8u);
    int bitmaps = 0;
    for (const auto& [name, size] : Files(folder / "out")) bitmaps += fs::path(name).extension() == ".bmp";
    EXPECT_GT(bitmaps, 0);
    ExpectWholeImagesOnly(folder.path);
}

TEST(BatchFaults, FitsFramesDeletedWhileProcessed_AreLeftOutOrStopTheBatch)
{
    struct TCase {
        const char* name;
        bool orderedBitmaps;
        bool deleteDuringAnalysis;  // else once the analysis is done
        TBatchStatus status;
    };
    const TCase cases[] = {
        {"deleted during the analysis: left out", false, true, TBatchStatus::Completed},
        {"deleted before the bitmaps read them again: the batch stops", true, false, TBatchStatus::Failed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        tools::WritePlanetFitsFolder(folder / "run", Planet(8));
        TBatchRequest request = Request(folder, {});
        request.options.saveOrderedBmp = c.orderedBitmaps;
        TEngine engine;
        engine.source.AddFolder(folder / "run");
        THookedObserver observer;
        const auto removeFramesFrom = [&](int first) {  // frame f is "frame_<f + 1, 5 digits>.fit"
            for (int f = first; f < 8; ++f) fs::remove(folder / "run" / ("frame_0000" + std::to_string(f + 1) + ".fit"));
        };
        if (c.deleteDuringAnalysis) {
            observer.onFrame = [&](int frame) {
                if (frame == 4) removeFramesFrom(5);
            };
        } else {
            observer.onLight = [&](TStage stage, TLight colour) {
                if (stage == TStage::Quality && colour == TLight::Lime) removeFramesFrom(0);
            };
        }
        const TBatchResult result = RunBatch(engine, request, observer);
        ASSERT_EQ(result.status, c.status) << result.message;
        if (c.status == TBatchStatus::Completed) {
            EXPECT_EQ(engine.table.order.size(), 5u);
            // The first with its reason, the others counted: not one line per frame.
            const auto has = [&](const std::string& line) {
                return std::find(observer.log.begin(), observer.log.end(), line) != observer.log.end();
            };
            EXPECT_TRUE(has("run.avi   Frame 5 could not be read (No such file or directory); left out."));
            EXPECT_TRUE(has("run.avi   3 of 8 frames could not be read; left out."));
            for (const std::string& line : observer.log) {
                EXPECT_EQ(line.find("Frame 6"), std::string::npos) << line;
                EXPECT_EQ(line.find("Frame 7"), std::string::npos) << line;
            }
        } else {
            EXPECT_EQ(result.message, "Frame " + std::to_string(engine.table.order[0]) + " of run.avi could not be read again for its bitmap.");
            EXPECT_EQ(observer.status, "Batch ended: " + result.message);
            EXPECT_TRUE(fs::exists(folder / "out" / "run_Qg3 .txt"));
        }
        ExpectWholeImagesOnly(folder.path);
    }
}

TEST(BatchFaults, FrameUnreadableWhenReadAgain_IsLeftOutAndTheBatchGoesOn)
{
    // With 1 MB the store keeps two windows: the stages read the others again. Once the reference
    // is built, a stacked frame whose window is not in memory becomes unreadable; the alignment
    // reports it and leaves it out, the stack is written without it, and the next recording runs.
    struct TCase {
        const char* name;
        bool fits;
    };
    for (const TCase c : {TCase{"movie cut short", false}, TCase{"FITS frame deleted", true}}) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        TBatchRequest request = Request(folder, {});
        request.options.memoryLimit = 1;
        TEngine engine;
        if (c.fits) {
            tools::WritePlanetFitsFolder(folder / "first", Planet(10));
            tools::WritePlanetFitsFolder(folder / "second", Planet(10));
            engine.source.AddFolder(folder / "first");
            engine.source.AddFolder(folder / "second");
        } else {
            tools::WritePlanetRecording(folder / "first.avi", Planet(10));
            tools::WritePlanetRecording(folder / "second.avi", Planet(10));
            request.recordings = {(folder / "first.avi").string(), (folder / "second.avi").string()};
        }
        THookedObserver observer;
        int broken = -1;
        bool leftOut = false;
        observer.onLight = [&](TStage stage, TLight colour) {
            const TFrames& table = engine.table;
            if (stage == TStage::Optimise && colour == TLight::Yellow && broken < 0) {
                // The best-ranked frame past the first few whose window is not in memory.
                for (int r = 2; r < 8 && broken < 0; ++r) {
                    if (!table.AtRank(r).cropImage.Resident()) broken = table.RankedFrame(r);
                }
                ASSERT_GE(broken, 0);
                if (c.fits) fs::remove(folder / "first" / ("frame_0000" + std::to_string(broken + 1) + ".fit"));
                else fs::resize_file(folder / "first.avi", static_cast<std::uintmax_t>(engine.source.FramePosition(broken) + 100));
            }
            if (stage == TStage::Stack && colour == TLight::Lime && broken >= 0 && table.frameCount == 10 && !leftOut) {
                leftOut = table.Record(broken).lost && !table.Record(broken).measured;
            }
        };
        const TBatchResult result = RunBatch(engine, request, observer);
        ASSERT_EQ(result.status, TBatchStatus::Completed) << result.message;
        EXPECT_EQ(result.processed, 2);
        EXPECT_TRUE(leftOut);
        EXPECT_NE(std::find(observer.log.begin(), observer.log.end(),
                            std::string(c.fits ? "first.avi" : (folder / "first.avi").string()) + "   Frame " +
                                std::to_string(broken) + " could not be read again; left out from here on."),
                  observer.log.end());
        // Both recordings' reports and stacks were written.
        int reports = 0;
        for (const auto& [name, size] : Files(folder / "out")) reports += fs::path(name).extension() == ".txt";
        EXPECT_EQ(reports, 2);
        ExpectWholeImagesOnly(folder / "out");
    }
}

TEST(BatchFaults, VideoBeyondTheMemoryLimit_LaterStagesNeverDecodeItAgain)
{
    // A decoder reads in order only. With 1 MB the store keeps two windows and the others go to a
    // file, so the video can be emptied once analysed: the outputs are those of a run without a limit.
    if (!tools::HasVideoEncoder("ffv1")) GTEST_SKIP() << "this FFmpeg build has no FFV1 encoder";
    struct TOutcome {
        std::map<std::string, std::string> files;
        std::vector<std::string> log;
    };
    const auto run = [](int memoryLimit) {
        TTempFolder folder;
        const fs::path video = folder / "planet.mkv";
        tools::WriteGreyVideo(video, {Side, Side, "ffv1", "gray"}, tools::RenderPlanes(Planet(24)));
        TBatchRequest request = Request(folder, {video.string()});
        request.options.memoryLimit = memoryLimit;
        request.threads = 2;
        THookedObserver observer;
        observer.onLight = [&](TStage stage, TLight colour) {
            if (memoryLimit > 0 && stage == TStage::Reference && colour == TLight::Yellow) fs::resize_file(video, 0);
        };
        TEngine engine;
        const TBatchResult result = RunBatch(engine, request, observer);
        EXPECT_EQ(result.status, TBatchStatus::Completed) << result.message;
        EXPECT_EQ(engine.table.windows->Capacity(), memoryLimit > 0 ? 2 : 24);
        return TOutcome{testing::FilesUnder(folder / "out"), observer.log};
    };
    const TOutcome unlimited = run(0);
    const TOutcome limited = run(1);
    EXPECT_EQ(limited.files, unlimited.files);
    for (const std::string& line : limited.log) EXPECT_EQ(line.find("could not be read"), std::string::npos) << line;
}

}  // namespace
}  // namespace plenvora
