// Reading a recording's frames into reused buffers, with a reader of its own for each executor.
#pragma once

#include "core/batchContext.h"
#include "core/view.h"
#include "sources/tinyAvi.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace plenvora {

// One executor's frame buffers, reused from frame to frame.
struct TFrameBuffers {
    std::vector<std::uint8_t> bytes;  // a movie frame as read
    TView<std::uint8_t> plane;        // its grey values, in bytes
    TImgWord image;
    // Profile vectors lent to each frame's record while it is prepared, so that their memory is
    // reused from frame to frame.
    std::array<std::vector<std::uint16_t>, 4> profiles;

    TView<std::uint8_t> Plane() const { return plane; }
    TView<std::uint16_t> Image() const { return {image.pixels.data(), image.width, image.height, image.width}; }
};

// Frame n of the recording (folder-series: of the folder) into the buffers; false when it
// cannot be read.
bool ReadFrame(TTinyAvi& source, bool folderMode, int folder, int n, TFrameBuffers& buffers);

// Frame sources of their own for the executors past the first, one each: movie frames sit at
// indexed positions and FITS frames in files of their own, so neither needs reading in order, and
// the executors read their frames side by side. Empty when there is no such executor or when the
// recording cannot be opened again alike; frames are then read in order by the frame source itself.
std::vector<std::unique_ptr<TTinyAvi>> WorkerReaders(TBatchContext& ctx, int threads);

}  // namespace plenvora
