// Multi-point stacking: frames sampled through the fields of their measured local shifts, and with
// local selection each box's own best frames blended over the stack.
#include "multiPointStacking.h"

#include "analysis/windowSupply.h"
#include "core/intIndex.h"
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

// The weight a box gives a window position at distance (dx, dy) from its centre: cos^2 falling to 0
// at one spacing on each axis. On a full grid the boxes' weights sum to 1 everywhere between the
// centres, so the blend has no seams; where boxes are missing the global stack takes the rest.
double BlendWeight(double dx, double dy, double spacing)
{
    if (std::abs(dx) >= spacing || std::abs(dy) >= spacing) return 0.0;
    const double cx = std::cos(0.5 * std::numbers::pi * dx / spacing);
    const double cy = std::cos(0.5 * std::numbers::pi * dy / spacing);
    return cx * cx * cy * cy;
}

// How much a frame's global rank counts against its place in a box's own order of sharpness.
constexpr double GlobalRankWeight = 3.0;

// True when a stack point ends at rank p.
bool IsStackPoint(const TStackPoints& points, int p)
{
    auto in = [p](const std::array<int, 4>& list) { return std::find(list.begin(), list.end(), p) != list.end(); };
    return in(points.frame) || in(points.percentage);
}

// One frame sampled once for several boxes.
struct TSharedFrame {
    TImageStack stack;
    TStackOrigin origin;
    bool used = false;
};

class TFieldAdder : public TFrameAdder {
public:
    TFieldAdder(TBatchContext& ctx, const TLocalAlignment& local, int factor) : ctx(ctx), local(local), factor(factor)
    {
        // The boxes' own frames are stacked from the grey windows alone: a colour stack takes the
        // global choice in every box, so that its channels hold the same frames.
        if (ctx.options.mpLocalSelect && !ctx.traits.stacksInColour) MakeBoxStacks();
        slotOf.assign(static_cast<std::size_t>(std::max(ctx.stackPoints.stackEnd + 1, 0)), 0);
        // Shared frames take at most about two million cells between them.
        const auto cells = static_cast<std::size_t>(ctx.state.imageWidth) * ctx.state.imageHeight * factor * factor;
        slotCount = static_cast<int>(std::clamp<std::size_t>((std::size_t{2} << 20) / std::max<std::size_t>(cells, 1), 2, 16));
        // The boxes go as far as the last stack point before the final one.
        for (int p = 0; p < ctx.stackPoints.stackEnd; ++p) {
            if (IsStackPoint(ctx.stackPoints, p)) boxSteps = p + 1;
        }
    }

    void Begin(double x, double y) override
    {
        driftX = x;
        driftY = y;
    }

    void Reserve(int slots) override { warps.resize(static_cast<std::size_t>(slots)); }
    void Place(int slot, int rank, double x, double y) override
    {
        TWarp& warp = At(warps, slot);
        SetOffset(warp, rank, x, y);
        warp.field = TShiftField(local.points, At(local.shifts, rank));
    }
    void Add(TImageStack& stack, int slot, int rank, int rowBegin, int rowEnd) const override
    {
        AddWarpedFrame(stack, {}, ctx.table.AtRank(rank).cropImage, At(warps, slot), factor, rowBegin, rowEnd);
    }
    void AddColour(TColourChannels& colour, int slot, int /*rank*/, int rowBegin, int rowEnd) const override
    {
        colour.AddWarped(slot, At(warps, slot), rowBegin, rowEnd);
    }

    // With local selection: each box brought to last + 1 of its own best frames, and the boxes'
    // stacks blended over the stack of the globally best frames.
    const TImageStack& AtStackPoint(const TImageStack& stack, int last) override
    {
        // At the last stack point every box would take every frame: its stack is the stack's own.
        if (boxes.empty() || last >= ctx.stackPoints.stackEnd) return stack;
        AdvanceBoxes(last + 1, last);
        BlendBoxStacks(stack, boxes, local.points.settings.spacing, factor, blended);
        return blended;
    }

    int ExtraSteps() const override { return boxes.empty() ? 0 : boxSteps; }
    int StepsDone() const override { return stepsDone; }

private:
    void SetOffset(TWarp& warp, int rank, double x, double y) const
    {
        const TFrameOffset offset = FrameOffset(ctx.table.AtRank(rank), ctx.table.RankedFrame(rank), x, y);
        warp.ex = offset.x;
        warp.ey = offset.y;
    }

    // The cell range standing for window positions first .. last on one axis.
    std::pair<int, int> Cells(double first, double last, int count) const
    {
        const double centre = (factor - 1) / 2.0;
        const int begin = std::max(0, static_cast<int>(std::ceil(first * factor + centre)));
        const int end = std::min(count, static_cast<int>(std::floor(last * factor + centre)) + 1);
        return {begin, end};
    }

