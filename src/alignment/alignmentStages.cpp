// Full and fast alignment stages.
#include "alignmentStages.h"

#include "alignment/qualityReport.h"
#include "alignment/referenceFrame.h"
#include "alignment/shiftSearch.h"
#include "analysis/windowSupply.h"
#include "core/view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plenvora {
namespace {

// The report and the later stages go by what this alignment measured.
void ForgetShifts(TBatchContext& ctx)
{
    // Cleared for every ranked frame, because an alignment may skip some of them; a skipped frame
    // would otherwise pass off an earlier run's shift as its own.
    for (int r = 0; r < ctx.RankedCount(); ++r) {
        TFrameInformation& record = ctx.table.AtRank(r);
        record.measured = false;
        record.shifted = false;
    }
}

}  // namespace

// An upper estimate that grows linearly with the frame count. For a 100 x 100 window the full
// alignment counts 32 bytes a frame, the fast one 32 + 204 * 2 + 64 = 504.
std::size_t AlignmentBudgetBytes(const ProcessingOptions& options, std::size_t frames, int W, int H)
{
    // Per frame, at most at one time: the ranking's tournament tree (up to 16) or the shift results (24).
    constexpr std::size_t ResultBytesPerFrame = 32;
    std::size_t perFrame = ResultBytesPerFrame;
    // The fast alignment keeps two profiles with each record.
    if (options.fastAlign) perFrame += (static_cast<std::size_t>(W) + H + 4) * sizeof(std::uint16_t) + 64;
    return frames * perFrame;
}

// Builds the reference first, then compares the window of each frame up to stackEnd with it.
// Workers only fill result slots; the frame records are changed in the finishing step.
void AlignFull(TBatchContext& ctx)
{
    const int W = ctx.state.imageWidth;
    const int H = ctx.state.imageHeight;
    ForgetShifts(ctx);
    TPendingTask referenceImage;  // written beside the measurements, before the report
    {
        // The inner scope ends this timer before the alignment timer starts, so the two stages are
        // not counted twice. The pending image lives outside it, since it is waited for only after
        // the measurements.
        TStageTimer timer(ctx.times, TTimedStage::Reference);
        BuildReferenceFrame(ctx, ReferenceFrameCount(ctx.options.refCount, ctx.RankedCount()), &referenceImage);
    }
    ctx.SetLight(TStage::Reference, TLight::Lime);
    ctx.SetLight(TStage::Optimise, TLight::Yellow);

    TStageTimer timer(ctx.times, TTimedStage::Alignment);
    // The last rank to measure, itself included. When negative, the result list is empty and the
    // loop below does not run.
    const int stackEnd = ctx.stackPoints.stackEnd;
    if (stackEnd >= 0) ctx.FrameGauge(stackEnd);
    // Measured side by side, block by block as the windows come; the records, the report and the
    // gauge follow in rank order. A frame whose window could not be read again is left out.
    double sum = 0.0;
    int measured = 0;
    TThreadPool& pool = ctx.Pool();
    // One scratch for each executor and one result slot for each rank, so that workers never write
    // to the same element and need no lock.
    std::vector<TShiftScratch> scratch(static_cast<std::size_t>(pool.Threads()));
    std::vector<TShiftResult> shifts(static_cast<std::size_t>(std::max(stackEnd + 1, 0)));
    const TFullSearch search(ctx.table.referenceSquare, ctx.state.referenceRect, W, H);
    TWindowSupply supply(ctx);
    const int block = supply.BlockRanks(stackEnd + 1);
    for (int from = 0; from <= stackEnd; from += block) {
        // The last block may be shorter: with stackEnd 9 and blocks of 4 the ranks go 0-3, 4-7 and
        // 8-9.
        const int to = std::min(stackEnd, from + block - 1);
        // Has to come before the workers start, as they skip a frame whose window is not resident.
        supply.Bring(from, to);
        TOrderedSteps steps;
        steps.work = [&](int item, int executor) {
            const TFrameInformation& record = ctx.table.AtRank(from + item);
            if (record.cropImage.Resident()) At(shifts, from + item) = search.Find(record, ctx.state.referenceRect, At(scratch, executor));
        };
        steps.finish = [&](int item) {
            const int r = from + item;
            const int f = ctx.table.RankedFrame(r);
            TFrameInformation& record = ctx.table.Record(f);
            // The same test as in the work step, so a slot that was never filled is not copied.
            // Such a frame keeps both flags false and stays out of the mean, but still counts as
            // progress.
            if (record.cropImage.Resident()) {
                const TShiftResult& shift = At(shifts, r);
                sum += record.quality;
                ++measured;
                record.shiftX = shift.sx;
                record.shiftY = shift.sy;
                record.difference = shift.difference;
                record.measured = true;
                record.shifted = true;
            }
            ctx.FrameProgress(r);
            ctx.Checkpoint();
        };
        RunInOrder(pool, to - from + 1, steps);
    }
    referenceImage.Wait();
    // The mean covers measured frames only; with none it is given as 0 instead of dividing by
    // zero.
    if (ctx.options.writeQuality) WriteQualityReport(ctx, false, measured == 0 ? 0.0 : sum / measured, stackEnd);
}

