// The planet as recordings: 8-bit, 24-bit and 16-bit movies, FITS folders, SER files, and the coloured planet's.
#include "syntheticPlanet.h"

#include "aviWriter.h"
#include "fitsWriter.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

namespace plenvora::tools {
namespace {

// Turns a synthetic planet into recordings: a generator built from the spec draws the frames, the
// samples are converted to the layout and bit depth of the target, and a writer takes them in
// frame order. Grey recordings draw through TFrameDrawer, which can repeat earlier planes, while
// the colour ones call RenderColour for each frame. The AVI and SER functions must call Finish
// after the last frame; the video function instead hands its drawing to WriteColourVideo as a
// callback. Where a truth list is passed, entry n belongs to frame n.
std::string FitsFrameName(int number)
{
    char digits[16];
    auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    std::string text(digits, result.ptr);
    // Zeros in front make the names sort in frame order: 7 gives frame_00007.fit. From 100000 on
    // the name grows longer, and sorting by name no longer follows the numbers.
    if (text.size() < 5) text.insert(0, 5 - text.size(), '0');
    return "frame_" + text + ".fit";
}

// Frames for the writers in order; with distinctFrames set, each is drawn once and then repeated,
// so a recording of many gigabytes is written in a fraction of the drawing time.
template <class TSample>
class TFrameDrawer {
public:
    explicit TFrameDrawer(const TPlanetGenerator& generator) : generator(generator) {}

    // Frames must be asked for from 0 upward without gaps, because the cache grows by one plane at
    // a time. With distinctFrames 3, frames 0, 1 and 2 are rendered and stored; frame 3 gets index
    // 0 and comes back as a copy of the first plane with its truth.
    TPlanetFrameTruth Draw(int frame, std::vector<TSample>& plane)
    {
        const int distinct = generator.Spec().distinctFrames;
        // Zero or less turns the repetition off: each frame is rendered and nothing is kept, so
        // the cache takes no memory.
        if (distinct <= 0) return generator.Render(frame, plane);
        const auto index = static_cast<std::size_t>(frame % distinct);
        if (index == planes.size()) {
            truths.push_back(generator.Render(static_cast<int>(index), plane));
            planes.push_back(plane);
        }
        plane = planes[index];
        return truths[index];
    }

private:
    const TPlanetGenerator& generator;
    std::vector<std::vector<TSample>> planes;
    std::vector<TPlanetFrameTruth> truths;
};

// An 8-bit "Y800" movie of the spec's frames, or a 24-bit "DIB " one; OpenDML with a RIFF size.
TAviFormat MovieFormat(const TPlanetSpec& spec, bool bitmap24, std::int64_t openDmlRiffBytes = 0)
{
    TAviFormat format;
    format.width = spec.width;
    format.height = spec.height;
    if (bitmap24) {
        format.handler = "DIB ";
        format.compression = "";
        format.bitsPerPixel = 24;
    }
    format.openDml = openDmlRiffBytes > 0;
    if (format.openDml) format.riffBytes = openDmlRiffBytes;
    return format;
}

// Which channel (0 red, 1 green, 2 blue) the mosaic holds at (x, y); colorId 8..11 is RGGB, GRBG,
// GBRG, BGGR.
int MosaicChannel(int colorId, int x, int y)
{
    // One row per colorId, and in it the 2 x 2 cell in the order top left, top right, bottom left,
    // bottom right. For colorId 9 at (3, 0) the column is 0 * 2 + 1 = 1, which holds 0, red.
    // Callers must have checked that colorId is 8..11, as it indexes the table directly.
    static constexpr int cells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    return cells[colorId - 8][(y & 1) * 2 + (x & 1)];
}

}  // namespace

std::vector<std::vector<std::uint8_t>> RenderPlanes(const TPlanetSpec& spec)
{
    const TPlanetGenerator generator(spec);
    // A negative frame count gives an empty list, where the cast alone would ask for an enormous
    // one.
    std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(std::max(spec.frames, 0)));
    for (std::size_t f = 0; f < planes.size(); ++f) generator.Render(static_cast<int>(f), planes[f]);
    return planes;
}

