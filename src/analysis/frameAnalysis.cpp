// Centre of gravity, window cut, brightness, profiles and the per-frame analysis drivers.
#include "frameAnalysis.h"

#include "analysis/qualityEstimators.h"
#include "core/multiVersion.h"
#include "core/numberText.h"
#include "sources/tinyAvi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace plenvora {
namespace {

// Bins of four values on the 0..255 scale, nearest with ties to even: an 8-bit bin divides its
// sum by 4, a 16-bit one by 1024. Adding half the divisor less one, plus one more when the
// quotient is odd, rounds exactly so.
inline std::uint16_t BinValue(std::uint16_t s) { return static_cast<std::uint16_t>((s + 1 + ((s >> 2) & 1)) >> 2); }
inline std::uint32_t BinValue(std::uint32_t s) { return (s + 511 + ((s >> 10) & 1)) >> 10; }

// Column pairs per chunk: the chunk's 32-bit moment sum, at most 256 x 2048 x 2048 / 2, is exact.
constexpr int BinChunk = 2048;

// Mass and moment (the sum of bin x pair index) of one row pair over the pairs first .. last.
template <typename T, typename TSum>
[[gnu::always_inline]] inline void BinRowPair(const T* top, const T* below, int first, int last, int threshold,
                                              std::int64_t& mass, std::int64_t& moment)
{
    const auto limit = static_cast<TSum>(std::max(threshold, 0));  // a bin is never below 0
    for (int base = first; base <= last; base += BinChunk) {
        const int count = std::min(last - base + 1, BinChunk);
        const T* a = top + 2 * base;
        const T* b = below + 2 * base;
        std::uint32_t chunkMass = 0;
        std::uint32_t chunkMoment = 0;
        for (int m = 0; m < count; ++m) {
            const auto sum = static_cast<TSum>(TSum{a[2 * m]} + a[2 * m + 1] + b[2 * m] + b[2 * m + 1]);
            const TSum bin = BinValue(sum);
            const TSum kept = bin > limit ? bin : 0;
            chunkMass += kept;
            chunkMoment += static_cast<std::uint32_t>(kept) * static_cast<std::uint32_t>(m);
        }
        mass += chunkMass;
        moment += chunkMoment + std::int64_t{base} * chunkMass;
    }
}

// The centre from the mass and moment of every complete row pair, which rowPair(top, below, first,
// last, threshold, mass, moment) adds up.
template <typename T, typename TRowPair>
[[gnu::always_inline]] inline TCentre CentreOfGravity(TView<T> frame, int threshold, TRowPair rowPair)
{
    std::int64_t mass = 0;
    std::int64_t xMoment = 0;
    std::int64_t yMoment = 0;
    const int lastPair = (frame.width - 1) / 2 - 2;
    for (int r = 0; r < frame.height / 2; ++r) {
        std::int64_t rowMass = 0;
        std::int64_t rowMoment = 0;
        rowPair(frame.Row(2 * r), frame.Row(2 * r + 1), 1, lastPair, threshold, rowMass, rowMoment);
        mass += rowMass;
        xMoment += 2 * rowMoment;
        yMoment += rowMass * 2 * r;
    }
    if (mass == 0) mass = 1;
    return {static_cast<double>(xMoment) / static_cast<double>(mass),
            static_cast<double>(yMoment) / static_cast<double>(mass)};
}

PLENVORA_MULTI_VERSION TCentre PlainCentreOfGravity8(TView<std::uint8_t> frame, int threshold)
{
    return CentreOfGravity(frame, threshold, BinRowPair<std::uint8_t, std::uint16_t>);
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")

// BinRowPair for 8-bit rows, 16 bins an instruction: pair sums by multiply-add with ones, the
// rounding as in BinValue, and the mass and moment lanes (32 bits, exact within a chunk) added
// once per chunk.
void Avx2BinRowPair(const std::uint8_t* top, const std::uint8_t* below, int first, int last, int threshold,
                    std::int64_t& mass, std::int64_t& moment)
{
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    const __m256i limit = _mm256_set1_epi16(static_cast<std::int16_t>(std::max(threshold, 0)));
    const __m256i sixteen = _mm256_set1_epi16(16);
    const __m256i start = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int base = first; base <= last; base += BinChunk) {
        const int count = std::min(last - base + 1, BinChunk);
        const std::uint8_t* a = top + 2 * base;
        const std::uint8_t* b = below + 2 * base;
        __m256i massLanes = _mm256_setzero_si256();
        __m256i momentLanes = _mm256_setzero_si256();
        __m256i index = start;  // m - base of each lane
        int m = 0;
        for (; m + 16 <= count; m += 16) {
            const __m256i pairsTop = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * m)), ones8);
            const __m256i pairsBelow = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * m)), ones8);
            const __m256i sum = _mm256_add_epi16(pairsTop, pairsBelow);
            const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(sum, 2), ones16);
            const __m256i bin = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sum, ones16), odd), 2);
            const __m256i kept = _mm256_and_si256(bin, _mm256_cmpgt_epi16(bin, limit));
            massLanes = _mm256_add_epi32(massLanes, _mm256_madd_epi16(kept, ones16));
            momentLanes = _mm256_add_epi32(momentLanes, _mm256_madd_epi16(kept, index));
            index = _mm256_add_epi16(index, sixteen);
        }
        std::int32_t lanes[16];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), massLanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 8), momentLanes);
        std::int64_t chunkMass = 0;
        std::int64_t chunkMoment = 0;
        for (int lane = 0; lane < 8; ++lane) {
            chunkMass += lanes[lane];
            chunkMoment += lanes[8 + lane];
        }
        std::int64_t restMass = 0;
        std::int64_t restMoment = 0;
        BinRowPair<std::uint8_t, std::uint16_t>(top, below, base + m, base + count - 1, threshold, restMass, restMoment);
        mass += chunkMass + restMass;
        moment += chunkMoment + std::int64_t{base} * chunkMass + restMoment;
    }
}

