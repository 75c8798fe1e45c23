// Measuring the stacked frames in the alignment points.
#include "localAlignment.h"

#include "core/intIndex.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace plenvora {

TPointSettings PointSettings(const ProcessingOptions& options, bool folderMode)
{
    TPointSettings settings;
    settings.boxSize = options.mpBoxSize;
    settings.spacing = options.mpSpacing;
    settings.planetLevel = folderMode ? options.cogThreshold * 257 : options.cogThreshold;
    return settings;
}

TLocalAlignment AlignLocal(TBatchContext& ctx)
{
    TLocalAlignment local;
    const TCropImage& reference = ctx.table.Reference().cropImage;
    local.points = PlaceAlignmentPoints(reference, PointSettings(ctx.options, ctx.folderMode));
    const int stackEnd = ctx.stackPoints.stackEnd;
    local.shifts.resize(static_cast<std::size_t>(std::max(stackEnd + 1, 0)));
    ctx.SetLight(TStage::Optimise, TLight::Yellow);
    ctx.observer.SetStatus(ctx.recordingName + "   Multi-point alignment in " + std::to_string(local.points.boxes.size()) +
                           " boxes...");
    if (stackEnd >= 0) ctx.FrameGauge(stackEnd);

    TThreadPool& pool = ctx.Pool();
    std::vector<TBoxScratch> scratch(static_cast<std::size_t>(pool.Threads()));
    TOrderedSteps steps;
    steps.work = [&](int r, int executor) {
        const TFrameInformation& record = ctx.table.AtRank(r);
        std::vector<TBoxShift>& shifts = At(local.shifts, r);
        MeasureBoxShifts(local.points, reference, record.cropImage, record.shiftX, record.shiftY, shifts,
                         At(scratch, executor));
        RejectOutliers(local.points, shifts, OutlierLimit);
    };
    steps.finish = [&](int r) {
        ctx.FrameProgress(r);
        ctx.Checkpoint();
    };
    RunInOrder(pool, stackEnd + 1, steps);
    ctx.SetLight(TStage::Optimise, TLight::Lime);
    return local;
}

}  // namespace plenvora