    // The ranks in the order box b takes them. The box's own sharpness finds the frames that are
    // sharp there, but one box's estimate is noisy, most of all among the middling frames, where
    // the frame's global rank (measured on the whole planet) is the better guide: each frame goes
    // by its place in the box's order plus GlobalRankWeight times its rank. Frames where the box
    // was not measured (the field takes it from its neighbours) stand last in the box's order.
    std::vector<int> BoxOrder(std::size_t b, int ranks) const
    {
        std::vector<int> order(static_cast<std::size_t>(ranks));
        std::iota(order.begin(), order.end(), 0);
        auto quality = [&](int r) {
            const TBoxShift& s = At(local.shifts, r)[b];
            return s.valid ? s.quality : -1.0;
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

    void MakeBoxStacks()
    {
        const int ranks = std::max(ctx.stackPoints.stackEnd + 1, 0);
        const double spacing = local.points.settings.spacing;
        const int size = local.points.settings.boxSize;
        for (std::size_t b = 0; b < local.points.boxes.size(); ++b) {
            const TAlignmentBox& box = local.points.boxes[b];
            TBoxStack target;
            target.centreX = box.CentreX(size);
            target.centreY = box.CentreY(size);
            target.area = {box.CentreX(size) - spacing, box.CentreY(size) - spacing, box.CentreX(size) + spacing,
                           box.CentreY(size) + spacing};
            const auto [x0, x1] = Cells(target.area.left, target.area.right, ctx.state.imageWidth * factor);
            const auto [y0, y1] = Cells(target.area.top, target.area.bottom, ctx.state.imageHeight * factor);
            if (x1 <= x0 || y1 <= y0 || !ResetStack(target.stack, x1 - x0, y1 - y0)) continue;
            target.origin = {x0, y0};
            target.ranks = BoxOrder(b, ranks);
            boxes.push_back(std::move(target));
        }
    }

    // Brings every box to `count` of its own best frames. The frames are taken in rank order, a
    // block at a time as the window supply brings them back, so that a box receives its frames in
    // the same order however the blocks fall (with or without a memory limit); each box adds its
    // frames in rank order. A frame that several boxes take is sampled once over the boxes' union
    // when that covers fewer cells than the boxes do apart.
    void AdvanceBoxes(int count, int lastAdded)
    {
        const int ranks = std::max(ctx.stackPoints.stackEnd + 1, 0);
        takers.assign(static_cast<std::size_t>(ranks), {});
        std::int64_t additions = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            TBoxStack& box = boxes[b];
            const int end = std::min(count, static_cast<int>(box.ranks.size()));
            for (int n = box.added; n < end; ++n) At(takers, At(box.ranks, n)).push_back(static_cast<int>(b));
            additions += std::max(end - box.added, 0);
            box.added = std::max(box.added, end);
        }
        std::vector<int> needed;
        for (int r = 0; r < ranks; ++r) {
            if (!At(takers, r).empty()) needed.push_back(r);
        }
        const int stepsBefore = stepsDone;
        const int stepsAfter = std::max(stepsBefore, std::min(count, boxSteps));
        TWindowSupply supply(ctx);
        const int block = supply.BlockRanks(slotCount);
        if (static_cast<int>(slots.size()) < block) slots.resize(static_cast<std::size_t>(block));
        std::int64_t done = 0;
        for (std::size_t i = 0; i < needed.size();) {
            // Up to `block` frames whose ranks span at most `block`: the supply brings spans.
            std::size_t j = i + 1;
            while (j < needed.size() && j - i < static_cast<std::size_t>(block) && needed[j] - needed[i] < block) ++j;
            supply.Bring(needed[i], needed[j - 1]);
            const int n = static_cast<int>(j - i);
            for (int k = 0; k < n; ++k) At(slotOf, needed[i + static_cast<std::size_t>(k)]) = k;
            ctx.Pool().ParallelFor(n, [&](int k, int) { SampleShared(At(slots, k), needed[i + static_cast<std::size_t>(k)]); });
            ctx.Pool().ParallelFor(static_cast<int>(boxes.size()), [&](int b, int) {
                for (std::size_t k = i; k < j; ++k) {
                    const int rank = needed[k];
                    const std::vector<int>& boxesOfRank = At(takers, rank);
                    if (!std::binary_search(boxesOfRank.begin(), boxesOfRank.end(), b)) continue;
                    AddToBox(At(boxes, b), rank, At(slots, At(slotOf, rank)));
                }
            });
            for (std::size_t k = i; k < j; ++k) done += static_cast<std::int64_t>(At(takers, needed[k]).size());
            stepsDone = stepsBefore + static_cast<int>((stepsAfter - stepsBefore) * done / std::max<std::int64_t>(additions, 1));
            ctx.FrameProgress(lastAdded + stepsDone);
            ctx.Checkpoint();
            i = j;
        }
        stepsDone = stepsAfter;
    }

    // Samples the frame of `rank` over the union of its boxes' cells, when that is worth it.
    void SampleShared(TSharedFrame& slot, int rank) const
    {
        slot.used = false;
        const std::vector<int>& boxesOfRank = At(takers, rank);
        if (boxesOfRank.size() < 2 || !ctx.table.AtRank(rank).cropImage.Resident()) return;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        TFieldArea area;
        std::int64_t apart = 0;
        for (std::size_t n = 0; n < boxesOfRank.size(); ++n) {
            const TBoxStack& box = At(boxes, boxesOfRank[n]);
            const int bx1 = box.origin.x + box.stack.width;
            const int by1 = box.origin.y + box.stack.height;
            apart += static_cast<std::int64_t>(box.stack.width) * box.stack.height;
            if (n == 0) {
                x0 = box.origin.x;
                y0 = box.origin.y;
                x1 = bx1;
                y1 = by1;
                area = box.area;
                continue;
            }
            x0 = std::min(x0, box.origin.x);
            y0 = std::min(y0, box.origin.y);
            x1 = std::max(x1, bx1);
            y1 = std::max(y1, by1);
            area = {std::min(area.left, box.area.left), std::min(area.top, box.area.top),
                    std::max(area.right, box.area.right), std::max(area.bottom, box.area.bottom)};
        }
        if (static_cast<std::int64_t>(x1 - x0) * (y1 - y0) >= apart || !ResetStack(slot.stack, x1 - x0, y1 - y0)) return;
        slot.origin = {x0, y0};
        TWarp warp;
        SetOffset(warp, rank, driftX, driftY);
        warp.field = TShiftField(local.points, At(local.shifts, rank), area);
        AddWarpedFrame(slot.stack, slot.origin, ctx.table.AtRank(rank).cropImage, warp, factor, 0, slot.stack.height);
        slot.used = true;
    }

    void AddToBox(TBoxStack& box, int rank, const TSharedFrame& slot) const
    {
        if (!slot.used) {
            TWarp warp;
            SetOffset(warp, rank, driftX, driftY);
            warp.field = TShiftField(local.points, At(local.shifts, rank), box.area);
            AddWarpedFrame(box.stack, box.origin, ctx.table.AtRank(rank).cropImage, warp, factor, 0, box.stack.height);
            return;
        }
        // Each cell as if sampled here: a cell of the shared stack holds one sample with weight 1, or
        // nothing (+0, which leaves a sum as it is).
        for (int y = 0; y < box.stack.height; ++y) {
            const StackCell* from = slot.stack.Row(box.origin.y - slot.origin.y + y) + (box.origin.x - slot.origin.x);
            StackCell* to = box.stack.Row(y);
            for (int x = 0; x < box.stack.width; ++x) {
                to[x].sum += from[x].sum;
                to[x].weight += from[x].weight;
            }
        }
    }

    TBatchContext& ctx;
    const TLocalAlignment& local;
    int factor;
    double driftX = 0.0;
    double driftY = 0.0;
    std::vector<TWarp> warps;
    std::vector<TBoxStack> boxes;
    TImageStack blended;
    // Local selection's work: the boxes that take each rank at the stack point in hand, the slots
    // of the frames sampled for several boxes, and the gauge's steps (a step brings every box one
    // frame further).
    std::vector<std::vector<int>> takers;
    std::vector<TSharedFrame> slots;
    std::vector<int> slotOf;
    int slotCount = 1;
    int boxSteps = 0;
    int stepsDone = 0;
};

}  // namespace

