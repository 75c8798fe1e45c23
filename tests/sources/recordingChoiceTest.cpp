// The three ways of choosing recordings: what each does to the source and the folder fields.
#include "sourceTestFiles.h"
#include "sources/recordingChoice.h"
#include "tools/fitsWriter.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

using testing::TTempFolder;

void WriteFrame(const std::filesystem::path& path) { tools::WriteFitsFile(path, 2, 2, {1, 2, 3, 4}); }

// data/run1 and data/run2 hold frames, data/notes only text.
struct TRecordings {
    // The order of the two members matters: data is initialised from dir, and members are
    // initialised in the order they are declared.
    TTempFolder dir;
    std::filesystem::path data = dir / "data";
    TRecordings()
    {
        // create_directories also makes the missing "data" level above each folder;
        // create_directory would fail there.
        for (const char* folder : {"run1", "run2", "notes"}) std::filesystem::create_directories(data / folder);
        WriteFrame(data / "run1" / "a.fit");
        WriteFrame(data / "run1" / "b.fit");
        WriteFrame(data / "run2" / "a.fits");
        tools::WriteBytes(data / "notes" / "readme.txt", {'x'});
    }
};

TEST(RecordingChoice, Movies_EmptyFolderListAndSetFolders)
{
    TRecordings recordings;
    TTinyAvi source;
    // A folder is set beforehand so that the change back to movie mode shows.
    source.AddFolder(recordings.data / "run1");
    // No movie is written at these paths, so every field of the choice has to come from the path
    // text alone.
    const std::vector<std::string> files = {"/video/night/a.avi", "/video/other/b.avi"};
    const TRecordingChoice choice = ChooseMovies(source, files);
    EXPECT_EQ(source.FolderCount(), 0);
    EXPECT_EQ(choice.batchList, files);
    // The first movie alone decides the current recording and both directories. The second lies in
    // another folder, yet appears only in the batch list and the log.
    EXPECT_EQ(choice.currentRecording, "/video/night/a.avi");
    EXPECT_EQ(choice.outputDirectory, "/video/night/");
    EXPECT_EQ(choice.lastRecordingDir, "/video/night/");
    EXPECT_EQ(choice.logLines,
              (std::vector<std::string>{"/video/night/a.avi   opened...", "/video/other/b.avi   opened..."}));

    source.AddFolder(recordings.data / "run1");
    const TRecordingChoice none = ChooseMovies(source, {});
    EXPECT_TRUE(none.batchList.empty());
    EXPECT_EQ(source.FolderCount(), 1);  // nothing chosen, nothing changed
}

TEST(RecordingChoice, SingleFolder_ParentBecomesEveryFolder)
{
    TRecordings recordings;
    const std::string parent = recordings.data.string() + "/";
    // A trailing slash must make no difference: without care, the parent of "run1/" would come out
    // as run1 itself.
    for (const std::string& picked : {recordings.data.string() + "/run1", recordings.data.string() + "/run1/"}) {
        SCOPED_TRACE(picked);
        TTinyAvi source;
        const auto choice = ChooseSingleFolder(source, picked);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(source.FolderCount(), 1);
        EXPECT_EQ(source.FolderName(0), "run1");
        EXPECT_EQ(source.FolderFrameCount(0), 2);
        EXPECT_EQ(choice->currentRecording, parent);
        EXPECT_EQ(choice->outputDirectory, parent);
        EXPECT_EQ(choice->lastRecordingDir, parent);
        EXPECT_TRUE(choice->batchList.empty());
    }

    TTinyAvi source;
    source.AddFolder(recordings.data / "run2");
    // A folder without FITS files gives no choice, but the folder set before is dropped all the
    // same. This differs from an empty movie list, which leaves the source untouched.
    EXPECT_FALSE(ChooseSingleFolder(source, recordings.data / "notes").has_value());
    EXPECT_EQ(source.FolderCount(), 0);  // back in movie mode
}

TEST(RecordingChoice, FolderOfFolders_EachSubfolderWithFramesIsARecording)
{
    TRecordings recordings;
    TTinyAvi source;
    const auto choice = ChooseFolderOfFolders(source, recordings.data);
    ASSERT_TRUE(choice.has_value());
    ASSERT_EQ(source.FolderCount(), 2);
    EXPECT_EQ(source.FolderName(0), "run1");
    EXPECT_EQ(source.FolderName(1), "run2");
    // Here the picked folder itself fills the three fields, where ChooseSingleFolder uses its
    // parent. In both cases the result is the folder that contains the recordings.
    const std::string picked = recordings.data.string() + "/";
    EXPECT_EQ(choice->currentRecording, picked);
    EXPECT_EQ(choice->outputDirectory, picked);
    EXPECT_EQ(choice->lastRecordingDir, picked);

    // The source still holds run1 and run2 from the first choice, so a count of zero shows that
    // the failed one cleared them.
    EXPECT_FALSE(ChooseFolderOfFolders(source, recordings.data / "notes").has_value());
    EXPECT_EQ(source.FolderCount(), 0);
}

}  // namespace
}  // namespace plenvora
