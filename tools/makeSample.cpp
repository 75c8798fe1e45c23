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
// From this size on Run() warns but still writes the movie.
constexpr std::uint64_t ReaderSizeLimit = std::uint64_t{1} << 31;

// Printed to stdout for --help and to stderr after a usage error. The defaults are plain text
// here, so changing one in the code means changing it here too.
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
    "  --warp-points N the warp as a random field on N control points across the frame, cubic\n"
    "                  between them (default: a few plane waves)\n"
    "  --warp-seeing   the warp's RMS is A at median seeing and grows with each frame's blur\n"
    "  --shot-noise E  photon noise too: E photons per grey level (default none)\n"
    "  --seeing MIN,MAX  Gaussian blur sigma of the sharpest and the worst frames (default 0.6,3)\n"
    "  --seeing-field A the blur varies smoothly across each frame: its sigma times exp(A g), g a\n"
    "                  random field of RMS 1 (A 0..1, default 0: one blur a frame)\n"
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
    "  --colour R,G,B  a coloured planet: each channel the grey picture times its gain (0..1);\n"
    "                  with --ser (--color-id 8..11, 100 or 101), --dib, or --mosaic\n"
    "  --dispersion RX,RY,BX,BY  red and blue shifted against green, in pixels (implies --colour\n"
    "                  1,1,1 unless given)\n"
    "  --mosaic C      an 8-bit \"Y800\" movie of the coloured planet's Bayer mosaic, C 8..11 as\n"
    "                  --color-id names the patterns (RGGB, GRBG, GBRG, BGGR)\n"
    "  --truth FILE    also write FILE (CSV): frame,centreX,centreY,blurSigma per frame;\n"
    "                  frame counts from 0, the centre is in pixels with pixel centres at\n"
    "                  whole numbers and y down from the top row\n"
    "  --help          show this text\n"
    "\n"
    "Exit codes: 0 written, 1 write failure, 2 usage error.\n";

// A type of its own lets Run() tell a wrong command line, answered with the usage text, from other
// errors.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Declared ahead because ParseList calls it before its definition.
template <class TNumber>
TNumber ParseNumber(std::string_view option, std::string_view text);

