// Choosing recordings: fills the frame source and says what the batch and output folders become.
#include "recordingChoice.h"

#include "core/outputNames.h"
#include "folderSeries.h"

namespace plenvora {
namespace {

TRecordingChoice AllFoldersAt(const std::string& folder)
{
    TRecordingChoice choice;
    choice.currentRecording = folder;
    choice.outputDirectory = folder;
    choice.lastRecordingDir = folder;
    return choice;
}

}  // namespace

TRecordingChoice ChooseMovies(TTinyAvi& source, const std::vector<std::string>& files)
{
    TRecordingChoice choice;
    // Must come before ClearFolders, so that an empty list leaves the source's folders alone, and
    // before front(), which needs at least one element.
    if (files.empty()) return choice;
    source.ClearFolders();
    const std::string folder = FolderPart(files.front());
    choice.lastRecordingDir = folder;
    choice.outputDirectory = folder;
    for (const std::string& file : files) choice.logLines.push_back(file + "   opened...");
    choice.batchList = files;
    choice.currentRecording = files.front();
    return choice;
}

std::optional<TRecordingChoice> ChooseSingleFolder(TTinyAvi& source, const std::filesystem::path& folder)
{
    source.ClearFolders();
    source.AddFolder(folder);
    // The earlier folder list is already gone here, so a caller that gets nothing back cannot go
    // on with the previous choice.
    if (source.FolderCount() == 0) return std::nullopt;
    // Adding the separator and then dropping one character makes "/data/run" and "/data/run/" both
    // "/data/run", whose FolderPart is the parent "/data/". With the separator left on, the result
    // would be the folder itself.
    std::string text = WithTrailingSeparator(folder.string());
    text.pop_back();
    return AllFoldersAt(FolderPart(text));
}

std::optional<TRecordingChoice> ChooseFolderOfFolders(TTinyAvi& source, const std::filesystem::path& folder)
{
    source.ClearFolders();
    const int skipped = source.ScanDirs(folder);
    if (source.FolderCount() == 0) return std::nullopt;
    // The picked folder itself, not its parent as in ChooseSingleFolder, because the recordings
    // lie directly inside it.
    TRecordingChoice choice = AllFoldersAt(WithTrailingSeparator(folder.string()));
    choice.skippedFolders = skipped;
    return choice;
}

}  // namespace plenvora
