// Frame reads into reused buffers, and the executors' own frame sources.
#include "frameReaders.h"

namespace plenvora {

bool ReadFrame(TTinyAvi& source, bool folderMode, int folder, int n, TFrameBuffers& buffers)
{
    return folderMode ? source.GetFitFrame(folder, n, buffers.image)
                      : source.ReadGreyView(n, buffers.bytes, buffers.plane);
}

std::vector<std::unique_ptr<TTinyAvi>> WorkerReaders(TBatchContext& ctx, int threads)
{
    std::vector<std::unique_ptr<TTinyAvi>> readers;
    const std::string movie = ctx.folderMode ? std::string() : ctx.source.FileName();
    for (int executor = 1; executor < threads; ++executor) {
        auto reader = std::make_unique<TTinyAvi>();
        bool alike = false;
        if (ctx.folderMode) {
            reader->AddFolder(ctx.source.FolderPath(ctx.folderIndex));
            alike = reader->FolderFrameCount(0) == ctx.source.FolderFrameCount(ctx.folderIndex);
        } else {
            alike = !movie.empty() && reader->Open(movie) && reader->FrameCount() == ctx.source.FrameCount();
        }
        if (!alike) return {};
        readers.push_back(std::move(reader));
    }
    return readers;
}

}  // namespace plenvora
