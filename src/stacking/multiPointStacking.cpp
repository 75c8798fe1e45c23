// Multi-point stacking: local shifts measured, frames sampled through their fields, and with local
// selection each box's own best frames weighed in over its part of the stack.
#include "multiPointStacking.h"

#include "analysis/windowSupply.h"
#include "core/intIndex.h"
#include "stacking/boxBlend.h"
#include "stacking/colourStacking.h"
#include "stacking/fieldAccumulation.h"
#include "stacking/stackAccumulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace plenvora {
namespace {

// True when a stack point ends at rank p.
bool IsStackPoint(const TStackPoints& points, int p)
{
    auto in = [p](const std::array<int, 4>& list) { return std::find(list.begin(), list.end(), p) != list.end(); };
    return in(points.frame) || in(points.percentage);
}

// How much a frame's global rank counts against its place in a box's own order of sharpness. Where
// the blur varies across the disc a box's own order finds the frames sharp there (on such recordings
// half the rank gains about 0.5 dB over three times it); where the blur is uniform the rank keeps
// the order steady among the middling frames, and half of it does as well as more.
constexpr double GlobalRankWeight = 0.5;

class TFieldAdder : public TFrameAdder {
public:
    TFieldAdder(TBatchContext& ctx, const TLocalAlignment& local, int factor) : ctx(ctx), local(local), factor(factor)
    {
        // The boxes' own frames are stacked from the grey windows alone: a colour stack takes the
        // global choice in every box, so that its channels hold the same frames.
        if (ctx.options.mpLocalSelect && !ctx.traits.stacksInColour && !local.points.boxes.empty()) SetUpSelection();
    }

    void Begin(double x, double y) override
    {
        driftX = x;
        driftY = y;
    }

    void Reserve(int slots) override
    {
        warps.resize(static_cast<std::size_t>(slots));
        placements.resize(static_cast<std::size_t>(slots));
    }
    void Place(int slot, int rank, double x, double y) override
    {
        TWarp& warp = At(warps, slot);
        SetOffset(warp, rank, x, y);
        warp.field = TShiftField(local.points, At(local.shifts, rank));
        if (!places.empty()) {
            PlaceFrame(At(placements, slot), ctx.table.AtRank(rank), ctx.table.RankedFrame(rank), x, y, factor, blend.Width());
        }
    }
    void Add(TImageStack& stack, int slot, int rank, int rowBegin, int rowEnd) const override
    {
        if (places.empty()) {
            AddWarpedFrame(stack, {}, ctx.table.AtRank(rank).cropImage, At(warps, slot), factor, rowBegin, rowEnd);
            return;
        }
        // A frame among the globally best takes the rest of every cell, and the boxes it enters at
        // the coming stack point take it now too.
        const auto next = std::upper_bound(counts.begin(), counts.end(), rank);
        const int to = next == counts.end() ? counts.back() : *next;
        const int from = next == counts.begin() ? 0 : *(next - 1);
        thread_local std::vector<int> entering;
        Entering(rank, from, to, entering);
        AddWeighted(stack, At(warps, slot), rank, true, entering, rowBegin, rowEnd);
        AddPlacedOutside(stack, ctx.table.AtRank(rank).cropImage, At(placements, slot), rowBegin, rowEnd);
    }
    void AddColour(TColourChannels& colour, int slot, int /*rank*/, int rowBegin, int rowEnd) const override
    {
        colour.AddWarped(slot, At(warps, slot), rowBegin, rowEnd);
    }

    // With local selection: every box brought to last + 1 of its own best frames of the pool.
    const TImageStack& AtStackPoint(TImageStack& stack, int last) override
    {
        if (!places.empty()) AddBoxFrames(stack, last + 1, last);
        return stack;
    }

    int ExtraSteps() const override { return places.empty() ? 0 : ctx.stackPoints.stackEnd + 1; }
    int StepsDone() const override { return stepsDone; }

private:
    void SetOffset(TWarp& warp, int rank, double x, double y) const
    {
        const TFrameInformation& record = ctx.table.AtRank(rank);
        const int frame = ctx.table.RankedFrame(rank);
        const TFrameOffset offset = FrameOffset(record, frame, x, y);
        warp.ex = offset.x;
        warp.ey = offset.y;
        if (rank <= ctx.stackPoints.stackEnd) return;
        // Past the stack's last rank the record holds no measured shift: the pool's own.
        warp.ex += At(local.poolShiftX, rank) - record.shiftX;
        warp.ey += At(local.poolShiftY, rank) - record.shiftY;
    }

