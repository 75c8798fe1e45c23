// Stack accumulation with drizzle and drift, stack points and ordered bitmaps.
#include "stackAccumulation.h"

#include "alignment/qualityReport.h"
#include "analysis/frameAnalysis.h"
#include "core/numberText.h"
#include "core/view.h"
#include "stacking/stackImages.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plenvora {
namespace {

double ReadDrift(const std::string& text, char decimalSeparator, const char* axis)
{
    const auto value = ParseReal(text, decimalSeparator);
    if (!value) throw TBatchFailure(std::string("The ") + axis + " drift \"" + text + "\" is not a number.");
    return *value;
}

// Where window column (or row) j lands: nearest(F x (j - e)), computed per column because ties
// round to even (a shift of 0.5 puts columns 0 and 1 both on cell 0).
void CellMap(std::vector<int>& map, int count, double e, int factor)
{
    map.resize(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) map[static_cast<std::size_t>(j)] = static_cast<int>(std::nearbyint(factor * (j - e)));
}

}  // namespace

void AccumulateFrame(TImageStack& stack, const TFrameInformation& record, int frame, double driftX, double driftY,
                     int factor)
{
    static_assert(std::numeric_limits<long double>::digits == 64, "extended precision is required");
    const long double perFrames = static_cast<long double>(frame) / 1800.0L;
    const double ex = static_cast<double>(record.shiftX + perFrames * driftX);
    const double ey = static_cast<double>(record.shiftY + perFrames * driftY);
    const TCropImage& crop = record.cropImage;
    std::vector<int> columns;
    std::vector<int> rows;
    CellMap(columns, crop.Width(), ex, factor);
    CellMap(rows, crop.Height(), ey, factor);
    const int width = stack.width;
    const int height = stack.height;
    crop.Visit([&](const auto* pixels) {
        // rows, columns, k, l: fixes the order of the additions per cell
        for (int i = 0; i < crop.Height(); ++i) {
            const auto* row = pixels + static_cast<std::size_t>(i) * crop.Width();
            const int y0 = rows[static_cast<std::size_t>(i)];
            for (int j = 0; j < crop.Width(); ++j) {
                const double v = row[j];
                const int x0 = columns[static_cast<std::size_t>(j)];
                for (int k = 0; k < factor; ++k) {
                    const int x = x0 + k;
                    if (x < 0 || x >= width) continue;
                    for (int l = 0; l < factor; ++l) {
                        const int y = y0 + l;
                        if (y < 0 || y >= height) continue;
                        const double w = factor == 1 ? 1.0 : DrizzleWeights[l][k];
                        StackCell& cell = stack.Cell(x, y);
                        cell.sum += v * w;
                        cell.weight += w;
                    }
                }
            }
        }
    });
}

std::string StackNameStem(const ProcessingOptions& options, const std::string& recordingName)
{
    std::string name = recordingName.size() < 4 ? std::string() : recordingName.substr(0, recordingName.size() - 4);
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return name + EstimatorTag(options) + (options.drizzle ? "_Driz" : "");
}

std::string PercentageLabel(int position, int count)
{
    if (count <= 1) return "PV_p100";
    const double percent = static_cast<double>(position) / (count - 1) * 100.0;
    return std::string("PV_p").append(std::to_string(static_cast<long long>(std::nearbyint(percent))));
}

void StackAndWrite(TBatchContext& ctx)
{
    const ProcessingOptions& options = ctx.options;
    const auto [xText, yText] = ctx.observer.ReadDriftTexts();
    const double driftX = ReadDrift(xText, options.decimalSeparator, "horizontal");
    const double driftY = ReadDrift(yText, options.decimalSeparator, "vertical");

    const int factor = options.drizzle ? 3 : 1;
    TImageStack stack;
    if (!ResetStack(stack, ctx.state.imageWidth * factor, ctx.state.imageHeight * factor)) {
        throw TBatchFailure("The stack of " + std::to_string(ctx.state.imageWidth * factor) + " x " +
                            std::to_string(ctx.state.imageHeight * factor) + " cells exceeds 8000 x 6000.");
    }
    const TStackPoints& points = ctx.stackPoints;
    const int stackEnd = points.stackEnd;
    if (stackEnd >= 0) ctx.FrameGauge(stackEnd);

    const std::string stem = StackNameStem(options, ctx.recordingName);
    const std::string folder = OutputFolder(options, ctx.recordingName);
    const std::filesystem::path bitmapFolder = folder + stem + "_BMPs";
    if (options.saveOrderedBmp) {
        std::error_code ignored;  // a failure shows when the first bitmap is written
        std::filesystem::create_directories(bitmapFolder, ignored);
    }
    if (stackEnd < 0) return;

    auto reached = [](const std::array<int, 4>& list, int p) { return std::find(list.begin(), list.end(), p) != list.end(); };
    std::int64_t qualitySum = 0;
    for (int p = 0; p <= stackEnd; ++p) {
        const int f = ctx.table.order[static_cast<std::size_t>(p)];
        const TFrameInformation& record = ctx.table.frames[static_cast<std::size_t>(f)];
        qualitySum += record.quality;
        if (options.saveOrderedBmp) SaveFrameBitmap(ctx, f, bitmapFolder / std::string("f").append(FormatPadded(p, 5)));
        AccumulateFrame(stack, record, f, driftX, driftY, factor);
        ctx.FrameProgress(p);
        ctx.Checkpoint();

        const bool framePoint = reached(points.frame, p);
        const bool percentagePoint = reached(points.percentage, p);
        if (!framePoint && !percentagePoint) continue;
        const std::string fileStem = options.outputPrefix + stem + "_q" +
                                     std::to_string(DivideNearestEven(std::abs(qualitySum), std::int64_t{p} + 1) *
                                                    (qualitySum < 0 ? -1 : 1));
        if (framePoint) WriteStackImages(ctx, stack, fileStem, std::string("PV_f").append(std::to_string(p + 1)));
        if (percentagePoint) WriteStackImages(ctx, stack, fileStem, PercentageLabel(p, ctx.RankedCount()));
    }
}

}  // namespace plenvora
