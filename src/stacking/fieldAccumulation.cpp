// Sampling frames through their shift fields.
#include "fieldAccumulation.h"

#include "core/multiVersion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace plenvora {
namespace {

// Catmull-Rom weights of the samples at -1, 0, 1, 2 for a position t (0..1) past sample 0. Single
// precision, each operation in the order the vector build takes it, so both builds agree bit for bit.
inline void CubicWeights(float t, float* w)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    w[0] = 0.5f * ((2.0f * t2 - t3) - t);
    w[1] = 0.5f * ((3.0f * t3 - 5.0f * t2) + 2.0f);
    w[2] = 0.5f * ((4.0f * t2 - 3.0f * t3) + t);
    w[3] = 0.5f * (t3 - t2);
}

// One stack row's samples: the frame index of the top left of each cell's 4 x 4 neighbourhood, the
// fractions past its second column and row, and whether the neighbourhood lies in the window (a
// cell outside reads the window's first pixels and its value is dropped).
struct TRowSamples {
    std::vector<float> u;             // window position of each column
    std::vector<int> node;            // the field's node column at or left of u, and the fraction past it
    std::vector<float> fraction;
    std::vector<float> fieldX, fieldY;  // the field at the node columns along the row
    std::vector<std::int32_t> corners;
    std::vector<float> tx, ty;
    std::vector<float> values;
    std::vector<std::uint8_t> inside;
    int first = 0;  // the cells of the row sampled: first .. count - 1
    int count = 0;

    void Reserve(int width)
    {
        const auto n = static_cast<std::size_t>(width);
        first = 0;
        count = width;
        if (u.size() >= n) return;
        for (auto* v : {&u, &fraction}) v->resize(n);
        node.resize(n);
        corners.resize(n);
        for (auto* v : {&tx, &ty, &values}) v->resize(n);
        inside.resize(n);
    }
};

template <typename T>
inline float SampleOne(const T* pixels, int width, std::int32_t corner, float tx, float ty)
{
    float wx[4], wy[4];
    CubicWeights(tx, wx);
    CubicWeights(ty, wy);
    float value = 0.0f;
    for (int j = 0; j < 4; ++j) {
        const T* row = pixels + corner + static_cast<std::ptrdiff_t>(j) * width;
        const float h = ((wx[0] * static_cast<float>(row[0]) + wx[1] * static_cast<float>(row[1])) +
                         wx[2] * static_cast<float>(row[2])) +
                        wx[3] * static_cast<float>(row[3]);
        value = j == 0 ? wy[0] * h : value + wy[j] * h;
    }
    return value;
}

template <typename T>
void SampleBaseline(const T* pixels, int width, TRowSamples& row, int from)
{
    for (int k = from; k < row.count; ++k) {
        row.values[static_cast<std::size_t>(k)] =
            SampleOne(pixels, width, row.corners[static_cast<std::size_t>(k)], row.tx[static_cast<std::size_t>(k)],
                      row.ty[static_cast<std::size_t>(k)]);
    }
}

#if PLENVORA_AVX2_BUILD

PLENVORA_AVX2 inline void CubicWeights8(__m256 t, __m256* w)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 t2 = _mm256_mul_ps(t, t);
    const __m256 t3 = _mm256_mul_ps(t2, t);
    w[0] = _mm256_mul_ps(half, _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), t2), t3), t));
    w[1] = _mm256_mul_ps(half, _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), t3),
                                                           _mm256_mul_ps(_mm256_set1_ps(5.0f), t2)),
                                             _mm256_set1_ps(2.0f)));
    w[2] = _mm256_mul_ps(half, _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(4.0f), t2),
                                                           _mm256_mul_ps(_mm256_set1_ps(3.0f), t3)),
                                             t));
    w[3] = _mm256_mul_ps(half, _mm256_sub_ps(t3, t2));
}

PLENVORA_AVX2 inline __m256 Taps(const __m256* w, __m256 r0, __m256 r1, __m256 r2, __m256 r3)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w[0], r0), _mm256_mul_ps(w[1], r1)),
                                       _mm256_mul_ps(w[2], r2)),
                         _mm256_mul_ps(w[3], r3));
}

// True when the eight cells' neighbourhoods start on consecutive pixels of one row, as along most
// rows of a plain stack: their samples then come with plain loads.
PLENVORA_AVX2 inline bool Consecutive(__m256i corner)
{
    const __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(_mm256_cvtsi256_si32(corner)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(corner, expected)) == -1;
}

