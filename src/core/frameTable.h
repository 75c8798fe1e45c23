// The frame table every stage of one recording shares, and the analysis state beside it.
#pragma once

#include "bitmap24.h"
#include "intIndex.h"
#include "processingOptions.h"
#include "sampleBlock.h"
#include "windowSpill.h"
#include "windowStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plenvora {

// The analysis window of one frame: H rows of W samples, row-major. 8-bit recordings keep one
// byte a sample, FITS recordings two; At() reads either as a 16-bit value. The samples live in a
// block of the window's own, or borrowed from a slot of the recording's window store; a window
// whose samples were let go keeps its geometry (the frame was analysed) but is not Resident().
class TCropImage {
public:
    TCropImage() = default;
    TCropImage(const TCropImage& other);             // copies the samples into a block of its own
    TCropImage& operator=(const TCropImage& other);
    TCropImage(TCropImage&& other) noexcept;
    TCropImage& operator=(TCropImage&& other) noexcept;
    ~TCropImage() = default;

    void Reset(int width, int height, bool wide);  // zero-filled, in a block of its own
    // Points the window at W x H samples held elsewhere (a window-store slot, or scratch); the
    // caller writes every sample. Costs no allocation.
    void Borrow(void* samples, int width, int height, bool wide);
    // Lets go of the samples and keeps the geometry.
    void Drop();

    int Width() const { return width; }
    int Height() const { return height; }
    bool Wide() const { return wide; }
    bool Empty() const { return width == 0 || height == 0; }
    bool Resident() const { return Samples() != nullptr; }
    bool Borrowed() const { return borrowed != nullptr; }

    std::uint16_t At(int row, int column) const
    {
        std::size_t i = static_cast<std::size_t>(row) * width + column;
        return wide ? WordData()[i] : NarrowData()[i];
    }
    void Set(int row, int column, std::uint16_t value);

    // The samples of the window's kind; null for the other kind.
    std::uint8_t* NarrowData() { return wide ? nullptr : static_cast<std::uint8_t*>(Samples()); }
    const std::uint8_t* NarrowData() const { return wide ? nullptr : static_cast<const std::uint8_t*>(Samples()); }
    std::uint16_t* WordData() { return wide ? static_cast<std::uint16_t*>(Samples()) : nullptr; }
    const std::uint16_t* WordData() const { return wide ? static_cast<const std::uint16_t*>(Samples()) : nullptr; }
    // The samples as bytes, of either kind; null when not resident.
    void* Data() { return Samples(); }
    const void* Data() const { return Samples(); }

    // Calls f with a pointer to the samples: const std::uint8_t* or const std::uint16_t*.
    template <typename F>
    decltype(auto) Visit(F&& f) const
    {
        return wide ? f(static_cast<const std::uint16_t*>(WordData())) : f(static_cast<const std::uint8_t*>(NarrowData()));
    }

    // The samples' bytes, resident or not.
    std::size_t Bytes() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (wide ? 2 : 1);
    }
    // The memory the resident samples take: with a block's overhead, or a slot's rounding.
    std::size_t StorageBytes() const;

private:
    void* Samples() const { return borrowed ? borrowed : samples.Data(); }

    int width = 0;
    int height = 0;
    bool wide = false;
    TSampleBlock samples;
    void* borrowed = nullptr;
};

struct TFrameInformation {
    int frameNumber = 0;
    int quality = 0;               // higher is sharper; -1 marks a frame cut by the brightness rule
    double difference = 0.0;       // smallest mean squared difference of the full shift search
    int edgeTopLeft = 0;
    int edgeTop = 0;
    int edgeTopRight = 0;
    int edgeLeft = 0;
    int edgeRight = 0;
    int edgeBottomLeft = 0;
    int edgeBottom = 0;
    int edgeBottomRight = 0;
    double brightness = 0.0;       // mean of the window's central half, frame's own scale
    std::vector<std::uint16_t> profileHorizontal;   // W + 2 entries (W for the reference record)
    std::vector<std::uint16_t> profileVertical;     // H + 2 entries (H for the reference record)
    std::vector<std::uint16_t> profileDiagonal;     // Z + 2 entries
    std::vector<std::uint16_t> profileAntiDiagonal; // Z + 2 entries
    double shiftX = 0.0;           // window columns against the reference
    double cogX = 0.0;             // centre of gravity in the source frame
    double shiftY = 0.0;
    double cogY = 0.0;
    int usedRows = 0;              // rows the 2 x 2 reduction takes: H - 1, or H for the reference
    int usedColumns = 0;
    TCropImage cropImage;
    bool measured = false;         // the full alignment measured it against the final reference
    bool shifted = false;          // shiftX and shiftY were measured, by either alignment
    bool lost = false;             // its window could not be read again: left out of the later stages