void BlendBoxStacks(const TImageStack& stack, const std::vector<TBoxStack>& boxes, double spacing, int factor,
                    TImageStack& blended)
{
    if (blended.width != stack.width || blended.height != stack.height) ResetStack(blended, stack.width, stack.height);
    const double centre = (factor - 1) / 2.0;
    for (std::size_t i = 0; i < stack.cells.size(); ++i) {
        const StackCell& cell = stack.cells[i];
        blended.cells[i] = cell.weight > 0.0 ? StackCell{cell.sum / cell.weight, 1.0} : StackCell{};
    }
    // The boxes' shares and their weighted means, cell by cell, boxes in order.
    std::vector<double> share(stack.cells.size(), 0.0);
    std::vector<double> weighted(stack.cells.size(), 0.0);
    for (const TBoxStack& box : boxes) {
        for (int y = 0; y < box.stack.height; ++y) {
            const int row = box.origin.y + y;
            if (row < 0 || row >= stack.height) continue;
            const double dy = (row - centre) / factor - box.centreY;
            for (int x = 0; x < box.stack.width; ++x) {
                const StackCell& cell = box.stack.Cell(x, y);
                const int column = box.origin.x + x;
                if (cell.weight <= 0.0 || column < 0 || column >= stack.width) continue;
                const double w = BlendWeight((column - centre) / factor - box.centreX, dy, spacing);
                if (w <= 0.0) continue;
                const std::size_t i = static_cast<std::size_t>(row) * stack.width + column;
                share[i] += w;
                weighted[i] += w * cell.sum / cell.weight;
            }
        }
    }
    for (std::size_t i = 0; i < stack.cells.size(); ++i) {
        if (share[i] <= 0.0) continue;
        StackCell& out = blended.cells[i];
        const double rest = std::max(0.0, 1.0 - share[i]);
        if (out.weight > 0.0) out.sum = weighted[i] + rest * out.sum;
        else out.sum = weighted[i] / share[i];
        out.weight = 1.0;
    }
}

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
