// The frame source's shared parts, the FITS folder and AVI sources, and the choice of reader.
#include "frameSource.h"

#include "byteFile.h"
#include "serReader.h"
#include "tinyAvi.h"
#include "videoReader.h"

#include <algorithm>

namespace plenvora {

bool TFrameSource::ReadPicture(int frame, TBitmap24& bitmap)
{
    TFramePlane plane;
    if (!Read(frame, plane)) return false;
    bitmap.Resize(plane.width, plane.height);
    const bool wide = plane.format == TSampleFormat::Grey16;
    for (int y = 0; y < plane.height; ++y) {
        std::uint8_t* out = bitmap.Row(y);
        const std::size_t row = static_cast<std::size_t>(y) * plane.width;
        for (int x = 0; x < plane.width; ++x) {
            const auto grey = wide ? static_cast<std::uint8_t>(plane.grey16.pixels[row + x] >> 8) : plane.grey8[row + x];
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grey;
        }
    }
    return true;
}

namespace {

constexpr char UnreadableMovieMessage[] = "Invalid movie format; only Y8, Y16 and windows bitmap movies are supported!";

class TFitsFolderSource final : public TFrameSource {
public:
    explicit TFitsFolderSource(TImgFolder listed) : folder(std::move(listed)) {}

    int FrameCount() const override { return folder.FileCount(); }
    int Width() const override { return width; }
    int Height() const override { return height; }
    TSampleFormat Format() const override { return TSampleFormat::Grey16; }

    std::string Failure() const override { return failure; }

    bool Read(int frame, TFramePlane& plane) override
    {
        if (frame < 0 || frame >= FrameCount()) {
            failure = "no frame " + std::to_string(frame);
            return false;
        }
        plane.format = TSampleFormat::Grey16;
        const bool read = ReadFitFile(folder.path / folder.files[static_cast<std::size_t>(frame)], plane.grey16, &width,
                                      &height, &failure);
        plane.width = plane.grey16.width;
        plane.height = plane.grey16.height;
        return read;
    }

    std::unique_ptr<TFrameSource> Twin() const override { return std::make_unique<TFitsFolderSource>(folder); }

private:
    TImgFolder folder;
    int width = 0;
    int height = 0;
    std::string failure;
};

// Uncompressed AVI frames through the movie reader, delivered on the 8-bit scale.
class TAviSource final : public TFrameSource {
public:
    bool Open(const std::filesystem::path& path, const TMessageSink& sink)
    {
        movie.SetMessageSink(sink);
        return movie.Open(path);
    }

    int FrameCount() const override { return movie.FrameCount(); }
    int Width() const override { return movie.FrameWidth(); }
    int Height() const override { return movie.FrameHeight(); }
    TSampleFormat Format() const override { return TSampleFormat::Grey8; }

    bool Read(int frame, TFramePlane& plane) override
    {
        plane.format = TSampleFormat::Grey8;
        return movie.GetGreyFrame(frame, plane.grey8, plane.width, plane.height);
    }

    std::string Failure() const override { return movie.Failure(); }

    // The movie's own pictures: 24-bit movies keep their colours.
    bool ReadPicture(int frame, TBitmap24& bitmap) override { return movie.GetFrame(frame, bitmap); }

    std::unique_ptr<TFrameSource> Twin() const override
    {
        auto twin = std::make_unique<TAviSource>();
        if (!twin->Open(movie.FileName(), nullptr) || twin->FrameCount() != FrameCount()) return nullptr;
        return twin;
    }

private:
    TTinyAvi movie;
};

}  // namespace

std::unique_ptr<TFrameSource> OpenFitsFolder(const TImgFolder& folder)
{
    return std::make_unique<TFitsFolderSource>(folder);
}

std::unique_ptr<TFrameSource> OpenAviFile(const std::filesystem::path& path, const TMessageSink& sink)
{
    auto movie = std::make_unique<TAviSource>();
    if (!movie->Open(path, sink)) return nullptr;
    return movie;
}

TReadOptions ReadOptionsOf(const ProcessingOptions& options)
{
    return {options.serByteOrder, options.sampleDepth};
}

namespace {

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
    auto movie = std::make_unique<TAviSource>();
    const bool opened = movie->Open(path, [&messages](const std::string& text) { messages.push_back(text); });
    const bool refused = std::any_of(messages.begin(), messages.end(), IsFormatMessage);
    if (opened && !refused) {
        if (sink) {
            for (const std::string& text : messages) sink(text);
        }
        return movie;
    }
    failure = movie->Failure();
    std::string found;
    if (auto video = OpenVideoFile(path, found)) return video;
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
    return source;
}

}  // namespace plenvora
