// The choice of reader for a recording file, by its content.
#include "recordingFile.h"

#include "byteFile.h"
#include "serReader.h"
#include "videoReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace plenvora {

namespace {

constexpr char UnreadableMovieMessage[] = "Invalid movie format; only Y8, Y16 and windows bitmap movies are supported!";

bool IsFormatMessage(const std::string& text) { return text.starts_with("Invalid movie format"); }

std::unique_ptr<TFrameSource> ChooseReader(const std::filesystem::path& path, const TReadOptions& options,
                                           const TMessageSink& sink, std::string& failure)
{
    std::uint8_t first[SerHeaderBytes] = {};
    std::size_t got = 0;
    try {
        got = TByteFile(path).ReadAt(0, first, sizeof first);
    } catch (const TFormatError& error) {
        failure = error.what();
        return nullptr;
    }
    if (IsSerSignature(first, got)) {
        auto ser = OpenSerFile(path, options, failure);
        if (!ser && sink) sink(path.filename().string() + " cannot be read as a SER recording: " + failure + ".");
        return ser;
    }
    // Our movie reader first: it is exact and fast for what it reads, and it also recovers frame
    // chunks from files whose headers are lost. A movie whose stream it cannot deliver goes to FFmpeg.
    std::vector<std::string> messages;
    std::string aviFailure;
    auto movie = OpenAviFile(
        path, [&messages](const std::string& text) { messages.push_back(text); }, options.sampleDepth, &aviFailure);
    const bool refused = std::any_of(messages.begin(), messages.end(), IsFormatMessage);
    if (movie && !refused) {
        if (sink) {
            for (const std::string& text : messages) sink(text);
        }
        return movie;
    }
    failure = movie ? movie->Failure() : aviFailure;
    std::string found;
    if (auto video = OpenVideoFile(path, found, options.colour)) return video;
    // Nothing reads it. Say what was found when it looked like a video.
    const std::string hint = " Convert it to an uncompressed grey movie, e.g. ffmpeg -i INPUT -c:v rawvideo -pix_fmt gray OUTPUT.avi";
    if (!found.empty()) {
        failure = "no reader decodes it: " + found;
        if (!refused) messages.push_back(UnreadableMovieMessage);
    }
    if (sink) {
        for (const std::string& text : messages) {
            if (!IsFormatMessage(text)) sink(text);
            else sink(text + (found.empty() ? std::string() : " Found: " + found + ".") + hint);
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<TFrameSource> OpenRecordingFile(const std::filesystem::path& path, const TReadOptions& options,
                                                const TMessageSink& sink, std::string* failure)
{
    std::string why;
    auto source = ChooseReader(path, options, sink, why);
    if (failure) *failure = source ? std::string() : why;
    // A mosaic the user names in a grey recording (the SER reader reads its header's itself).
    const std::optional<TBayerPattern> named = PatternOf(options.bayer);
    if (source && named && source->Colour() == TColourLayout::None) source = MosaicSource(std::move(source), *named, options.debayer);
    return source;
}

}  // namespace plenvora
