// SER reader.
//
// Layout (every number little-endian):
//   0   "LUCAM-RECORDER"          14 bytes
//   14  LuID                      int32
//   18  ColorID                   int32: 0 mono, 8..11 Bayer RGGB GRBG GBRG BGGR, 16..19 CMY
//                                 mosaics, 100 RGB, 101 BGR (three samples a pixel)
//   22  LittleEndian              int32 (unreliable: most writers store little-endian anyway)
//   26  ImageWidth, ImageHeight   int32 each
//   34  PixelDepthPerPlane        int32, 1..16
//   38  FrameCount                int32
//   42  Observer, Instrument, Telescope   40 bytes each
//   162 DateTime, DateTime_UTC    int64 each
//   178 frames: rows top-down, one byte a sample for depth <= 8, else a 16-bit word
//   then optionally one int64 timestamp per frame
#include "serReader.h"

#include "byteFile.h"
#include "core/limits.h"
#include "wordSamples.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace plenvora {
namespace {

constexpr char Signature[] = "LUCAM-RECORDER";
constexpr std::size_t SignatureBytes = sizeof(Signature) - 1;

enum class TCells { Mono, Bayer, Rgb };

struct TSerLayout {
    TSerHeader header;
    TCells cells = TCells::Mono;
    int samplesPerPixel = 1;
    int bytesPerSample = 1;
    int usedDepth = 8;              // of 16-bit samples: bits below the shift
    bool bigEndian = false;
    std::int64_t frameBytes = 0;
    int frameCount = 0;
};

std::optional<TSerHeader> ParseHeader(const std::uint8_t* bytes)
{
    if (!IsSerSignature(bytes, SerHeaderBytes)) return std::nullopt;
    TSerHeader header;
    header.colorId = I32LE(bytes + 18);
    header.littleEndian = I32LE(bytes + 22);
    header.width = I32LE(bytes + 26);
    header.height = I32LE(bytes + 30);
    header.depth = I32LE(bytes + 34);
    header.frameCount = I32LE(bytes + 38);
    return header;
}

std::string ColourNote(std::int32_t colorId)
{
    switch (colorId) {
    case 0: return {};
    case 8: case 9: case 10: case 11: return {};  // the mosaic's source names its pattern
    case 100: return "RGB";
    case 101: return "BGR";
    default: return "CMY mosaic " + std::to_string(colorId) + " read as grey (its raw samples)";
    }
}

// The header checked and turned into a frame layout; an empty optional with the reason when refused.
std::optional<TSerLayout> LayoutOf(const TSerHeader& header, std::int64_t fileSize, const TReadOptions& options,
                                   std::string& reason)
{
    if (header.width <= 0 || header.height <= 0 || header.width > Limits::MaxFrameSide ||
        header.height > Limits::MaxFrameSide) {
        reason = "frame size " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                 " is outside 1.." + std::to_string(Limits::MaxFrameSide);
        return std::nullopt;
    }
    if (header.depth < 1 || header.depth > 16) {
        reason = "sample depth " + std::to_string(header.depth) + " is outside 1..16";
        return std::nullopt;
    }
    TSerLayout layout;
    layout.header = header;
    if (header.colorId >= 8 && header.colorId <= 11) layout.cells = TCells::Bayer;
    if (header.colorId == 100 || header.colorId == 101) {
        layout.cells = TCells::Rgb;
        layout.samplesPerPixel = 3;
    }
    layout.bytesPerSample = header.depth <= 8 ? 1 : 2;
    layout.usedDepth = header.depth;
    if (layout.bytesPerSample == 2) layout.usedDepth = UserDepth(options.sampleDepth).value_or(header.depth);
    layout.frameBytes = std::int64_t{header.width} * header.height * layout.samplesPerPixel * layout.bytesPerSample;
    if (layout.frameBytes > Limits::MaxFrameBytes) {
        reason = "a frame of " + std::to_string(layout.frameBytes) + " bytes is larger than this reader takes";
        return std::nullopt;
    }
    const std::int64_t frameSpace = fileSize - static_cast<std::int64_t>(SerHeaderBytes);
    if (frameSpace < layout.frameBytes) {
        reason = "a frame of " + std::to_string(layout.frameBytes) + " bytes is larger than the file holds";
        return std::nullopt;
    }
    // A count of 0 (never patched) or one past the end: the whole frames present.
    std::int64_t frames = frameSpace / layout.frameBytes;
    if (header.frameCount > 0 && header.frameCount < frames) frames = header.frameCount;
    layout.frameCount = static_cast<int>(std::min<std::int64_t>(frames, Limits::MaxRecordingFrames));
    return layout;
}

std::uint16_t Word(const std::uint8_t* p, bool bigEndian) { return bigEndian ? U16BE(p) : U16LE(p); }

// How well an order explains the samples: the samples above the depth's largest value, and the
// sum of differences between neighbouring samples of one colour along the rows.
struct TOrderScore {
    std::int64_t overflows = 0;
    std::uint64_t roughness = 0;
};

TOrderScore ScoreOrder(const TSerLayout& layout, const std::vector<std::uint8_t>& frame, bool bigEndian)
{
    TOrderScore score;
    const std::uint32_t largest = (std::uint32_t{1} << layout.header.depth) - 1;
    const int step = layout.cells == TCells::Bayer ? 2 : layout.samplesPerPixel;
    const std::int64_t rowSamples = std::int64_t{layout.header.width} * layout.samplesPerPixel;
    for (std::int64_t y = 0; y < layout.header.height; ++y) {
        const std::uint8_t* row = frame.data() + y * rowSamples * 2;
        for (std::int64_t i = 0; i < rowSamples; ++i) {
            const std::uint32_t v = Word(row + 2 * i, bigEndian);
            if (v > largest) ++score.overflows;
            if (i >= step) {
                const std::uint32_t before = Word(row + 2 * (i - step), bigEndian);
                score.roughness += v > before ? v - before : before - v;
            }
        }
    }
    return score;
}

class TSerSource final : public TFrameSource {
public:
    TSerSource(std::filesystem::path path, TByteFile file, const TSerLayout& layout)
        : path(std::move(path)), file(std::move(file)), layout(layout)
    {
    }