// Eight samples from p[i] .. p[i + 7] as floats; the loads stay within the eight neighbourhoods.
PLENVORA_AVX2 inline __m256 EightFrom(const std::uint8_t* p)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

PLENVORA_AVX2 inline __m256 EightFrom(const std::uint16_t* p)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Eight cells whose neighbourhoods begin at p, p + 1, ..., p + 7: the same sums as the gathers give.
template <typename T>
PLENVORA_AVX2 inline __m256 SampleRun(const T* p, int width, const __m256* wx, const __m256* wy)
{
    __m256 value = _mm256_setzero_ps();
    for (int j = 0; j < 4; ++j) {
        const T* line = p + static_cast<std::ptrdiff_t>(j) * width;
        const __m256 h = Taps(wx, EightFrom(line), EightFrom(line + 1), EightFrom(line + 2), EightFrom(line + 3));
        value = j == 0 ? _mm256_mul_ps(wy[0], h) : _mm256_add_ps(value, _mm256_mul_ps(wy[j], h));
    }
    return value;
}

// One neighbourhood row of eight cells, element index `at` each, weighed across: one gather brings
// its four samples of 8 bits, two those of 16 bits.
PLENVORA_AVX2 inline __m256 GatheredRow(const std::uint8_t* pixels, __m256i at, const __m256* wx)
{
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i g = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pixels), at, 1);
    return Taps(wx, _mm256_cvtepi32_ps(_mm256_and_si256(g, byte)),
                _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(g, 8), byte)),
                _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(g, 16), byte)),
                _mm256_cvtepi32_ps(_mm256_srli_epi32(g, 24)));
}

PLENVORA_AVX2 inline __m256 GatheredRow(const std::uint16_t* pixels, __m256i at, const __m256* wx)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const char* bytes = reinterpret_cast<const char*>(pixels);
    const __m256i offset = _mm256_slli_epi32(at, 1);
    const __m256i g01 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bytes), offset, 1);
    const __m256i g23 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bytes + 4), offset, 1);
    return Taps(wx, _mm256_cvtepi32_ps(_mm256_and_si256(g01, low)), _mm256_cvtepi32_ps(_mm256_srli_epi32(g01, 16)),
                _mm256_cvtepi32_ps(_mm256_and_si256(g23, low)), _mm256_cvtepi32_ps(_mm256_srli_epi32(g23, 16)));
}

// Eight cells at a time.
template <typename T>
PLENVORA_AVX2 void SampleAvx2(const T* pixels, int width, TRowSamples& row)
{
    int k = row.first;
    for (; k + 8 <= row.count; k += 8) {
        __m256 wx[4], wy[4];
        CubicWeights8(_mm256_loadu_ps(row.tx.data() + k), wx);
        CubicWeights8(_mm256_loadu_ps(row.ty.data() + k), wy);
        const __m256i corner = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.corners.data() + k));
        if (Consecutive(corner)) {
            _mm256_storeu_ps(row.values.data() + k, SampleRun(pixels + row.corners[static_cast<std::size_t>(k)], width, wx, wy));
            continue;
        }
        __m256 value = _mm256_setzero_ps();
        for (int j = 0; j < 4; ++j) {
            const __m256 h = GatheredRow(pixels, _mm256_add_epi32(corner, _mm256_set1_epi32(j * width)), wx);
            value = j == 0 ? _mm256_mul_ps(wy[0], h) : _mm256_add_ps(value, _mm256_mul_ps(wy[j], h));
        }
        _mm256_storeu_ps(row.values.data() + k, value);
    }
    SampleBaseline(pixels, width, row, k);
}

#endif

template <typename T>
void Sample(const T* pixels, int width, TRowSamples& row)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2()) {
        SampleAvx2(pixels, width, row);
        return;
    }
#endif
    SampleBaseline(pixels, width, row, row.first);
}

// Where cell x of one row samples the frame, in single precision (a thousandth of a pixel is far
// below what the sampling resolves). The vector build takes the same operations in the same order.
struct TRowPlace {
    bool field = false;
    float ex = 0.0f;   // the frame's offset across
    float vy = 0.0f;   // the row's position plus the offset down
    float right = 0.0f;
    float bottom = 0.0f;
    int width = 0;
};

