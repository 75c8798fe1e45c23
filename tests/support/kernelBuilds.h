// Runs a kernel test on every build of the kernels this processor runs: the baseline, then AVX2.
#pragma once

#include "core/multiVersion.h"

#include <gtest/gtest.h>

namespace plenvora::testing {

template <typename TBody>
void ForEachKernelBuild(TBody body)
{
    struct TRestore {
        ~TRestore() { ForceBaselineKernels(false); }
    } restore;
    for (const bool avx2 : {false, true}) {
        if (avx2 && !ProcessorHasAvx2()) continue;
        ForceBaselineKernels(!avx2);
        SCOPED_TRACE(avx2 ? "AVX2 build" : "baseline build");
        body();
    }
}

}  // namespace plenvora::testing