    // The ranks of the pool in the order box b takes them. The box's own sharpness finds the frames
    // that are sharp there, but one box's estimate is noisy, most of all among the middling frames,
    // where the frame's global rank (measured on the whole planet) is the better guide: each frame
    // goes by its place in the box's order plus GlobalRankWeight times its rank. Frames where the
    // box was not measured (the field takes it from its neighbours) stand last in the box's order.
    std::vector<int> BoxOrder(std::size_t b, int ranks) const
    {
        std::vector<int> order(static_cast<std::size_t>(ranks));
        std::iota(order.begin(), order.end(), 0);
        auto quality = [&](int r) {
            const std::vector<TBoxShift>& shifts = At(local.shifts, r);
            return b < shifts.size() && shifts[b].valid ? shifts[b].quality : -1.0;
        };
        std::stable_sort(order.begin(), order.end(), [&](int a, int c) { return quality(a) > quality(c); });
        std::vector<double> place(order.size());
        for (std::size_t n = 0; n < order.size(); ++n) {
            const int r = order[n];
            At(place, r) = static_cast<double>(n) + GlobalRankWeight * r;
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int c) { return At(place, a) < At(place, c); });
        return order;
    }

    void SetUpSelection()
    {
        const int ranks = static_cast<int>(local.shifts.size());
        blend = TBoxBlend(local.points, ctx.state.imageWidth * factor, ctx.state.imageHeight * factor, factor);
        for (const TBoxReach& box : blend.Boxes()) {
            const std::vector<int> order = BoxOrder(static_cast<std::size_t>(box.box), ranks);
            std::vector<int>& place = places.emplace_back(order.size());
            for (std::size_t n = 0; n < order.size(); ++n) At(place, order[n]) = static_cast<int>(n);
        }
        if (places.empty()) return;
        for (int p = 0; p <= ctx.stackPoints.stackEnd; ++p) {
            if (IsStackPoint(ctx.stackPoints, p)) counts.push_back(p + 1);
        }
        if (counts.empty() || counts.back() != ctx.stackPoints.stackEnd + 1) counts.push_back(ctx.stackPoints.stackEnd + 1);
    }

    // The boxes whose own best `to` frames take `rank` and whose best `from` do not.
    void Entering(int rank, int from, int to, std::vector<int>& list) const
    {
        list.clear();
        for (std::size_t b = 0; b < places.size(); ++b) {
            const int place = At(places[b], rank);
            if (place >= from && place < to) list.push_back(static_cast<int>(b));
        }
    }

    // Far from every box the field is 0 and no box weighs in: there the frame adds by its global
    // placement, each window pixel to its rounded cell (the sky costs no interpolation).
    void AddPlacedOutside(TImageStack& stack, const TCropImage& crop, const TPlacement& placement, int rowBegin,
                          int rowEnd) const
    {
        if (factor != 1 || !placement.placed || !crop.Resident()) return;
        crop.Visit([&](const auto* pixels) {
            for (int i = 0; i < crop.Height(); ++i) {
                const int y = At(placement.rows, i);
                if (y < rowBegin || y >= rowEnd) continue;
                const auto [first, end] = blend.Span(y);
                const auto* v = pixels + static_cast<std::size_t>(i) * crop.Width();
                StackCell* line = stack.Row(y);
                auto add = [&](int from, int to) {  // window columns whose cells lie in [from, to)
                    if (placement.even) {
                        const int c0 = placement.columns.front();
                        for (int j = std::max(0, from - c0); j < std::min(crop.Width(), to - c0); ++j) {
                            line[c0 + j].sum += v[j];
                            line[c0 + j].weight += 1.0;
                        }
                        return;
                    }
                    for (int j = 0; j < crop.Width(); ++j) {
                        const int x = placement.columns[static_cast<std::size_t>(j)];
                        if (x < from || x >= to) continue;
                        line[x].sum += v[j];
                        line[x].weight += 1.0;
                    }
                };
                add(0, first);
                add(end, stack.width);
            }
        });
    }

    // Adds the frame into stack rows rowBegin .. rowEnd - 1, each cell's sample weighed by the rest
    // of the cell (withRest) plus the weights of the boxes in `entering`.
    void AddWeighted(TImageStack& stack, const TWarp& warp, int rank, bool withRest, const std::vector<int>& entering,
                     int rowBegin, int rowEnd) const
    {
        if (!withRest && entering.empty()) return;
        const TBoxBlend::TWeights weights(blend, withRest, entering);
        AddWarpedFrame(stack, {}, ctx.table.AtRank(rank).cropImage, warp, factor, rowBegin, rowEnd, &weights);
    }