#pragma GCC pop_options
#endif

TCentre CentreOfGravity8(TView<std::uint8_t> frame, int threshold)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return CentreOfGravity(frame, threshold, Avx2BinRowPair);
#endif
    return PlainCentreOfGravity8(frame, threshold);
}

PLENVORA_MULTI_VERSION TCentre CentreOfGravity16(TView<std::uint16_t> frame, int threshold)
{
    return CentreOfGravity(frame, threshold, BinRowPair<std::uint16_t, std::uint32_t>);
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

TCentre FindCentreOfGravity(TView<std::uint8_t> frame, int threshold) { return CentreOfGravity8(frame, threshold); }
TCentre FindCentreOfGravity(TView<std::uint16_t> frame, int threshold) { return CentreOfGravity16(frame, threshold); }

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

namespace {

// Centre of gravity and the window step of frame n; returns the edge direction count.
template <typename T>
int AnalyseView(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options, TView<T> view,
                int threshold, int n, TBitmap24* preview)
{
    const TCentre centre = FindCentreOfGravity(view, threshold);
    TFrameInformation& record = table.frames[static_cast<std::size_t>(n)];
    record.cogX = centre.cogX;
    record.cogY = centre.cogY;
    return PrepareFrame(table, state, options, view, static_cast<int>(std::nearbyint(centre.cogX)),
                        static_cast<int>(std::nearbyint(centre.cogY)), n, preview);
}

// One executor's frame buffers, reused from frame to frame.
struct TFrameBuffers {
    std::vector<std::uint8_t> plane;
    int width = 0;
    int height = 0;
    TImgWord image;

    TView<std::uint8_t> Plane() const { return {plane.data(), width, height, width}; }
    TView<std::uint16_t> Image() const { return {image.pixels.data(), image.width, image.height, image.width}; }
};

bool ReadFrame(TBatchContext& ctx, int folder, int n, TFrameBuffers& buffers)
{
    return ctx.folderMode ? ctx.source.GetFitFrame(folder, n, buffers.image)
                          : ctx.source.GetGreyFrame(n, buffers.plane, buffers.width, buffers.height);
}

int AnalyseBuffers(TBatchContext& ctx, int threshold, int n, const TFrameBuffers& buffers, TBitmap24* preview)
{
    return ctx.folderMode ? AnalyseView(ctx.table, ctx.state, ctx.options, buffers.Image(), threshold, n, preview)
                          : AnalyseView(ctx.table, ctx.state, ctx.options, buffers.Plane(), threshold, n, preview);
}

}  // namespace

namespace {

// The per-frame drivers' shared part: analysis, then the finishing steps (read-outs, preview).
template <typename T>
void AnalyseAndFinish(TBatchContext& ctx, int threshold, int n, bool preview, TView<T> view)
{
    TBitmap24 picture;
    const int directions = AnalyseView(ctx.table, ctx.state, ctx.options, view, threshold, n, preview ? &picture : nullptr);
    Finish(ctx, n, directions, preview ? &picture : nullptr);
}

}  // namespace

bool AnalyseAviFrame(TBatchContext& ctx, int threshold, int n, bool preview)
{
    TFrameBuffers buffers;
    if (!ctx.source.GetGreyFrame(n, buffers.plane, buffers.width, buffers.height)) return false;
    AnalyseAndFinish(ctx, threshold, n, preview, buffers.Plane());
    return true;
}

bool AnalyseFitsFrame(TBatchContext& ctx, int threshold, int folder, int n, bool preview)
{
    TFrameBuffers buffers;
    if (!ctx.source.GetFitFrame(folder, n, buffers.image)) return false;
    AnalyseAndFinish(ctx, threshold, n, preview, buffers.Image());
    return true;
}

namespace {

// Frame sources of their own for the workers, one each: movie frames sit at indexed positions and
// FITS frames in files of their own, so neither needs reading in order, and the workers read their
// frames side by side. Empty when there is no worker or when the recording cannot be opened again
// alike; frames are then read in order by the frame source itself.
std::vector<std::unique_ptr<TTinyAvi>> WorkerReaders(TBatchContext& ctx, int threads)
{
    std::vector<std::unique_ptr<TTinyAvi>> readers;
    const std::string movie = ctx.folderMode ? std::string() : ctx.source.FileName();
    for (int executor = 1; executor < threads; ++executor) {
        auto reader = std::make_unique<TTinyAvi>();
        bool alike = false;
        if (ctx.folderMode) {
            reader->AddFolder(ctx.source.FolderPath(ctx.folderIndex));
            alike = reader->FolderFrameCount(0) == ctx.source.FolderFrameCount(ctx.folderIndex);
        } else {
            alike = !movie.empty() && reader->Open(movie) && reader->FrameCount() == ctx.source.FrameCount();
        }
        if (!alike) return {};
        readers.push_back(std::move(reader));
    }
    return readers;
}

}  // namespace

void AnalyseFrames(TBatchContext& ctx)
{
    const int threshold = ctx.state.cogThreshold;
    TThreadPool& pool = ctx.Pool();
    // Frames are taken in order, each read into the buffers of the executor that takes it and
    // analysed there: every frame writes only its own record. Read-outs, sums and the gauge
    // follow in frame order on this thread.
    std::vector<TFrameBuffers> buffers(static_cast<std::size_t>(pool.Threads()));
    const std::vector<std::unique_ptr<TTinyAvi>> readers = WorkerReaders(ctx, pool.Threads());
    std::vector<std::int8_t> read(static_cast<std::size_t>(ctx.FrameCount()), 0);
    std::vector<std::int8_t> directions(static_cast<std::size_t>(ctx.FrameCount()), 1);
    auto readFrame = [&](int n, int executor) {
        TFrameBuffers& own = buffers[static_cast<std::size_t>(executor)];
        bool ok = false;
        if (executor == 0 || readers.empty()) ok = ReadFrame(ctx, ctx.folderIndex, n, own);
        else if (ctx.folderMode) ok = readers[static_cast<std::size_t>(executor) - 1]->GetFitFrame(0, n, own.image);
        else ok = readers[static_cast<std::size_t>(executor) - 1]->GetGreyFrame(n, own.plane, own.width, own.height);
        read[static_cast<std::size_t>(n)] = ok;
    };
    TOrderedSteps steps;
    if (readers.empty()) steps.claim = readFrame;  // the frame source reads in order, one frame at a time
    steps.work = [&](int n, int executor) {
        if (!readers.empty()) readFrame(n, executor);
        if (!read[static_cast<std::size_t>(n)]) return;
        directions[static_cast<std::size_t>(n)] =
            static_cast<std::int8_t>(AnalyseBuffers(ctx, threshold, n, buffers[static_cast<std::size_t>(executor)], nullptr));
    };
    steps.finish = [&](int n) {
        if (read[static_cast<std::size_t>(n)]) Finish(ctx, n, directions[static_cast<std::size_t>(n)], nullptr);
        else ctx.observer.AddLogLine(ctx.recordingName + "   Frame " + std::to_string(n) + " could not be read; left out.");
        ctx.FrameProgress(n);
        ctx.Checkpoint();
    };
    steps.abandon = [&](int n) {
        ctx.table.frames[static_cast<std::size_t>(n)] = TFrameInformation{};
        ctx.table.order[static_cast<std::size_t>(n)] = 0;
    };
    RunInOrder(pool, ctx.FrameCount(), steps);
}

}  // namespace plenvora
