// Output names: the estimator tag, the output folder, and the names of the report, the stack
// images and the ordered bitmaps.
#pragma once

#include "processingOptions.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace plenvora {

// '/', and '\' where the system separates folders with it.
bool IsPathSeparator(char c);

// The folder's path with a trailing separator added when missing; "" becomes the separator alone.
std::string WithTrailingSeparator(const std::string& folderPath);

// outputDirectory + "lastReferenceFrame.tif": each batch writes its reference image beside its
// results. An empty folder gives the name alone (the current folder).
std::filesystem::path ReferenceImagePath(const std::string& outputDirectory);

// "g" + block size for the gradient estimator; "e" + eight 0/1 digits clockwise from the top
// (top, topright, right, bottomright, bottom, bottomleft, left, topleft) for the edge estimator.
std::string EstimatorTag(const ProcessingOptions& options);

// The output folder with a trailing separator; the recording's own folder when none was set.
std::string OutputFolder(const ProcessingOptions& options, const std::string& recordingName);

// The report and the stack images each keep the name rule their files have always had: the report
// drops the folder part and then the last four characters, the stack drops the last four
// characters of the whole path and then the folder part. They differ only for file names shorter
// than four characters ("/cap/ab": "" against "ca"). A file name whose extension is not four
// characters long (dot included) loses it from its last dot instead ("a.fits", "b.webm").
std::string ReportBaseName(const std::string& recordingName);
std::string StackBaseName(const std::string& recordingName);

// Folder + base + "_Q" + tag + " .txt" for the full alignment, without extension for the fast one.
std::filesystem::path ReportPath(const ProcessingOptions& options, const std::string& recordingName, bool fastStage);

// Folder + report base name + "_frames.csv": the table of every frame's measurements.
std::filesystem::path FramesCsvPath(const ProcessingOptions& options, const std::string& recordingName);

// The stack name stem: the stack base name, the estimator tag, "_Driz" with drizzle, "_mp" with
// multi-point alignment and "_rgb" for stacks made in three channels, so that a grey and a colour
// run into one folder keep each other's stacks.
std::string StackNameStem(const ProcessingOptions& options, const std::string& recordingName, bool colour = false);

// The images' file stem at a stack point: prefix + stem + "_q" + the average quality.
std::string StackFileStem(const ProcessingOptions& options, const std::string& stem, std::int64_t quality);

// "PV_f" + the number of frames stacked.
std::string FrameCountLabel(int frames);

// "PV_p" + nearest(position / (count - 1) x 100); a one-frame recording is 100 %.
std::string PercentageLabel(int position, int count);

struct TStackImageNames {
    std::filesystem::path folder;     // created when images go into per-stack folders
    std::filesystem::path convolved;
    std::filesystem::path raw;
    std::filesystem::path sharpened;  // "sharp_" + the raw image's file name, beside it
};

TStackImageNames StackImageNames(const ProcessingOptions& options, const std::string& outputFolder,
                                 const std::string& label, const std::string& stem);

// The folder of the ordered bitmaps: output folder + stem + "_BMPs".
std::filesystem::path OrderedBitmapFolder(const std::string& outputFolder, const std::string& stem);

// The bitmap of the frame at a rank: "f" + rank + "_" + frame + ".bmp", numbers at least five digits.
std::filesystem::path OrderedBitmapPath(const std::filesystem::path& folder, int rank, int frame);

}  // namespace plenvora