// count numbers separated by commas.
std::vector<double> ParseList(std::string_view option, std::string_view text, std::size_t count)
{
    std::vector<double> values;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a further comma, substr takes the whole rest. An empty piece, as in "1,,2", is
        // refused by ParseNumber.
        values.push_back(ParseNumber<double>(option, text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // The count is checked only after all pieces are parsed, so "1,x" is reported as not a number
    // rather than as too short.
    if (values.size() != count) throw TUsageError(std::string(option) + " takes " + std::to_string(count) + " numbers");
    return values;
}

// The whole text must be the number: "12px" is refused, and so is "1.5" for an int, because
// characters are left over. from_chars ignores the locale and skips no leading blanks. A value too
// large for the type gives the same message.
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

// The command line after parsing. An option that is not given leaves its field at the default
// shown here or in the spec types.
struct TArguments {
    TPlanetSpec spec;
    bool bitmap24 = false;
    bool openDml = false;
    // Reaches the writer only together with openDml; Run() passes 0 otherwise.
    std::int64_t riffBytes = std::int64_t{1} << 30;
    bool fits = false;
    bool ser = false;
    plenvora::tools::TSerFormat serFormat;
    std::optional<std::string> truthPath;
    // Set by --colour, --dispersion or --mosaic. Whether it holds a value decides in Run() between
    // the coloured and the grey writers.
    std::optional<plenvora::tools::TColourSpec> colour;
    // 0 means no mosaic, which is free for this because valid patterns are 8..11.
    int mosaic = 0;
    std::string output;
    bool help = false;
};

// Reads the options in one pass and checks each value on its own. Rules that involve several
// options wait until after the loop, so the order on the command line does not matter. A repeated
// option overwrites its earlier value.
TArguments ParseArguments(const std::vector<std::string_view>& args)
{
    TArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Moves i on, so the loop does not see the value as an option. The text is taken even when
        // it starts with '-', which lets --dispersion accept "-1,0,1,0".
        auto value = [&]() {
            if (i + 1 >= args.size()) throw TUsageError(std::string(arg) + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so a wrong option elsewhere on the line is still reported instead
            // of the help.
            parsed.help = true;
        } else if (arg == "--frames") {
            parsed.spec.frames = ParseNumber<int>(arg, value());
        } else if (arg == "--width") {
            parsed.spec.width = ParseNumber<int>(arg, value());
        } else if (arg == "--height") {
            parsed.spec.height = ParseNumber<int>(arg, value());
        } else if (arg == "--diameter") {
            parsed.spec.diameter = ParseNumber<double>(arg, value());
            // Written as a negation so that NaN, which from_chars accepts, is refused as well.
            if (!(parsed.spec.diameter > 0)) throw TUsageError("--diameter must be positive");
        } else if (arg == "--seed") {
            parsed.spec.seed = ParseNumber<std::uint64_t>(arg, value());
        } else if (arg == "--warp") {
            parsed.spec.warp = ParseNumber<double>(arg, value());
        } else if (arg == "--warp-points") {
            parsed.spec.warpPoints = ParseNumber<int>(arg, value());
        } else if (arg == "--warp-seeing") {
            parsed.spec.warpSeeing = true;
        } else if (arg == "--shot-noise") {
            parsed.spec.shotNoise = ParseNumber<double>(arg, value());
        } else if (arg == "--seeing") {
            // The blur of the sharpest and the worst frames: Gaussian sigmas "MIN,MAX".
            const std::string text(value());
            const std::size_t comma = text.find(',');
            // Only the first comma splits; with "1,2,3" the second part is "2,3", which
            // ParseNumber refuses.
            if (comma == std::string::npos) throw TUsageError("--seeing expects MIN,MAX");
            parsed.spec.minBlur = ParseNumber<double>(arg, text.substr(0, comma));
            parsed.spec.maxBlur = ParseNumber<double>(arg, text.substr(comma + 1));
        } else if (arg == "--seeing-field") {
            parsed.spec.seeingField = ParseNumber<double>(arg, value());
        } else if (arg == "--dib") {
            parsed.bitmap24 = true;
        } else if (arg == "--distinct") {
            parsed.spec.distinctFrames = ParseNumber<int>(arg, value());
            // Checked here because 0 or less would leave no frame to repeat.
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
        } else if (arg == "--colour") {
            const std::vector<double> gains = ParseList(arg, value(), 3);
            for (const double gain : gains) {
                // The negated form refuses NaN too, since both comparisons are false for it.
                if (!(gain >= 0.0 && gain <= 1.0)) throw TUsageError("--colour gains must be 0..1");
            }
            // Created only if missing: shifts from an earlier --dispersion survive, and the branch
            // below likewise keeps earlier gains.
            if (!parsed.colour) parsed.colour.emplace();
            parsed.colour->red = gains[0];
            parsed.colour->green = gains[1];
            parsed.colour->blue = gains[2];
        } else if (arg == "--dispersion") {
            const std::vector<double> shifts = ParseList(arg, value(), 4);
            if (!parsed.colour) parsed.colour.emplace();
            parsed.colour->redShiftX = shifts[0];
            parsed.colour->redShiftY = shifts[1];
            parsed.colour->blueShiftX = shifts[2];
            parsed.colour->blueShiftY = shifts[3];
        } else if (arg == "--mosaic") {
            parsed.mosaic = ParseNumber<int>(arg, value());
            if (parsed.mosaic < 8 || parsed.mosaic > 11) throw TUsageError("--mosaic must be 8..11");
        } else if (arg == "--truth") {
            parsed.truthPath = std::string(value());
        } else if (arg.size() > 1 && arg.front() == '-') {
            // A lone "-" does not get here because of the length test; it is taken as OUTPUT.
            throw TUsageError("unknown option " + std::string(arg));
        } else if (parsed.output.empty()) {
            parsed.output = std::string(arg);
        } else {
            throw TUsageError("more than one OUTPUT given");
        }
    }
    // Returns before the checks below, so --help works without an OUTPUT.
    if (parsed.help) return parsed;
    if (parsed.output.empty()) throw TUsageError("OUTPUT is missing");
    // Counts the chosen output kinds; a sum above 1 means two or more were given. None at all is
    // allowed and means an 8-bit movie.
    if ((parsed.bitmap24 ? 1 : 0) + (parsed.fits ? 1 : 0) + (parsed.ser ? 1 : 0) + (parsed.mosaic ? 1 : 0) > 1) {
        throw TUsageError("--dib, --fits, --ser and --mosaic exclude each other");
    }
    // Must come before the block below, so that a mosaic without --colour passes through the same
    // checks as other coloured output.
    if (parsed.mosaic && !parsed.colour) parsed.colour.emplace();
    if (parsed.colour) {
        const int id = parsed.serFormat.colorId;
        // A plain 8-bit movie has one grey value per pixel and no place for colour, and the FITS
        // frames are grey too.
        if (parsed.fits || (!parsed.ser && !parsed.bitmap24 && !parsed.mosaic)) {
            throw TUsageError("--colour and --dispersion need --ser, --dib or --mosaic");
        }
        // With --ser the layout must be a Bayer pattern or three channels; ids such as 0 (mono)
        // cannot carry the coloured planet.
        if (parsed.ser && !(id == 100 || id == 101 || (id >= 8 && id <= 11))) {
            throw TUsageError("a coloured SER needs --color-id 8..11, 100 or 101");
        }
        // Run() passes no truth vector to the coloured writers, so the table would have no rows.
        if (parsed.truthPath) throw TUsageError("--truth is written for grey recordings only");
    }
    if (parsed.openDml && (parsed.fits || parsed.ser)) throw TUsageError("--odml writes an AVI movie: not with --fits or --ser");
    return parsed;
}

std::string NumberText(double value)
{
    char buffer[32];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    return std::string(buffer, result.ptr);
}

// The row number is the vector index, so entry k must describe frame k.
void WriteTruth(const std::string& path, const std::vector<TPlanetFrameTruth>& truth)
{
    // Binary mode keeps '\n' as one byte on Windows too, so the table is the same on each
    // platform.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "frame,centreX,centreY,blurSigma\n";
    for (std::size_t frame = 0; frame < truth.size(); ++frame) {
        file << frame << ',' << NumberText(truth[frame].centreX) << ',' << NumberText(truth[frame].centreY) << ','
             << NumberText(truth[frame].blurSigma) << '\n';
    }
    // Closing flushes the buffer first, so the check below also sees errors from the last bytes
    // and from a failed open.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Parses, estimates the movie's size, writes the recording and then the truth table. Each stage
// that fails prints its reason and returns its own exit code, so later stages do not run.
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
    // Applies to plain AVI movies only; OpenDML splits its data into several lists. Sizes of 0 or
    // less are skipped, because the casts below would turn negative ones into huge numbers.
    if (!parsed.fits && !parsed.ser && !parsed.openDml && spec.width > 0 && spec.height > 0 && spec.frames > 0) {
        const auto width = static_cast<std::uint64_t>(spec.width);
        // The same row length as BitmapFrameBytes uses: width 322 gives 966 + 2 = 968.
        const std::uint64_t stride = parsed.bitmap24 ? 3 * width + width % 4 : width;
        // each frame: its bytes, the chunk header and an index entry
        const std::uint64_t bytes =
            (stride * static_cast<std::uint64_t>(spec.height) + 8 + 16) * static_cast<std::uint64_t>(spec.frames);
        // At 320 x 240 in 8 bits a frame counts 76800 + 24 = 76824 bytes, so 55906 frames pass and
        // 55907 are refused. Nothing has been created at this point.
        if (bytes >= AviSizeLimit) {
            std::cerr << "plenvora-make-sample: the movie would exceed 4 GiB, the most an AVI file can hold\n";
            return ExitUsage;
        }
        if (bytes >= ReaderSizeLimit) {
            std::cerr << "plenvora-make-sample: warning: the movie exceeds 2 GiB, which many programs read only as an "
                         "OpenDML movie (--odml)\n";
        }
    }
    // Filled by the grey writers through a pointer; it stays empty for coloured recordings.
    std::vector<TPlanetFrameTruth> truth;
    try {
        // Colour is tested first, since a coloured SER would otherwise end in the grey SER branch.
        if (parsed.colour && parsed.ser) plenvora::tools::WriteColourPlanetSer(parsed.output, spec, parsed.serFormat, *parsed.colour);
        else if (parsed.colour) plenvora::tools::WriteColourPlanetAvi(parsed.output, spec, parsed.mosaic ? parsed.mosaic : 100, *parsed.colour);
        else if (parsed.fits) plenvora::tools::WritePlanetFitsFolder(parsed.output, spec, &truth);
        else if (parsed.ser) plenvora::tools::WritePlanetSer(parsed.output, spec, parsed.serFormat, &truth);
        else plenvora::tools::WritePlanetRecording(parsed.output, spec, parsed.bitmap24, &truth, parsed.openDml ? parsed.riffBytes : 0);
    } catch (const std::invalid_argument& error) {  // a spec the generator cannot draw; nothing written yet
        // This handler must precede the general one, which would catch the same exception and
        // return 1. The usage text is not repeated here, only the reason.
        std::cerr << "plenvora-make-sample: " << error.what() << "\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "plenvora-make-sample: " << error.what() << "\n";
        return ExitWriteFailed;
    }
    try {
        // Comes after the recording because writing that one fills the vector. If the table fails,
        // the exit code is 1 although the recording is already there.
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
    // Leaves out the program name. The views point into argv, which lives as long as the program
    // runs, so no copies are needed.
    return Run(std::vector<std::string_view>(argv + 1, argv + argc));
}
