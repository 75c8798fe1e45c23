// Red and blue windows cut from frames read again, and their stacks.
#include "colourStacking.h"

#include "analysis/frameReaders.h"
#include "analysis/frameWindow.h"
#include "imaging/demosaic.h"
#include "sources/frameSource.h"

#include <algorithm>
#include <cmath>

namespace plenvora {

namespace {

// Samples demosaiced beyond a window on each side, so that its edge pixels interpolate from the
// frame's samples as a demosaicing of the whole frame would.
constexpr int MosaicMargin = 8;

// Columns x0..x1 - 1 and rows y0..y1 - 1 of a frame.
struct TRegion {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
};

}  // namespace

struct TColourChannels::TSlot {
    std::vector<std::uint16_t> storage;  // the red and the blue window, 8- or 16-bit samples
    TCropImage redWindow;
    TCropImage blueWindow;
    TPlacement placement;
};

struct TColourChannels::TExecutor {
    TFramePlane frame;
    std::vector<std::uint8_t> rgb8;
    std::vector<std::uint16_t> rgb16;
    std::vector<std::uint8_t> planes8;    // the region's red, then blue plane
    std::vector<std::uint16_t> planes16;
};

bool StacksInColour(const TBatchContext& ctx)
{
    return ctx.options.colour && ctx.recording && ctx.recording->Colour() != TColourLayout::None;
}

TColourChannels::TColourChannels(TBatchContext& ctx, int factor, int stackWidth, int stackHeight)
    : ctx(ctx), factor(factor)
{
    ResetStack(red, stackWidth, stackHeight);
    ResetStack(blue, stackWidth, stackHeight);
    const int threads = ctx.Pool().Threads();
    readers = WorkerReaders(ctx.Recording(), threads);
    executors.resize(static_cast<std::size_t>(readers.empty() ? 1 : threads));
    for (TExecutor& executor : executors) executor.frame.keepColour = executor.frame.colourOnly = true;
}

TColourChannels::~TColourChannels() = default;

void TColourChannels::Reserve(int slots)
{
    this->slots.resize(static_cast<std::size_t>(slots));
    readable.assign(static_cast<std::size_t>(slots), 0);
}

namespace {

// The red and blue planes of a region from interleaved R, G, B rows, stride samples apart.
template <typename T>
void SplitRedBlue(const T* rgb, int width, int height, std::size_t stride, std::vector<T>& planes)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    planes.resize(2 * pixels);
    T* red = planes.data();
    T* blue = red + pixels;
    for (int y = 0; y < height; ++y, rgb += stride) {
        for (int x = 0; x < width; ++x) {
            *red++ = rgb[3 * x];
            *blue++ = rgb[3 * x + 2];
        }
    }
}

template <typename T>
void CutRedBlue(const TFramePlane& frame, TColourLayout layout, TBayerPattern pattern, TDebayer method, int cx, int cy,
                const std::vector<T>& colour, std::vector<T>& rgb, std::vector<T>& planes, TCropImage& redWindow,
                TCropImage& blueWindow)
{
    const int W = redWindow.Width(), H = redWindow.Height();
    TRegion region{std::max(cx - W / 2, 0), std::max(cy - H / 2, 0), std::min(cx - W / 2 + W, frame.width),
                   std::min(cy - H / 2 + H, frame.height)};
    if (region.x1 <= region.x0 || region.y1 <= region.y0) {  // the window misses the frame: all 0
        CutWindow(TView<T>{}, 0, 0, redWindow);
        CutWindow(TView<T>{}, 0, 0, blueWindow);
        return;
    }
    TRegion read = region;
    if (layout == TColourLayout::Bayer) {
        read.x0 = std::max(region.x0 - MosaicMargin, 0) & ~1;
        read.y0 = std::max(region.y0 - MosaicMargin, 0) & ~1;
        read.x1 = std::min(region.x1 + MosaicMargin, frame.width);
        read.y1 = std::min(region.y1 + MosaicMargin, frame.height);
        const TView<T> mosaic{colour.data() + static_cast<std::size_t>(read.y0) * frame.width + read.x0, read.Width(),
                              read.Height(), frame.width};
        Demosaic(mosaic, pattern, method, rgb);
        SplitRedBlue(rgb.data(), read.Width(), read.Height(), 3 * static_cast<std::size_t>(read.Width()), planes);
    } else {
        SplitRedBlue(colour.data() + 3 * (static_cast<std::size_t>(read.y0) * frame.width + read.x0), read.Width(),
                     read.Height(), 3 * static_cast<std::size_t>(frame.width), planes);
    }
    const std::size_t pixels = static_cast<std::size_t>(read.Width()) * read.Height();
    // The cut fills 0 outside the view, which holds every frame pixel the window covers.
    CutWindow(TView<T>{planes.data(), read.Width(), read.Height(), read.Width()}, cx - read.x0, cy - read.y0, redWindow);
    CutWindow(TView<T>{planes.data() + pixels, read.Width(), read.Height(), read.Width()}, cx - read.x0, cy - read.y0,
              blueWindow);
}

}  // namespace

