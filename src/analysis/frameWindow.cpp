// The analysis window of a frame: the cut, the brightness of its central half and the four profiles.
#include "frameWindow.h"

#include "analysis/qualityEstimators.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace plenvora {
namespace {

constexpr int Scale8(std::uint8_t v) { return v; }
// Keeps the high byte, so 65535 becomes 255 and profiles and preview share the 0..255 scale of
// 8-bit sources.
constexpr int Scale8(std::uint16_t v) { return v >> 8; }

// Window row i of the W-wide window centred on (cx, cy): the source's samples, 0 outside the frame.
template <typename T>
void CutRow(TView<T> source, int cx, int cy, int W, int H, int i, T* row)
{
    const int left = cx - W / 2;
    // Columns jFirst up to but not including jEnd have source samples. With W = 100 and cx = 20,
    // left is -30 and the first 30 columns are black. Using jFirst as the lower bound for jEnd
    // makes a window wholly beside the frame an empty range, not a negative length.
    const int jFirst = std::clamp(-left, 0, W);
    const int jEnd = std::clamp(source.width - left, jFirst, W);
    const int sr = cy - H / 2 + i;
    if (sr < 0 || sr >= source.height || jEnd <= jFirst) {
        std::fill(row, row + W, T{0});
        return;
    }
    std::fill(row, row + jFirst, T{0});
    std::memcpy(row + jFirst, source.Row(sr) + left + jFirst, sizeof(T) * static_cast<std::size_t>(jEnd - jFirst));
    std::fill(row + jEnd, row + W, T{0});
}

// Where frame n's window goes: its window-store slot; past the store's budget, scratch of this
// thread that the record lets go once scored (*scratch set); without a store, a block of its own.
template <typename T>
T* PlaceWindow(TFrames& table, int n, int W, int H, bool* scratch)
{
    constexpr bool wide = std::is_same_v<T, std::uint16_t>;
    TCropImage& crop = table.Record(n).cropImage;
    *scratch = false;
    TWindowStore& store = *table.windows;
    // A frame the store does not cover, or a slot too small for W x H samples of this type, gets
    // memory owned by the crop. Only a covered frame whose Take gives null falls through to the
    // scratch.
    if (!store.Covers(n) || store.SlotBytes() < sizeof(T) * static_cast<std::size_t>(W) * static_cast<std::size_t>(H)) {
        crop.Reset(W, H, wide);
    } else if (void* slot = store.Take(n)) {
        crop.Borrow(slot, W, H, wide);
    } else {
        // One buffer per thread serves both sample widths and only grows. The next scratch window
        // on this thread overwrites it, so the record must let go of it before then.
        thread_local std::vector<std::uint16_t> spare;
        spare.resize(std::max(spare.size(), static_cast<std::size_t>(W) * static_cast<std::size_t>(H)));
        crop.Borrow(spare.data(), W, H, wide);
        *scratch = true;
    }
    if constexpr (wide) return crop.WordData();
    else return crop.NarrowData();
}

template <typename T>
int Prepare(TFrames& table, const TAnalysisState& state, const ProcessingOptions& options, TView<T> source, int cx,
            int cy, int n, TBitmap24* preview)
{
    const int W = state.imageWidth;
    const int H = state.imageHeight;
    const int Z = state.squareSize;
    TFrameInformation& record = table.Record(n);

    // Stays only when no row is measured, that is, for a window without rows.
    record.brightness = 200.0;
    record.frameNumber = n;
    table.RankedFrame(n) = n;
    // The vectors can still hold another frame's sums, and the bands below add to their entries,
    // so all four must start at zero.
    record.profileHorizontal.assign(static_cast<std::size_t>(W) + 2, 0);
    record.profileVertical.assign(static_cast<std::size_t>(H) + 2, 0);
    record.profileDiagonal.assign(static_cast<std::size_t>(Z) + 2, 0);
    record.profileAntiDiagonal.assign(static_cast<std::size_t>(Z) + 2, 0);
    if (preview) preview->Resize(W, H);
    record.usedRows = H - 1;
    record.usedColumns = W - 1;
    bool scratch = false;
    T* crop = PlaceWindow<T>(table, n, W, H, &scratch);

    // Both ends are inclusive: W = 100 gives columns 25 to 75, 51 of them.
    const int x0 = W / 4, x1 = 3 * (W / 4), y0 = H / 4, y1 = 3 * (H / 4);
    // Square coordinates a = j - aOffset, b = i - bOffset place the diagonals on the centred Z x Z square.
    const int aOffset = W > H ? (W - H) / 2 : 0;
    const int bOffset = H > W ? (H - W) / 2 : 0;
    // 32 signed bits would overflow after 32768 full-scale 16-bit samples.
    std::int64_t sum = 0;
    std::int64_t count = 0;
    auto p = [&](const T* row, int j) { return Scale8(row[j]); };

    // One pass over the window rows; each row's bands touch only the few columns they cover.
    for (int i = 0; i < H; ++i) {
        T* row = crop + static_cast<std::size_t>(i) * W;
        // Must come first: preview, brightness and profiles all read the row just cut.
        CutRow(source, cx, cy, W, H, i, row);
        if (preview) {
            std::uint8_t* out = preview->Row(i);
            for (int j = 0; j < W; ++j) out[3 * j] = out[3 * j + 1] = out[3 * j + 2] = static_cast<std::uint8_t>(p(row, j));
        }
        if (i >= y0 && i <= y1) {
            // Raw samples, not Scale8, so a 16-bit source has its brightness on the 16-bit scale.
            for (int j = x0; j <= x1; ++j) sum += row[j];
            count += x1 - x0 + 1;
        }
        int vertical = 0;
        // Seven columns about the middle, which needs W of at least 7; their sum is at most 7 x
        // 255 = 1785.
        for (int j = W / 2 - 3; j <= W / 2 + 3; ++j) vertical += p(row, j);
        At(record.profileVertical, i) =
            static_cast<std::uint16_t>(At(record.profileVertical, i) + vertical);
        if (i >= H / 2 - 3 && i <= H / 2 + 3) {
            for (int j = 0; j < W; ++j) {
                At(record.profileHorizontal, j) =
                    static_cast<std::uint16_t>(At(record.profileHorizontal, j) + p(row, j));
            }
        }
        const int b = i - bOffset;
        if (b < 0) continue;
        for (int a = std::max(0, b - 3); a <= b + 3; ++a) {
            const int j = a + aOffset;
            // Two neighbouring values of a + b share an entry: 22 and 23 both give k = 10. Within
            // the band of three either side that makes seven samples per full entry, as in the
            // straight profiles. Sums below 2 give k = -1 and are dropped.
            const int k = (a + b) / 2 - 1;
            if (j < W && k >= 0) {
                auto& entry = At(record.profileDiagonal, k);
                entry = static_cast<std::uint16_t>(entry + p(row, j));
            }
        }
        // Mirrors the row, so the same band arithmetic follows the other diagonal, with k rising
        // from bottom left to top right.
        const int d = Z - 1 - b;
        for (int a = std::max(0, d - 3); a <= d + 3; ++a) {
            const int j = a + aOffset;
            const int k = (a + d) / 2 - 1;
            if (j < W && k >= 0) {
                auto& entry = At(record.profileAntiDiagonal, k);
                entry = static_cast<std::uint16_t>(entry + p(row, j));
            }
        }
    }
    if (count > 0) record.brightness = static_cast<double>(DivideNearestEven(sum, count));
    // Scoring reads the window, the profiles and the brightness, so it follows the whole pass and
    // precedes letting go of scratch samples.
    const int directions = ScoreFrame(record, options, state);
    if (scratch) {
        table.spill->Put(n, crop);
        record.cropImage.Drop();
    }
    return directions;
}

template <typename T>
void Cut(TView<T> source, int cx, int cy, TCropImage& crop)
{
    T* samples = nullptr;
    if constexpr (std::is_same_v<T, std::uint16_t>) samples = crop.WordData();
    else samples = crop.NarrowData();
    // Without samples of this type the crop is left as it was; nothing is allocated here.
    if (!samples) return;
    for (int i = 0; i < crop.Height(); ++i) {
        CutRow(source, cx, cy, crop.Width(), crop.Height(), i, samples + static_cast<std::size_t>(i) * crop.Width());
    }
}

}  // namespace

void CutWindow(TView<std::uint8_t> source, int cx, int cy, TCropImage& crop) { Cut(source, cx, cy, crop); }
void CutWindow(TView<std::uint16_t> source, int cx, int cy, TCropImage& crop) { Cut(source, cx, cy, crop); }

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

}  // namespace plenvora
