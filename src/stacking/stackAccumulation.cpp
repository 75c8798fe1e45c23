// Stack accumulation with drizzle and drift, stack points and ordered bitmaps.
#include "stackAccumulation.h"

#include "analysis/windowSupply.h"
#include "core/atomicFile.h"
#include "core/numberText.h"
#include "core/outputNames.h"
#include "core/view.h"
#include "stacking/colourStacking.h"
#include "stacking/orderedBitmaps.h"
#include "stacking/sharpenedImages.h"
#include "stacking/stackImages.h"
#include "imaging/imageFiles.h"
#include "imaging/stackKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace plenvora {
namespace {

double ReadDrift(const std::string& text, char decimalSeparator, const char* axis)
{
    const auto value = ParseReal(text, decimalSeparator);
    if (!value) throw TBatchFailure(std::string("The ") + axis + " drift \"" + text + "\" is not a number.");
    return *value;
}

// Where window column (or row) j lands: nearest(F x (j - e)), computed per column because ties
// round to even (a shift of 0.5 puts columns 0 and 1 both on cell 0).
void CellMap(std::vector<int>& map, int count, double e, int factor)
{
    map.resize(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) At(map, j) = static_cast<int>(std::nearbyint(factor * (j - e)));
}

constexpr double SingleWeight[1] = {1.0};

// Columns j = first .. end - 1 of one window row into one stack row, each cell checked.
template <typename T>
void AddColumnsChecked(const T* v, int first, int end, const TPlacement& placement, const double* w, StackCell* line,
                       int width)
{
    for (int j = first; j < end; ++j) {
        const double value = v[j];
        const int x0 = At(placement.columns, j);
        for (int k = 0; k < placement.factor; ++k) {
            const int x = x0 + k;
            if (x < 0 || x >= width) continue;
            line[x].sum += value * w[k];
            line[x].weight += w[k];
        }
    }
}

// One window row into one stack row, columns in increasing order.
template <typename T>
void AddRow(const T* v, int count, const TPlacement& placement, const double* w, StackCell* line, int width)
{
    if (!placement.even) {
        AddColumnsChecked(v, 0, count, placement, w, line, width);
        return;
    }
    const int first = placement.innerFirst;
    const int end = placement.innerEnd;
    AddColumnsChecked(v, 0, first, placement, w, line, width);
    if (end > first) {
        StackCell* cells = line + At(placement.columns, first);
        if (placement.factor == 1) AddRunToCells(v + first, end - first, cells);
        else AddRunToCells(v + first, end - first, w, cells);
    }
    AddColumnsChecked(v, std::max(first, end), count, placement, w, line, width);
}

// Frames added between two synchronisations of the stack's bands (stack points end a chunk too):
// about four million cell updates (a frame updates as many cells as the stack has), so that small
// windows do not pay for the synchronisation.
int ChunkFrames(const TImageStack& stack)
{
    constexpr std::size_t ChunkCells = std::size_t{4} << 20;
    return static_cast<int>(std::clamp<std::size_t>(ChunkCells / std::max<std::size_t>(stack.cells.size(), 1), 16, 128));
}

// Stack bytes per band: a band stays in a core's second-level cache while a chunk is added.
constexpr std::size_t BandBytes = 512 * 1024;

// Bands of stack rows: enough to keep each in the cache and, with several threads, a multiple of
// them and at least eight each, so that the threads finish a chunk at nearly the same time.
int StackBands(const TImageStack& stack, int threads)
{
    const std::size_t bytes = stack.cells.size() * sizeof(StackCell);
    int bands = static_cast<int>((bytes + BandBytes - 1) / BandBytes);
    if (threads > 1) bands = (std::max(bands, 2 * threads) + threads - 1) / threads * threads;
    return std::clamp(bands, 1, std::max(1, static_cast<int>(stack.height)));
}

// Makes the images of the stack points: the raw image at once, from the stack as it stands; with
// several threads, the sharpening and each file as a task of the file writers, beside the frames
// that follow. Once a write has failed, files not yet begun are left unwritten.
class TStackPointWriter {
public:
    explicit TStackPointWriter(TBatchContext& ctx) : ctx(ctx) {}

