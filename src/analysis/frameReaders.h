// Reading a recording's frames into reused buffers, with a reader of its own for each executor.
#pragma once

#include "core/batchContext.h"
#include "sources/frameSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace plenvora {

// One executor's frame buffers, reused from frame to frame.
struct TFrameBuffers {
    TFramePlane frame;
    // Profile vectors lent to each frame's record while it is prepared, so that their memory is
    // reused from frame to frame.
    std::array<std::vector<std::uint16_t>, 4> profiles;
};

// Second readers of the recording for the executors past the first, one each, so that they read
// their frames side by side. Empty when there is no such executor or the source cannot give one;
// frames are then read in order by the recording's own source.
std::vector<std::unique_ptr<TFrameSource>> WorkerReaders(TFrameSource& recording, int threads);

}  // namespace plenvora
