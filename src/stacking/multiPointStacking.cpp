// Multi-point stacking: local shifts measured, frames sampled through their fields.
#include "multiPointStacking.h"

#include "alignment/localAlignment.h"
#include "core/intIndex.h"
#include "stacking/fieldAccumulation.h"
#include "stacking/stackAccumulation.h"

#include <vector>

namespace plenvora {
namespace {

class TFieldAdder : public TFrameAdder {
public:
    TFieldAdder(const TBatchContext& ctx, const TLocalAlignment& local, int factor)
        : ctx(ctx), local(local), factor(factor)
    {
    }

    void Reserve(int slots) override { warps.resize(static_cast<std::size_t>(slots)); }
    void Place(int slot, int rank, double driftX, double driftY) override
    {
        const TFrameOffset offset = FrameOffset(ctx.table.AtRank(rank), ctx.table.RankedFrame(rank), driftX, driftY);
        TWarp& warp = At(warps, slot);
        warp.ex = offset.x;
        warp.ey = offset.y;
        warp.field = TShiftField(local.points, At(local.shifts, rank));
    }
    void Add(TImageStack& stack, int slot, int rank, int rowBegin, int rowEnd) const override
    {
        AddWarpedFrame(stack, {}, ctx.table.AtRank(rank).cropImage, At(warps, slot), factor, rowBegin, rowEnd);
    }

private:
    const TBatchContext& ctx;
    const TLocalAlignment& local;
    int factor;
    std::vector<TWarp> warps;
};

}  // namespace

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