void WritePlanetRecording(const std::filesystem::path& path, const TPlanetSpec& spec, bool bitmap24,
                          std::vector<TPlanetFrameTruth>* truth, std::int64_t openDmlRiffBytes)
{
    const TPlanetGenerator generator(spec);
    const TAviFormat format = MovieFormat(spec, bitmap24, openDmlRiffBytes);
    if (truth) truth->clear();
    TAviWriter writer(path, format);
    std::vector<std::uint8_t> plane;
    TFrameDrawer<std::uint8_t> drawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        const TPlanetFrameTruth drawn = drawer.Draw(frame, plane);
        // An 8-bit frame is stored exactly as the plane holds it.
        writer.AddFrame(bitmap24 ? BitmapFrameBytes(plane, spec.width, spec.height) : plane);
        if (truth) truth->push_back(drawn);
    }
    writer.Finish();
}

void WritePlanetY16Recording(const std::filesystem::path& path, const TPlanetSpec& spec, int depth)
{
    // Checked before the writer exists; the range also keeps the shift below within 0..7.
    if (depth < 9 || depth > 16) throw std::invalid_argument("depth must be 9..16");
    const TPlanetGenerator generator(spec);
    TAviFormat format = MovieFormat(spec, false);
    format.handler = "Y16 ";
    format.compression = "Y16 ";
    format.bitsPerPixel = 16;
    TAviWriter writer(path, format);
    std::vector<std::uint16_t> plane;
    std::vector<std::uint8_t> stored;
    TFrameDrawer<std::uint16_t> drawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        drawer.Draw(frame, plane);
        stored.resize(2 * plane.size());
        for (std::size_t i = 0; i < plane.size(); ++i) {
            // The shift keeps the top depth bits and sets them at the low end: with depth 12,
            // 0xABCD becomes 0x0ABC and is stored as the bytes BC, 0A. Splitting by hand puts the
            // low byte first whatever the machine's own byte order.
            const auto value = static_cast<std::uint16_t>(plane[i] >> (16 - depth));
            stored[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
            stored[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
        writer.AddFrame(stored);
    }
    writer.Finish();
}

void WritePlanetFitsFolder(const std::filesystem::path& folder, const TPlanetSpec& spec,
                           std::vector<TPlanetFrameTruth>* truth)
{
    const TPlanetGenerator generator(spec);
    std::filesystem::create_directories(folder);
    if (truth) truth->clear();
    std::vector<std::uint16_t> plane;
    TFrameDrawer<std::uint16_t> drawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        const TPlanetFrameTruth drawn = drawer.Draw(frame, plane);
        // File numbers start at 1 while frames start at 0, so truth entry 0 describes
        // frame_00001.fit. Samples go out at full 16 bits, with no shift.
        WriteFitsFile(folder / FitsFrameName(frame + 1), spec.width, spec.height, plane);
        if (truth) truth->push_back(drawn);
    }
}

void WritePlanetSer(const std::filesystem::path& path, const TPlanetSpec& spec, const TSerFormat& format,
                    std::vector<TPlanetFrameTruth>* truth)
{
    const TPlanetGenerator generator(spec);
    TSerFormat sized = format;
    sized.width = spec.width;
    sized.height = spec.height;
    const int samplesPerPixel = format.colorId == 100 || format.colorId == 101 ? 3 : 1;
    if (truth) truth->clear();
    TSerWriter writer(path, sized);
    std::vector<std::uint8_t> narrow;
    std::vector<std::uint16_t> wide;
    std::vector<std::uint16_t> samples;
    // The depth is fixed for the whole call, so just one of the two drawers is used and the
    // other's cache stays empty.
    TFrameDrawer<std::uint8_t> narrowDrawer(generator);
    TFrameDrawer<std::uint16_t> wideDrawer(generator);
    for (int frame = 0; frame < spec.frames; ++frame) {
        const TPlanetFrameTruth drawn = format.depth > 8 ? wideDrawer.Draw(frame, wide) : narrowDrawer.Draw(frame, narrow);
        const std::size_t pixels = static_cast<std::size_t>(spec.width) * spec.height;
        samples.resize(pixels * samplesPerPixel);
        for (std::size_t i = 0; i < pixels; ++i) {
            // Above 8 bits the 16-bit sample is shifted down, so 65535 at depth 10 becomes 1023;
            // otherwise the byte goes in unchanged. Three-sample formats get the same value three
            // times, which makes the picture grey and the channel order irrelevant.
            const auto value = format.depth > 8 ? static_cast<std::uint16_t>(wide[i] >> (16 - format.depth)) : narrow[i];
            for (int c = 0; c < samplesPerPixel; ++c) samples[i * samplesPerPixel + c] = value;
        }
        writer.AddFrame(samples);
        if (truth) truth->push_back(drawn);
    }
    writer.Finish();
}

void WriteColourPlanetSer(const std::filesystem::path& path, const TPlanetSpec& spec, const TSerFormat& format,
                          const TColourSpec& colour)
{
    const bool rgb = format.colorId == 100 || format.colorId == 101;
    if (!rgb && (format.colorId < 8 || format.colorId > 11)) throw std::invalid_argument("colorId");
    const TPlanetGenerator generator(spec);
    TSerFormat sized = format;
    sized.width = spec.width;
    sized.height = spec.height;
    TSerWriter writer(path, sized);
    std::vector<std::uint16_t> channels[3], samples;
    const int shift = 16 - std::max(format.depth, 8);  // 8-bit and shallower: the 0..255 picture
    for (int frame = 0; frame < spec.frames; ++frame) {
        RenderColour(generator, colour, frame, channels[0], channels[1], channels[2]);
        samples.clear();
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * spec.width + x;
                const auto sample = [&](int c) { return static_cast<std::uint16_t>(channels[c][i] >> shift); };
                // A mosaic pixel keeps just the one channel its cell calls for; the full layouts
                // store three, red first for 100 and blue first for 101.
                if (!rgb) samples.push_back(sample(MosaicChannel(format.colorId, x, y)));
                else if (format.colorId == 100) samples.insert(samples.end(), {sample(0), sample(1), sample(2)});
                else samples.insert(samples.end(), {sample(2), sample(1), sample(0)});
            }
        }
        writer.AddFrame(samples);
    }
    writer.Finish();
}

