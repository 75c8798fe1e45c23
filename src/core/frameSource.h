// The frame source: one open recording's frames, whatever reader delivers them. The readers live
// on the sources floor; the stages see a recording only through this.
#pragma once

#include "core/bitmap24.h"
#include "core/framePlane.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ratio>
#include <string>

namespace plenvora {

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
    // as Read. The readers' common way is PictureOfFrame (sources floor).
    virtual bool ReadPicture(int frame, TBitmap24& bitmap) = 0;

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

}  // namespace plenvora
