// Benchmarks of the sharpening filters on full images: Richardson-Lucy (30 iterations), wavelets,
// the limb fit and the viewport preview, on a synthetic planet of each size.
#include "imaging/limbPsf.h"
#include "imaging/sharpenPreview.h"
#include "imaging/sharpening.h"
#include "tools/syntheticPlanet.h"

#include <benchmark/benchmark.h>

#include <map>
#include <utility>

namespace plenvora {
namespace {

// The generator's sharpest frame at the given size, on 0..1, as a grey plane.
const TFloatPlane& Planet(int width, int height)
{
    static std::map<std::pair<int, int>, TFloatPlane> planes;
    auto [at, added] = planes.try_emplace({width, height});
    if (added) {
        tools::TPlanetSpec spec;
        spec.width = width;
        spec.height = height;
        spec.frames = 1;
        std::vector<std::uint16_t> frame;
        tools::TPlanetGenerator(spec).Render(0, frame);
        at->second = TFloatPlane(width, height);
        for (std::size_t i = 0; i < frame.size(); ++i) at->second.samples[i] = frame[i] / 65535.0f;
    }
    return at->second;
}

int Threads(const benchmark::State& state) { return static_cast<int>(state.range(2)); }

// range: width, height, threads; channels 1 or 3 by the name's argument.
void RichardsonLucy30(benchmark::State& state, int channels)
{
    const TFloatPlane& image = Planet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TThreadPool pool(Threads(state));
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c) benchmark::DoNotOptimize(RichardsonLucy(image, 2.0, 30, 0.0005, pool));
    }
}

void Wavelets(benchmark::State& state, int channels)
{
    const TFloatPlane& image = Planet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TThreadPool pool(Threads(state));
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c) {
            benchmark::DoNotOptimize(WaveletSharpen(image, {2.0, 1.6, 1.3, 1.1, 1.0, 1.05}, {1.0, 0.5, 0, 0, 0, 0}, pool));
        }
    }
}

// The preview's first answer: a 640 x 480 view of a 2000 x 2000 colour image, default settings.
void ViewportPreview(benchmark::State& state)
{
    const TFloatPlane& plane = Planet(2000, 2000);
    TSharpenPreview preview({plane, plane, plane});
    TThreadPool pool(Threads(state));
    const TSharpenSettings settings = SharpenSettingsOf(ProcessingOptions{});
    for (auto _ : state) {
        benchmark::DoNotOptimize(preview.SharpenRegion(settings, 2.0, {680, 760, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))}, pool));
    }
}

void LimbFit(benchmark::State& state)
{
    const TFloatPlane& image = Planet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(FitLimb(image));
}

BENCHMARK_CAPTURE(RichardsonLucy30, grey, 1)->Args({640, 480, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RichardsonLucy30, colour, 3)->Args({2000, 2000, 2})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Wavelets, colour, 3)->Args({2000, 2000, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ViewportPreview)->Args({640, 480, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LimbFit)->Args({640, 480, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace plenvora

BENCHMARK_MAIN();
