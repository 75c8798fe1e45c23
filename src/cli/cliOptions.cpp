// Command-line parsing and the --set option table.
#include "cliOptions.h"

#include "core/limits.h"
#include "core/numberText.h"

#include <functional>
#include <map>

namespace plenvora {
namespace {

bool ParseBool(const std::string& name, const std::string& value)
{
    if (value == "1" || value == "true") return true;
    if (value == "0" || value == "false") return false;
    throw TUsageError("--set " + name + ": expected 1, 0, true or false, got \"" + value + "\"");
}

int ParseRange(const std::string& name, const std::string& value, int low, int high, int step = 1)
{
    const auto number = ParseWholeNumber(value);
    if (!number || *number < low || *number > high || (*number - low) % step != 0) {
        std::string range = std::to_string(low) + ".." + std::to_string(high);
        if (step > 1) range = "a multiple of " + std::to_string(step) + " in " + range;
        throw TUsageError("--set " + name + ": expected " + range + ", got \"" + value + "\"");
    }
    return *number;
}

using TSetter = std::function<void(ProcessingOptions&, const std::string& name, const std::string& value)>;

TSetter Flag(bool ProcessingOptions::*field)
{
    return [field](ProcessingOptions& o, const std::string& n, const std::string& v) { o.*field = ParseBool(n, v); };
}

TSetter Whole(int ProcessingOptions::*field, int low, int high, int step = 1)
{
    return [=](ProcessingOptions& o, const std::string& n, const std::string& v) { o.*field = ParseRange(n, v, low, high, step); };
}

TSetter Drift(std::string ProcessingOptions::*field)
{
    return [field](ProcessingOptions& o, const std::string& n, const std::string& v) {
        if (!ParseReal(v, o.decimalSeparator)) {
            throw TUsageError("--set " + n + ": expected a number of pixels per 1800 frames, got \"" + v + "\"");
        }
        o.*field = v;
    };
}

TSetter StackText(std::array<std::string, 4> ProcessingOptions::*field, int index)
{
    return [=](ProcessingOptions& o, const std::string& n, const std::string& v) {
        if (!v.empty() && !ParseWholeNumber(v)) {
            throw TUsageError("--set " + n + ": expected a whole number (0 or empty: no stack), got \"" + v + "\"");
        }
        (o.*field)[static_cast<std::size_t>(index)] = v;
    };
}

const std::map<std::string, TSetter>& Setters()
{
    static const std::map<std::string, TSetter> setters = [] {
        std::map<std::string, TSetter> s;
        s["cogThreshold"] = Whole(&ProcessingOptions::cogThreshold, 0, 255);
        s["imageWidth"] = Whole(&ProcessingOptions::imageWidth, Limits::MinImageWidth, Limits::MaxImageWidth, Limits::ImageSizeStep);
        s["imageHeight"] = Whole(&ProcessingOptions::imageHeight, Limits::MinImageHeight, Limits::MaxImageHeight, Limits::ImageSizeStep);
        s["estimator"] = [](ProcessingOptions& o, const std::string& n, const std::string& v) {
            if (v == "gradient") o.estimator = TEstimator::Gradient;
            else if (v == "edge") o.estimator = TEstimator::Edge;
            else throw TUsageError("--set " + n + ": expected gradient or edge, got \"" + v + "\"");
        };
        s["gradientSize"] = Whole(&ProcessingOptions::gradientSize, 2, 5);
        s["topleft"] = Flag(&ProcessingOptions::topleft);
        s["top"] = Flag(&ProcessingOptions::top);
        s["topright"] = Flag(&ProcessingOptions::topright);
        s["left"] = Flag(&ProcessingOptions::left);
        s["right"] = Flag(&ProcessingOptions::right);
        s["bottomleft"] = Flag(&ProcessingOptions::bottomleft);
        s["bottom"] = Flag(&ProcessingOptions::bottom);
        s["bottomright"] = Flag(&ProcessingOptions::bottomright);
        s["normalizeQualityBrightness"] = Flag(&ProcessingOptions::normalizeQualityBrightness);
        s["squaredBrightness"] = Flag(&ProcessingOptions::squaredBrightness);
        s["ignoreDimFrames"] = Flag(&ProcessingOptions::ignoreDimFrames);
        s["sortOnDifference"] = Flag(&ProcessingOptions::sortOnDifference);
        s["fastAlign"] = Flag(&ProcessingOptions::fastAlign);
        s["refCount"] = Whole(&ProcessingOptions::refCount, Limits::MinRefCount, Limits::MaxRefCount);
        s["refPreBlur"] = Flag(&ProcessingOptions::refPreBlur);
        s["refAutoKernelScale"] = Flag(&ProcessingOptions::refAutoKernelScale);
        s["writeQuality"] = Flag(&ProcessingOptions::writeQuality);
        s["drizzle"] = Flag(&ProcessingOptions::drizzle);
        s["multiPoint"] = Flag(&ProcessingOptions::multiPoint);
        s["mpBoxSize"] = Whole(&ProcessingOptions::mpBoxSize, Limits::MinMpBoxSize, Limits::MaxMpBoxSize);
        s["mpSpacing"] = Whole(&ProcessingOptions::mpSpacing, Limits::MinMpSpacing, Limits::MaxMpSpacing);
        s["mpLocalSelect"] = Flag(&ProcessingOptions::mpLocalSelect);
        for (int k = 0; k < 4; ++k) {
            s["atFrame" + std::to_string(k + 1)] = StackText(&ProcessingOptions::atFrame, k);
            s["atPercentage" + std::to_string(k + 1)] = StackText(&ProcessingOptions::atPercentage, k);
        }
        s["outputFormat"] = [](ProcessingOptions& o, const std::string& n, const std::string& v) {
            if (v == "tif" || v == "tiff") o.outputFormat = TOutputFormat::Tiff;
            else if (v == "png") o.outputFormat = TOutputFormat::Png;
            else throw TUsageError("--set " + n + ": expected tif or png, got \"" + v + "\"");
        };
        s["saveConvolved"] = Flag(&ProcessingOptions::saveConvolved);
        s["saveRaw"] = Flag(&ProcessingOptions::saveRaw);
        s["normalizeStackBrightness"] = Flag(&ProcessingOptions::normalizeStackBrightness);
        s["blendRawInConvolved"] = Whole(&ProcessingOptions::blendRawInConvolved, 0, 100);
        s["folders"] = Flag(&ProcessingOptions::folders);
        s["saveOrderedBmp"] = Flag(&ProcessingOptions::saveOrderedBmp);
        s["outputPrefix"] = [](ProcessingOptions& o, const std::string& n, const std::string& v) {
            if (v.find('/') != std::string::npos) throw TUsageError("--set " + n + ": a file-name prefix cannot hold \"/\"");
            o.outputPrefix = v;
        };
        s["xDriftPer1800"] = Drift(&ProcessingOptions::xDriftPer1800);
        s["yDriftPer1800"] = Drift(&ProcessingOptions::yDriftPer1800);
        return s;
    }();
    return setters;
}

TRect ParseRect(const std::string& text)
{
    TRect rect;
    int* fields[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = i < 3 ? text.find(',', start) : text.size();
        const auto number = comma == std::string::npos ? std::nullopt : ParseWholeNumber(text.substr(start, comma - start));
        if (!number || (i == 3 && comma != text.size())) {
            throw TUsageError("--reference-rect: expected LEFT,TOP,RIGHT,BOTTOM in window pixels, got \"" + text + "\"");
        }
        *fields[i] = *number;
        start = comma + 1;
    }
    return rect;
}

}  // namespace

bool SetOption(ProcessingOptions& options, const std::string& name, const std::string& value)
{
    const auto& setters = Setters();
    const auto found = setters.find(name);
    if (found == setters.end()) throw TUsageError("--set: unknown option \"" + name + "\" (see --help)");
    found->second(options, name, value);
    return name == "imageWidth" || name == "imageHeight";
}

std::vector<std::string> SettableOptionNames()
{
    std::vector<std::string> names;
    for (const auto& entry : Setters()) names.push_back(entry.first);
    return names;
}

TCliRequest ParseCommandLine(const std::vector<std::string>& args)
{
    TCliRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw TUsageError(a + ": a value is missing");
            return args[++i];
        };
        if (a == "--help" || a == "-h") request.help = true;
        else if (a == "--version") request.version = true;
        else if (a == "--quiet" || a == "-q") request.quiet = true;
        else if (a == "--timings") request.timings = true;
        else if (a == "--fits") request.fits = true;
        else if (a == "--fits-subdirs") request.fitsSubdirs = value();
        else if (a == "--settings") request.settingsFile = value();
        else if (a == "--no-settings") request.noSettings = true;
        else if (a == "--kernel") request.kernel = value();
        else if (a == "--reference-kernel") request.referenceKernel = value();
        else if (a == "--reference-rect") request.referenceRect = ParseRect(value());
        else if (a == "--output-dir") request.outputDir = value();
        else if (a == "--reference-image") request.referenceImage = value();
        else if (a == "--threads") {
            const std::string& text = value();
            const auto n = ParseWholeNumber(text);
            if (!n || *n < 1 || *n > 256) throw TUsageError("--threads: expected 1..256, got \"" + text + "\"");
            request.threads = *n;
        } else if (a == "--set") {
            const std::string& text = value();
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) throw TUsageError("--set: expected NAME=VALUE, got \"" + text + "\"");
            request.sets.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (a == "--") {
            for (++i; i < args.size(); ++i) request.recordings.push_back(args[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            throw TUsageError("unknown option " + a + " (see --help)");
        } else {
            request.recordings.push_back(a);
        }
    }
    if (request.help || request.version) return request;
    if (request.settingsFile && request.noSettings) throw TUsageError("--settings and --no-settings exclude each other");
    if (request.fitsSubdirs && !request.recordings.empty()) {
        throw TUsageError("--fits-subdirs takes its recordings from the folder; give no RECORDING");
    }
    if (!request.fitsSubdirs && request.recordings.empty()) throw TUsageError("no recording given (see --help)");
    // Check the values now, so that nothing is processed with a bad one.
    ProcessingOptions scratch;
    for (const auto& [name, text] : request.sets) SetOption(scratch, name, text);
    return request;
}

std::string HelpText()
{
    std::string names;
    for (const auto& name : SettableOptionNames()) names += (names.empty() ? "" : ", ") + name;
    return "Usage: plenvora-cli [options] RECORDING...\n"
           "Finds the planet in every frame, ranks the frames by sharpness, aligns the best ones and writes\n"
           "the raw and sharpened stacks (16-bit TIFF or PNG) and a quality report per recording.\n"
           "\n"
           "RECORDING                 uncompressed AVI movies (8-bit grey or 24-bit), processed in order;\n"
           "                          with --fits, folders each holding the 16-bit FITS frames of one recording\n"
           "  --fits                  the recordings are folders of FITS frames\n"
           "  --fits-subdirs DIR      every direct subfolder of DIR that holds FITS frames is a recording\n"
           "  --settings FILE         read the options from a settings file (Plenvora.ini form); by default the\n"
           "                          program's own settings file is read when it exists; it is never written\n"
           "  --no-settings           ignore the program's settings file\n"
           "  --set NAME=VALUE        set one option (repeatable); booleans as 1, 0, true or false;\n"
           "                          imageWidth and imageHeight in pixels, multiples of 8 (80..640, 80..560);\n"
           "                          estimator=gradient|edge; outputFormat=tif|png. Options:\n"
           "                          " + names + "\n"
           "  --kernel FILE.acf       the sharpening kernel (default: the settings' output kernel file, else\n"
           "                          the built-in kernel)\n"
           "  --reference-kernel FILE.acf\n"
           "                          the kernel applied to the reference frame image\n"
           "  --reference-rect L,T,R,B\n"
           "                          the area, in window pixels, that the gradient quality and the alignment\n"
           "                          compare (default 20,20,W-21,H-21)\n"
           "  --output-dir DIR        where images and reports go (default: the folder of the first movie, the\n"
           "                          parent of the first FITS folder, or the --fits-subdirs folder)\n"
           "  --reference-image PATH  where the reference frame image is written (default: lastReferenceFrame.tif\n"
           "                          in the program's data folder)\n"
           "  --threads N             worker threads (default: all cores); results never depend on it\n"
           "  --timings               print the wall time of every stage to stderr when the batch ends\n"
           "  --quiet                 print errors only\n"
           "  --help, --version\n"
           "\n"
           "The analysis window is sized from the first recording's frames unless imageWidth or imageHeight\n"
           "is set. Exit status: 0 when every recording was processed, 1 when a failure ended the batch or a\n"
           "recording was skipped (reasons on stderr), 2 for a command line that cannot be run.\n";
}

}  // namespace plenvora
