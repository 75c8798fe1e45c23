// Measuring the stacked frames in the alignment points.
#include "localAlignment.h"

#include "alignment/shiftSearch.h"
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

// A negative stackEnd is passed on unchanged, so nothing is measured even with local selection.
// With stackEnd 99 and 500 ranked frames, local selection gives 499.
int PoolEnd(const TBatchContext& ctx)
{
    const int stackEnd = ctx.stackPoints.stackEnd;
    return ctx.options.mpLocalSelect && stackEnd >= 0 ? std::max(stackEnd, ctx.RankedCount() - 1) : stackEnd;
}

TLocalAlignment AlignLocal(TBatchContext& ctx)
{
    TLocalAlignment local;
    const TCropImage& reference = ctx.table.Reference().cropImage;
    local.points = PlaceAlignmentPoints(reference, PointSettings(ctx.options, ctx.traits.scale));
    // From here on `stackEnd` means the end of the pool, not the end of the stack; the latter is
    // kept in measuredEnd, which separates frames with a recorded global shift from those still to
    // be searched.
    const int stackEnd = PoolEnd(ctx);
    const int measuredEnd = ctx.stackPoints.stackEnd;
    // The three vectors get their full size before any work starts, since the workers hold
    // references into them and each writes only its own rank's elements.
    local.shifts.resize(static_cast<std::size_t>(std::max(stackEnd + 1, 0)));
    local.poolShiftX.assign(local.shifts.size(), 0.0);
    local.poolShiftY.assign(local.shifts.size(), 0.0);
    ctx.observer.SetStatus(ctx.recordingName + "   Multi-point alignment in " + std::to_string(local.points.boxes.size()) +
                           " boxes...");
    if (stackEnd >= 0) ctx.FrameGauge(stackEnd);

    TThreadPool& pool = ctx.Pool();
    // One scratch per executor, so frames measured at the same time do not share buffers.
    std::vector<TBoxScratch> scratch(static_cast<std::size_t>(pool.Threads()));
    std::vector<TShiftScratch> searchScratch(scratch.size());
    const TFullSearch search(ctx.table.referenceSquare, ctx.state.referenceRect, ctx.state.imageWidth, ctx.state.imageHeight);
    // Block by block as the windows come back, so that a memory limit changes nothing.
    TWindowSupply supply(ctx);
    const int block = supply.BlockRanks(64);
    int first = 0;
    TOrderedSteps steps;
    // `first` is captured by reference, so the same steps serve every block; it may only move on
    // once a block has finished.
    steps.work = [&](int i, int executor) {
        const int rank = first + i;
        const TFrameInformation& record = ctx.table.AtRank(rank);
        std::vector<TBoxShift>& shifts = At(local.shifts, rank);
        double& globalX = At(local.poolShiftX, rank);
        double& globalY = At(local.poolShiftY, rank);
        globalX = record.shiftX;
        globalY = record.shiftY;
        // Ranks past measuredEnd are searched here if their window is resident; otherwise the
        // recorded shift stands. The result goes to the pool shifts and leaves the record as it
        // was.
        if (rank > measuredEnd && record.cropImage.Resident()) {
            const TShiftResult found = search.Find(record, ctx.state.referenceRect, At(searchScratch, executor));
            globalX = found.sx;
            globalY = found.sy;
        }
        MeasureBoxShifts(local.points, reference, record.cropImage, globalX, globalY, shifts, At(scratch, executor));
        // Runs once all boxes of the frame are measured, because each box is judged against its
        // neighbours.
        RejectOutliers(local.points, shifts, OutlierLimit);
    };
    steps.finish = [&](int i) {
        ctx.FrameProgress(first + i);
        ctx.Checkpoint();
    };
    for (; first <= stackEnd; first += block) {
        const int last = std::min(first + block - 1, stackEnd);
        // The work reads the cropImage of each rank, so the windows must be brought in before the
        // block runs. With blocks of 64 and stackEnd 99 the ranges are 0..63 and 64..99.
        supply.Bring(first, last);
        RunInOrder(pool, last - first + 1, steps);
    }
    return local;
}

}  // namespace plenvora
