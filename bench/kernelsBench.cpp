// Micro-benchmarks of the per-frame and per-stack-point kernels on synthetic planet frames of the
// standard recording's size (640 x 480 source, 392 x 392 window).
#include "alignment/shiftSearch.h"
#include "analysis/centreOfGravity.h"
#include "analysis/frameWindow.h"
#include "analysis/qualityEstimators.h"
#include "imaging/convolution.h"
#include "imaging/imageFiles.h"
#include "stacking/stackAccumulation.h"
#include "tools/syntheticPlanet.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace plenvora {
namespace {

// Times the kernels that centre, crop, score, align, stack, convolve and save frames, each in its
// own Google Benchmark case. Input comes from two function-local statics: the rendered planet
// frames and a table of windows prepared from them, both built on first use and then shared
// read-only. Work that should stay off the clock is done before a case's state loop, because the
// library times the loop. Results go through DoNotOptimize or into a stack or file that outlives
// the iteration, so the compiler cannot drop the work.
constexpr int SourceWidth = 640;
constexpr int SourceHeight = 480;
constexpr int Window = 392;

tools::TPlanetSpec StandardSpec()
{
    tools::TPlanetSpec spec;
    spec.width = SourceWidth;
    spec.height = SourceHeight;
    spec.frames = 4;
    spec.diameter = 250;
    return spec;
}

// Frames of the standard recording, rendered once.
const std::vector<std::vector<std::uint8_t>>& SourceFrames()
{
    // The lambda is called on the spot and its result kept in the static, so rendering happens on
    // the first call only and later calls return the same planes.
    static const std::vector<std::vector<std::uint8_t>> frames = [] {
        const tools::TPlanetGenerator generator(StandardSpec());
        std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(generator.Spec().frames));
        for (std::size_t f = 0; f < planes.size(); ++f) generator.Render(static_cast<int>(f), planes[f]);
        return planes;
    }();
    return frames;
}

TView<std::uint8_t> SourceView(int frame)
{
    // The view borrows the bytes of the static planes, which live until the program ends. The
    // index is not checked, so frame must be 0..3 with the four frames of StandardSpec.
    const auto& plane = SourceFrames()[static_cast<std::size_t>(frame)];
    return {plane.data(), SourceWidth, SourceHeight, SourceWidth};
}

// A frame table holding the prepared windows of the source frames, as after the analysis.
struct TPreparedFrames {
    TPreparedFrames()
    {
        options.imageWidth = Window;
        options.imageHeight = Window;
        // The size goes into the state and the table gets its records before the loop, because
        // PrepareFrame works on both and Record(f) needs an entry for each frame.
        ApplyImageSize(state, options);
        state.referenceRect = DefaultReferenceRect(Window, Window);
        const int count = static_cast<int>(SourceFrames().size());
        ResetFrameTable(table, count);
        for (int f = 0; f < count; ++f) {
            const TCentre centre = FindCentreOfGravity(SourceView(f), options.cogThreshold);
            // The window is placed on whole pixels, so the measured centre is rounded to the
            // nearest one: 319.6 becomes 320.
            PrepareFrame(table, state, options, SourceView(f), static_cast<int>(std::nearbyint(centre.cogX)),
                         static_cast<int>(std::nearbyint(centre.cogY)), f, nullptr);
            // Made-up shifts for the stacking cases: frame 0 stays in place, while frame 3 gets
            // 1.11 and -0.63, so the later frames land at fractional positions.
            table.Record(f).shiftX = 0.37 * f;
            table.Record(f).shiftY = -0.21 * f;
        }
    }

    ProcessingOptions options;
    TAnalysisState state;
    TFrames table;
};

// Handed out as const so that no case can change the input of another. A case that writes to the
// table needs a TPreparedFrames of its own, as in BM_PrepareFrame.
const TPreparedFrames& Prepared()
{
    static const TPreparedFrames prepared;
    return prepared;
}

void BM_CentreOfGravity(benchmark::State& state)
{
    SourceFrames();  // rendered before the clock starts
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindCentreOfGravity(SourceView(frame), 20));
        // Cycles 0, 1, 2, 3, 0, so the time is an average over the frames and not that of a single
        // picture.
        frame = (frame + 1) % static_cast<int>(SourceFrames().size());
    }
    // An 8-bit frame is one byte per pixel, 307,200 bytes per iteration; the 16-bit case below
    // counts twice that.
    state.SetBytesProcessed(state.iterations() * SourceWidth * SourceHeight);
}
BENCHMARK(BM_CentreOfGravity);

