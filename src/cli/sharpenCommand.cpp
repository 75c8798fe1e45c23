// Re-sharpening existing stacks without stacking again, for the batch of a night.
#include "sharpenCommand.h"

#include "core/atomicFile.h"
#include "core/batchFailure.h"
#include "imaging/imageFiles.h"
#include "imaging/imageReaders.h"
#include "imaging/sharpening.h"
#include "stacking/sharpenedImages.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

// Float FITS written on the 16-bit scale (largest sample well past 1) are brought to 0..1.
constexpr float SixteenBitScaleSign = 1.5f;

// The output's name: "sharp_" + the input's name, with ".tif" when its extension names no format we write.
fs::path OutputPath(const fs::path& folder, const fs::path& input)
{
    // Drops the input's folder, so "a/m.tif" and "b/m.tif" both become "sharp_m.tif";
    // RunSharpenCommand refuses such a pair.
    fs::path name = "sharp_" + input.filename().string();
    // Appended, not substituted: "m.dat" becomes "sharp_m.dat.tif", so inputs that differ in such
    // an extension keep different outputs.
    if (!HasImageExtension(name)) name += ".tif";
    return folder / name;
}

// Compares the files themselves, not the spelling of the paths, so links and relative paths are
// seen through. An output that does not exist yet gives an error and false.
bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}

}  // namespace

std::string SharpenHelpText()
{
    return "usage: plenvora-cli sharpen [--set NAME=VALUE ...] [--settings FILE | --no-settings] [--threads N] [--quiet]\n"
           "                            IN.tif|png|fits ... --output-dir DIR\n"
           "Sharpens finished stacks (8- or 16-bit TIFF or PNG, 16-bit or float FITS) with the sharpening options\n"
           "(sharpenMethod, psfSigma, rlIterations, rlRegularisation, waveletGains, waveletThresholds, unsharpAmount,\n"
           "unsharpRadius, unsharpThreshold; see plenvora-cli --help). Each result is DIR/sharp_ + the input's name,\n"
           "16-bit TIFF or PNG or float FITS as the input, written whole or not at all and never over an input.\n";
}

// Works in two passes: the first checks the whole list, so a name clash is found before any image
// is written; the second reads, sharpens and saves one input after another.
int RunSharpenCommand(const TCliRequest& request, const ProcessingOptions& options)
{
    if (request.recordings.empty()) throw TUsageError("sharpen: no input images (see plenvora-cli sharpen --help)");
    if (!request.outputDir) throw TUsageError("sharpen: --output-dir is required");
    // An existing folder is accepted, but a symbolic link as the last component is refused with
    // TBatchFailure.
    MakeOutputFolder(*request.outputDir);
    std::set<std::string> names;
    for (const std::string& input : request.recordings) {
        const fs::path output = OutputPath(*request.outputDir, input);
        if (!names.insert(output.filename().string()).second) {
            throw TUsageError("sharpen: two inputs would both be written as " + output.string());
        }
        // Compared with every input, not just its own: with "a.tif" and "out/sharp_a.tif" as
        // inputs and "out" as the folder, the first would overwrite the second.
        for (const std::string& other : request.recordings) {
            if (SameFile(output, other)) throw TUsageError("sharpen: " + output.string() + " is an input; it is never written over");
        }
    }

    const int threads = request.threads > 0 ? request.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // One pool serves all images, which are handled in turn.
    TThreadPool pool(threads);
    const TSharpenSettings settings = SharpenSettingsOf(options);
    int failed = 0;
    for (const std::string& input : request.recordings) {
        const fs::path output = OutputPath(*request.outputDir, input);
        TImageFile image;
        std::string reason;
        // An unreadable input is counted and the rest still run.
        if (!ReadImageFile(input, image, &reason)) {
            std::fprintf(stderr, "plenvora-cli: %s: %s\n", input.c_str(), reason.c_str());
            ++failed;
            continue;
        }
        // Negative bitsPerSample marks float samples, as BITPIX does in FITS.
        if (image.bitsPerSample < 0) {
            // Starting at 0 leaves an image without positive samples unscaled, and NaN samples
            // lose the comparison in max.
            float largest = 0.0f;
            for (const TFloatPlane& channel : image.channels) {
                for (const float v : channel.samples) largest = std::max(largest, v);
            }
            // One maximum over all channels decides, so they are scaled alike and keep their
            // ratios. A largest sample of 40000 becomes about 0.61; one of 1.2 is left alone.
            if (largest > SixteenBitScaleSign) {
                for (TFloatPlane& channel : image.channels) {
                    for (float& v : channel.samples) v /= 65535.0f;
                }
                if (!request.quiet) std::fprintf(stderr, "%s: float samples on the 16-bit scale, divided by 65535\n", input.c_str());
            }
        }
        std::vector<const TFloatPlane*> channels;
        // Pointers into image.channels, so that vector must not change until the sharpening is
        // done.
        for (const TFloatPlane& channel : image.channels) channels.push_back(&channel);
        std::string line;
        try {
            // TBatchFailure costs just this image; other exceptions leave the loop and end the
            // command.
            SaveChannels(SharpenChannels(channels, settings, pool, line), output);
        } catch (const TBatchFailure& failure) {
            std::fprintf(stderr, "plenvora-cli: %s\n", failure.what());
            ++failed;
            continue;
        }
        if (!request.quiet) std::fprintf(stderr, "%s: %s -> %s\n", input.c_str(), line.c_str(), output.c_str());
    }
    return failed > 0 ? 1 : 0;
}

}  // namespace plenvora
