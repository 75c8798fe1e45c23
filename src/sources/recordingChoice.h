// The data side of choosing recordings: movies, one FITS folder, or a folder of FITS folders.
// The window and the command line show their own dialogs and then call these.
#pragma once

#include "tinyAvi.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plenvora {

// What a choice sets. Folder choices leave batchList empty: the driver builds it from the folders.
struct TRecordingChoice {
    std::vector<std::string> batchList;
    std::string currentRecording;
    std::string outputDirectory;    // ends in a separator
    std::string lastRecordingDir;   // ends in a separator
    std::vector<std::string> logLines;  // one per chosen movie, in the chosen order
    int skippedFolders = 0;  // subfolders with FITS frames beyond Limits::MaxFolders, left out
};

// Movies chosen: the folder list is emptied (AVI mode); the batch is the files in order, the first
// is current, its folder becomes the output and last-recording folder. An empty list changes
// nothing and gives an empty choice.
TRecordingChoice ChooseMovies(TTinyAvi& source, const std::vector<std::string>& files);

// One folder of FITS frames: the folder list becomes that folder. Empty when it holds no FITS file
// (the folder list is then empty too); else every folder field is its parent folder.
std::optional<TRecordingChoice> ChooseSingleFolder(TTinyAvi& source, const std::filesystem::path& folder);

// Every direct subfolder holding FITS frames is a recording, the first Limits::MaxFolders by name
// (skippedFolders counts the rest). Empty when none does; else every folder field is the picked
// folder.
std::optional<TRecordingChoice> ChooseFolderOfFolders(TTinyAvi& source, const std::filesystem::path& folder);

}  // namespace plenvora