    void Write(const TImageStack& stack, const std::string& fileStem, const std::vector<std::string>& labels,
               const TColourStacks& colour = {})
    {
        const ProcessingOptions& options = ctx.options;
        std::shared_ptr<const TImage16> raw;  // one raw image serves every label of a stack point
        std::shared_ptr<const TStackImage> rawColour;
        std::shared_ptr<TWrittenImage> written;
        for (const std::string& label : labels) {
            TStopwatch watch;
            TStackPointImages images = StartStackImages(ctx, stack, fileStem, label, raw, colour, rawColour);
            ctx.times.Add(TTimedStage::Output, watch.Seconds());
            if (images.raw != raw) {
                raw = images.raw;
                rawColour = images.rawColour;
                written = std::make_shared<TWrittenImage>();
            }
            auto image = [&options, written, images] () -> const TStackImage& { return written->Get(options, images); };
            if (images.saveConvolved) {
                Submit([&options, image, path = images.names.convolved] { WriteConvolvedImages(options, image(), path); });
            }
            if (images.saveRaw) Submit([image, path = images.names.raw] { SaveStackImage(image(), path); });
            if (images.saveSharpened) WriteSharpened(image(), label, images.names.sharpened);
        }
    }

    // The sigma is chosen (and logged) here; the sharpening runs as a file writer's task, on a
    // serial pool of its own beside the stacking, or on the batch's pool without file writers.
    void WriteSharpened(const TStackImage& raw, const std::string& label, const std::filesystem::path& path)
    {
        auto channels = std::make_shared<const std::vector<TFloatPlane>>(ImageChannels(raw));
        const double sigma = SharpeningSigma(ctx, *channels, label);
        const bool ownPool = ctx.threads > 1;
        Submit([this, channels, sigma, ownPool, path] {
            if (!ownPool) {
                WriteSharpenedImage(ctx.options, *channels, sigma, ctx.Pool(), path);
                return;
            }
            TThreadPool serial(1);
            WriteSharpenedImage(ctx.options, *channels, sigma, serial, path);
        });
    }

    // Waits for every file in the making; the first failure is thrown.
    void Finish()
    {
        while (!pending.empty()) WaitOldest();
    }

private:
    // The raw image as written, halved when drizzled: made once, by the first file that needs it.
    struct TWrittenImage {
        const TStackImage& Get(const ProcessingOptions& options, const TStackPointImages& images)
        {
            std::call_once(made, [&] { image = OutputRawImages(options, images); });
            return image;
        }

        std::once_flag made;
        TStackImage image;
    };

    // Files handed over and not yet written: a bound on the raw images held.
    static constexpr std::size_t MaxPending = 8;

    struct TPending {
        TPendingTask task;  // waited for on every way out
        std::shared_ptr<double> seconds;
    };

    void Submit(std::function<void()> write)
    {
        if (ctx.threads <= 1) {
            const TStageTimer timer(ctx.times, TTimedStage::Output);
            write();
            return;
        }
        while (pending.size() >= MaxPending) WaitOldest();
        auto seconds = std::make_shared<double>(0.0);
        TPendingTask task = ctx.FileWriter().Submit([write = std::move(write), seconds, failed = failed] {
            if (*failed) return;
            const TStopwatch watch;
            try {
                write();
            } catch (...) {
                *failed = true;
                throw;
            }
            *seconds = watch.Seconds();
        });
        pending.push_back({std::move(task), std::move(seconds)});
    }

    void WaitOldest()
    {
        TPending oldest = std::move(pending.front());
        pending.pop_front();
        oldest.task.Wait();
        ctx.times.Add(TTimedStage::Output, *oldest.seconds);
    }

