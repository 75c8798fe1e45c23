// The executors' own frame sources.
#include "frameReaders.h"

namespace plenvora {

std::vector<std::unique_ptr<TFrameSource>> WorkerReaders(TFrameSource& recording, int threads)
{
    std::vector<std::unique_ptr<TFrameSource>> readers;
    for (int executor = 1; executor < threads; ++executor) {
        std::unique_ptr<TFrameSource> reader = recording.Twin();
        // One refusal discards the twins already made: the caller takes executor e's reader at
        // index e - 1, so the list is complete or empty.
        if (!reader) return {};
        readers.push_back(std::move(reader));
    }
    return readers;
}

}  // namespace plenvora