inline void PlaceCell(TRowSamples& row, int x, const TRowPlace& place)
{
    const auto k = static_cast<std::size_t>(x);
    float dx = 0.0f, dy = 0.0f;
    if (place.field) {
        const auto i = static_cast<std::size_t>(row.node[k]);
        const float f = row.fraction[k];
        dx = (1.0f - f) * row.fieldX[i] + f * row.fieldX[i + 1];
        dy = (1.0f - f) * row.fieldY[i] + f * row.fieldY[i + 1];
    }
    const float sx = (row.u[k] + place.ex) + dx;
    const float sy = place.vy + dy;
    // From 1 up, truncation is the floor; below 1 the cell is dropped either way.
    const bool in = sx >= 1.0f && sy >= 1.0f && sx < place.right && sy < place.bottom;
    const float cx = in ? sx : 1.0f;
    const float cy = in ? sy : 1.0f;
    const int ix = static_cast<int>(cx);
    const int iy = static_cast<int>(cy);
    row.corners[k] = (iy - 1) * place.width + (ix - 1);
    row.tx[k] = cx - static_cast<float>(ix);
    row.ty[k] = cy - static_cast<float>(iy);
    row.inside[k] = in;
}

void PlaceRowBaseline(TRowSamples& row, const TRowPlace& place, int from)
{
    for (int x = from; x < row.count; ++x) PlaceCell(row, x, place);
}

#if PLENVORA_AVX2_BUILD

// The masked form: the plain one leaves its source undefined, which GCC warns about.
PLENVORA_AVX2 inline __m256 Gather(const float* base, __m256i index)
{
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, index, _mm256_castsi256_ps(_mm256_set1_epi32(-1)), 4);
}

PLENVORA_AVX2 void PlaceRowAvx2(TRowSamples& row, const TRowPlace& place)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 right = _mm256_set1_ps(place.right);
    const __m256 bottom = _mm256_set1_ps(place.bottom);
    const __m256 vx = _mm256_set1_ps(place.ex);
    const __m256 vy = _mm256_set1_ps(place.vy);
    const __m256i first = _mm256_set1_epi32(1);
    const __m256i stride = _mm256_set1_epi32(place.width);
    const float* fieldX = row.fieldX.data();
    const float* fieldY = row.fieldY.data();
    int x = row.first;
    for (; x + 8 <= row.count; x += 8) {
        __m256 dx = _mm256_setzero_ps();
        __m256 dy = _mm256_setzero_ps();
        if (place.field) {
            const __m256 f = _mm256_loadu_ps(row.fraction.data() + x);
            const __m256 g = _mm256_sub_ps(one, f);
            const int n = row.node[static_cast<std::size_t>(x)];
            __m256 x0, x1, y0, y1;
            if (n == row.node[static_cast<std::size_t>(x) + 7]) {
                // Mostly the eight cells lie between the same two nodes.
                x0 = _mm256_set1_ps(fieldX[n]);
                x1 = _mm256_set1_ps(fieldX[n + 1]);
                y0 = _mm256_set1_ps(fieldY[n]);
                y1 = _mm256_set1_ps(fieldY[n + 1]);
            } else {
                const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.node.data() + x));
                x0 = Gather(fieldX, i);
                x1 = Gather(fieldX + 1, i);
                y0 = Gather(fieldY, i);
                y1 = Gather(fieldY + 1, i);
            }
            dx = _mm256_add_ps(_mm256_mul_ps(g, x0), _mm256_mul_ps(f, x1));
            dy = _mm256_add_ps(_mm256_mul_ps(g, y0), _mm256_mul_ps(f, y1));
        }
        const __m256 sx = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(row.u.data() + x), vx), dx);
        const __m256 sy = _mm256_add_ps(vy, dy);
        const __m256 in = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(sx, one, _CMP_GE_OQ), _mm256_cmp_ps(sy, one, _CMP_GE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(sx, right, _CMP_LT_OQ), _mm256_cmp_ps(sy, bottom, _CMP_LT_OQ)));
        const __m256 cx = _mm256_blendv_ps(one, sx, in);
        const __m256 cy = _mm256_blendv_ps(one, sy, in);
        const __m256i ix = _mm256_cvttps_epi32(cx);
        const __m256i iy = _mm256_cvttps_epi32(cy);
        const __m256i corner =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(iy, first), stride), _mm256_sub_epi32(ix, first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.corners.data() + x), corner);
        _mm256_storeu_ps(row.tx.data() + x, _mm256_sub_ps(cx, _mm256_cvtepi32_ps(ix)));
        _mm256_storeu_ps(row.ty.data() + x, _mm256_sub_ps(cy, _mm256_cvtepi32_ps(iy)));
        const int mask = _mm256_movemask_ps(in);
        for (int b = 0; b < 8; ++b) row.inside[static_cast<std::size_t>(x + b)] = (mask >> b) & 1;
    }
    PlaceRowBaseline(row, place, x);
}

