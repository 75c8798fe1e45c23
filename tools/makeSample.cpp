// plenvora-make-sample: writes a synthetic planet recording (AVI or a FITS folder) and optionally its truth table.
#include "syntheticPlanet.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using plenvora::tools::TPlanetFrameTruth;
using plenvora::tools::TPlanetSpec;

constexpr int ExitWriteFailed = 1;
constexpr int ExitUsage = 2;
constexpr std::uint64_t AviSizeLimit = std::uint64_t{1} << 32;   // the writer's 32-bit sizes and offsets
constexpr std::uint64_t ReaderSizeLimit = std::uint64_t{1} << 31;

constexpr std::string_view Usage =
    "usage: plenvora-make-sample [options] OUTPUT\n"
    "Writes a synthetic recording of a banded planet with random jitter, changing blur and noise.\n"
    "The same options always give the same bytes.\n"
    "\n"
    "  --frames N      number of frames (default 300)\n"
    "  --width W       frame width in pixels (default 320)\n"
    "  --height H      frame height in pixels (default 240)\n"
    "  --diameter D    planet diameter in pixels (default 45% of the smaller side)\n"
    "  --seed S        random seed, a whole number (default 1)\n"
    "  --warp A        local warping by the air: RMS displacement in pixels on each axis (default 0)\n"
    "  --dib           24-bit \"DIB \" frames instead of 8-bit \"Y800\"\n"
    "  --distinct N    draw only the first N frames and repeat them in order (large files fast)\n"
    "  --odml          an OpenDML movie: RIFF lists of at most 1 GiB of frames, any total size\n"
    "  --riff-bytes N  with --odml, frame bytes per RIFF list (default 1073741824; at least one frame)\n"
    "  --fits          OUTPUT is a folder of 16-bit FITS frames frame_00001.fit, ...\n"
    "  --ser           OUTPUT is a SER recording (mono 8-bit unless the options below say)\n"
    "  --depth D       SER bits per sample, 1..16; above 8 the samples are 16-bit words\n"
    "  --color-id C    SER colour layout: 0 mono, 8..11 Bayer, 16..19 CMY, 100 RGB, 101 BGR\n"
    "  --big-endian    SER 16-bit samples stored most significant byte first\n"
    "  --timestamps    SER trailer with one time per frame\n"
    "  --truth FILE    also write FILE (CSV): frame,centreX,centreY,blurSigma per frame;\n"
    "                  frame counts from 0, the centre is in pixels with pixel centres at\n"
    "                  whole numbers and y down from the top row\n"
    "  --help          show this text\n"
    "\n"
    "Exit codes: 0 written, 1 write failure, 2 usage error.\n";

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class TNumber>
TNumber ParseNumber(std::string_view option, std::string_view text)
{
    TNumber value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw TUsageError(std::string(option) + ": not a number: " + std::string(text));
    }
    return value;
}

struct TArguments {
    TPlanetSpec spec;
    bool bitmap24 = false;
    bool openDml = false;
    std::int64_t riffBytes = std::int64_t{1} << 30;
    bool fits = false;
    bool ser = false;
    plenvora::tools::TSerFormat serFormat;
    std::optional<std::string> truthPath;
    std::string output;
    bool help = false;
};