    TBatchContext& ctx;
    std::deque<TPending> pending;
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

namespace {

// shift + f / 1800 x drift in extended precision, as both ways of stacking place a frame.
std::pair<long double, long double> LongOffset(const TFrameInformation& record, int frame, double driftX, double driftY)
{
    static_assert(std::numeric_limits<long double>::digits == 64, "extended precision is required");
    const long double perFrames = static_cast<long double>(frame) / 1800.0L;
    return {record.shiftX + perFrames * driftX, record.shiftY + perFrames * driftY};
}

}  // namespace

TFrameOffset FrameOffset(const TFrameInformation& record, int frame, double driftX, double driftY)
{
    const auto [x, y] = LongOffset(record, frame, driftX, driftY);
    return {static_cast<double>(x), static_cast<double>(y)};
}

void PlaceFrame(TPlacement& placement, const TFrameInformation& record, int frame, double driftX, double driftY,
                int factor, int stackWidth)
{
    const auto [exLong, eyLong] = LongOffset(record, frame, driftX, driftY);
    const TCropImage& crop = record.cropImage;
    placement.factor = factor;
    // Windows and stacks are far smaller than 2^30 cells: a window whose first or last cell lies
    // beyond reaches no cell of the stack, and the integer cells below never overflow.
    constexpr long double Reach = 1 << 30;
    const auto within = [&](long double e, int count) {
        return std::fabs(e) < Reach && std::fabs(factor * (0 - e)) < Reach && std::fabs(factor * (count - 1 - e)) < Reach;
    };
    placement.placed = within(exLong, crop.Width()) && within(eyLong, crop.Height());
    if (!placement.placed) {
        placement.columns.clear();
        placement.rows.clear();
        placement.even = false;
        placement.innerFirst = placement.innerEnd = 0;
        return;
    }
    const auto ex = static_cast<double>(exLong);
    const auto ey = static_cast<double>(eyLong);
    CellMap(placement.columns, crop.Width(), ex, factor);
    CellMap(placement.rows, crop.Height(), ey, factor);
    const auto& columns = placement.columns;
    const int count = static_cast<int>(columns.size());
    placement.even = true;
    for (int j = 1; j < count && placement.even; ++j) {
        placement.even = At(columns, j) == columns[0] + factor * j;
    }
    // With even columns the cells rise with j, so the columns wholly inside form one run.
    int first = 0;
    while (first < count && At(columns, first) < 0) ++first;
    int end = first;
    while (end < count && At(columns, end) + factor <= stackWidth) ++end;
    placement.innerFirst = first;
    placement.innerEnd = end;
}

void AddPlacedFrame(TImageStack& stack, const TFrameInformation& record, const TPlacement& placement, int rowBegin,
                    int rowEnd)
{
    AddPlacedWindow(stack, record.cropImage, placement, rowBegin, rowEnd);
}

void AddPlacedWindow(TImageStack& stack, const TCropImage& crop, const TPlacement& placement, int rowBegin, int rowEnd)
{
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, static_cast<int>(stack.height));
    if (rowBegin >= rowEnd || !placement.placed) return;
    const int factor = placement.factor;
    const auto& rows = placement.rows;
    // The rows never decrease: skip those whose cells all lie above the band.
    const auto firstRow = static_cast<int>(std::lower_bound(rows.begin(), rows.end(), rowBegin - factor + 1) - rows.begin());
    crop.Visit([&](const auto* pixels) {
        // rows, l, columns, k: for any one cell the same order of additions as rows, columns, k, l,
        // since a window row reaches a given cell row through one l only
        for (int i = firstRow; i < crop.Height() && At(rows, i) < rowEnd; ++i) {
            const auto* v = pixels + static_cast<std::size_t>(i) * crop.Width();
            for (int l = 0; l < factor; ++l) {
                const int y = At(rows, i) + l;
                if (y < rowBegin || y >= rowEnd) continue;
                const double* w = factor == 1 ? SingleWeight : DrizzleWeights[l];
                AddRow(v, crop.Width(), placement, w, stack.Row(y), stack.width);
            }
        }
    });
}

void AccumulateFrame(TImageStack& stack, const TFrameInformation& record, int frame, double driftX, double driftY,
                     int factor)
{
    TPlacement placement;
    PlaceFrame(placement, record, frame, driftX, driftY, factor, stack.width);
    AddPlacedFrame(stack, record, placement, 0, stack.height);
}

namespace {

// The frames moved as a whole, each window row and column to its rounded cell.
class TGlobalAdder : public TFrameAdder {
public:
    TGlobalAdder(const TBatchContext& ctx, int factor, int stackWidth) : ctx(ctx), factor(factor), stackWidth(stackWidth) {}

