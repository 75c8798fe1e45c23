// Two builds of each hot loop: the x86-64 baseline and AVX2. PLENVORA_AVX2 marks a function for
// the AVX2 build (an attribute GCC and clang both honour, unlike a target pragma); HasAvx2() is the
// one run-time switch between the builds. Only the vector width changes; every result is the same,
// bit for bit, which the kernel tests check by running both builds.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PLENVORA_AVX2_BUILD 1
#define PLENVORA_AVX2 __attribute__((target("avx2")))
#else
#define PLENVORA_AVX2_BUILD 0
#define PLENVORA_AVX2
#endif

// The two builds of a kernel whose whole work is the always-inline call body args:
// name##Avx2 and name##Baseline, and name itself, which calls the one HasAvx2() chooses.
#define PLENVORA_TWO_BUILDS(result, name, body, params, args)                         \
    PLENVORA_AVX2 result name##Avx2 params { return body args; }                    \
    result name##Baseline params { return body args; }                              \
    result name params { return ::plenvora::HasAvx2() ? name##Avx2 args : name##Baseline args; }

namespace plenvora {

// True when the processor runs AVX2 and the baseline builds are not forced.
bool HasAvx2();

// For tests: true makes HasAvx2() false from now on, so the baseline builds run on any processor.
void ForceBaselineKernels(bool force);

// Whether the processor itself runs AVX2, whatever is forced.
bool ProcessorHasAvx2();

}  // namespace plenvora
