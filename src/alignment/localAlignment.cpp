// Measuring the stacked frames in the alignment points.
#include "localAlignment.h"

#include "analysis/windowSupply.h"
#include "core/intIndex.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace plenvora {

TPointSettings PointSettings(const ProcessingOptions& options, TSampleScale scale)
{
    TPointSettings settings;
    settings.boxSize = options.mpBoxSize;
    settings.spacing = options.mpSpacing;
    settings.planetLevel = scale.Level(options.cogThreshold);
    return settings;
}

TLocalAlignment AlignLocal(TBatchContext& ctx)
{
    TLocalAlignment local;
    const TCropImage& reference = ctx.table.Reference().cropImage;
    local.points = PlaceAlignmentPoints(reference, PointSettings(ctx.options, ctx.traits.scale));
    const int stackEnd = ctx.stackPoints.stackEnd;
    local.shifts.resize(static_cast<std::size_t>(std::max(stackEnd + 1, 0)));
    ctx.observer.SetStatus(ctx.recordingName + "   Multi-point alignment in " + std::to_string(local.points.boxes.size()) +
                           " boxes...");
    if (stackEnd >= 0) ctx.FrameGauge(stackEnd);

    TThreadPool& pool = ctx.Pool();
    std::vector<TBoxScratch> scratch(static_cast<std::size_t>(pool.Threads()));
    // Block by block as the windows come back, so that a memory limit changes nothing.
    TWindowSupply supply(ctx);
    const int block = supply.BlockRanks(64);
    int first = 0;
    TOrderedSteps steps;
    steps.work = [&](int i, int executor) {
        const TFrameInformation& record = ctx.table.AtRank(first + i);
        std::vector<TBoxShift>& shifts = At(local.shifts, first + i);
        MeasureBoxShifts(local.points, reference, record.cropImage, record.shiftX, record.shiftY, shifts,
                         At(scratch, executor));
        RejectOutliers(local.points, shifts, OutlierLimit);
    };
    steps.finish = [&](int i) {
        ctx.FrameProgress(first + i);
        ctx.Checkpoint();
    };
    for (; first <= stackEnd; first += block) {
        const int last = std::min(first + block - 1, stackEnd);
        supply.Bring(first, last);
        RunInOrder(pool, last - first + 1, steps);
    }
    return local;
}

}  // namespace plenvora
