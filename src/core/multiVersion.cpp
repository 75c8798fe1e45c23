// The run-time switch between the kernels' baseline and AVX2 builds.
#include "multiVersion.h"

#include <atomic>

namespace plenvora {
namespace {

std::atomic<bool> baselineForced{false};

}  // namespace

bool ProcessorHasAvx2()
{
#if PLENVORA_AVX2_BUILD
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

bool HasAvx2() { return ProcessorHasAvx2() && !baselineForced.load(std::memory_order_relaxed); }

void ForceBaselineKernels(bool force) { baselineForced.store(force, std::memory_order_relaxed); }

}  // namespace plenvora
