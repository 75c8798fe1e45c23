// Reference frame passes, its finishing and its image file.
#include "referenceFrame.h"

#include "alignment/shiftSearch.h"
#include "analysis/windowSupply.h"
#include "imaging/convolution.h"
#include "imaging/image16.h"
#include "imaging/imageFiles.h"
#include "imaging/stackKernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plenvora {
namespace {

constexpr std::array<std::array<int, 3>, 3> GaussianBlur3x3{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}};

}  // namespace

// The result K is also the last rank used, so K + 1 frames take part. With refCount 50, 51 or more
// ranked frames give 50, while 30 give 29; no ranked frames give -1.
int ReferenceFrameCount(int refCount, int rankedCount)
{
    return rankedCount >= refCount + 1 ? refCount : rankedCount - 1;
}

// A pixel at window column x goes to stack column x - a. For a window and stack both 100 wide, a =
// 3 uses columns 3..99 and lands them at 0..96; a = -3 uses 0..96 and lands them at 3..99.
void AddFrameToStack(TImageStack& stack, const TFrameInformation& record, int a, int b)
{
    const TCropImage& crop = record.cropImage;
    // Window columns x whose target x - a lies in the stack.
    const int first = std::clamp(a, 0, crop.Width());
    // `first` as the lower bound keeps the clamp's limits in order and turns a shift that leaves
    // no overlap into an empty range.
    const int end = std::clamp(a + static_cast<int>(stack.width), first, crop.Width());
    if (first >= end) return;
    crop.Visit([&](const auto* pixels) {
        for (int y = 0; y < crop.Height(); ++y) {
            const int ty = y - b;
            if (ty < 0 || ty >= stack.height) continue;
            const auto* row = pixels + static_cast<std::size_t>(y) * crop.Width();
            AddNonZeroToCells(row + first, end - first, stack.Row(ty) + (first - a));
        }
    });
}

// Derives two separate results from one stack: the image file as float fractions of full scale,
// and the reference record's window as rounded samples. The kernel and the blur touch only the
// image, never the window that frames are measured against.
void FinishReference(TBatchContext& ctx, const TImageStack& stack, bool writeFile, TPendingTask* write)
{
    const int W = ctx.state.imageWidth;
    const int H = ctx.state.imageHeight;
    if (writeFile) {
        TImage16 image(W, H);
        const double fullScale = ctx.traits.scale.FullScale();
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const StackCell& cell = stack.Cell(x, y);
                const float v = cell.weight > 0.0 ? static_cast<float>(cell.sum / cell.weight / fullScale) : 0.0f;
                image.Set(x, y, v);
            }
        }
        // The task owns its image and path, so the stack can be reused while it is pending. The
        // options are held by reference and must stay alive and unchanged until the task is done.
        auto finish = [&options = ctx.options, path = ctx.referenceImagePath, image = std::move(image)]() mutable {
            ConvolutionKernel kernel = options.referenceKernel;
            // A kernel whose sum is zero or negative keeps its configured scale, since the sum
            // could not serve as one.
            if (options.refAutoKernelScale && kernel.Sum() > 0) kernel.scale = kernel.Sum();
            // 16 is the sum of the blur's weights.
            if (options.refPreBlur) Convolve(image, GaussianBlur3x3, 16, 0.0f);
            Convolve(image, kernel);
            if (!path.empty()) {
                std::error_code error;
                if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
                if (error) throw TBatchFailure("Could not write " + path.string() + ": " + error.message());
                SaveImage(image, path);
            }
        };
        // Without a second thread or a `write` to hand back, the work runs here and its exceptions
        // reach the caller directly.
        if (write && ctx.threads > 1) *write = ctx.FileWriter().Submit(std::move(finish));
        else finish();
    }
    TFrameInformation& reference = ctx.table.Reference();
    reference.usedColumns = W;
    reference.usedRows = H;
    reference.cropImage.Reset(W, H, ctx.traits.scale.Wide());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const StackCell& cell = stack.Cell(x, y);
            // A sum of 1000 over weight 3 is stored as 333. Cells without weight become 0, which
            // AddFrameToStack treats as empty.
            const double mean = cell.weight > 0.0 ? std::nearbyint(cell.sum / cell.weight) : 0.0;
            reference.cropImage.Set(y, x, static_cast<std::uint16_t>(mean));
        }
    }
}

