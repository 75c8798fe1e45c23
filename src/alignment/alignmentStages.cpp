// Full and fast alignment stages.
#include "alignmentStages.h"

#include "alignment/qualityReport.h"
#include "alignment/referenceFrame.h"
#include "alignment/shiftSearch.h"
#include "core/view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plenvora {

void AlignFull(TBatchContext& ctx)
{
    const int W = ctx.state.imageWidth;
    const int H = ctx.state.imageHeight;
    auto& frames = ctx.table.frames;
    const auto& order = ctx.table.order;
    ctx.reportLines.clear();
    TPendingTask referenceImage;  // written beside the measurements, before the report
    {
        TStageTimer timer(ctx.times, TTimedStage::Reference);
        BuildReferenceFrame(ctx, ReferenceFrameCount(ctx.options.refCount, ctx.RankedCount()), &referenceImage);
    }
    ctx.SetLight(TStage::Reference, TLight::Lime);
    ctx.SetLight(TStage::Optimise, TLight::Yellow);

    TStageTimer timer(ctx.times, TTimedStage::Alignment);
    const int stackEnd = ctx.stackPoints.stackEnd;
    if (stackEnd >= 0) ctx.FrameGauge(stackEnd);
    // Measured side by side; the records, the report and the gauge follow in rank order.
    double sum = 0.0;
    TThreadPool& pool = ctx.Pool();
    std::vector<TShiftScratch> scratch(static_cast<std::size_t>(pool.Threads()));
    std::vector<TShiftResult> shifts(static_cast<std::size_t>(std::max(stackEnd + 1, 0)));
    const TFullSearch search(ctx.table.referenceSquare, ctx.state.referenceRect, W, H);
    TOrderedSteps steps;
    steps.work = [&](int r, int executor) {
        const TFrameInformation& record = frames[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])];
        shifts[static_cast<std::size_t>(r)] = search.Find(record, ctx.state.referenceRect, scratch[static_cast<std::size_t>(executor)]);
    };
    steps.finish = [&](int r) {
        const int f = order[static_cast<std::size_t>(r)];
        TFrameInformation& record = frames[static_cast<std::size_t>(f)];
        const TShiftResult& shift = shifts[static_cast<std::size_t>(r)];
        sum += record.quality;
        record.shiftX = shift.sx;
        record.shiftY = shift.sy;
        record.difference = shift.difference;
        record.measured = true;
        ctx.reportLines.push_back(ReportFrameLine(f, record.quality, record.shiftX, record.shiftY, ctx.options.decimalSeparator));
        ctx.FrameProgress(r);
        ctx.Checkpoint();
    };
    RunInOrder(pool, stackEnd + 1, steps);
    referenceImage.Wait();
    ctx.reportLines.insert(ctx.reportLines.begin(),
                           ReportAverageLine(stackEnd < 0 ? 0.0 : sum / (stackEnd + 1), ctx.options.decimalSeparator));
    if (ctx.options.writeQuality) WriteQualityReport(ctx, false);
}

void AlignFast(TBatchContext& ctx)
{
    const int W = ctx.state.imageWidth;
    const int H = ctx.state.imageHeight;
    auto& frames = ctx.table.frames;
    const auto& order = ctx.table.order;
    const int n = ctx.RankedCount();
    auto frame = [&](int rank) -> TFrameInformation& { return frames[static_cast<std::size_t>(order[static_cast<std::size_t>(rank)])]; };

    TStopwatch referenceWatch;
    TFrameInformation& reference = ctx.table.Reference();
    reference.profileHorizontal.assign(static_cast<std::size_t>(W), 0);
    reference.profileVertical.assign(static_cast<std::size_t>(H), 0);
    ctx.reportLines.clear();

    const int m = n >= 50 ? 49 : n - 1;
    std::vector<TShiftResult> shifts;
    for (int j = 0; j <= m; ++j) shifts.push_back(FindShiftFast(frame(0), frame(j), W, H));
    const std::int64_t members = m + 1;
    for (int i = 5; i <= W - 6; ++i) {
        std::int64_t sum = 0;
        for (int j = 0; j <= m; ++j) sum += frame(j).profileHorizontal[static_cast<std::size_t>(i + static_cast<int>(shifts[static_cast<std::size_t>(j)].sx))];
        reference.profileHorizontal[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(DivideNearestEven(sum, members));
    }
    for (int i = 5; i <= H - 6; ++i) {
        std::int64_t sum = 0;
        for (int j = 0; j <= m; ++j) sum += frame(j).profileVertical[static_cast<std::size_t>(i + static_cast<int>(shifts[static_cast<std::size_t>(j)].sy))];
        reference.profileVertical[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(DivideNearestEven(sum, members));
    }

    ctx.times.Add(TTimedStage::Reference, referenceWatch.Seconds());
    ctx.FrameGauge(n - 1);
    TStageTimer timer(ctx.times, TTimedStage::Alignment);
    double sum = 0.0;
    std::vector<TShiftResult> measured(static_cast<std::size_t>(n));
    TOrderedSteps steps;
    steps.work = [&](int r, int) {
        measured[static_cast<std::size_t>(r)] = FindShiftFast(reference, frame(r), W, H);
    };
    steps.finish = [&](int r) {
        const int f = order[static_cast<std::size_t>(r)];
        TFrameInformation& record = frames[static_cast<std::size_t>(f)];
        sum += record.quality;
        record.shiftX = measured[static_cast<std::size_t>(r)].sx;
        record.shiftY = measured[static_cast<std::size_t>(r)].sy;
        ctx.reportLines.push_back(ReportFrameLine(f, record.quality, record.shiftX, record.shiftY, ctx.options.decimalSeparator));
        ctx.FrameProgress(r);
        ctx.Checkpoint();
    };
    RunInOrder(ctx.Pool(), n, steps);
    ctx.reportLines.insert(ctx.reportLines.begin(), ReportAverageLine(sum / n, ctx.options.decimalSeparator));
    if (ctx.options.writeQuality) WriteQualityReport(ctx, true);
}

}  // namespace plenvora