// Works on the horizontal and vertical profiles instead of whole windows. The best frames are
// averaged into a reference profile, and then every ranked frame is matched against it.
void AlignFast(TBatchContext& ctx)
{
    const int W = ctx.state.imageWidth;
    const int H = ctx.state.imageHeight;
    const int n = ctx.RankedCount();
    auto frame = [&](int rank) -> TFrameInformation& { return ctx.table.AtRank(rank); };

    TStopwatch referenceWatch;
    TFrameInformation& reference = ctx.table.Reference();
    // Zeroed over the full length, because the averaging below leaves five entries at each end
    // untouched.
    reference.profileHorizontal.assign(static_cast<std::size_t>(W), 0);
    reference.profileVertical.assign(static_cast<std::size_t>(H), 0);
    ForgetShifts(ctx);

    // The index of the last frame averaged, not a count: 49 for 50 or more frames, 19 for 20.
    const int m = n >= 50 ? 49 : n - 1;
    std::vector<TShiftResult> shifts;
    for (int j = 0; j <= m; ++j) shifts.push_back(FindShiftFast(frame(0), frame(j), W, H));
    const std::int64_t members = m + 1;
    // The margin of five keeps i plus a shift of up to five either way inside the profile: for W =
    // 100, i runs from 5 to 94 and the index from 0 to 99.
    for (int i = 5; i <= W - 6; ++i) {
        std::int64_t sum = 0;
        // Reading at i plus the frame's own shift lines its detail up with rank 0 before
        // averaging; without it the mean would be smeared.
        for (int j = 0; j <= m; ++j) sum += At(frame(j).profileHorizontal, i + static_cast<int>(At(shifts, j).sx));
        At(reference.profileHorizontal, i) = static_cast<std::uint16_t>(DivideNearestEven(sum, members));
    }
    for (int i = 5; i <= H - 6; ++i) {
        std::int64_t sum = 0;
        for (int j = 0; j <= m; ++j) sum += At(frame(j).profileVertical, i + static_cast<int>(At(shifts, j).sy));
        At(reference.profileVertical, i) = static_cast<std::uint16_t>(DivideNearestEven(sum, members));
    }

    // Added by hand before the next timer starts, since the reference's locals share the
    // function's scope.
    ctx.times.Add(TTimedStage::Reference, referenceWatch.Seconds());
    ctx.FrameGauge(n - 1);
    TStageTimer timer(ctx.times, TTimedStage::Alignment);
    double sum = 0.0;
    std::vector<TShiftResult> measured(static_cast<std::size_t>(n));
    TOrderedSteps steps;
    steps.work = [&](int r, int) {
        // Only reads the finished reference and the frame's own profiles, so the ranks can run
        // side by side.
        At(measured, r) = FindShiftFast(reference, frame(r), W, H);
    };
    steps.finish = [&](int r) {
        const int f = ctx.table.RankedFrame(r);
        TFrameInformation& record = ctx.table.Record(f);
        sum += record.quality;
        record.shiftX = At(measured, r).sx;
        record.shiftY = At(measured, r).sy;
        // Only this flag is set; measured stays false, as no difference is stored for the frame
        // here.
        record.shifted = true;
        ctx.FrameProgress(r);
        ctx.Checkpoint();
    };
    RunInOrder(ctx.Pool(), n, steps);
    if (ctx.options.writeQuality) WriteQualityReport(ctx, true, sum / n, n - 1);
}

}  // namespace plenvora