#endif

void PlaceRow(TRowSamples& row, const TRowPlace& place)
{
#if PLENVORA_AVX2_BUILD
    if (HasAvx2()) {
        PlaceRowAvx2(row, place);
        return;
    }
#endif
    PlaceRowBaseline(row, place, row.first);
}

template <typename T>
void AddRows(TImageStack& stack, TStackOrigin origin, const T* pixels, int width, int height, const TWarp& warp,
             int factor, int rowBegin, int rowEnd, const TCellWeights* weights)
{
    thread_local std::vector<double> rowWeights;
    const double centre = (factor - 1) / 2.0;
    // Kept per thread: a frame is added band by band and box by box, many times a second.
    thread_local std::vector<double> fieldX, fieldY;
    thread_local TRowSamples samples;
    samples.Reserve(stack.width);
    TRowPlace place;
    place.field = !warp.field.Zero();
    place.ex = static_cast<float>(warp.ex);
    place.right = static_cast<float>(width - 2);
    place.bottom = static_cast<float>(height - 2);
    place.width = width;
    for (int x = 0; x < stack.width; ++x) {
        const auto k = static_cast<std::size_t>(x);
        const double u = (origin.x + x - centre) / factor;
        int node = 0;
        double fraction = 0.0;
        if (place.field) warp.field.Column(u, node, fraction);
        samples.u[k] = static_cast<float>(u);
        samples.node[k] = node;
        samples.fraction[k] = static_cast<float>(fraction);
    }
    for (int y = rowBegin; y < rowEnd; ++y) {
        int first = 0, end = stack.width;
        if (weights) {
            rowWeights.resize(stack.width);
            if (!weights->Row(y, rowWeights, first, end)) continue;
            first = std::max(first, 0);
            end = std::min(end, static_cast<int>(stack.width));
            if (first >= end) continue;
        }
        samples.first = first;
        samples.count = end;
        const double v = (origin.y + y - centre) / factor;
        warp.field.Row(v, fieldX, fieldY);
        samples.fieldX.assign(fieldX.begin(), fieldX.end());
        samples.fieldY.assign(fieldY.begin(), fieldY.end());
        place.vy = static_cast<float>(v + warp.ey);
        PlaceRow(samples, place);
        Sample(pixels, width, samples);
        // Cells left out add nothing: +0 leaves every sum and weight as it is.
        StackCell* line = stack.Row(y);
        if (weights) {
            for (int x = first; x < end; ++x) {
                const auto k = static_cast<std::size_t>(x);
                const double w = samples.inside[k] != 0 ? rowWeights[k] : 0.0;
                line[x].sum += w * static_cast<double>(samples.values[k]);
                line[x].weight += w;
            }
            continue;
        }
        for (int x = 0; x < stack.width; ++x) {
            const auto k = static_cast<std::size_t>(x);
            const bool in = samples.inside[k] != 0;
            line[x].sum += in ? static_cast<double>(samples.values[k]) : 0.0;
            line[x].weight += in ? 1.0 : 0.0;
        }
    }
}

}  // namespace

void AddWarpedFrame(TImageStack& stack, TStackOrigin origin, const TCropImage& crop, const TWarp& warp, int factor,
                    int rowBegin, int rowEnd, const TCellWeights* weights)
{
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, static_cast<int>(stack.height));
    if (rowBegin >= rowEnd || crop.Empty() || !crop.Resident()) return;  // a window let go adds nothing
    // No cell has a 4 x 4 neighbourhood in a smaller window (and the cells left out read its corner).
    if (crop.Width() < 4 || crop.Height() < 4) return;
    crop.Visit([&](const auto* pixels) {
        AddRows(stack, origin, pixels, crop.Width(), crop.Height(), warp, factor, rowBegin, rowEnd, weights);
    });
}

}  // namespace plenvora