// The seed gives a provisional reference, the first pass a mean aligned to it, and the second pass
// the final mean aligned to the first. ReduceFrame renews referenceSquare before each pass,
// because the search is set up from it.
void BuildReferenceFrame(TBatchContext& ctx, int k, TPendingTask* write)
{
    const int W = ctx.state.imageWidth;
    const int H = ctx.state.imageHeight;
    auto frame = [&](int rank) -> TFrameInformation& { return ctx.table.AtRank(rank); };

    // The first pass reports ranks 1..k as 1..k and the second reports 0..k as k..2k.
    ctx.FrameGauge(2 * k);
    TImageStack stack;
    if (!ResetStack(stack, W, H)) throw TBatchFailure("The reference frame's stack is larger than the stack limits.");
    // The best frame whose window can be had seeds the reference (the best one, unless it could
    // not be read again).
    TWindowSupply supply(ctx);
    int seed = 0;
    // With k = -1 the loop never runs, and the check below throws before any pass starts.
    for (; seed <= k; ++seed) {
        supply.Bring(seed, seed);
        if (frame(seed).cropImage.Resident()) break;
    }
    if (seed > k) throw TBatchFailure("None of the frames for the reference frame could be read again.");
    // Added unshifted, so the seed's position fixes the coordinates that the other frames are
    // aligned to.
    AddFrameToStack(stack, frame(seed), 0, 0);
    ReduceFrame(frame(seed), W, H, ctx.table.referenceSquare);
    ctx.state.rectClickState = 1;

    // Each pass measures its frames side by side against the reference as it stood when the pass
    // began, and adds them to the stack in rank order. The windows come block by block.
    TThreadPool& pool = ctx.Pool();
    std::vector<TShiftScratch> scratch(static_cast<std::size_t>(pool.Threads()));
    // Indexed by rank: the parallel work fills each entry and the ordered finish reads it.
    std::vector<TShiftResult> shifts(static_cast<std::size_t>(k) + 1);
    const int block = supply.BlockRanks(k + 1);
    auto pass = [&](int firstRank, int progressBase) {
        const TFullSearch search(ctx.table.referenceSquare, ctx.state.referenceRect, W, H);
        // The seed is already in the first pass's stack; a window that could not be read is left out.
        auto taken = [&](int r) { return frame(r).cropImage.Resident() && (firstRank == 0 || r != seed); };
        for (int from = firstRank; from <= k; from += block) {
            const int to = std::min(k, from + block - 1);
            supply.Bring(from, to);
            TOrderedSteps steps;
            steps.work = [&](int item, int executor) {
                const int r = from + item;
                if (taken(r)) At(shifts, r) = search.Find(frame(r), ctx.state.referenceRect, At(scratch, executor));
            };
            // The stack is shared, so it is changed only in this ordered step; floating-point sums
            // depend on the order of adding.
            steps.finish = [&](int item) {
                const int r = from + item;
                if (taken(r)) {
                    const TShiftResult& shift = At(shifts, r);
                    TFrameInformation& record = frame(r);
                    // The second pass overwrites the first one's value, so the difference that
                    // remains is against the first mean.
                    record.difference = shift.difference;
                    // Frames are added at whole pixels: a shift of 2.6 moves the window by 3.
                    AddFrameToStack(stack, record, static_cast<int>(std::nearbyint(shift.sx)),
                                    static_cast<int>(std::nearbyint(shift.sy)));
                }
                ctx.FrameProgress(progressBase + r);
            };
            RunInOrder(pool, to - from + 1, steps);
        }
    };
    pass(1, 0);
    FinishReference(ctx, stack, false);
    ReduceFrame(ctx.table.Reference(), W, H, ctx.table.referenceSquare);
    // The first mean is already in the reference record. Without clearing, the second pass would
    // add every frame on top of the first pass's sums.
    ClearStack(stack);
    pass(0, k);
    FinishReference(ctx, stack, true, write);
    ReduceFrame(ctx.table.Reference(), W, H, ctx.table.referenceSquare);
    ctx.FrameGaugeFull();
}

}  // namespace plenvora