    void Reserve(int slots) override { placements.resize(static_cast<std::size_t>(slots)); }
    void Place(int slot, int rank, double driftX, double driftY) override
    {
        PlaceFrame(At(placements, slot), ctx.table.AtRank(rank), ctx.table.RankedFrame(rank), driftX, driftY, factor,
                   stackWidth);
    }
    void Add(TImageStack& stack, int slot, int rank, int rowBegin, int rowEnd) const override
    {
        AddPlacedFrame(stack, ctx.table.AtRank(rank), At(placements, slot), rowBegin, rowEnd);
    }
    bool Placed(int slot) const override { return At(placements, slot).placed; }

private:
    const TBatchContext& ctx;
    int factor;
    int stackWidth;
    std::vector<TPlacement> placements;
};

}  // namespace

std::size_t StackingBudgetBytes(const ProcessingOptions& options, std::size_t frames, int W, int H, bool colour,
                                bool analysisIsGreen)
{
    // Per frame, at most: the stage's slots (4).
    constexpr std::size_t SlotBytesPerFrame = 8;
    // Per stack cell: the stack, the reference's stack, and the raw and written images of the stack
    // points in the making (up to ten 3 x 16-bit images).
    constexpr std::size_t BytesPerStackCell = 2 * 16 + 10 * 6;
    const int factor = options.drizzle ? 3 : 1;
    const std::size_t cells = static_cast<std::size_t>(W) * H * factor * factor;
    return frames * SlotBytesPerFrame + cells * BytesPerStackCell + (colour ? ColourStackBytes(cells, analysisIsGreen) : 0);
}

void StackAndWrite(TBatchContext& ctx)
{
    const int factor = ctx.options.drizzle ? 3 : 1;
    TGlobalAdder adder(ctx, factor, ctx.state.imageWidth * factor);
    StackAndWrite(ctx, adder);
}

void TFrameAdder::AddColour(TColourChannels& colour, int slot, int /*rank*/, int rowBegin, int rowEnd) const
{
    colour.Add(slot, rowBegin, rowEnd);
}

void StackAndWrite(TBatchContext& ctx, TFrameAdder& adder)
{
    const ProcessingOptions& options = ctx.options;
    const auto [xText, yText] = ctx.observer.ReadDriftTexts();
    const double driftX = ReadDrift(xText, options.decimalSeparator, "horizontal");
    const double driftY = ReadDrift(yText, options.decimalSeparator, "vertical");

    const int factor = options.drizzle ? 3 : 1;
    TImageStack stack;
    if (!ResetStack(stack, ctx.state.imageWidth * factor, ctx.state.imageHeight * factor)) {
        throw TBatchFailure("The stack of " + std::to_string(ctx.state.imageWidth * factor) + " x " +
                            std::to_string(ctx.state.imageHeight * factor) + " cells exceeds 8000 x 6000.");
    }
    const TStackPoints& points = ctx.stackPoints;
    const int stackEnd = points.stackEnd;
    if (stackEnd >= 0) ctx.FrameGauge(stackEnd + adder.ExtraSteps());

    const std::string stem = StackNameStem(options, ctx.recordingName, ctx.traits.stacksInColour);
    const std::string folder = OutputFolder(options, ctx.recordingName);
    const std::filesystem::path bitmapFolder = OrderedBitmapFolder(folder, stem);
    if (options.saveOrderedBmp) MakeOutputFolder(bitmapFolder);
    if (stackEnd < 0) return;

    auto reached = [](const std::array<int, 4>& list, int p) { return std::find(list.begin(), list.end(), p) != list.end(); };
    auto isStackPoint = [&](int p) { return reached(points.frame, p) || reached(points.percentage, p); };
    TThreadPool& pool = ctx.Pool();
    TStackPointWriter writer(ctx);
    const int bands = StackBands(stack, pool.Threads());
    TWindowSupply supply(ctx);
    const int chunkFrames = supply.BlockRanks(ChunkFrames(stack));
    adder.Begin(driftX, driftY);
    adder.Reserve(chunkFrames);
    std::unique_ptr<TColourChannels> colour;
    if (ctx.traits.stacksInColour) {
        colour = std::make_unique<TColourChannels>(ctx, factor, stack.width, stack.height);
        colour->Reserve(chunkFrames);
    }
    const TColourStacks channels = colour ? TColourStacks{&colour->Red(), &colour->Blue(), colour->Green()} : TColourStacks{};
    auto record = [&](int p) -> const TFrameInformation& {
        return ctx.table.AtRank(p);
    };
    std::int64_t qualitySum = 0;
    int unplaced = 0;
    for (int first = 0; first <= stackEnd;) {
        // A chunk of frames in rank order, ending at the next stack point at the latest.
        int last = first;
        while (last < stackEnd && last - first + 1 < chunkFrames && !isStackPoint(last)) ++last;
        if (options.saveOrderedBmp) SaveOrderedBitmaps(ctx, bitmapFolder, first, last);
        supply.Bring(first, last);
        pool.ParallelFor(last - first + 1, [&](int i, int) { adder.Place(i, first + i, driftX, driftY); });
        if (colour) colour->Fill(first, last, driftX, driftY);
        // Each band of stack rows takes the chunk's frames in rank order, so every cell receives
        // its additions in the order of the plain frame-by-frame loop.
        pool.ParallelFor(bands, [&](int band, int) {
            const int rowBegin = static_cast<int>(static_cast<std::int64_t>(stack.height) * band / bands);
            const int rowEnd = static_cast<int>(static_cast<std::int64_t>(stack.height) * (band + 1) / bands);
            for (int p = first; p <= last; ++p) {
                // A window that could not be read again is left out of the stack.
                if (!record(p).cropImage.Resident() || (colour && !colour->Readable(p - first))) continue;
                adder.Add(stack, p - first, p, rowBegin, rowEnd);
                if (colour) adder.AddColour(*colour, p - first, p, rowBegin, rowEnd);
            }
        });
        for (int p = first; p <= last; ++p) {
            unplaced += !adder.Placed(p - first);
            qualitySum += record(p).quality;
            ctx.FrameProgress(p + adder.StepsDone());
            ctx.Checkpoint();
        }
        first = last + 1;

        const bool framePoint = reached(points.frame, last);
        const bool percentagePoint = reached(points.percentage, last);
        if (!framePoint && !percentagePoint) continue;
        const std::string fileStem = StackFileStem(
            options, stem, DivideNearestEven(std::abs(qualitySum), std::int64_t{last} + 1) * (qualitySum < 0 ? -1 : 1));
        std::vector<std::string> labels;
        if (framePoint) labels.push_back(FrameCountLabel(last + 1));
        if (percentagePoint) labels.push_back(PercentageLabel(last, ctx.RankedCount()));
        writer.Write(adder.AtStackPoint(stack, last), fileStem, labels, channels);
    }
    writer.Finish();
    if (unplaced > 0) {
        ctx.observer.AddLogLine(ctx.recordingName + "   " + std::to_string(unplaced) +
                                " frames left out of the stack: the drift places them beyond any stack.");
    }
    // The last stack point is stackEnd: the stack holds the most frames written.
    if (ctx.observer.WantsStackResult()) ShowStackResult(ctx, stack, channels);
}

}  // namespace plenvora
