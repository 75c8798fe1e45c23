// Red and blue windows cut from frames read again, and their stacks.
#include "colourStacking.h"

#include "analysis/frameReaders.h"
#include "analysis/frameWindow.h"
#include "analysis/windowSupply.h"
#include "imaging/demosaic.h"
#include "sources/frameSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>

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

// One stacked frame's colours. The windows borrow their pixels from storage, so they are valid
// only until it is resized; Cut sets up both together.
struct TColourChannels::TSlot {
    std::vector<std::uint16_t> storage;  // the red, blue (and green) windows, 8- or 16-bit samples
    std::array<TCropImage, 3> windows;   // red, blue, green
    TPlacement placement;
};

// Working buffers of one executor, kept from frame to frame so that their memory is reused. Two
// threads must not share one.
struct TColourChannels::TExecutor {
    TFramePlane frame;
    std::vector<std::uint8_t> rgb8;
    std::vector<std::uint16_t> rgb16;
    std::vector<std::uint8_t> planes8;    // the region's red, blue (and green) planes
    std::vector<std::uint16_t> planes16;
};

std::size_t ColourStackBytes(std::size_t cells, bool analysisIsGreen)
{
    // Two channels come to 56 bytes a cell plus 16 MiB, three to 72 bytes a cell plus 24 MiB.
    const std::size_t channels = analysisIsGreen ? 2 : 3;
    return cells * (channels * 16 + 4 * 6) + (std::size_t{4} << 20) * channels * 2;
}

// Green gets a stack of its own only when the analysis image is not already green. The constructor
// may also run through the recording once to fill the spill.
TColourChannels::TColourChannels(TBatchContext& ctx, int factor, int stackWidth, int stackHeight)
    : ctx(ctx), factor(factor), ownGreen(!ctx.traits.analysisIsGreen)
{
    ResetStack(red, stackWidth, stackHeight);
    ResetStack(blue, stackWidth, stackHeight);
    if (ownGreen) ResetStack(green, stackWidth, stackHeight);
    const int threads = ctx.Pool().Threads();
    readers = WorkerReaders(ctx.Recording(), threads);
    // Without extra readers there is a single executor, and Fill then works through its frames one
    // after another.
    executors.resize(static_cast<std::size_t>(readers.empty() ? 1 : threads));
    for (TExecutor& executor : executors) executor.frame.keepColour = executor.frame.colourOnly = true;
    // Comes last because the spill pass calls Cut as executor 0, which needs the executors and
    // their colour flags in place.
    if (ctx.Recording().ReadsInOrder()) SpillInFrameOrder();
}

// Stacking walks the ranks, and each frame behind the decoder costs a seek and a decode from its
// key frame; one pass in frame order costs one decode of each frame.
void TColourChannels::SpillInFrameOrder()
{
    std::vector<int> frames;
    // stackEnd is a rank that is itself stacked, hence <=; the limit keeps it within the ranked
    // frames.
    for (int r = 0; r <= std::min(ctx.stackPoints.stackEnd, ctx.RankedCount() - 1); ++r) {
        const TFrameInformation& record = ctx.table.AtRank(r);
        if (record.HasPixels() && !record.lost) frames.push_back(ctx.table.RankedFrame(r));
    }
    if (frames.empty()) return;
    // The frames were gathered by rank; sorting makes the decoder go forward only.
    std::sort(frames.begin(), frames.end());
    TSlot cut;
    // The first frame's window sets the record size for the whole spill, so the windows of the
    // stacked frames must have one size.
    const std::size_t bytes = SlotBytes(ctx.table.Record(frames.front()).cropImage);
    // Without a spill nothing is lost but time: Cut then reads each frame from the recording.
    if (!OpenSpill(ctx, spill, bytes, "the video is decoded again for each stacked frame's colours")) return;
    for (int frame : frames) {
        ctx.Checkpoint();
        // A frame that cannot be read is not put into the spill.
        if (Cut(frame, 0, cut)) spill.Put(frame, cut.storage.data());
    }
}

// Defined here, where TSlot and TExecutor are complete types, as destroying the containers that
// hold them requires.
TColourChannels::~TColourChannels() = default;

// Must come before Fill, with at least as many slots as the longest run of ranks Fill will be
// given.
void TColourChannels::Reserve(int slots)
{
    this->slots.resize(static_cast<std::size_t>(slots));
    readable.assign(static_cast<std::size_t>(slots), 0);
}

