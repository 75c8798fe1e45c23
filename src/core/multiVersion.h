// Function multi-versioning for the hot loops: each marked function is compiled for the x86-64
// baseline and for AVX2, and the loader picks the one the processor runs. Only the vector width
// changes; every result is the same, bit for bit.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define PLENVORA_MULTI_VERSION __attribute__((target_clones("avx2", "default")))
#else
#define PLENVORA_MULTI_VERSION
#endif
