// plenvora-score-stack: PSNR of stack images against the truth of a synthetic recording.
#include "stackScore.h"
#include "syntheticPlanet.h"

#include "imaging/imageReaders.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using plenvora::tools::TGreyImage;

// Measures how close stack images come to the planet that was actually drawn. Run reads the
// options into a spec, and a generator built from it reproduces the scene, so the options must
// match those of the recording. One truth image is then compared with each image file and, on
// request, with stacks built from the report's best frames or the truly sharpest ones. Errors
// surface as exceptions, which main turns into a message, the usage text and exit code 2.
constexpr std::string_view Usage =
    "usage: plenvora-score-stack [recording options] [--report FILE --best K] [IMAGE ...]\n"
    "Scores stack images (TIFF, PNG or FITS) of a recording made by plenvora-make-sample against its\n"
    "truth: PSNR (peak 255) on the planet after sub-pixel registration and a gain and bias fit, and the\n"
    "RMS error within 6 pixels of the limb at the same fit (limb ring).\n"
    "\n"
    "  --frames N --width W --height H --diameter D --seed S --warp A --warp-points N --warp-seeing\n"
    "  --shot-noise E --seeing-field A\n"
    "                  the options the recording was made with\n"
    "  --report FILE   a quality report of the recording; with --best K, also scores the stack of\n"
    "                  its first K frames moved by their true centres\n"
    "  --ideal K       also scores the stack of the K truly sharpest frames at their true centres\n"
    "  --channel C     scores channel C of the images (0 red, 1 green, 2 blue; default 0)\n"
    "  --limb          also prints the error in bands of distance from the limb\n";

template <class TNumber>
TNumber Number(std::string_view option, std::string_view text)
{
    TNumber value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars may stop early without an error, so the whole text must also be used up: 12px
    // stops after 12 and is refused. Text that is empty or out of range for the type sets the
    // error itself.
    if (error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument(std::string(option) + ": not a number: " + std::string(text));
    }
    return value;
}

// One channel of a stack image (TIFF, PNG or FITS, read by content; a grey image's one plane), on 0..255.
TGreyImage ReadChannel(const std::string& path, int channel)
{
    plenvora::TImageFile file;
    std::string reason;
    if (!plenvora::ReadImageFile(path, file, &reason)) throw std::runtime_error(path + ": " + reason);
    // A channel beyond the last falls back to the last, so a grey image gives its single plane for
    // any channel. The file must hold at least one channel, as size() - 1 would wrap around at
    // zero.
    const plenvora::TFloatPlane& plane = file.channels[std::min<std::size_t>(static_cast<std::size_t>(channel), file.channels.size() - 1)];
    TGreyImage image;
    image.width = plane.width;
    image.height = plane.height;
    image.values.resize(plane.samples.size());
    for (std::size_t i = 0; i < plane.samples.size(); ++i) image.values[i] = plane.samples[i] * 255.0f;
    return image;
}

// The frame numbers of a quality report, best first: the first field of every line after the first.
std::vector<int> ReportFrames(const std::string& path, int count)
{
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::vector<int> frames;
    std::string line;
    std::getline(file, line);  // the average
    // The count is tested first, so no line is read beyond those needed. A short report gives
    // fewer frames than asked for.
    while (static_cast<int>(frames.size()) < count && std::getline(file, line)) {
        std::istringstream fields(line);
        int frame = 0;
        // A line that does not start with an integer is skipped and does not count.
        if (fields >> frame) frames.push_back(frame);
    }
    return frames;
}

void Print(const std::string& name, const plenvora::tools::TStackScore& score)
{
    std::printf("%-40s PSNR %8.3f dB   offset %8.3f %8.3f   gain %.4f   limb ring RMS %.3f\n", name.c_str(), score.psnr,
                score.offsetX, score.offsetY, score.gain, score.limbRingRms);
}