    int FrameCount() const override { return layout.frameCount; }
    int Width() const override { return layout.header.width; }
    int Height() const override { return layout.header.height; }
    TSampleFormat Format() const override
    {
        return layout.bytesPerSample == 2 ? TSampleFormat::Grey16 : TSampleFormat::Grey8;
    }
    TColourLayout Colour() const override
    {
        return layout.cells == TCells::Rgb ? TColourLayout::Rgb : TColourLayout::None;
    }

    bool ReadPicture(int frame, TBitmap24& bitmap) override { return PictureOfFrame(*this, frame, bitmap); }
    bool Read(int frame, TFramePlane& plane) override
    {
        if (frame < 0 || frame >= layout.frameCount) {
            failure = "no frame " + std::to_string(frame);
            return false;
        }
        const int w = layout.header.width;
        const int h = layout.header.height;
        const std::size_t pixels = static_cast<std::size_t>(w) * h;
        plane.format = Format();
        plane.width = w;
        plane.height = h;
        // Mono 8-bit frames (and mosaics) land in the plane as stored; every other layout is
        // converted from raw.
        if (layout.cells != TCells::Rgb && layout.bytesPerSample == 1) {
            plane.grey8.resize(pixels);
            return ReadRaw(frame, plane.grey8.data());
        }
        // Mono 16-bit frames too, scaled where they lie: no copy of the stored frame.
        if (layout.cells == TCells::Mono) {
            plane.grey16.width = w;
            plane.grey16.height = h;
            plane.grey16.pixels.resize(pixels);
            std::uint16_t* words = plane.grey16.pixels.data();
            if (!ReadRaw(frame, reinterpret_cast<std::uint8_t*>(words))) return false;
            ScaleInPlace(words, pixels, layout.bigEndian != (std::endian::native == std::endian::big), 16 - layout.usedDepth);
            return true;
        }
        raw.resize(static_cast<std::size_t>(layout.frameBytes));
        if (!ReadRaw(frame, raw.data())) return false;
        const bool colour = plane.keepColour && layout.cells == TCells::Rgb;
        if (layout.bytesPerSample == 1) {
            plane.grey8.resize(pixels);
            if (colour) plane.colour8.resize(3 * pixels);
            Convert(plane.grey8.data(), colour ? plane.colour8.data() : nullptr, [this](std::size_t i) { return raw[i]; });
        } else {
            plane.grey16.width = w;
            plane.grey16.height = h;
            plane.grey16.pixels.resize(pixels);
            if (colour) plane.colour16.resize(3 * pixels);
            const int shift = 16 - layout.usedDepth;
            const bool big = layout.bigEndian;
            Convert(plane.grey16.pixels.data(), colour ? plane.colour16.data() : nullptr, [this, shift, big](std::size_t i) {
                const std::uint32_t v = std::uint32_t{Word(raw.data() + 2 * i, big)} << shift;
                return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF));
            });
        }
        return true;
    }

    std::unique_ptr<TFrameSource> Twin() const override
    {
        try {
            TByteFile again(path);
            if (again.Size() < file.Size()) return nullptr;
            return std::make_unique<TSerSource>(path, std::move(again), layout);
        } catch (const TFormatError&) {
            return nullptr;
        }
    }

    std::optional<TFrameTime> FrameTime(int frame) override
    {
        if (!timesRead) ReadTimes();
        if (frame < 0 || static_cast<std::size_t>(frame) >= times.size()) return std::nullopt;
        // 0 is what writers store when they had no clock; beyond 9999-12-31 is no date at all.
        constexpr std::int64_t lastTick = 3'155'378'975'999'999'999;
        constexpr std::int64_t unixEpochTick = 621'355'968'000'000'000;  // 1970-01-01 counted from 0001-01-01
        const std::int64_t ticks = times[static_cast<std::size_t>(frame)];
        if (ticks <= 0 || ticks > lastTick) return std::nullopt;
        return TFrameTime(TFrameTime::duration(ticks - unixEpochTick));
    }

    std::string Failure() const override { return failure; }

    std::string Description() const override
    {
        std::string text = "SER, " + std::to_string(layout.bytesPerSample * 8) + "-bit";
        if (layout.bytesPerSample == 2) {
            if (layout.usedDepth < 16) text += " (" + std::to_string(layout.usedDepth) + " used)";
            text += layout.bigEndian ? ", big-endian" : ", little-endian";
        }
        text += ", " + FrameSizeText(layout.header.width, layout.header.height, layout.frameCount);
        const std::string note = ColourNote(layout.header.colorId);
        if (!note.empty()) text += ", " + note;
        return text;
    }

    // Decides the byte order of 16-bit samples from the first frames, once per recording.
    void DecideByteOrder(TByteOrder order)
    {
        if (layout.bytesPerSample != 2 || order != TByteOrder::Auto) {
            layout.bigEndian = order == TByteOrder::Big;
            return;
        }
        TOrderScore little, big;
        raw.resize(static_cast<std::size_t>(layout.frameBytes));
        for (int f = 0; f < std::min(DecisionFrames, layout.frameCount); ++f) {
            if (!ReadRaw(f, raw.data())) break;
            const TOrderScore l = ScoreOrder(layout, raw, false);
            const TOrderScore b = ScoreOrder(layout, raw, true);
            little.overflows += l.overflows;
            little.roughness += l.roughness;
            big.overflows += b.overflows;
            big.roughness += b.roughness;
        }
        if ((little.overflows > 0) != (big.overflows > 0)) layout.bigEndian = little.overflows > 0;
        else layout.bigEndian = big.roughness < little.roughness;
    }

