// The rules that name every file and folder a batch writes.
#include "outputNames.h"

#include "numberText.h"

#include <cmath>

namespace plenvora {

// Composes the names and paths of output files from the options and the recording's name, as text
// only; nothing here touches the disk. OutputFolder returns a folder that ends in a separator, so
// the functions that take it can append a name directly. A stack's name grows in stages: base
// name, estimator tag and mode suffixes, then prefix and quality, and last a label and an
// extension.
bool IsPathSeparator(char c)
{
    return c == '/' || (std::filesystem::path::preferred_separator == '\\' && c == '\\');
}

// Empty text would become a lone separator, the root folder, so the callers here deal with an
// empty folder first.
std::string WithTrailingSeparator(const std::string& folderPath)
{
    if (!folderPath.empty() && IsPathSeparator(folderPath.back())) return folderPath;
    return folderPath + static_cast<char>(std::filesystem::path::preferred_separator);
}

std::filesystem::path ReferenceImagePath(const std::string& outputDirectory)
{
    const std::string name = "lastReferenceFrame.tif";
    // Without an output directory the bare name is relative to the current directory.
    return outputDirectory.empty() ? name : WithTrailingSeparator(outputDirectory) + name;
}

std::string EstimatorTag(const ProcessingOptions& o)
{
    if (o.estimator == TEstimator::Gradient) return std::string("g").append(std::to_string(o.gradientSize));
    std::string tag = "e";
    // The digits run clockwise from the top, so with only top and left on the tag is "e10000010".
    // Changing the order would change the meaning of existing names.
    for (bool on : {o.top, o.topright, o.right, o.bottomright, o.bottom, o.bottomleft, o.left, o.topleft}) {
        tag += on ? '1' : '0';
    }
    return tag;
}

std::string OutputFolder(const ProcessingOptions& options, const std::string& recordingName)
{
    std::string folder = options.outputDirectory;
    if (folder.empty()) {
        // Never the file system's root: the recording's own folder.
        folder = std::filesystem::path(recordingName).parent_path().string();
        // A recording given without a folder has an empty parent path; "." stands for the current
        // directory.
        if (folder.empty()) folder.assign(1, '.');
    }
    return WithTrailingSeparator(folder);
}

namespace {

// Characters a recording's extension takes from its name: the last four (".avi", ".ser", ".mp4")
// as always, unless the file name has an extension of another length, which goes from its dot.
std::size_t ExtensionLength(const std::string& recordingName)
{
    const std::size_t slash = recordingName.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = recordingName.find_last_of('.');
    // A dot inside a folder name does not count. "jupiter.fits" loses 5 characters, while "movie",
    // without a dot, loses 4 and leaves "m".
    if (dot == std::string::npos || dot < nameStart || recordingName.size() - dot == 4) return 4;
    return recordingName.size() - dot;
}

}  // namespace

std::string ReportBaseName(const std::string& recordingName)
{
    const std::size_t slash = recordingName.find_last_of('/');
    std::string name = slash == std::string::npos ? recordingName : recordingName.substr(slash + 1);
    const std::size_t cut = ExtensionLength(recordingName);
    // The lengths are unsigned, so a name shorter than the cut must be caught before subtracting.
    return name.size() < cut ? std::string() : name.substr(0, name.size() - cut);
}

// Cuts the extension first and the folder second, the reverse of ReportBaseName. Both give the
// same result when the file name is at least as long as the cut.
std::string StackBaseName(const std::string& recordingName)
{
    const std::size_t cut = ExtensionLength(recordingName);
    std::string name = recordingName.size() < cut ? std::string() : recordingName.substr(0, recordingName.size() - cut);
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return name;
}

std::filesystem::path ReportPath(const ProcessingOptions& options, const std::string& recordingName, bool fastStage)
{
    std::string name = OutputFolder(options, recordingName);
    name.append(ReportBaseName(recordingName)).append("_Q").append(EstimatorTag(options));
    // The fast stage gets the name without its ending. Otherwise jup.ser with gradient size 3
    // gives "jup_Qg3 .txt", space included.
    if (!fastStage) name.append(" .txt");
    return name;
}

std::filesystem::path FramesCsvPath(const ProcessingOptions& options, const std::string& recordingName)
{
    return OutputFolder(options, recordingName).append(ReportBaseName(recordingName)).append("_frames.csv");
}

std::string StackNameStem(const ProcessingOptions& options, const std::string& recordingName, bool colour)
{
    // The suffixes have a fixed order: jup.ser with gradient size 3, drizzle and colour gives
    // "jupg3_Driz_rgb".
    return StackBaseName(recordingName) + EstimatorTag(options) + (options.drizzle ? "_Driz" : "") +
           (options.multiPoint ? "_mp" : "") + (colour ? "_rgb" : "");
}

std::string StackFileStem(const ProcessingOptions& options, const std::string& stem, std::int64_t quality)
{
    return options.outputPrefix + stem + "_q" + std::to_string(quality);
}

std::string FrameCountLabel(int frames)
{
    return std::string("PV_f").append(std::to_string(frames));
}

std::string PercentageLabel(int position, int count)
{
    // A single position would divide by zero below.
    if (count <= 1) return "PV_p100";
    // Positions run from 0 to count - 1, so the last is 100 %. Position 1 of 4 is 1 / 3, or 33.3,
    // and is labelled PV_p33.
    const double percent = static_cast<double>(position) / (count - 1) * 100.0;
    return std::string("PV_p").append(std::to_string(static_cast<long long>(std::nearbyint(percent))));
}

TStackImageNames StackImageNames(const ProcessingOptions& options, const std::string& outputFolder,
                                 const std::string& label, const std::string& stem)
{
    const std::string extension = options.outputFormat == TOutputFormat::Png    ? ".png"
                                  : options.outputFormat == TOutputFormat::Fits ? ".fits"
                                                                                : ".tif";
    TStackImageNames names;
    names.folder = outputFolder + label;
    // With folders the label names a folder, "PV_f100/conv_...". Without, it starts the file name,
    // "PV_f100_conv_...", and names.folder is filled in but holds neither file.
    if (options.folders) {
        names.convolved = names.folder / ("conv_" + stem + extension);
        names.raw = names.folder / (stem + extension);
    } else {
        names.convolved = outputFolder + label + "_conv_" + stem + extension;
        names.raw = outputFolder + label + "_" + stem + extension;
    }
    // Built from the raw path, so the sharpened file lies beside the raw one in both layouts.
    names.sharpened = names.raw.parent_path() / ("sharp_" + names.raw.filename().string());
    return names;
}

std::filesystem::path OrderedBitmapFolder(const std::string& outputFolder, const std::string& stem)
{
    return outputFolder + stem + "_BMPs";
}

std::filesystem::path OrderedBitmapPath(const std::filesystem::path& folder, int rank, int frame)
{
    std::string name = "f";  // appended piece by piece: "f" + string trips a false -Wrestrict in GCC 12
    // Rank comes first and is zero padded, so sorting by name gives rank order up to 99999: rank
    // 3, frame 345 is "f00003_00345.bmp".
    name.append(FormatPadded(rank, 5)).append("_").append(FormatPadded(frame, 5)).append(".bmp");
    return folder / name;
}

}  // namespace plenvora