// The same frames as a 16-bit source delivers them (each sample x 257).
void BM_CentreOfGravity16(benchmark::State& state)
{
    std::vector<std::vector<std::uint16_t>> words;
    for (const auto& plane : SourceFrames()) {
        // 255 x 257 = 65535, so the full 8-bit range fills the 16-bit range exactly and the cast
        // loses nothing.
        words.emplace_back(plane.size());
        for (std::size_t i = 0; i < plane.size(); ++i) words.back()[i] = static_cast<std::uint16_t>(plane[i] * 257);
    }
    std::size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            FindCentreOfGravity(TView<std::uint16_t>{words[frame].data(), SourceWidth, SourceHeight, SourceWidth}, 20));
        frame = (frame + 1) % words.size();
    }
    state.SetBytesProcessed(state.iterations() * SourceWidth * SourceHeight * 2);
}
BENCHMARK(BM_CentreOfGravity16);

void BM_PrepareFrame(benchmark::State& state)
{
    // A private table, since PrepareFrame writes into the record of the frame it is given.
    TPreparedFrames frames;
    int frame = 0;
    for (auto _ : state) {
        // The middle of the source, 320 and 240, stands in for a measured centre, which keeps the
        // centre search out of this time.
        benchmark::DoNotOptimize(
            PrepareFrame(frames.table, frames.state, frames.options, SourceView(frame), 320, 240, frame, nullptr));
        frame = (frame + 1) % static_cast<int>(SourceFrames().size());
    }
}
BENCHMARK(BM_PrepareFrame);

void BM_GradientQuality(benchmark::State& state)
{
    const TPreparedFrames& frames = Prepared();
    const TCropImage& crop = frames.table.frames[0].cropImage;
    for (auto _ : state) benchmark::DoNotOptimize(GradientQuality(crop, frames.state.referenceRect, 3));
}
BENCHMARK(BM_GradientQuality);

// The 49 shifts of SquareDifference on reduced frames.
void BM_DifferenceTable(benchmark::State& state)
{
    const TPreparedFrames& frames = Prepared();
    // Both frames are reduced before the loop, so this case times the table alone; BM_FullSearch
    // has the reduction of the searched frame in its loop.
    const TSquareFrame reference = ReduceFrame(frames.table.frames[0], Window, Window);
    const TSquareFrame square = ReduceFrame(frames.table.frames[1], Window, Window);
    for (auto _ : state) benchmark::DoNotOptimize(DifferenceTable(reference, square, frames.state.referenceRect));
}
BENCHMARK(BM_DifferenceTable);

// One frame of the full search as the alignment runs it: the reduction and the 49 shifts.
void BM_FullSearch(benchmark::State& state)
{
    const TPreparedFrames& frames = Prepared();
    const TSquareFrame reference = ReduceFrame(frames.table.frames[0], Window, Window);
    const TFullSearch search(reference, frames.state.referenceRect, Window, Window);
    // Kept outside the loop so that all iterations share one scratch object.
    TShiftScratch scratch;
    for (auto _ : state) benchmark::DoNotOptimize(search.Find(frames.table.frames[1], frames.state.referenceRect, scratch));
}
BENCHMARK(BM_FullSearch);

// The same on 16-bit windows of the same frames (each sample x 257, as a 16-bit source scales it).
void BM_FullSearch16(benchmark::State& state)
{
    const TPreparedFrames& frames = Prepared();
    TFrameInformation wide[2];
    for (int f = 0; f < 2; ++f) {
        const TFrameInformation& narrow = frames.table.frames[f];
        // The used rows and columns are copied along with the samples, so both depths describe the
        // same part of the window.
        wide[f].usedRows = narrow.usedRows;
        wide[f].usedColumns = narrow.usedColumns;
        wide[f].cropImage.Reset(Window, Window, true);
        for (int y = 0; y < Window; ++y) {
            // At and Set take the row first here, while TImage16::Set in OutputImage takes x
            // first.
            for (int x = 0; x < Window; ++x) wide[f].cropImage.Set(y, x, static_cast<std::uint16_t>(narrow.cropImage.At(y, x) * 257));
        }
    }
    const TSquareFrame reference = ReduceFrame(wide[0], Window, Window);
    const TFullSearch search(reference, frames.state.referenceRect, Window, Window);
    TShiftScratch scratch;
    for (auto _ : state) benchmark::DoNotOptimize(search.Find(wide[1], frames.state.referenceRect, scratch));
}
BENCHMARK(BM_FullSearch16);

