// Row-to-cells additions: plain loops, SSE2 (the x86-64 baseline) and AVX2 (chosen by HasAvx2()).
#include "stackKernels.h"

#include "core/multiVersion.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace plenvora {
namespace {

static_assert(sizeof(StackCell) == 2 * sizeof(double) && offsetof(StackCell, weight) == sizeof(double),
              "a cell is its sum followed by its weight, so one 16-byte register holds a cell");

constexpr double SingleWeight[3] = {1.0, 1.0, 1.0};

template <typename T>
void PlainRun(const T* v, int count, int factor, const double* w, StackCell* cells)
{
    for (int j = 0; j < count; ++j) {
        const double value = v[j];
        for (int k = 0; k < factor; ++k) {
            StackCell& cell = cells[j * factor + k];
            cell.sum += value * w[k];
            cell.weight += w[k];
        }
    }
}

template <typename T>
void PlainNonZero(const T* v, int count, StackCell* cells)
{
    for (int j = 0; j < count; ++j) {
        if (v[j] == 0) continue;
        cells[j].sum += v[j];
        cells[j].weight += 1.0;
    }
}

#if defined(__x86_64__)

std::int32_t FourBytes(const std::uint8_t* v)
{
    std::int32_t bytes = 0;
    std::memcpy(&bytes, v, sizeof bytes);
    return bytes;
}

// Four values as 32-bit integers.
inline __m128i LoadFour(const std::uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(FourBytes(v)), zero), zero);
}

inline __m128i LoadFour(const std::uint16_t* v)
{
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), _mm_setzero_si128());
}

// cell += pair, where the pair is (value x w, w).
inline void AddPair(StackCell* cell, __m128d pair)
{
    double* target = &cell->sum;
    _mm_storeu_pd(target, _mm_add_pd(_mm_loadu_pd(target), pair));
}

// Four values as the pairs (value, second) of four cells.
template <typename T>
inline void FourPairs(const T* v, __m128d second, __m128d pairs[4])
{
    const __m128i four = LoadFour(v);
    const __m128d low = _mm_cvtepi32_pd(four);
    const __m128d high = _mm_cvtepi32_pd(_mm_shuffle_epi32(four, 0xEE));
    pairs[0] = _mm_unpacklo_pd(low, second);
    pairs[1] = _mm_unpackhi_pd(low, second);
    pairs[2] = _mm_unpacklo_pd(high, second);
    pairs[3] = _mm_unpackhi_pd(high, second);
}

template <typename T>
void Sse2Run(const T* v, int count, int factor, const double* w, StackCell* cells)
{
    const __m128d ones = _mm_set1_pd(1.0);
    __m128d weights[3];
    for (int k = 0; k < factor; ++k) weights[k] = _mm_set1_pd(w[k]);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        __m128d pairs[4];
        FourPairs(v + j, ones, pairs);
        StackCell* first = cells + j * factor;
        for (int q = 0; q < 4; ++q) {
            // (value, 1) x (w, w) = (value x w, w): 1 x w is exact.
            for (int k = 0; k < factor; ++k) AddPair(first + q * factor + k, _mm_mul_pd(pairs[q], weights[k]));
        }
    }
    PlainRun(v + j, count - j, factor, w, cells + j * factor);
}

template <typename T>
void Sse2NonZero(const T* v, int count, StackCell* cells)
{
    const __m128d ones = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m128i four = LoadFour(v + j);
        const __m128d low = _mm_cvtepi32_pd(four);
        const __m128d high = _mm_cvtepi32_pd(_mm_shuffle_epi32(four, 0xEE));
        // A zero adds (0, 0): nothing, as sums and weights are never -0.
        const __m128d lowWeights = _mm_and_pd(_mm_cmpneq_pd(low, zero), ones);
        const __m128d highWeights = _mm_and_pd(_mm_cmpneq_pd(high, zero), ones);
        AddPair(cells + j, _mm_unpacklo_pd(low, lowWeights));
        AddPair(cells + j + 1, _mm_unpackhi_pd(low, lowWeights));
        AddPair(cells + j + 2, _mm_unpacklo_pd(high, highWeights));
        AddPair(cells + j + 3, _mm_unpackhi_pd(high, highWeights));
    }
    PlainNonZero(v + j, count - j, cells + j);
}

#if PLENVORA_AVX2_BUILD

PLENVORA_AVX2 inline __m256d LoadFourDoubles(const std::uint8_t* v)
{
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(FourBytes(v))));
}

PLENVORA_AVX2 inline __m256d LoadFourDoubles(const std::uint16_t* v)
{
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))));
}

// Two cells in one register: cells += (a, b, c, d).
PLENVORA_AVX2 inline void AddTwoCells(StackCell* cells, __m256d values)
{
    double* target = &cells->sum;
    _mm256_storeu_pd(target, _mm256_add_pd(_mm256_loadu_pd(target), values));
}

