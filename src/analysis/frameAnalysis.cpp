// Centre of gravity, window cut, brightness, profiles and the per-frame analysis drivers.
#include "frameAnalysis.h"

#include "analysis/qualityEstimators.h"
#include "core/numberText.h"
#include "imaging/bmpFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace plenvora {
namespace {

template <typename T>
TCentre CentreOfGravity(TView<T> frame, int threshold)
{
    // Bin values on the 0..255 scale: a 16-bit bin of four values divides by 1024.
    constexpr std::int64_t binDivisor = std::is_same_v<T, std::uint16_t> ? 1024 : 4;
    std::int64_t mass = 0;
    std::int64_t xMoment = 0;
    std::int64_t yMoment = 0;
    const int lastPair = (frame.width - 1) / 2 - 2;
    for (int r = 0; r < frame.height / 2; ++r) {
        const T* top = frame.Row(2 * r);
        const T* below = frame.Row(2 * r + 1);
        std::int64_t rowMass = 0;
        std::int64_t rowMoment = 0;
        for (int m = 1; m <= lastPair; ++m) {
            const std::int64_t s = std::int64_t{top[2 * m]} + top[2 * m + 1] + below[2 * m] + below[2 * m + 1];
            const std::int64_t b = DivideNearestEven(s, binDivisor);
            if (b > threshold) {
                rowMass += b;
                rowMoment += b * 2 * m;
            }
        }
        mass += rowMass;
        xMoment += rowMoment;
        yMoment += rowMass * 2 * r;
    }
    if (mass == 0) mass = 1;
    return {static_cast<double>(xMoment) / static_cast<double>(mass),
            static_cast<double>(yMoment) / static_cast<double>(mass)};
}

constexpr int Scale8(std::uint8_t v) { return v; }
constexpr int Scale8(std::uint16_t v) { return v >> 8; }

template <typename T>
int Prepare(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options, TView<T> source, int cx,
            int cy, int n, TBitmap24* preview)
{
    constexpr bool wide = std::is_same_v<T, std::uint16_t>;
    const int W = state.imageWidth;
    const int H = state.imageHeight;
    const int Z = state.squareSize;
    TFrameInformation& record = table.frames[static_cast<std::size_t>(n)];

    record.brightness = 200.0;
    record.frameNumber = n;
    table.order[static_cast<std::size_t>(n)] = n;
    record.profileHorizontal.assign(static_cast<std::size_t>(W) + 2, 0);
    record.profileVertical.assign(static_cast<std::size_t>(H) + 2, 0);
    record.profileDiagonal.assign(static_cast<std::size_t>(Z) + 2, 0);
    record.profileAntiDiagonal.assign(static_cast<std::size_t>(Z) + 2, 0);
    if (preview) preview->Resize(W, H);
    record.usedRows = H - 1;
    record.usedColumns = W - 1;
    record.cropImage.Reset(W, H, wide);
    T* crop = nullptr;
    if constexpr (wide) crop = record.cropImage.WordData();
    else crop = record.cropImage.NarrowData();

    const int x0 = W / 4, x1 = 3 * (W / 4), y0 = H / 4, y1 = 3 * (H / 4);
    // Square coordinates a = j - aOffset, b = i - bOffset place the diagonals on the centred Z x Z square.
    const int aOffset = W > H ? (W - H) / 2 : 0;
    const int bOffset = H > W ? (H - W) / 2 : 0;
    // The source columns that fall inside the window: j in [jFirst, jEnd).
    const int left = cx - W / 2;
    const int jFirst = std::clamp(-left, 0, W);
    const int jEnd = std::clamp(source.width - left, jFirst, W);
    std::int64_t sum = 0;
    std::int64_t count = 0;
    auto p = [&](const T* row, int j) { return Scale8(row[j]); };

    // One pass over the window rows; each row's bands touch only the few columns they cover.
    for (int i = 0; i < H; ++i) {
        T* row = crop + static_cast<std::size_t>(i) * W;
        const int sr = cy - H / 2 + i;
        if (sr >= 0 && sr < source.height && jEnd > jFirst) {
            std::memcpy(row + jFirst, source.Row(sr) + left + jFirst, sizeof(T) * static_cast<std::size_t>(jEnd - jFirst));
        }
        if (preview) {
            std::uint8_t* out = preview->Row(i);
            for (int j = 0; j < W; ++j) out[3 * j] = out[3 * j + 1] = out[3 * j + 2] = static_cast<std::uint8_t>(p(row, j));
        }
        if (i >= y0 && i <= y1) {
            for (int j = x0; j <= x1; ++j) sum += row[j];
            count += x1 - x0 + 1;
        }
        int vertical = 0;
        for (int j = W / 2 - 3; j <= W / 2 + 3; ++j) vertical += p(row, j);
        record.profileVertical[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(record.profileVertical[static_cast<std::size_t>(i)] + vertical);
        if (i >= H / 2 - 3 && i <= H / 2 + 3) {
            for (int j = 0; j < W; ++j) {
                record.profileHorizontal[static_cast<std::size_t>(j)] =
                    static_cast<std::uint16_t>(record.profileHorizontal[static_cast<std::size_t>(j)] + p(row, j));
            }
        }
        const int b = i - bOffset;
        if (b < 0) continue;
        for (int a = std::max(0, b - 3); a <= b + 3; ++a) {
            const int j = a + aOffset;
            const int k = (a + b) / 2 - 1;
            if (j < W && k >= 0) {
                auto& entry = record.profileDiagonal[static_cast<std::size_t>(k)];
                entry = static_cast<std::uint16_t>(entry + p(row, j));
            }
        }
        const int d = Z - 1 - b;
        for (int a = std::max(0, d - 3); a <= d + 3; ++a) {
            const int j = a + aOffset;
            const int k = (a + d) / 2 - 1;
            if (j < W && k >= 0) {
                auto& entry = record.profileAntiDiagonal[static_cast<std::size_t>(k)];
                entry = static_cast<std::uint16_t>(entry + p(row, j));
            }
        }
    }
    if (count > 0) record.brightness = static_cast<double>(DivideNearestEven(sum, count));
    return ScoreFrame(record, options, state);
}

// The finishing steps the per-frame drivers share.
void Finish(TBatchContext& ctx, int n, int directions, TBitmap24* preview)
{
    TFrameInformation& record = ctx.table.frames[static_cast<std::size_t>(n)];
    ctx.table.averageBrightness += record.brightness;
    ctx.table.edgeDirectionCount = directions;
    if (preview) {
        ctx.state.previewBitmap = *preview;
        ctx.observer.ShowPreview(*preview);
    }
    ctx.observer.ShowFrameReadouts(n, record.quality, record.brightness);
}

}  // namespace

TCentre FindCentreOfGravity(TView<std::uint8_t> frame, int threshold) { return CentreOfGravity(frame, threshold); }
TCentre FindCentreOfGravity(TView<std::uint16_t> frame, int threshold) { return CentreOfGravity(frame, threshold); }

int PrepareFrame(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options,
                 TView<std::uint8_t> source, int cx, int cy, int n, TBitmap24* preview)
{
    return Prepare(table, state, options, source, cx, cy, n, preview);
}

int PrepareFrame(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options,
                 TView<std::uint16_t> source, int cx, int cy, int n, TBitmap24* preview)
{
    return Prepare(table, state, options, source, cx, cy, n, preview);
}

bool AnalyseAviFrame(TBatchContext& ctx, int threshold, int n, bool preview)
{
    std::vector<std::uint8_t> plane;
    int width = 0;
    int height = 0;
    if (!ctx.source.GetGreyFrame(n, plane, width, height)) return false;
    const TView<std::uint8_t> view{plane.data(), width, height, width};
    const TCentre centre = FindCentreOfGravity(view, threshold);
    TFrameInformation& record = ctx.table.frames[static_cast<std::size_t>(n)];
    record.cogX = centre.cogX;
    record.cogY = centre.cogY;
    TBitmap24 picture;
    const int directions = PrepareFrame(ctx.table, ctx.state, ctx.options, view, static_cast<int>(std::nearbyint(centre.cogX)),
                                        static_cast<int>(std::nearbyint(centre.cogY)), n, preview ? &picture : nullptr);
    Finish(ctx, n, directions, preview ? &picture : nullptr);
    return true;
}

bool AnalyseFitsFrame(TBatchContext& ctx, int threshold, int folder, int n, bool preview)
{
    TImgWord image;
    if (!ctx.source.GetFitFrame(folder, n, image)) return false;
    const TView<std::uint16_t> view{image.pixels.data(), image.width, image.height, image.width};
    const TCentre centre = FindCentreOfGravity(view, threshold);
    TFrameInformation& record = ctx.table.frames[static_cast<std::size_t>(n)];
    record.cogX = centre.cogX;
    record.cogY = centre.cogY;
    TBitmap24 picture;
    const int directions = PrepareFrame(ctx.table, ctx.state, ctx.options, view, static_cast<int>(std::nearbyint(centre.cogX)),
                                        static_cast<int>(std::nearbyint(centre.cogY)), n, preview ? &picture : nullptr);
    Finish(ctx, n, directions, preview ? &picture : nullptr);
    return true;
}

void AnalyseFrames(TBatchContext& ctx)
{
    const int threshold = ctx.state.cogThreshold;
    for (int f = 0; f < ctx.FrameCount(); ++f) {
        const bool read = ctx.folderMode ? AnalyseFitsFrame(ctx, threshold, ctx.folderIndex, f, false)
                                         : AnalyseAviFrame(ctx, threshold, f, false);
        if (!read) ctx.observer.AddLogLine(ctx.recordingName + "   Frame " + std::to_string(f) + " could not be read; left out.");
        ctx.FrameProgress(f);
        ctx.Checkpoint();
    }
}

void SaveFrameBitmap(TBatchContext& ctx, int n, const std::filesystem::path& prefix)
{
    TBitmap24 bitmap;
    bool read = false;
    if (ctx.folderMode) {
        TImgWord image;
        read = ctx.source.GetFitFrame(ctx.folderIndex, n, image);
        if (read) {
            bitmap.Resize(image.width, image.height);
            for (int y = 0; y < image.height; ++y) {
                const std::uint16_t* in = image.Row(y);
                std::uint8_t* out = bitmap.Row(y);
                for (int x = 0; x < image.width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<std::uint8_t>(in[x] >> 8);
            }
        }
    } else {
        read = ctx.source.GetFrame(n, bitmap);
    }
    if (!read) throw TBatchFailure("Frame " + std::to_string(n) + " of " + ctx.recordingName + " could not be read again for its bitmap.");
    SaveBmp(bitmap, prefix.string() + "_" + FormatPadded(n, 5) + ".bmp");
}

}  // namespace plenvora