private:
    // The trailer follows the declared frames; a count never patched, or one larger than the file
    // holds, leaves nowhere to find it.
    void ReadTimes()
    {
        timesRead = true;
        if (layout.header.frameCount != layout.frameCount) return;
        const std::int64_t position = static_cast<std::int64_t>(SerHeaderBytes) + layout.frameCount * layout.frameBytes;
        const auto bytes = static_cast<std::size_t>(layout.frameCount) * 8;
        if (file.Size() - position < static_cast<std::int64_t>(bytes)) return;
        std::vector<std::uint8_t> trailer(bytes);
        try {
            if (file.ReadAt(position, trailer.data(), bytes) != bytes) return;
        } catch (const TFormatError&) {
            return;
        }
        times.resize(static_cast<std::size_t>(layout.frameCount));
        for (std::size_t f = 0; f < times.size(); ++f) {
            times[f] = static_cast<std::int64_t>(U64LE(trailer.data() + 8 * f));
        }
    }

    bool ReadRaw(int frame, std::uint8_t* destination)
    {
        const std::int64_t position = static_cast<std::int64_t>(SerHeaderBytes) + frame * layout.frameBytes;
        const auto bytes = static_cast<std::size_t>(layout.frameBytes);
        try {
            if (file.ReadAt(position, destination, bytes) == bytes) return true;
            failure = "the file ends inside frame " + std::to_string(frame);
        } catch (const TFormatError& error) {
            failure = error.what();
        }
        return false;
    }

    // Fills width x height grey samples from the raw frame, and with rgb (RGB layouts only) the
    // interleaved R, G, B samples; sample(i) gives raw sample i, scaled.
    template <typename T, typename F>
    void Convert(T* out, T* rgb, F sample) const
    {
        const std::size_t n = static_cast<std::size_t>(layout.header.width) * layout.header.height;
        if (layout.cells != TCells::Rgb) {
            for (std::size_t i = 0; i < n; ++i) out[i] = sample(i);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) out[i] = sample(3 * i + 1);
        if (!rgb) return;
        const bool bgr = layout.header.colorId == 101;
        for (std::size_t i = 0; i < n; ++i) {
            rgb[3 * i] = sample(3 * i + (bgr ? 2 : 0));
            rgb[3 * i + 1] = out[i];
            rgb[3 * i + 2] = sample(3 * i + (bgr ? 0 : 2));
        }
    }

    std::filesystem::path path;
    TByteFile file;
    TSerLayout layout;
    std::vector<std::uint8_t> raw;  // one stored frame, for the layouts that are converted
    std::string failure;
    bool timesRead = false;
    std::vector<std::int64_t> times;  // 100 ns ticks since 0001-01-01 UTC, one per frame
};

}  // namespace