// (v0, v1, v2, v3) and (s0, s1, s2, s3) as the cell pairs (v0, s0, v1, s1) and (v2, s2, v3, s3).
PLENVORA_AVX2 inline void Interleave(__m256d values, __m256d seconds, __m256d& first, __m256d& last)
{
    const __m256d low = _mm256_unpacklo_pd(values, seconds);   // v0 s0 | v2 s2
    const __m256d high = _mm256_unpackhi_pd(values, seconds);  // v1 s1 | v3 s3
    first = _mm256_permute2f128_pd(low, high, 0x20);
    last = _mm256_permute2f128_pd(low, high, 0x31);
}

template <typename T>
PLENVORA_AVX2 void Avx2Single(const T* v, int count, StackCell* cells)
{
    const __m256d ones = _mm256_set1_pd(1.0);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        __m256d first;
        __m256d last;
        Interleave(LoadFourDoubles(v + j), ones, first, last);  // value x 1.0 is the value
        AddTwoCells(cells + j, first);
        AddTwoCells(cells + j + 2, last);
    }
    PlainRun(v + j, count - j, 1, SingleWeight, cells + j);
}

template <typename T>
PLENVORA_AVX2 void Avx2Drizzle(const T* v, int count, const double* w, StackCell* cells)
{
    // A pair of window columns covers six cells: (v0 w0, w0, v0 w1, w1), (v0 w2, w2, v1 w0, w0)
    // and (v1 w1, w1, v1 w2, w2), each a product of (value, 1) pairs and weight pairs.
    const __m256d w01 = _mm256_setr_pd(w[0], w[0], w[1], w[1]);
    const __m256d w20 = _mm256_setr_pd(w[2], w[2], w[0], w[0]);
    const __m256d w12 = _mm256_setr_pd(w[1], w[1], w[2], w[2]);
    const __m256d ones = _mm256_set1_pd(1.0);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        __m256d first;  // (v0, 1, v1, 1)
        __m256d last;   // (v2, 1, v3, 1)
        Interleave(LoadFourDoubles(v + j), ones, first, last);
        for (const __m256d pair : {first, last}) {
            const __m256d low = _mm256_permute2f128_pd(pair, pair, 0x00);   // (a, 1, a, 1)
            const __m256d high = _mm256_permute2f128_pd(pair, pair, 0x11);  // (b, 1, b, 1)
            AddTwoCells(cells, _mm256_mul_pd(low, w01));
            AddTwoCells(cells + 2, _mm256_mul_pd(pair, w20));
            AddTwoCells(cells + 4, _mm256_mul_pd(high, w12));
            cells += 6;
        }
    }
    PlainRun(v + j, count - j, 3, w, cells);
}

template <typename T>
PLENVORA_AVX2 void Avx2NonZero(const T* v, int count, StackCell* cells)
{
    const __m256d ones = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d values = LoadFourDoubles(v + j);
        const __m256d weights = _mm256_and_pd(_mm256_cmp_pd(values, zero, _CMP_NEQ_UQ), ones);
        __m256d first;
        __m256d last;
        Interleave(values, weights, first, last);
        AddTwoCells(cells + j, first);
        AddTwoCells(cells + j + 2, last);
    }
    PlainNonZero(v + j, count - j, cells + j);
}

#endif  // PLENVORA_AVX2_BUILD

#endif

// The path of processors without AVX2: SSE2 on x86-64, plain loops elsewhere.
template <typename T>
void BaselineRun(const T* v, int count, int factor, const double* w, StackCell* cells)
{
#if defined(__x86_64__)
    Sse2Run(v, count, factor, w, cells);
#else
    PlainRun(v, count, factor, w, cells);
#endif
}

template <typename T>
void BaselineNonZero(const T* v, int count, StackCell* cells)
{
#if defined(__x86_64__)
    Sse2NonZero(v, count, cells);
#else
    PlainNonZero(v, count, cells);
#endif
}

template <typename T>
void AddRun(const T* v, int count, int factor, const double* w, StackCell* cells)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2()) {
        if (factor == 1) Avx2Single(v, count, cells);
        else Avx2Drizzle(v, count, w, cells);
        return;
    }
#endif
    BaselineRun(v, count, factor, w, cells);
}

template <typename T>
void AddNonZero(const T* v, int count, StackCell* cells)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2()) {
        Avx2NonZero(v, count, cells);
        return;
    }
#endif
    BaselineNonZero(v, count, cells);
}

}  // namespace

void AddRunToCells(const std::uint8_t* v, int count, StackCell* cells) { AddRun(v, count, 1, SingleWeight, cells); }
void AddRunToCells(const std::uint16_t* v, int count, StackCell* cells) { AddRun(v, count, 1, SingleWeight, cells); }
void AddRunToCells(const std::uint8_t* v, int count, const double* w, StackCell* cells) { AddRun(v, count, 3, w, cells); }
void AddRunToCells(const std::uint16_t* v, int count, const double* w, StackCell* cells) { AddRun(v, count, 3, w, cells); }
void AddNonZeroToCells(const std::uint8_t* v, int count, StackCell* cells) { AddNonZero(v, count, cells); }
void AddNonZeroToCells(const std::uint16_t* v, int count, StackCell* cells) { AddNonZero(v, count, cells); }

}  // namespace plenvora