void WriteColourPlanetAvi(const std::filesystem::path& path, const TPlanetSpec& spec, int colorId,
                          const TColourSpec& colour)
{
    const bool bitmap = colorId == 100;
    if (!bitmap && (colorId < 8 || colorId > 11)) throw std::invalid_argument("colorId");
    const TPlanetGenerator generator(spec);
    TAviWriter writer(path, MovieFormat(spec, bitmap));
    std::vector<std::uint16_t> channels[3];
    // Bitmap rows must fill whole groups of 4 bytes, and 3 * width + width % 4 gives that: width 5
    // needs 15 + 1 = 16, width 6 needs 18 + 2 = 20. Mosaic rows get no padding.
    const int stride = bitmap ? 3 * spec.width + spec.width % 4 : spec.width;
    // Filled with zeros once: the loops never write the padding bytes, so they stay zero in each
    // frame.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * spec.height, 0);
    for (int frame = 0; frame < spec.frames; ++frame) {
        RenderColour(generator, colour, frame, channels[0], channels[1], channels[2]);
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * spec.width + x;
                const auto sample = [&](int c) { return static_cast<std::uint8_t>(channels[c][i] >> 8); };
                if (!bitmap) {
                    bytes[i] = sample(MosaicChannel(colorId, x, y));
                    continue;
                }
                // Bottom-up rows of blue, green, red.
                const std::size_t at = static_cast<std::size_t>(spec.height - 1 - y) * stride + 3 * x;
                bytes[at] = sample(2);
                bytes[at + 1] = sample(1);
                bytes[at + 2] = sample(0);
            }
        }
        writer.AddFrame(bytes);
    }
    writer.Finish();
}

void WriteColourPlanetVideo(const std::filesystem::path& path, const TPlanetSpec& spec, TVideoFormat format,
                            const TColourSpec& colour)
{
    const TPlanetGenerator generator(spec);
    format.width = spec.width;
    format.height = spec.height;
    std::vector<std::uint16_t> channels[3];
    // WriteColourVideo asks for frames by number. The callback writes by index without resizing,
    // so rgb must arrive with room for three samples per pixel. The channel planes live outside
    // the callback so that their storage can be reused between frames.
    WriteColourVideo(path, format, spec.frames, [&](int frame, std::vector<std::uint16_t>& rgb) {
        RenderColour(generator, colour, frame, channels[0], channels[1], channels[2]);
        for (std::size_t i = 0; i < channels[0].size(); ++i) {
            for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = channels[c][i];
        }
    });
}

}  // namespace plenvora::tools
