// Frame table reset, window geometry and the reference rectangle's limits.
#include "frameTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace plenvora {

// The copy never shares a borrowed slot: borrowed keeps its null default, so the samples land in
// an owned block. A window without samples copies as geometry alone.
TCropImage::TCropImage(const TCropImage& other) : width(other.width), height(other.height), wide(other.wide)
{
    if (!other.Resident()) return;
    samples = TSampleBlock(Bytes());
    std::memcpy(samples.Data(), other.Samples(), Bytes());
}

TCropImage& TCropImage::operator=(const TCropImage& other)
{
    // Copying into a temporary first means that a failed allocation leaves this window as it was;
    // the move then takes over the finished block.
    if (this != &other) *this = TCropImage(other);
    return *this;
}

// Exchanging the fields leaves the source empty and without a pointer into the slot, so only one
// of the two windows still refers to it.
TCropImage::TCropImage(TCropImage&& other) noexcept
    : width(std::exchange(other.width, 0)), height(std::exchange(other.height, 0)), wide(std::exchange(other.wide, false)),
      samples(std::move(other.samples)), borrowed(std::exchange(other.borrowed, nullptr))
{
}

TCropImage& TCropImage::operator=(TCropImage&& other) noexcept
{
    if (this != &other) {
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        wide = std::exchange(other.wide, false);
        samples = std::move(other.samples);
        borrowed = std::exchange(other.borrowed, nullptr);
    }
    return *this;
}

void TCropImage::Borrow(void* slot, int w, int h, bool isWide)
{
    // Frees the window's own block, since Samples() would prefer the borrowed pointer and leave
    // that memory idle.
    samples = TSampleBlock();
    width = w;
    height = h;
    wide = isWide;
    borrowed = slot;
}

void TCropImage::Drop()
{
    // Width and height stay, so HasPixels() still holds for the frame while Resident() turns
    // false.
    samples = TSampleBlock();
    borrowed = nullptr;
}

std::size_t TCropImage::StorageBytes() const
{
    // Rounds a slot up to whole 64-byte units: 100 x 81 narrow samples are 8100 bytes and count as
    // 8128.
    if (borrowed) return (Bytes() + 63) / 64 * 64;
    return samples.Footprint();
}

void TCropImage::Reset(int w, int h, bool isWide)
{
    borrowed = nullptr;
    width = w;
    height = h;
    wide = isWide;
    // Negative sides are raised to 0 before the cast, which would otherwise turn them into huge
    // counts.
    const std::size_t count = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
    samples = TSampleBlock(count * (wide ? sizeof(std::uint16_t) : sizeof(std::uint8_t)));  // arrives zero-filled
}

void TCropImage::Set(int row, int column, std::uint16_t value)
{
    // No bounds or residency check here: the caller keeps row and column inside a resident window.
    // Narrow windows keep the low byte, so 300 is stored as 44.
    std::size_t i = static_cast<std::size_t>(row) * width + column;
    if (wide) WordData()[i] = value;
    else NarrowData()[i] = static_cast<std::uint8_t>(value);
}

void TSquareFrame::Reset(int rowCount, int columnCount)
{
    rows = rowCount;
    columns = columnCount;
    cells.assign(static_cast<std::size_t>(rowCount) * columnCount, 0);
}

void ResetFrameTable(TFrames& table, int count)
{
    table.frameCount = count;
    // Swapping with an empty vector gives the old memory back before the new records are
    // allocated; clear() would keep the capacity.
    std::vector<TFrameInformation>().swap(table.frames);
    if (!table.windows) table.windows = std::make_unique<TWindowStore>();
    table.windows->Clear();
    std::vector<int>().swap(table.order);
    // The extra record at index count is the reference record, present even when count is 0 or
    // less.
    table.frames.resize(static_cast<std::size_t>(std::max(count, 0)) + 1);
    table.order.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
}

void ApplyImageSize(TAnalysisState& state, const ProcessingOptions& options)
{
    state.imageWidth = options.imageWidth;
    state.imageHeight = options.imageHeight;
    state.squareSize = std::min(options.imageWidth, options.imageHeight);
    state.cogThreshold = options.cogThreshold;
}

TRect DefaultReferenceRect(int width, int height)
{
    // A 640 x 480 window gives (20, 20, 619, 459), 20 pixels in from each edge.
    return {20, 20, width - 21, height - 21};
}

std::optional<std::string> ReferenceRectProblem(const TRect& r, int width, int height)
{
    auto describe = [&] {
        return "The reference rectangle (" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
               std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
    };
    if (r.left >= r.right || r.top >= r.bottom) {
        return describe() + " is empty or reversed.";
    }
    // Tested in 2 x 2-reduced coordinates with a margin of 3 cells: left 6 halves to 3 and passes,
    // 5 halves to 2 and fails; at width 640, right may reach 633.
    if (r.left / 2 < 3 || r.top / 2 < 3 || r.right / 2 + 3 > width / 2 - 1 || r.bottom / 2 + 3 > height / 2 - 1) {
        return describe() + " must keep 6 pixels from every edge of the " + std::to_string(width) + " x " +
               std::to_string(height) + " window.";
    }
    // Left 20 and right 21 pass the first test but both halve to 10, leaving no reduced columns.
    if (r.left / 2 == r.right / 2 || r.top / 2 == r.bottom / 2) {
        return describe() + " is too small to compare frames.";
    }
    return std::nullopt;
}

std::optional<std::string> GradientBlocksProblem(const TRect& rect, int n)
{
    // Also keeps a zero n out of the divisions below.
    if (n < 1) return "The gradient block size " + std::to_string(n) + " is not 2..5.";
    // Integer division drops partial blocks: with n = 5, a span of 14 holds two and fails, 15
    // holds three and passes.
    if ((rect.right - rect.left) / n < 3 || (rect.bottom - rect.top) / n < 3) {
        return "Division by zero: the reference rectangle holds fewer than three " + std::to_string(n) + " x " +
               std::to_string(n) + " blocks across or down";
    }
    return std::nullopt;
}

}  // namespace plenvora