bool IsSerSignature(const std::uint8_t* bytes, std::size_t count)
{
    return count >= SignatureBytes && std::memcmp(bytes, Signature, SignatureBytes) == 0;
}

std::unique_ptr<TFrameSource> OpenSerFile(const std::filesystem::path& path, const TReadOptions& options,
                                          std::string& reason)
{
    try {
        TByteFile file(path);
        std::uint8_t bytes[SerHeaderBytes];
        if (file.ReadAt(0, bytes, SerHeaderBytes) != SerHeaderBytes) {
            reason = "the header is cut short";
            return nullptr;
        }
        const std::optional<TSerHeader> header = ParseHeader(bytes);
        if (!header) {
            reason = "no SER signature";
            return nullptr;
        }
        const std::optional<TSerLayout> layout = LayoutOf(*header, file.Size(), options, reason);
        if (!layout) return nullptr;
        auto source = std::make_unique<TSerSource>(path, std::move(file), *layout);
        source->DecideByteOrder(options.byteOrder);
        // The header's mosaic unless the user names another or none.
        std::optional<TBayerPattern> pattern = PatternOf(options.bayer);
        if (options.bayer == TBayerChoice::Auto && layout->cells == TCells::Bayer) {
            pattern = static_cast<TBayerPattern>(header->colorId - 8);
        }
        if (pattern && layout->cells != TCells::Rgb) return MosaicSource(std::move(source), *pattern, options.debayer);
        return source;
    } catch (const TFormatError& error) {
        reason = error.what();
        return nullptr;
    }
}

}  // namespace plenvora
