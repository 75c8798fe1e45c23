// Opening a recording file: the reader is chosen by the file's content. The readers never include this.
#pragma once

#include "frameSource.h"

#include <filesystem>
#include <memory>
#include <string>

namespace plenvora {

// Opens a recording file with the reader its content calls for: SER by its signature, else our
// AVI reader, else FFmpeg. Null when none can, with the reason in *failure. The readers' messages
// (a movie recovered by scanning, an unreadable format with what was found) go to sink.
std::unique_ptr<TFrameSource> OpenRecordingFile(const std::filesystem::path& path, const TReadOptions& options,
                                                const TMessageSink& sink, std::string* failure = nullptr);

}  // namespace plenvora