namespace {

// The red, blue and, for `count` 3, green planes of a region from interleaved R, G, B rows,
// stride samples apart.
template <typename T>
void SplitChannels(const T* rgb, int width, int height, std::size_t stride, int count, std::vector<T>& planes)
{
    // The planes follow one another as red, blue, green, the order of a slot's windows, which lets
    // CutChannels find plane c at c * pixels. With a count of 2 the green pointer stands at the
    // end of the buffer and is not written through.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    planes.resize(static_cast<std::size_t>(count) * pixels);
    T* red = planes.data();
    T* blue = red + pixels;
    T* green = blue + pixels;
    for (int y = 0; y < height; ++y, rgb += stride) {
        for (int x = 0; x < width; ++x) {
            *red++ = rgb[3 * x];
            *blue++ = rgb[3 * x + 2];
        }
        if (count < 3) continue;
        for (int x = 0; x < width; ++x) *green++ = rgb[3 * x + 1];
    }
}

template <typename T>
void CutChannels(const TFramePlane& frame, TColourLayout layout, TBayerPattern pattern, TDebayer method, int cx, int cy,
                 const std::vector<T>& colour, std::vector<T>& rgb, std::vector<T>& planes,
                 std::span<TCropImage> windows)
{
    // The windows share one size, so the first stands for the others. Their number decides whether
    // green is cut as well.
    const int W = windows[0].Width(), H = windows[0].Height();
    const int count = static_cast<int>(windows.size());
    // The window clipped to the frame: 100 columns round cx = 30 would start at -20, so the region
    // is columns 0 to 79.
    TRegion region{std::max(cx - W / 2, 0), std::max(cy - H / 2, 0), std::min(cx - W / 2 + W, frame.width),
                   std::min(cy - H / 2 + H, frame.height)};
    if (region.x1 <= region.x0 || region.y1 <= region.y0) {  // the window misses the frame: all 0
        for (TCropImage& window : windows) CutWindow(TView<T>{}, 0, 0, window);
        return;
    }
    TRegion read = region;
    if (layout == TColourLayout::Bayer) {
        // Rounded down to an even column, and the next line to an even row, because the Bayer
        // pattern repeats every two samples; an odd start would swap the colours. A region
        // starting at 21 is read from 12: 21 - 8 = 13, then down to 12.
        read.x0 = std::max(region.x0 - MosaicMargin, 0) & ~1;
        read.y0 = std::max(region.y0 - MosaicMargin, 0) & ~1;
        read.x1 = std::min(region.x1 + MosaicMargin, frame.width);
        read.y1 = std::min(region.y1 + MosaicMargin, frame.height);
        // A view into the frame's own samples, without a copy: the rows are read.Width() long but
        // still frame.width apart.
        const TView<T> mosaic{colour.data() + static_cast<std::size_t>(read.y0) * frame.width + read.x0, read.Width(),
                              read.Height(), frame.width};
        Demosaic(mosaic, pattern, method, rgb);
        SplitChannels(rgb.data(), read.Width(), read.Height(), 3 * static_cast<std::size_t>(read.Width()), count, planes);
    } else {
        // Samples that are already R, G, B need no neighbours, so the region is split without a
        // margin. Offset and stride count three samples a pixel.
        SplitChannels(colour.data() + 3 * (static_cast<std::size_t>(read.y0) * frame.width + read.x0), read.Width(),
                      read.Height(), 3 * static_cast<std::size_t>(frame.width), count, planes);
    }
    const std::size_t pixels = static_cast<std::size_t>(read.Width()) * read.Height();
    // The cut fills 0 outside the view, which holds every frame pixel the window covers.
    for (std::size_t c = 0; c < windows.size(); ++c) {
        // The centre is moved into the coordinates of the area read: cx = 30 with read.x0 = 12
        // becomes 18. The margin round the region falls away in this cut.
        CutWindow(TView<T>{planes.data() + c * pixels, read.Width(), read.Height(), read.Width()}, cx - read.x0,
                  cy - read.y0, windows[c]);
    }
}

}  // namespace

// The size of a slot's windows laid end to end, which is also what one frame takes in the spill.
// Bytes() makes it follow the sample depth.
std::size_t TColourChannels::SlotBytes(const TCropImage& window) const
{
    return (ownGreen ? 3 : 2) * static_cast<std::size_t>(window.Width()) * window.Height() * ctx.traits.scale.Bytes();
}

