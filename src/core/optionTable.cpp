// The table of named options.
#include "optionTable.h"

#include "limits.h"
#include "numberText.h"

#include <algorithm>
#include <tuple>

namespace plenvora {
namespace {

using TProblem = std::optional<std::string>;

// Builds the list of options that can be set by name, each with one function that reads it from
// text and one that prints it. Small factories make nearly all entries; their functions capture a
// pointer to a ProcessingOptions member and the limits to check, so an entry holds no option value
// and works on whichever object it is given. Setters check the whole text before writing, so a
// refused value changes nothing. BuildTable calls the factories in listing order, OptionTable
// keeps the one result, and FindOption searches it.
TProblem Expected(const std::string& what, const std::string& value)
{
    return "expected " + what + ", got \"" + value + "\"";
}

// The text is compared exactly, without trimming or ignoring case, so " 1" and "True" are refused.
// The words true and false are accepted as well, but the getter prints 1 or 0.
TOptionEntry Flag(std::string name, bool ProcessingOptions::*field, std::string meaning)
{
    return {std::move(name), std::move(meaning), "0 or 1",
            [field](ProcessingOptions& o, const std::string& v) -> TProblem {
                if (v == "1" || v == "true") o.*field = true;
                else if (v == "0" || v == "false") o.*field = false;
                else return Expected("1, 0, true or false", v);
                return {};
            },
            [field](const ProcessingOptions& o) { return std::string(o.*field ? "1" : "0"); }};
}

// Makes an entry for an int between low and high, both included. The captured limits are copies,
// so the setter stays valid after this function returns.
TOptionEntry Whole(std::string name, int ProcessingOptions::*field, int low, int high, int step, std::string meaning)
{
    std::string range = std::to_string(low) + ".." + std::to_string(high);
    // The help text must be made from the bare range before the next line rewords it for the
    // message. With 16, 64 and step 8, the help shows "16..64, step 8" and the message asks for "a
    // multiple of 8 in 16..64".
    std::string values = step > 1 ? range + ", step " + std::to_string(step) : range;
    if (step > 1) range = "a multiple of " + std::to_string(step) + " in " + range;
    // Moving values is possible because the setter captures range instead.
    return {std::move(name), std::move(meaning), std::move(values),
            [=](ProcessingOptions& o, const std::string& v) -> TProblem {
                const auto number = ParseWholeNumber(v);
                // Steps are counted from low, so the message's "multiple of" is exact only while
                // low is itself a multiple of step. The tests run left to right: the optional is
                // read only when it holds a number, and the remainder is taken only when the
                // difference cannot be negative.
                if (!number || *number < low || *number > high || (*number - low) % step != 0) return Expected(range, v);
                o.*field = *number;
                return {};
            },
            [field](const ProcessingOptions& o) { return std::to_string(o.*field); }};
}

// A choice among names, the first name of each value being the one printed.
template <typename TValue>
TOptionEntry Choice(std::string name, TValue ProcessingOptions::*field,
                    std::vector<std::pair<std::string, TValue>> names, std::string values, std::string meaning)
{
    // The values text is copied here, not moved, because the setter captures it after this element
    // is initialised and needs it for its message.
    return {std::move(name), std::move(meaning), values,
            [=](ProcessingOptions& o, const std::string& v) -> TProblem {
                // Names must match exactly, case included: "RGGB" is a Bayer pattern, "rggb" is
                // refused.
                for (const auto& [text, value] : names) {
                    if (text == v) {
                        o.*field = value;
                        return {};
                    }
                }
                return Expected(values, v);
            },
            [=](const ProcessingOptions& o) {
                for (const auto& [text, value] : names) {
                    if (value == o.*field) return text;
                }
                // A value without a name prints as empty text, which the setter would not take
                // back. A new enum value therefore needs a name in its option's list.
                return std::string();
            }};
}

// A decimal number written with "."; printed in its shortest general form.
TOptionEntry Real(std::string name, double ProcessingOptions::*field, double low, double high, std::string meaning)
{
    // The limits go through the same formatter as the values, so 0.3 and 20 read as "0.3..20"
    // whatever the locale.
    const std::string range = FormatGeneral(low, '.') + ".." + FormatGeneral(high, '.');
    // The getter prints at most 15 significant digits, so a value that needs more comes back from
    // its own text slightly rounded.
    return {std::move(name), std::move(meaning), range,
            [=](ProcessingOptions& o, const std::string& v) -> TProblem {
                // ParseReal returns finite numbers only, so the comparisons below never meet a
                // NaN, which would slip through both of them.
                const auto number = ParseReal(v, '.');
                if (!number || *number < low || *number > high) return Expected(range, v);
                o.*field = *number;
                return {};
            },
            [field](const ProcessingOptions& o) { return FormatGeneral(o.*field, '.'); }};
}

// Six decimal numbers separated by commas, finest wavelet layer first, or one for all six (as
// printed when all six are equal).
TOptionEntry SixReals(std::string name, std::array<double, 6> ProcessingOptions::*field, double low, double high,
                      std::string meaning)
{
    const std::string range = FormatGeneral(low, '.') + ".." + FormatGeneral(high, '.') + ", one or six with commas";
    return {std::move(name), std::move(meaning), range,
            [=](ProcessingOptions& o, const std::string& v) -> TProblem {
                // The numbers are gathered here first, so that an error in a later one leaves the
                // option's array as it was.
                std::vector<double> values;
                // Each turn handles the piece from start to the next comma; the loop ends after
                // the piece that has none. Empty input therefore still gets one turn and is
                // refused by ParseReal.
                for (std::size_t start = 0;;) {
                    const std::size_t comma = v.find(',', start);
                    // For "1.5,2" the comma is at 3, so the first piece is three characters long;
                    // start then becomes 4 and the last piece runs to the end of the text.
                    const auto number = ParseReal(std::string_view(v).substr(start, comma == std::string::npos ? std::string::npos : comma - start), '.');
                    if (!number || *number < low || *number > high) return Expected(range, v);
                    values.push_back(*number);
                    if (comma == std::string::npos) break;
                    // After a trailing comma, start equals the text's length. substr allows that
                    // and gives an empty piece, which is refused, so "1,2," is an error.
                    start = comma + 1;
                }
                // Two to five numbers are refused rather than filled up, because it would be
                // unclear which layers they were meant for.
                if (values.size() != 1 && values.size() != 6) return Expected(range, v);
                // A single number goes to all six layers: "2" sets 2,2,2,2,2,2.
                for (std::size_t k = 0; k < 6; ++k) (o.*field)[k] = values[values.size() == 1 ? 0 : k];
                return {};
            },
            [field](const ProcessingOptions& o) {
                const std::array<double, 6>& values = o.*field;
                // Equal layers shrink to one number, which the setter spreads over all six again.
                if (std::all_of(values.begin(), values.end(), [&](double v) { return v == values[0]; })) return FormatGeneral(values[0], '.');
                std::string text;
                for (const double value : values) {
                    // FormatGeneral never returns empty text, so text is empty only before the
                    // first number and no comma leads the list.
                    if (!text.empty()) text.append(",");
                    text.append(FormatGeneral(value, '.'));
                }
                return text;
            }};
}

// The drift fields are typed with "." on the command line; the front end converts them when the
// batch reads them.
TOptionEntry Drift(std::string name, std::string ProcessingOptions::*field, std::string meaning)
{
    // The option is a string, so the number is parsed only to check it. No range applies, which is
    // why the help names a form instead of limits.
    return {std::move(name), std::move(meaning), "decimal number",
            [field](ProcessingOptions& o, const std::string& v) -> TProblem {
                if (!ParseReal(v, '.')) return Expected("a number of pixels per 1800 frames", v);
                // The text is stored as typed, including blanks that ParseReal skipped, and is
                // printed the same way.
                o.*field = v;
                return {};
            },
            [field](const ProcessingOptions& o) { return o.*field; }};
}

// Makes an entry for one element of a four-element text array, so that each element has an option
// name of its own.
TOptionEntry StackText(std::string name, std::array<std::string, 4> ProcessingOptions::*field, int index, std::string meaning)
{
    // The index must be from 0 to 3, since operator[] does not check it. Both functions capture
    // this copy.
    const auto k = static_cast<std::size_t>(index);
    return {std::move(name), std::move(meaning), "whole number",
            [=](ProcessingOptions& o, const std::string& v) -> TProblem {
                // Empty text is tested first because ParseWholeNumber refuses it, while here it is
                // a valid way to ask for no stack.
                if (!v.empty() && !ParseWholeNumber(v)) return Expected("a whole number (0 or empty: no stack)", v);
                (o.*field)[k] = v;
                return {};
            },
            [=](const ProcessingOptions& o) { return (o.*field)[k]; }};
}

// The order of the calls below is the order of the help. Names must be unique, because FindOption
// stops at the first match and a second entry of the same name could not be reached.
std::vector<TOptionEntry> BuildTable()
{
    using O = ProcessingOptions;
    std::vector<TOptionEntry> t;
    t.push_back(Whole("cogThreshold", &O::cogThreshold, 0, 255, 1,
                      "brightness above which pixels count towards the planet's centre"));
    // Accepted widths are Limits::MinImageWidth plus whole steps of Limits::ImageSizeStep; a width
    // in between is refused, not rounded.
    t.push_back(Whole("imageWidth", &O::imageWidth, Limits::MinImageWidth, Limits::MaxFullFrameSide, Limits::ImageSizeStep,
                      "width of the window cut around the planet, in pixels (default: from the first recording's frames)"));
    t.push_back(Whole("imageHeight", &O::imageHeight, Limits::MinImageHeight, Limits::MaxFullFrameSide, Limits::ImageSizeStep,
                      "height of the window cut around the planet, in pixels (default: from the first recording's frames)"));
    t.push_back(Flag("fullFrame", &O::fullFrame,
                     "size the window to the first recording's whole frame (up to 4096 x 4096) instead of at most 640 x 560"));
    t.push_back(Choice<TEstimator>("estimator", &O::estimator, {{"gradient", TEstimator::Gradient}, {"edge", TEstimator::Edge}},
                                   "gradient or edge",
                                   "how sharpness is scored: block gradients inside the reference rectangle, or the steepness of the planet's rim"));
    t.push_back(Whole("gradientSize", &O::gradientSize, 2, 5, 1,
                      "block size of the gradient score; larger blocks are more robust to noise"));
    // The eight rim directions share one sentence and differ only in name, member and side.
    // EstimatorTag in outputNames.cpp reads these members directly in an order of its own, so
    // reordering the rows changes the help but no file name.
    const std::tuple<const char*, bool O::*, const char*> directions[] = {
        {"topleft", &O::topleft, "top left"}, {"top", &O::top, "top"}, {"topright", &O::topright, "top right"},
        {"left", &O::left, "left"}, {"right", &O::right, "right"}, {"bottomleft", &O::bottomleft, "bottom left"},
        {"bottom", &O::bottom, "bottom"}, {"bottomright", &O::bottomright, "bottom right"}};
    for (const auto& [name, field, side] : directions) {
        // The conversion to std::string is needed because two C strings cannot be joined with +.
        t.push_back(Flag(name, field, std::string("the edge score looks at the rim's ") + side));
    }
    t.push_back(Flag("normalizeQualityBrightness", &O::normalizeQualityBrightness,
                     "score sharpness independently of each frame's brightness"));
    t.push_back(Flag("squaredBrightness", &O::squaredBrightness, "with normalizeQualityBrightness, divide the score by the squared relative brightness"));
    t.push_back(Flag("ignoreDimFrames", &O::ignoreDimFrames, "give frames darker than half the average brightness the quality -1"));
    t.push_back(Flag("sortOnDifference", &O::sortOnDifference, "after the alignment, rank the frames by their difference from the reference"));
    t.push_back(Flag("fastAlign", &O::fastAlign, "align by brightness profiles: faster, less accurate"));
    t.push_back(Whole("refCount", &O::refCount, Limits::MinRefCount, Limits::MaxRefCount, 1,
                      "number of best frames averaged into the reference"));
    t.push_back(Flag("refPreBlur", &O::refPreBlur, "blur the reference image 3 x 3 before its kernel is applied"));
    t.push_back(Flag("refAutoKernelScale", &O::refAutoKernelScale, "divide by the sum of the reference kernel's values instead of its scale"));
    t.push_back(Flag("writeQuality", &O::writeQuality, "write the quality report (.txt) of each recording"));
    t.push_back(Flag("framesCsv", &O::framesCsv,
                     "write NAME_frames.csv beside the report: one row per frame with its time, brightness, quality, rank, "
                     "centre and shift"));
    t.push_back(Flag("drizzle", &O::drizzle, "stack at 1.5 times the window's size"));
    t.push_back(Flag("multiPoint", &O::multiPoint,
                     "multi-point alignment: local shifts in boxes over the planet, stacked as a smooth field (names get _mp)"));
    t.push_back(Whole("mpBoxSize", &O::mpBoxSize, Limits::MinMpBoxSize, Limits::MaxMpBoxSize, 1,
                      "with multiPoint, the side of an alignment box in window pixels"));
    t.push_back(Whole("mpSpacing", &O::mpSpacing, Limits::MinMpSpacing, Limits::MaxMpSpacing, 1,
                      "with multiPoint, the distance between neighbouring boxes in window pixels"));
    t.push_back(Flag("mpLocalSelect", &O::mpLocalSelect,
                     "with multiPoint, each box stacks its own sharpest frames, blended without seams"));
    t.push_back(Drift("xDriftPer1800", &O::xDriftPer1800, "extra horizontal shift in source pixels per 1800 frames"));
    t.push_back(Drift("yDriftPer1800", &O::yDriftPer1800, "extra vertical shift in source pixels per 1800 frames"));
    // Names count from 1 and the array from 0: atFrame1 sets element 0 and atFrame4 element 3.
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k + 1);
        t.push_back(StackText("atFrame" + n, &O::atFrame, k, "write a stack when it holds this many frames (0: none)"));
    }
    // A loop of its own keeps the four frame counts together in the help, ahead of the four
    // percentages.
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k + 1);
        t.push_back(StackText("atPercentage" + n, &O::atPercentage, k,
                              "write a stack when it holds this percentage of the analysed frames (0: none)"));
    }
    // Two names stand for Tiff. "tif" must stay ahead of "tiff", because the getter prints the
    // first name it finds for a value.
    t.push_back(Choice<TOutputFormat>("outputFormat", &O::outputFormat, {{"tif", TOutputFormat::Tiff}, {"tiff", TOutputFormat::Tiff},
                                                                          {"png", TOutputFormat::Png}, {"fits", TOutputFormat::Fits}},
                                      "tif, png or fits",
                                      "file format of the stack images (16 bits per channel; fits: 32-bit float samples, 1 = full scale)"));
    t.push_back(Flag("saveConvolved", &O::saveConvolved, "write the sharpened stacks"));
    t.push_back(Flag("saveRaw", &O::saveRaw, "write the raw stacks"));
    t.push_back(Flag("normalizeStackBrightness", &O::normalizeStackBrightness, "scale each stack so that its brightest point is 70 % of full scale"));
    t.push_back(Whole("blendRawInConvolved", &O::blendRawInConvolved, 0, 100, 1,
                      "percentage of the raw stack blended into the sharpened one"));
    t.push_back(Flag("folders", &O::folders, "put the stacks of each size into their own folder"));
    t.push_back(Flag("saveOrderedBmp", &O::saveOrderedBmp, "also write the stacked frames in rank order as BMP files"));
    t.push_back(Choice<TByteOrder>("serByteOrder", &O::serByteOrder,
                                   {{"auto", TByteOrder::Auto}, {"little", TByteOrder::Little}, {"big", TByteOrder::Big}},
                                   "auto, little or big",
                                   "byte order of a SER file's 16-bit samples; auto decides from the first frames"));
    // The range starts at 0, not 1, so that the automatic choice can be set as an ordinary number.
    t.push_back(Whole("sampleDepth", &O::sampleDepth, 0, 16, 1,
                      "bits used of a recording's 16-bit samples, which are scaled to full scale (0: a SER header's depth, a 16-bit movie's largest sample)"));
    t.push_back(Flag("colour", &O::colour, "stack colour recordings (RGB, BGR, Bayer) as RGB images; grey ones are unchanged"));
    t.push_back(Choice<TBayerChoice>("bayerPattern", &O::bayerPattern,
                                     {{"auto", TBayerChoice::Auto}, {"none", TBayerChoice::None}, {"RGGB", TBayerChoice::RGGB},
                                      {"GRBG", TBayerChoice::GRBG}, {"GBRG", TBayerChoice::GBRG}, {"BGGR", TBayerChoice::BGGR}},
                                     "auto, none, RGGB, GRBG, GBRG or BGGR",
                                     "colour mosaic of the samples; auto takes a SER header's, none reads them as grey"));
    t.push_back(Choice<TDebayer>("debayer", &O::debayer,
                                 {{"ea", TDebayer::EdgeAware}, {"bilinear", TDebayer::Bilinear}, {"vng", TDebayer::Vng}},
                                 "ea, bilinear or vng", "how a colour mosaic is interpolated (vng: 8-bit mosaics only, else ea)"));
    t.push_back(Flag("alignChannels", &O::alignChannels,
                     "with colour, measure red and blue against green in each stack and move them onto it"));
    t.push_back(Flag("sharpen", &O::sharpen,
                     "also write each raw stack sharpened (sharp_ + its name): deconvolution and/or wavelets, then the unsharp mask"));
    t.push_back(Choice<TSharpenMethod>("sharpenMethod", &O::sharpenMethod,
                                       {{"deconvolution", TSharpenMethod::Deconvolution}, {"wavelets", TSharpenMethod::Wavelets},
                                        {"both", TSharpenMethod::Both}},
                                       "deconvolution, wavelets or both", "with sharpen, Richardson-Lucy deconvolution, wavelet layers, or both in turn"));
    // The low limit is part of the range, so 0 is accepted and can stand for measuring the sigma.
    t.push_back(Real("psfSigma", &O::psfSigma, 0, 10,
                     "with sharpen, the Gaussian PSF's sigma in pixels of the sharpened image (0: measured at the planet's limb)"));
    t.push_back(Whole("rlIterations", &O::rlIterations, 0, 500, 1, "with sharpen, Richardson-Lucy iterations"));
    t.push_back(Real("rlRegularisation", &O::rlRegularisation, 0, 0.1,
                     "with sharpen, the total-variation weight that keeps the deconvolution from amplifying noise and ringing"));
    t.push_back(SixReals("waveletGains", &O::waveletGains, 0, 10,
                         "with sharpen, the gain of each wavelet layer, finest first (1 leaves a layer as it is)"));
    t.push_back(SixReals("waveletThresholds", &O::waveletThresholds, 0, 10,
                         "with sharpen, the noise threshold of each wavelet layer in its noise sigmas, finest first (0: none)"));
    t.push_back(Real("unsharpAmount", &O::unsharpAmount, 0, 10, "with sharpen, the unsharp mask's amount (0: off)"));
    // The radius cannot be 0, unlike the amount; the mask is turned off with unsharpAmount
    // instead.
    t.push_back(Real("unsharpRadius", &O::unsharpRadius, 0.3, 20, "with sharpen, the unsharp mask's Gaussian sigma in pixels"));
    t.push_back(Real("unsharpThreshold", &O::unsharpThreshold, 0, 1,
                     "with sharpen, differences from the blurred image below this fraction of full scale are left alone"));
    // This entry is written out because no factory takes free text with a check of its own. Its
    // five parts follow the member order of TOptionEntry: name, meaning, values, set, get.
    t.push_back({"outputPrefix", "text put in front of every stack file's name", "text without \"/\"",
                 [](ProcessingOptions& o, const std::string& v) -> TProblem {
                     // StackFileStem puts the prefix directly in front of the stem, so a slash in
                     // it would turn part of the file name into a folder. An empty prefix is
                     // accepted.
                     if (v.find('/') != std::string::npos) return std::string("a file-name prefix cannot hold \"/\"");
                     o.outputPrefix = v;
                     return {};
                 },
                 [](const ProcessingOptions& o) { return o.outputPrefix; }});
    // 0 lies inside the range, so the setter stores it unchanged; it is not replaced by a number
    // of megabytes here.
    t.push_back(Whole("memoryLimit", &O::memoryLimit, 0, Limits::MaxMemoryLimitMb, 1,
                      "megabytes the analysis windows and the rest stay within, 0 for half the physical memory; "
                      "windows past it are read again when needed, with the same results"));
    return t;
}

}  // namespace

const std::vector<TOptionEntry>& OptionTable()
{
    // Built on the first call and kept until the program ends. C++ initialises a local static once
    // even when several threads arrive together, and as the table is const, references and
    // pointers into it stay valid.
    static const std::vector<TOptionEntry> table = BuildTable();
    return table;
}

// Looks for an exact match, case included, from the front of the table. The caller does not own
// the returned entry, and must test for null before using it.
const TOptionEntry* FindOption(std::string_view name)
{
    for (const TOptionEntry& entry : OptionTable()) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace plenvora
