// Multi-point stacking: local shifts measured, frames sampled through their fields, and with local
// selection each box's own best frames blended over the stack.
#include "multiPointStacking.h"

#include "alignment/localAlignment.h"
#include "core/intIndex.h"
#include "stacking/fieldAccumulation.h"
#include "stacking/stackAccumulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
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

class TFieldAdder : public TFrameAdder {
public:
    TFieldAdder(TBatchContext& ctx, const TLocalAlignment& local, int factor) : ctx(ctx), local(local), factor(factor)
    {
        if (ctx.options.mpLocalSelect) MakeBoxStacks();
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

    // With local selection: each box brought to last + 1 of its own best frames, and the boxes'
    // stacks blended over the stack of the globally best frames.
    const TImageStack& AtStackPoint(const TImageStack& stack, int last) override
    {
        // At the last stack point every box would take every frame: its stack is the stack's own.
        if (boxes.empty() || last >= ctx.stackPoints.stackEnd) return stack;
        ctx.Pool().ParallelFor(static_cast<int>(boxes.size()), [&](int b, int) { Advance(At(boxes, b), last + 1); });
        BlendBoxStacks(stack, boxes, local.points.settings.spacing, factor, blended);
        return blended;
    }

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
            // Frames where the box was measured first, sharpest there first; the rest in rank order.
            target.ranks.resize(static_cast<std::size_t>(ranks));
            for (int r = 0; r < ranks; ++r) At(target.ranks, r) = r;
            auto key = [&](int r) {
                const TBoxShift& s = At(local.shifts, r)[b];
                return s.valid ? s.quality : -1.0;
            };
            std::stable_sort(target.ranks.begin(), target.ranks.end(), [&](int a, int c) { return key(a) > key(c); });
            boxes.push_back(std::move(target));
        }
    }

    void Advance(TBoxStack& box, int count) const
    {
        for (; box.added < count && box.added < static_cast<int>(box.ranks.size()); ++box.added) {
            const int rank = At(box.ranks, box.added);
            TWarp warp;
            SetOffset(warp, rank, driftX, driftY);
            warp.field = TShiftField(local.points, At(local.shifts, rank), box.area);
            AddWarpedFrame(box.stack, box.origin, ctx.table.AtRank(rank).cropImage, warp, factor, 0, box.stack.height);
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

void StackMultiPoint(TBatchContext& ctx)
{
    TLocalAlignment local;
    {
        TStageTimer timer(ctx.times, TTimedStage::Alignment);
        local = AlignLocal(ctx);
    }
    ctx.SetLight(TStage::Stack, TLight::Yellow);
    TStageTimer timer(ctx.times, TTimedStage::Stacking);
    TFieldAdder adder(ctx, local, ctx.options.drizzle ? 3 : 1);
    StackAndWrite(ctx, adder);
}

}  // namespace plenvora