    // Frame preparation filled the window: only such records are ranked, measured and stacked.
    // The window itself may since have been let go (see TWindowSupply).
    bool HasPixels() const { return !cropImage.Empty(); }

    // The eight edge fields in field order.
    std::array<int, 8> EdgeFields() const
    {
        return {edgeTopLeft, edgeTop, edgeTopRight, edgeLeft, edgeRight, edgeBottomLeft, edgeBottom, edgeBottomRight};
    }
};

// A 2 x 2-reduced image: H div 2 rows of W div 2 sums.
struct TSquareFrame {
    int rows = 0;
    int columns = 0;
    std::vector<std::int32_t> cells;

    void Reset(int rowCount, int columnCount);
    std::int32_t& Cell(int row, int column) { return cells[static_cast<std::size_t>(row) * columns + column]; }
    std::int32_t Cell(int row, int column) const { return cells[static_cast<std::size_t>(row) * columns + column]; }
};

struct TFrames {
    int frameCount = -1;            // N; -1 before the first recording
    double averageBrightness = 0.0; // running sum while frames are prepared, then the mean
    int edgeDirectionCount = 0;
    std::vector<TFrameInformation> frames;  // N + 1 records; frames[N] is the reference record
    std::vector<int> order;                 // order[rank] = frame index, rank 0 the best
    TSquareFrame referenceSquare;
    // Slots for the windows of frames 0..N-1; set up by the analysis stage. Records borrow their
    // slots from it and never give them back themselves, so it may go before or after them.
    std::unique_ptr<TWindowStore> windows = std::make_unique<TWindowStore>();
    // The windows the store had no room for, when the recording can only be read in order.
    std::unique_ptr<TWindowSpill> spill = std::make_unique<TWindowSpill>();

    TFrameInformation& Reference() { return Record(frameCount); }
    // Record n (frameCount: the reference record) and the frame index at rank r.
    TFrameInformation& Record(int n) { return At(frames, n); }
    const TFrameInformation& Record(int n) const { return At(frames, n); }
    int& RankedFrame(int r) { return At(order, r); }
    int RankedFrame(int r) const { return At(order, r); }
    // The record at rank r.
    TFrameInformation& AtRank(int r) { return Record(RankedFrame(r)); }
    const TFrameInformation& AtRank(int r) const { return Record(RankedFrame(r)); }
};

// Makes `frames` count + 1 zeroed records and `order` count zeroed entries.
void ResetFrameTable(TFrames& table, int count);

struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const TRect&) const = default;
};

// The window geometry and the state shared by the analysis, the preview and the alignment.
struct TAnalysisState {
    int imageWidth = 0;    // W
    int imageHeight = 0;   // H
    int squareSize = 0;    // Z = min(W, H)
    int cogThreshold = 20;
    TRect referenceRect;   // comparison area in window pixels
    int rectClickState = -2;
    TBitmap24 previewBitmap;
};

// Takes W, H, Z and the threshold from the options.
void ApplyImageSize(TAnalysisState& state, const ProcessingOptions& options);

TRect DefaultReferenceRect(int width, int height);

// Why a reference rectangle cannot serve a W x H window (the gradient blocks and the full search's
// widened comparison area must lie inside it), or nothing when it can.
std::optional<std::string> ReferenceRectProblem(const TRect& rect, int width, int height);

// Why the gradient estimator cannot score frames in the rectangle with blockSize x blockSize
// blocks (it needs three blocks across and down), or nothing when it can.
std::optional<std::string> GradientBlocksProblem(const TRect& rect, int blockSize);

}  // namespace plenvora