TArguments ParseArguments(const std::vector<std::string_view>& args)
{
    TArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        auto value = [&]() {
            if (i + 1 >= args.size()) throw TUsageError(std::string(arg) + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (arg == "--frames") {
            parsed.spec.frames = ParseNumber<int>(arg, value());
        } else if (arg == "--width") {
            parsed.spec.width = ParseNumber<int>(arg, value());
        } else if (arg == "--height") {
            parsed.spec.height = ParseNumber<int>(arg, value());
        } else if (arg == "--diameter") {
            parsed.spec.diameter = ParseNumber<double>(arg, value());
            if (!(parsed.spec.diameter > 0)) throw TUsageError("--diameter must be positive");
        } else if (arg == "--seed") {
            parsed.spec.seed = ParseNumber<std::uint64_t>(arg, value());
        } else if (arg == "--warp") {
            parsed.spec.warp = ParseNumber<double>(arg, value());
        } else if (arg == "--dib") {
            parsed.bitmap24 = true;
        } else if (arg == "--distinct") {
            parsed.spec.distinctFrames = ParseNumber<int>(arg, value());
            if (parsed.spec.distinctFrames < 1) throw TUsageError("--distinct must be at least 1");
        } else if (arg == "--odml") {
            parsed.openDml = true;
        } else if (arg == "--riff-bytes") {
            parsed.riffBytes = ParseNumber<std::int64_t>(arg, value());
            // Each list's size field is 32 bits; its indexes and headers need room beside the frames.
            if (parsed.riffBytes < 1 || parsed.riffBytes > (std::int64_t{1} << 31)) throw TUsageError("--riff-bytes must be 1..2147483648");
        } else if (arg == "--fits") {
            parsed.fits = true;
        } else if (arg == "--ser") {
            parsed.ser = true;
        } else if (arg == "--depth") {
            parsed.serFormat.depth = ParseNumber<int>(arg, value());
            if (parsed.serFormat.depth < 1 || parsed.serFormat.depth > 16) throw TUsageError("--depth must be 1..16");
        } else if (arg == "--color-id") {
            parsed.serFormat.colorId = ParseNumber<int>(arg, value());
        } else if (arg == "--big-endian") {
            parsed.serFormat.bigEndianSamples = true;
        } else if (arg == "--timestamps") {
            parsed.serFormat.timestamps = true;
        } else if (arg == "--truth") {
            parsed.truthPath = std::string(value());
        } else if (arg.size() > 1 && arg.front() == '-') {
            throw TUsageError("unknown option " + std::string(arg));
        } else if (parsed.output.empty()) {
            parsed.output = std::string(arg);
        } else {
            throw TUsageError("more than one OUTPUT given");
        }
    }
    if (parsed.help) return parsed;
    if (parsed.output.empty()) throw TUsageError("OUTPUT is missing");
    if ((parsed.bitmap24 ? 1 : 0) + (parsed.fits ? 1 : 0) + (parsed.ser ? 1 : 0) > 1) throw TUsageError("--dib, --fits and --ser exclude each other");
    if (parsed.openDml && (parsed.fits || parsed.ser)) throw TUsageError("--odml writes an AVI movie: not with --fits or --ser");
    return parsed;
}

std::string NumberText(double value)
{
    char buffer[32];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    return std::string(buffer, result.ptr);
}

void WriteTruth(const std::string& path, const std::vector<TPlanetFrameTruth>& truth)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "frame,centreX,centreY,blurSigma\n";
    for (std::size_t frame = 0; frame < truth.size(); ++frame) {
        file << frame << ',' << NumberText(truth[frame].centreX) << ',' << NumberText(truth[frame].centreY) << ','
             << NumberText(truth[frame].blurSigma) << '\n';
    }
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}

int Run(const std::vector<std::string_view>& args)
{
    TArguments parsed;
    try {
        parsed = ParseArguments(args);
    } catch (const TUsageError& error) {
        std::cerr << "plenvora-make-sample: " << error.what() << "\n" << Usage;
        return ExitUsage;
    }
    if (parsed.help) {
        std::cout << Usage;
        return 0;
    }
    const TPlanetSpec& spec = parsed.spec;
    if (!parsed.fits && !parsed.ser && !parsed.openDml && spec.width > 0 && spec.height > 0 && spec.frames > 0) {
        const auto width = static_cast<std::uint64_t>(spec.width);
        const std::uint64_t stride = parsed.bitmap24 ? 3 * width + width % 4 : width;
        // each frame: its bytes, the chunk header and an index entry
        const std::uint64_t bytes =
            (stride * static_cast<std::uint64_t>(spec.height) + 8 + 16) * static_cast<std::uint64_t>(spec.frames);
        if (bytes >= AviSizeLimit) {
            std::cerr << "plenvora-make-sample: the movie would exceed 4 GiB, the most an AVI file can hold\n";
            return ExitUsage;
        }
        if (bytes >= ReaderSizeLimit) {
            std::cerr << "plenvora-make-sample: warning: the movie exceeds 2 GiB, which many programs read only as an "
                         "OpenDML movie (--odml)\n";
        }
    }
    std::vector<TPlanetFrameTruth> truth;
    try {
        if (parsed.fits) plenvora::tools::WritePlanetFitsFolder(parsed.output, spec, &truth);
        else if (parsed.ser) plenvora::tools::WritePlanetSer(parsed.output, spec, parsed.serFormat, &truth);
        else plenvora::tools::WritePlanetRecording(parsed.output, spec, parsed.bitmap24, &truth, parsed.openDml ? parsed.riffBytes : 0);
    } catch (const std::invalid_argument& error) {  // a spec the generator cannot draw; nothing written yet
        std::cerr << "plenvora-make-sample: " << error.what() << "\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "plenvora-make-sample: " << error.what() << "\n";
        return ExitWriteFailed;
    }
    try {
        if (parsed.truthPath) WriteTruth(*parsed.truthPath, truth);
    } catch (const std::exception& error) {
        std::cerr << "plenvora-make-sample: " << error.what() << "\n";
        return ExitWriteFailed;
    }
    std::cout << "Wrote " << spec.frames << " frames of " << spec.width << " x " << spec.height << " to "
              << parsed.output << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return Run(std::vector<std::string_view>(argv + 1, argv + argc));
}