// Fills the slot with one frame's colour windows, from the spill if it holds the frame, else by
// reading the frame and cutting round its centre of gravity. When it returns false the windows are
// set up but their pixels are not this frame's.
bool TColourChannels::Cut(int frame, int executor, TSlot& slot)
{
    const TFrameInformation& record = ctx.table.Record(frame);
    const int W = record.cropImage.Width(), H = record.cropImage.Height();
    const bool wide = ctx.traits.scale.Wide();
    const int count = ownGreen ? 3 : 2;
    const std::size_t windowBytes = static_cast<std::size_t>(W) * H * ctx.traits.scale.Bytes();
    // Storage counts 16-bit words, so an odd number of bytes is rounded up: three 8-bit windows of
    // 101 x 101 take 30603 bytes, or 15302 words.
    slot.storage.resize((SlotBytes(record.cropImage) + 1) / 2);
    auto* bytes = reinterpret_cast<std::uint8_t*>(slot.storage.data());
    // Must follow the resize, which can move the buffer and leave windows from an earlier frame
    // pointing at freed memory.
    for (int c = 0; c < count; ++c) slot.windows[static_cast<std::size_t>(c)].Borrow(bytes + c * windowBytes, W, H, wide);
    // The spill holds the bytes in this same layout, so they land straight in the windows just set
    // up.
    if (spill.Get(frame, bytes)) return true;
    TExecutor& own = executors[static_cast<std::size_t>(executor)];
    // Executor 0 uses the recording itself and executor e uses readers[e - 1], so threads working
    // side by side do not move each other's read position.
    TFrameSource& reader = executor == 0 || readers.empty() ? ctx.Recording() : *readers[static_cast<std::size_t>(executor) - 1];
    if (!reader.Read(frame, own.frame)) return false;
    const std::span<TCropImage> windows(slot.windows.data(), static_cast<std::size_t>(count));
    const int cx = static_cast<int>(std::nearbyint(record.cogX));
    const int cy = static_cast<int>(std::nearbyint(record.cogY));
    const TColourLayout layout = reader.Colour();
    const TBayerPattern pattern = reader.Pattern();
    const TDebayer method = ctx.options.debayer;
    // Only the buffers of the recording's sample width are used; the other set stays as it is.
    if (wide) CutChannels(own.frame, layout, pattern, method, cx, cy, own.frame.colour16, own.rgb16, own.planes16, windows);
    else CutChannels(own.frame, layout, pattern, method, cx, cy, own.frame.colour8, own.rgb8, own.planes8, windows);
    return true;
}

// Loads ranks first to last, both included, into slots 0 to last - first, replacing what they
// held. It must finish before Add or AddWarped is called on those slots.
void TColourChannels::Fill(int first, int last, double driftX, double driftY)
{
    const int count = last - first + 1;
    auto fill = [&](int i, int executor) {
        const int frame = ctx.table.RankedFrame(first + i);
        TSlot& slot = slots[static_cast<std::size_t>(i)];
        const TFrameInformation& record = ctx.table.AtRank(first + i);
        // Cut runs only for frames that have pixels and are not lost, so a cleared flag on any
        // other frame means that reading it failed.
        readable[static_cast<std::size_t>(i)] = record.HasPixels() && !record.lost && Cut(frame, executor, slot);
        // Done for unreadable frames too, so a placement alone does not show that a slot has
        // pixels; readable does.
        PlaceFrame(slot.placement, record, frame, driftX, driftY, factor, red.width);
    };
    if (readers.empty()) {
        // One reader: the frames in recording order, so that a source decoded in order goes
        // forward through the chunk rather than back and forth in rank order.
        order.resize(static_cast<std::size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        // Sorts slot indices, not frames, so each frame still lands in the slot of its rank.
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return ctx.table.RankedFrame(first + a) < ctx.table.RankedFrame(first + b); });
        for (int i : order) fill(i, 0);
    } else {
        ctx.Pool().ParallelFor(count, fill);
    }
    // Reported after the loop, so the lines come from the calling thread and in rank order
    // whatever order the frames were read in. Frames without pixels or marked lost are passed over
    // silently.
    for (int i = 0; i < count; ++i) {
        const TFrameInformation& record = ctx.table.AtRank(first + i);
        if (!readable[static_cast<std::size_t>(i)] && record.HasPixels() && !record.lost) {
            ctx.observer.AddLogLine(ctx.recordingName + "   Frame " + std::to_string(ctx.table.RankedFrame(first + i)) +
                                    " could not be read again for its colours; left out of the stack.");
        }
    }
}

// The colours get one and the same warp, so they stay in register with each other. The slot must
// have been filled first.
void TColourChannels::AddWarped(int slot, const TWarp& warp, int rowBegin, int rowEnd)
{
    const TSlot& own = slots[static_cast<std::size_t>(slot)];
    AddWarpedFrame(red, {}, own.windows[0], warp, factor, rowBegin, rowEnd);
    AddWarpedFrame(blue, {}, own.windows[1], warp, factor, rowBegin, rowEnd);
    if (ownGreen) AddWarpedFrame(green, {}, own.windows[2], warp, factor, rowBegin, rowEnd);
}

// The plain counterpart of AddWarped: the whole window goes where PlaceFrame put it during Fill,
// with one placement shared by the channels.
void TColourChannels::Add(int slot, int rowBegin, int rowEnd)
{
    const TSlot& own = slots[static_cast<std::size_t>(slot)];
    AddPlacedWindow(red, own.windows[0], own.placement, rowBegin, rowEnd);
    AddPlacedWindow(blue, own.windows[1], own.placement, rowBegin, rowEnd);
    if (ownGreen) AddPlacedWindow(green, own.windows[2], own.placement, rowBegin, rowEnd);
}

}  // namespace plenvora