bool TColourChannels::Cut(int frame, int executor, TSlot& slot)
{
    TExecutor& own = executors[static_cast<std::size_t>(executor)];
    TFrameSource& reader = executor == 0 || readers.empty() ? ctx.Recording() : *readers[static_cast<std::size_t>(executor) - 1];
    if (!reader.Read(frame, own.frame)) return false;
    const TFrameInformation& record = ctx.table.Record(frame);
    const int W = record.cropImage.Width(), H = record.cropImage.Height();
    const bool wide = own.frame.format == TSampleFormat::Grey16;
    slot.storage.resize(static_cast<std::size_t>(W) * H * (wide ? 2 : 1));
    auto* bytes = reinterpret_cast<std::uint8_t*>(slot.storage.data());
    slot.redWindow.Borrow(bytes, W, H, wide);
    slot.blueWindow.Borrow(bytes + static_cast<std::size_t>(W) * H * (wide ? 2 : 1), W, H, wide);
    const int cx = static_cast<int>(std::nearbyint(record.cogX));
    const int cy = static_cast<int>(std::nearbyint(record.cogY));
    const TColourLayout layout = reader.Colour();
    const TBayerPattern pattern = reader.Pattern();
    const TDebayer method = ctx.options.debayer;
    if (wide) {
        CutRedBlue(own.frame, layout, pattern, method, cx, cy, own.frame.colour16, own.rgb16, own.planes16, slot.redWindow,
                   slot.blueWindow);
    } else {
        CutRedBlue(own.frame, layout, pattern, method, cx, cy, own.frame.colour8, own.rgb8, own.planes8, slot.redWindow,
                   slot.blueWindow);
    }
    return true;
}

void TColourChannels::Fill(int first, int last, double driftX, double driftY)
{
    const int count = last - first + 1;
    auto fill = [&](int i, int executor) {
        const int frame = ctx.table.RankedFrame(first + i);
        TSlot& slot = slots[static_cast<std::size_t>(i)];
        const TFrameInformation& record = ctx.table.AtRank(first + i);
        readable[static_cast<std::size_t>(i)] = record.HasPixels() && !record.lost && Cut(frame, executor, slot);
        PlaceFrame(slot.placement, record, frame, driftX, driftY, factor, red.width);
    };
    if (readers.empty()) {
        for (int i = 0; i < count; ++i) fill(i, 0);
    } else {
        ctx.Pool().ParallelFor(count, fill);
    }
    for (int i = 0; i < count; ++i) {
        const TFrameInformation& record = ctx.table.AtRank(first + i);
        if (!readable[static_cast<std::size_t>(i)] && record.HasPixels() && !record.lost) {
            ctx.observer.AddLogLine(ctx.recordingName + "   Frame " + std::to_string(ctx.table.RankedFrame(first + i)) +
                                    " could not be read again for its colours; left out of the stack.");
        }
    }
}

void TColourChannels::Add(int slot, int rowBegin, int rowEnd)
{
    const TSlot& own = slots[static_cast<std::size_t>(slot)];
    AddPlacedWindow(red, own.redWindow, own.placement, rowBegin, rowEnd);
    AddPlacedWindow(blue, own.blueWindow, own.placement, rowBegin, rowEnd);
}

}  // namespace plenvora