    // Brings every box to `count` of its own best frames of the pool: the frames outside the
    // globally best between the last stack point and this one (those took their boxes as they were
    // added). Taken in rank order, a block at a time as the window supply brings them back, each
    // band of rows adding the block's frames in rank order: every cell receives its additions in
    // the same order however the blocks fall (with or without a memory limit).
    void AddBoxFrames(TImageStack& stack, int count, int lastAdded)
    {
        const int ranks = static_cast<int>(local.shifts.size());
        std::vector<int> needed;
        std::vector<std::vector<int>> takers(static_cast<std::size_t>(ranks));
        std::int64_t additions = 0;
        for (int r = 0; r < ranks; ++r) {
            if (r >= previousCount && r < count) continue;
            Entering(r, previousCount, count, At(takers, r));
            if (At(takers, r).empty()) continue;
            needed.push_back(r);
            additions += static_cast<std::int64_t>(At(takers, r).size());
        }
        const int stepsBefore = stepsDone;
        const int stepsAfter = std::max(stepsBefore, count);
        TWindowSupply supply(ctx);
        const int block = supply.BlockRanks(16);
        std::vector<TWarp> blockWarps(static_cast<std::size_t>(block));
        const int bands = std::max(1, std::min(static_cast<int>(stack.height), 4 * ctx.Pool().Threads()));
        std::int64_t done = 0;
        for (std::size_t i = 0; i < needed.size();) {
            // Up to `block` frames whose ranks span at most `block`: the supply brings spans.
            std::size_t j = i + 1;
            while (j < needed.size() && j - i < static_cast<std::size_t>(block) && needed[j] - needed[i] < block) ++j;
            supply.Bring(needed[i], needed[j - 1]);
            ctx.Pool().ParallelFor(static_cast<int>(j - i), [&](int k, int) {
                const int rank = needed[i + static_cast<std::size_t>(k)];
                TFieldArea area = At(blend.Boxes(), At(takers, rank).front()).area;
                for (const int b : At(takers, rank)) {
                    const TFieldArea& a = At(blend.Boxes(), b).area;
                    area = {std::min(area.left, a.left), std::min(area.top, a.top), std::max(area.right, a.right),
                            std::max(area.bottom, a.bottom)};
                }
                TWarp& warp = At(blockWarps, k);
                SetOffset(warp, rank, driftX, driftY);
                warp.field = TShiftField(local.points, At(local.shifts, rank), area);
            });
            ctx.Pool().ParallelFor(bands, [&](int band, int) {
                const int rowBegin = static_cast<int>(static_cast<std::int64_t>(stack.height) * band / bands);
                const int rowEnd = static_cast<int>(static_cast<std::int64_t>(stack.height) * (band + 1) / bands);
                for (std::size_t k = i; k < j; ++k) {
                    AddWeighted(stack, At(blockWarps, k - i), needed[k], false, At(takers, needed[k]), rowBegin, rowEnd);
                }
            });
            for (std::size_t k = i; k < j; ++k) done += static_cast<std::int64_t>(At(takers, needed[k]).size());
            stepsDone = stepsBefore + static_cast<int>((stepsAfter - stepsBefore) * done / std::max<std::int64_t>(additions, 1));
            ctx.FrameProgress(lastAdded + stepsDone);
            ctx.Checkpoint();
            i = j;
        }
        stepsDone = stepsAfter;
        previousCount = count;
    }

    TBatchContext& ctx;
    const TLocalAlignment& local;
    int factor;
    double driftX = 0.0;
    double driftY = 0.0;
    std::vector<TWarp> warps;
    // Local selection: the boxes' blend, the place of every rank in each box's order, the frame
    // counts of the stack points, the count the boxes have reached and the gauge's steps (a step
    // brings every box one frame further).
    TBoxBlend blend;
    std::vector<std::vector<int>> places;
    std::vector<TPlacement> placements;
    std::vector<int> counts;
    int previousCount = 0;
    int stepsDone = 0;
};

}  // namespace

void StackMultiPoint(TBatchContext& ctx, const TLocalAlignment& local)
{
    if (ctx.options.mpLocalSelect && ctx.traits.stacksInColour) {
        ctx.observer.AddLogLine(ctx.recordingName + "   Colour multi-point stacks take the global frame choice in "
                                                    "every box (local selection is made for grey stacks only).");
    }
    TFieldAdder adder(ctx, local, ctx.options.drizzle ? 3 : 1);
    StackAndWrite(ctx, adder);
}

}  // namespace plenvora
