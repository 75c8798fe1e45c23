// The centre of gravity of a frame: 2 x 2 bins over a threshold, their mass and moments.
#include "centreOfGravity.h"

#include "core/multiVersion.h"

#include <algorithm>

#if PLENVORA_AVX2_BUILD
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

TCentre PlainCentreOfGravity8(TView<std::uint8_t> frame, int threshold)
{
    return CentreOfGravity(frame, threshold, BinRowPair<std::uint8_t, std::uint16_t>);
}

#if PLENVORA_AVX2_BUILD

// Sixteen bins of 8-bit rows from 32 samples of each: pair sums by multiply-add with ones, the
// rounding as in BinValue, in lane order.
struct TBins8 {
    using TSample = std::uint8_t;
    using TSum = std::uint16_t;
    PLENVORA_AVX2 static __m256i Order() { return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    PLENVORA_AVX2 static __m256i Bins(const std::uint8_t* a, const std::uint8_t* b)
    {
        const __m256i ones8 = _mm256_set1_epi8(1);
        const __m256i ones16 = _mm256_set1_epi16(1);
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), ones8),
                                             _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), ones8));
        const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(sum, 2), ones16);
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sum, ones16), odd), 2);
    }
};

// Sixteen bins of 16-bit rows: eight pair sums in 32-bit lanes (the low and high halves of each
// lane) from each half of the samples, rounded as in BinValue, and packed to 16 bits; the packing
// takes four bins from each half in turn, which Order() follows.
struct TBins16 {
    using TSample = std::uint16_t;
    using TSum = std::uint32_t;
    PLENVORA_AVX2 static __m256i Order() { return _mm256_setr_epi16(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15); }
    PLENVORA_AVX2 static __m256i PairSums(const std::uint16_t* samples)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples));
        return _mm256_add_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(v, 16));
    }
    PLENVORA_AVX2 static __m256i Round(__m256i sum)
    {
        const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(sum, 10), _mm256_set1_epi32(1));
        return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(511)), odd), 10);
    }
    PLENVORA_AVX2 static __m256i Bins(const std::uint16_t* a, const std::uint16_t* b)
    {
        return _mm256_packus_epi32(Round(_mm256_add_epi32(PairSums(a), PairSums(b))),
                                   Round(_mm256_add_epi32(PairSums(a + 16), PairSums(b + 16))));
    }
};

// BinRowPair 16 bins a step (TBins8 or TBins16), with the mass and moment lanes (32 bits, exact
// within a chunk) added once per chunk and the pairs the vectors leave added plainly.
template <typename TBins>
PLENVORA_AVX2 void Avx2BinRowPair(const typename TBins::TSample* top, const typename TBins::TSample* below, int first,
                                  int last, int threshold, std::int64_t& mass, std::int64_t& moment)
{
    const __m256i ones16 = _mm256_set1_epi16(1);
    // Bins never pass 256: a higher threshold keeps none, as it does plainly.
    const __m256i limit = _mm256_set1_epi16(static_cast<std::int16_t>(std::clamp(threshold, 0, 256)));
    const __m256i sixteen = _mm256_set1_epi16(16);
    for (int base = first; base <= last; base += BinChunk) {
        const int count = std::min(last - base + 1, BinChunk);
        const auto* a = top + 2 * base;
        const auto* b = below + 2 * base;
        __m256i massLanes = _mm256_setzero_si256();
        __m256i momentLanes = _mm256_setzero_si256();
        __m256i index = TBins::Order();  // m - base of each lane
        int m = 0;
        for (; m + 16 <= count; m += 16) {
            const __m256i bin = TBins::Bins(a + 2 * m, b + 2 * m);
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
        BinRowPair<typename TBins::TSample, typename TBins::TSum>(top, below, base + m, base + count - 1, threshold,
                                                                  restMass, restMoment);
        mass += chunkMass + restMass;
        moment += chunkMoment + std::int64_t{base} * chunkMass + restMoment;
    }
}

#endif

TCentre CentreOfGravity8(TView<std::uint8_t> frame, int threshold)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2()) return CentreOfGravity(frame, threshold, Avx2BinRowPair<TBins8>);
#endif
    return PlainCentreOfGravity8(frame, threshold);
}

TCentre PlainCentreOfGravity16(TView<std::uint16_t> frame, int threshold)
{
    return CentreOfGravity(frame, threshold, BinRowPair<std::uint16_t, std::uint32_t>);
}

TCentre CentreOfGravity16(TView<std::uint16_t> frame, int threshold)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2()) return CentreOfGravity(frame, threshold, Avx2BinRowPair<TBins16>);
#endif
    return PlainCentreOfGravity16(frame, threshold);
}

}  // namespace

TCentre FindCentreOfGravity(TView<std::uint8_t> frame, int threshold) { return CentreOfGravity8(frame, threshold); }
TCentre FindCentreOfGravity(TView<std::uint16_t> frame, int threshold) { return CentreOfGravity16(frame, threshold); }

}  // namespace plenvora