// Argument: the drizzle factor, 1 or 3.
void BM_AccumulateFrame(benchmark::State& state)
{
    const TPreparedFrames& frames = Prepared();
    const int factor = static_cast<int>(state.range(0));
    TImageStack stack;
    ResetStack(stack, Window * factor, Window * factor);
    int frame = 0;
    for (auto _ : state) {
        // The stack is not cleared between iterations, so the sums keep growing while the work per
        // call stays one frame.
        AccumulateFrame(stack, frames.table.Record(frame), frame, 0.5, 0.0, factor);
        frame = (frame + 1) % static_cast<int>(SourceFrames().size());
    }
    // Items are window pixels, 153,664 per frame whatever the factor, so the rates for factors 1
    // and 3 compare per input pixel.
    state.SetItemsProcessed(state.iterations() * Window * Window);
}
BENCHMARK(BM_AccumulateFrame)->Arg(1)->Arg(3);

// As the stacking stage adds frames: chunks of 16 frames, band by band (bands of about 512 KiB
// of cells, which stay in the cache). Time per frame; argument: the drizzle factor.
void BM_AccumulateInBands(benchmark::State& state)
{
    const TPreparedFrames& frames = Prepared();
    const int factor = static_cast<int>(state.range(0));
    TImageStack stack;
    ResetStack(stack, Window * factor, Window * factor);
    const int chunk = 16;
    // Division rounded up, so a remainder gets a band too: 2,000,000 bytes give (2,000,000 +
    // 524,287) / 524,288 = 4 bands.
    const auto bands = static_cast<int>((stack.cells.size() * sizeof(StackCell) + (512 << 10) - 1) / (512 << 10));
    std::vector<TPlacement> placements(static_cast<std::size_t>(chunk));
    const int count = static_cast<int>(SourceFrames().size());
    for (auto _ : state) {
        // Placements are worked out once per chunk and reused by every band. The 16 frames come
        // from the 4 prepared ones, each used four times.
        for (int p = 0; p < chunk; ++p) {
            PlaceFrame(placements[static_cast<std::size_t>(p)], frames.table.Record(p % count), p, 0.5,
                       0.0, factor, stack.width);
        }
        // Bands are the outer loop, so all 16 frames are added to one band before the next is
        // touched; the other order would walk the whole stack once per frame.
        for (int band = 0; band < bands; ++band) {
            for (int p = 0; p < chunk; ++p) {
                // Multiplying before dividing makes each band end where the next begins, so no row
                // is skipped or added twice: 392 rows in 5 bands split at 0, 78, 156, 235, 313 and
                // 392.
                AddPlacedFrame(stack, frames.table.Record(p % count), placements[static_cast<std::size_t>(p)],
                               stack.height * band / bands, stack.height * (band + 1) / bands);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * chunk);
}
BENCHMARK(BM_AccumulateInBands)->Arg(1)->Arg(3);

// The output image of a drizzled stack of the standard window, with a smooth picture.
TImage16 OutputImage()
{
    const int side = Window * 3 / 2;
    TImage16 image(side, side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Distance from the middle in units of the disc's radius, 588 / 2.5 = 235.2 pixels, so
            // r reaches 1 at the edge of the disc.
            const double r = std::hypot(x - side / 2.0, y - side / 2.0) / (side / 2.5);
            image.Set(x, y, static_cast<float>(r < 1.0 ? 0.7 * (1.0 - r * r) + 0.02 * std::sin(x * 0.3) : 0.01));
        }
    }
    return image;
}

void BM_Convolve5x5(benchmark::State& state)
{
    const TImage16 source = OutputImage();
    const ConvolutionKernel kernel = DefaultOutputKernel();
    for (auto _ : state) {
        // Convolve works in place, so each iteration starts from a fresh copy; without it the
        // picture would be blurred or sharpened further every time. The copy is part of the
        // measured time.
        TImage16 image = source;
        Convolve(image, kernel);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_Convolve5x5);

// Argument: 0 TIFF, 1 PNG.
void BM_SaveImage(benchmark::State& state)
{
    const TImage16 image = OutputImage();
    // The process id keeps two runs at the same time out of each other's folder, which is removed
    // at the end.
    const auto folder = std::filesystem::temp_directory_path() / ("plenvora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // SaveImage is given no format, so the extension is all that differs between the two runs.
    // Each iteration writes over the same file.
    const auto path = folder / (state.range(0) == 0 ? "image.tif" : "image.png");
    for (auto _ : state) SaveImage(image, path);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveImage)->Arg(0)->Arg(1);

}  // namespace
}  // namespace plenvora

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