void PrintBands(const std::vector<plenvora::tools::TLimbBand>& bands)
{
    for (const plenvora::tools::TLimbBand& band : bands) {
        // Lower bounds under -999 are shown as -999, which keeps an extremely low one within the
        // column.
        std::printf("    limb %6.0f .. %4.0f px: error RMS %7.3f, mean %+7.3f (%d px)\n", std::max(band.from, -999.0),
                    band.to, band.rms, band.mean, band.count);
    }
}

int Run(const std::vector<std::string_view>& args)
{
    plenvora::tools::TPlanetSpec spec;
    std::string report;
    int best = 0;
    int ideal = 0;
    int channel = 0;
    bool limb = false;
    std::vector<std::string> images;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        auto value = [&]() {
            if (i + 1 >= args.size()) throw std::invalid_argument(std::string(arg) + " needs a value");
            // Advancing the loop's own index makes the next round skip the value: --frames 200 at
            // index 0 reads index 1, and the loop goes on at 2. A value may start with a dash, so
            // negative numbers get through.
            return args[++i];
        };
        if (arg == "--help") {
            std::cout << Usage;
            return 0;
        }
        // A repeated option overwrites its earlier value. A channel outside 0..2 is clamped, not
        // refused, so 7 becomes 2. An argument without a leading dash is taken as an image path.
        if (arg == "--frames") spec.frames = Number<int>(arg, value());
        else if (arg == "--width") spec.width = Number<int>(arg, value());
        else if (arg == "--height") spec.height = Number<int>(arg, value());
        else if (arg == "--diameter") spec.diameter = Number<double>(arg, value());
        else if (arg == "--seed") spec.seed = Number<std::uint64_t>(arg, value());
        else if (arg == "--warp") spec.warp = Number<double>(arg, value());
        else if (arg == "--warp-points") spec.warpPoints = Number<int>(arg, value());
        else if (arg == "--warp-seeing") spec.warpSeeing = true;
        else if (arg == "--shot-noise") spec.shotNoise = Number<double>(arg, value());
        else if (arg == "--seeing-field") spec.seeingField = Number<double>(arg, value());
        else if (arg == "--report") report = std::string(value());
        else if (arg == "--best") best = Number<int>(arg, value());
        else if (arg == "--ideal") ideal = Number<int>(arg, value());
        else if (arg == "--channel") channel = std::clamp(Number<int>(arg, value()), 0, 2);
        else if (arg == "--limb") limb = true;
        else if (!arg.empty() && arg.front() == '-') throw std::invalid_argument("unknown option " + std::string(arg));
        else images.emplace_back(arg);
    }
    // Built only after the whole command line is read, so options may follow the image names.
    const plenvora::tools::TPlanetGenerator generator(spec);
    const TGreyImage truth = plenvora::tools::TruthImage(generator);
    // The fit found by ScoreAgainstTruth is passed on to LimbBands, so the bands and the printed
    // score rest on one result.
    auto score = [&](const std::string& name, const TGreyImage& image) {
        const plenvora::tools::TStackScore result = plenvora::tools::ScoreAgainstTruth(image, truth);
        Print(name, result);
        if (limb) PrintBands(plenvora::tools::LimbBands(image, truth, generator, result));
    };
    for (const std::string& path : images) score(path, ReadChannel(path, channel));
    // Both options are needed; either one alone adds no score.
    if (!report.empty() && best > 0) {
        score("true global shifts, best " + std::to_string(best),
              plenvora::tools::TrueShiftStack(generator, ReportFrames(report, best)));
    }
    if (ideal > 0) {
        score("ideal: sharpest " + std::to_string(ideal) + " at true shifts",
              plenvora::tools::TrueShiftStack(generator, plenvora::tools::TrulySharpestFrames(generator, ideal)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // The program's name in argv[0] is left out. The views point into argv, which lasts as
        // long as the program.
        return Run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "plenvora-score-stack: " << error.what() << "\n" << Usage;
        return 2;
    }
}
