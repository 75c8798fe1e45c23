// The frame source: one recording's frames, whatever file or folder they come from.
#pragma once

#include "core/bitmap24.h"
#include "core/processingOptions.h"
#include "core/view.h"
#include "fitsReader.h"
#include "imaging/demosaic.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plenvora {

// What a source delivers per sample. 8-bit grey takes the 0..255 scale, 16-bit grey the 0..65535
// scale (windows of 16-bit values, full scale 65535). Colour sources deliver their analysis plane
// in one of these and their colour beside it.
enum class TSampleFormat { Grey8, Grey16 };

// The colour a source's frames carry beside the grey plane: three samples a pixel, or a mosaic.
enum class TColourLayout { None, Rgb, Bayer };

// One frame, owned by the caller and reused from frame to frame (a source only resizes it).
// Rows top-down, stride == width; the samples are in grey8 or grey16 as format says.
struct TFramePlane {
    TSampleFormat format = TSampleFormat::Grey8;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey8;
    TImgWord grey16;
    // Set by the caller: a colour source then also fills colour8 or colour16 (the grey plane's
    // width), with interleaved R, G, B samples or with the mosaic, on the grey plane's scale.
    bool keepColour = false;
    // With keepColour: only the colour samples are wanted; a mosaic source may then leave the grey
    // plane unspecified (it saves demosaicing the whole frame).
    bool colourOnly = false;
    std::vector<std::uint8_t> colour8;
    std::vector<std::uint16_t> colour16;

    TView<std::uint8_t> Grey8() const { return {grey8.data(), width, height, width}; }
    TView<std::uint16_t> Grey16() const { return {grey16.pixels.data(), width, height, width}; }
};

// A moment in UTC, in the 100 ns steps that recordings store their capture times in.
using TFrameTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>;

class TFrameSource {
public:
    virtual ~TFrameSource() = default;

    virtual int FrameCount() const = 0;
    // The frame size; a source that learns it from its frames (FITS files) gives the size of the
    // frame read last, 0 before the first.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual TSampleFormat Format() const = 0;
    // Grey sources have none; the grey plane of a colour source is its green unless GreyIsGreen
    // says otherwise (green is then stacked from the colour samples like red and blue).
    virtual TColourLayout Colour() const { return TColourLayout::None; }
    virtual bool GreyIsGreen() const { return true; }
    // The mosaic's pattern, for Bayer sources.
    virtual TBayerPattern Pattern() const { return TBayerPattern::RGGB; }

    // Fills plane with frame `frame` (0-based). False when it cannot be read (out of range,
    // damaged, short): the plane's contents are then unspecified and must not be analysed.
    // Never throws for a damaged file.
    virtual bool Read(int frame, TFramePlane& plane) = 0;

    // The frame as a 24-bit picture (the ordered bitmaps, the preview): grey repeated in the three
    // bytes, the high byte of 16-bit samples; colour sources give their colours. Same result rules
    // as Read.
    virtual bool ReadPicture(int frame, TBitmap24& bitmap);

    // A second, independent reader of the same recording, so that workers read frames side by side;
    // null when the source can only read in order or the recording no longer opens alike.
    virtual std::unique_ptr<TFrameSource> Twin() const { return nullptr; }

    // True when a frame before the last one read costs reading from the start again (a video
    // decoder): frames are then best read in order, once.
    virtual bool ReadsInOrder() const { return false; }

    // When the frame was captured, for sources that record it (a SER time trailer, a FITS DATE-OBS);
    // none otherwise.
    virtual std::optional<TFrameTime> FrameTime(int frame)
    {
        static_cast<void>(frame);
        return std::nullopt;
    }

    // Why the last Read that failed did ("short read", "BITPIX -32, not 16", ...).
    virtual std::string Failure() const { return {}; }

    // What was opened, for the log ("SER, 16-bit (12 used), ..."); empty when nothing to add.
    virtual std::string Description() const { return {}; }
};

using TMessageSink = std::function<void(const std::string&)>;

// "1280 x 960, 3,304 frames", for a source's Description.
std::string FrameSizeText(int width, int height, int frames);

struct TImgFolder;

// A folder of FITS frames as listed (16-bit grey).
std::unique_ptr<TFrameSource> OpenFitsFolder(const TImgFolder& folder);

// The movie through our AVI reader alone (no other reader tried); null when it does not open.
// sampleDepth as TReadOptions has it.
std::unique_ptr<TFrameSource> OpenAviFile(const std::filesystem::path& path, const TMessageSink& sink, int sampleDepth = 0);

// How the readers take samples whose layout the file leaves open.
struct TReadOptions {
    TByteOrder byteOrder = TByteOrder::Auto;  // of 16-bit samples
    int sampleDepth = 0;                      // bits used of 16-bit samples; 0: the file's own
    TBayerChoice bayer = TBayerChoice::Auto;  // a grey recording's mosaic
    TDebayer debayer = TDebayer::EdgeAware;
    bool colour = false;  // decoded videos deliver their colour (our own readers always do)
};

// The grey source's samples as a mosaic of the pattern: its grey plane becomes the demosaiced green.
std::unique_ptr<TFrameSource> MosaicSource(std::unique_ptr<TFrameSource> grey, TBayerPattern pattern, TDebayer method);

TReadOptions ReadOptionsOf(const ProcessingOptions& options);

// Opens a recording file with the reader its content calls for: SER by its signature, else our
// AVI reader, else FFmpeg. Null when none can, with the reason in *failure. The readers' messages
// (a movie recovered by scanning, an unreadable format with what was found) go to sink.
std::unique_ptr<TFrameSource> OpenRecordingFile(const std::filesystem::path& path, const TReadOptions& options,
                                                const TMessageSink& sink, std::string* failure = nullptr);

}  // namespace plenvora
