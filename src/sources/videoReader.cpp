// FFmpeg video reader: container and codec through libavformat/libavcodec, grey and colour via libswscale.
#include "videoReader.h"

#include "core/limits.h"
#include "ffmpegLibraries.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace plenvora {
namespace {

constexpr int DecoderThreads = 2;  // a hostile stream may ask for more; the frames are small

struct TFormatCloser {
    void operator()(AVFormatContext* c) const { Ffmpeg().avformat_close_input(&c); }
};
struct TCodecCloser {
    void operator()(AVCodecContext* c) const { Ffmpeg().avcodec_free_context(&c); }
};
struct TFrameCloser {
    void operator()(AVFrame* f) const { Ffmpeg().av_frame_free(&f); }
};
struct TPacketCloser {
    void operator()(AVPacket* p) const { Ffmpeg().av_packet_free(&p); }
};
struct TScaleCloser {
    void operator()(SwsContext* s) const { Ffmpeg().sws_freeContext(s); }
};

using TFormatContext = std::unique_ptr<AVFormatContext, TFormatCloser>;
using TCodecContext = std::unique_ptr<AVCodecContext, TCodecCloser>;

// The container opened and its best video stream found; empty with a reason otherwise.
struct TDemuxer {
    TFormatContext format;
    int stream = -1;

    bool Open(const std::filesystem::path& path, std::string& found)
    {
        AVFormatContext* raw = nullptr;
        if (Ffmpeg().avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
        format.reset(raw);
        if (Ffmpeg().avformat_find_stream_info(format.get(), nullptr) < 0) {
            found = std::string(format->iformat->name) + " container without readable streams";
            return false;
        }
        stream = Ffmpeg().av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) {
            found = std::string(format->iformat->name) + " container without a video stream";
            return false;
        }
        return true;
    }
    const AVCodecParameters& Parameters() const { return *format->streams[stream]->codecpar; }
};

std::string Describe(const TDemuxer& demuxer)
{
    const AVCodecParameters& p = demuxer.Parameters();
    const char* pixelFormat = Ffmpeg().av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format));
    std::string text = std::string(demuxer.format->iformat->name) + " container, codec " + Ffmpeg().avcodec_get_name(p.codec_id) +
                       ", pixel format " + (pixelFormat ? pixelFormat : "unknown");
    if (p.width > 0 && p.height > 0) text += ", " + std::to_string(p.width) + " x " + std::to_string(p.height);
    return text;
}

// Whether the pixel format carries colour: three components, or a palette.
bool IsColourFormat(AVPixelFormat format)
{
    const AVPixFmtDescriptor* pixel = Ffmpeg().av_pix_fmt_desc_get(format);
    return pixel && (pixel->nb_components >= 3 || (pixel->flags & AV_PIX_FMT_FLAG_PAL));
}

class TVideoSource final : public TFrameSource {
public:
    TVideoSource(std::filesystem::path path, int frames, int width, int height, bool wide, bool colour,
                 std::string description)
        : path(std::move(path)), frames(frames), width(width), height(height), wide(wide), colour(colour),
          description(std::move(description))
    {
    }

    int FrameCount() const override { return frames; }
    int Width() const override { return width; }
    int Height() const override { return height; }
    TSampleFormat Format() const override { return wide ? TSampleFormat::Grey16 : TSampleFormat::Grey8; }
    TColourLayout Colour() const override { return colour ? TColourLayout::Rgb : TColourLayout::None; }
    // The grey plane stays the luma it is without colour, so that the analysis does not change.
    bool GreyIsGreen() const override { return false; }
    std::string Description() const override { return description; }
    bool ReadsInOrder() const override { return true; }

    std::string Failure() const override { return failure; }

    bool ReadPicture(int frame, TBitmap24& bitmap) override { return PictureOfFrame(*this, frame, bitmap); }
    bool Read(int frame, TFramePlane& plane) override
    {
        if (frame < 0 || frame >= frames) {
            failure = "no frame " + std::to_string(frame);
            return false;
        }
        if (!decoder || frame < next || KeyBetween(next, frame) > next) {
            if (!SeekBefore(frame) && (!decoder || frame < next)) {
                std::string ignored;
                if (!Start(ignored)) {
                    failure = "the video cannot be opened again";
                    return false;
                }
            }
        }
        while (next <= frame) {
            if (!DecodeNext()) {
                decoder.reset();  // the stream ended or broke: a later call starts again
                failure = "the decoder gave no frame " + std::to_string(next);
                return false;
            }
            Note(next);
            ++next;
        }
        if (Deliver(plane)) return true;
        failure = "frame " + std::to_string(frame) + " has another size or cannot be converted to grey";
        return false;
    }

    // Opens the demuxer and the decoder at the first frame.
    bool Start(std::string& found)
    {
        decoder.reset();
        demuxer = TDemuxer{};
        if (!demuxer.Open(path, found)) return false;
        const AVCodecParameters& p = demuxer.Parameters();
        const AVCodec* codec = Ffmpeg().avcodec_find_decoder(p.codec_id);
        if (!codec) return false;
        decoder.reset(Ffmpeg().avcodec_alloc_context3(codec));
        if (!decoder || Ffmpeg().avcodec_parameters_to_context(decoder.get(), &p) < 0) return false;
        decoder->thread_count = DecoderThreads;
        decoder->max_pixels = static_cast<std::int64_t>(Limits::MaxFrameSide) * Limits::MaxFrameSide;
        if (Ffmpeg().avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            decoder.reset();
            return false;
        }
        if (!packet) packet.reset(Ffmpeg().av_packet_alloc());
        if (!decoded) decoded.reset(Ffmpeg().av_frame_alloc());
        if (!packet || !decoded) return false;
        next = 0;
        draining = false;
        return true;
    }

private:
    // The last frame from..to that the decoder marked as a key frame when it was first decoded;
    // -1 when none is known.
    int KeyBetween(int from, int to) const
    {
        const auto after = std::upper_bound(keys.begin(), keys.end(), to);
        if (after == keys.begin() || *(after - 1) < from) return -1;
        return *(after - 1);
    }

    // Learns the presentation time and key flag of frame n when it is decoded for the first time.
    // Seeking needs every time known and rising; a stream without them is read in order only.
    void Note(int n)
    {
        if (n != static_cast<int>(times.size()) || !seekable) return;
        const std::int64_t time = decoded->best_effort_timestamp;
        if (time == AV_NOPTS_VALUE || (!times.empty() && time <= times.back())) {
            seekable = false;
            return;
        }
        times.push_back(time);
        if (decoded->key_frame) keys.push_back(n);
    }

    // Positions the decoder so that `decoded` holds a frame at or before `frame` from which
    // decoding on gives the frames as a decoding from the start would: the nearest key frame,
    // found again by its presentation time. False when that cannot be done (the caller then
    // decodes from the start).
    bool SeekBefore(int frame)
    {
        if (!seekable || frame >= static_cast<int>(times.size())) return false;
        const int key = KeyBetween(0, frame);
        if (key <= 0) return false;  // the start is as near
        std::string ignored;
        if (!decoder && !Start(ignored)) return false;
        const std::int64_t time = times[static_cast<std::size_t>(key)];
        if (Ffmpeg().av_seek_frame(demuxer.format.get(), demuxer.stream, time, AVSEEK_FLAG_BACKWARD) < 0) return false;
        Ffmpeg().avcodec_flush_buffers(decoder.get());
        draining = false;
        // Frames shown before the key frame (decoded after a seek, possibly from missing
        // references) are passed over; a frame past it, or a damaged one, means the seek missed.
        for (;;) {
            if (!DecodeNext() || decoded->best_effort_timestamp > time ||
                (decoded->flags & AV_FRAME_FLAG_CORRUPT) || decoded->decode_error_flags) {
                decoder.reset();
                return false;
            }
            if (decoded->best_effort_timestamp == time) break;
        }
        next = key;
        // The frames from the key frame on must come back with their times.
        while (next < frame) {
            if (!DecodeNext() || decoded->best_effort_timestamp != times[static_cast<std::size_t>(next) + 1] ||
                (decoded->flags & AV_FRAME_FLAG_CORRUPT) || decoded->decode_error_flags) {
                decoder.reset();
                return false;
            }
            ++next;
        }
        ++next;
        return true;
    }

    // Decodes the next frame of the stream into `decoded`; false at the end or on an error.
    bool DecodeNext()
    {
        for (;;) {
            const int got = Ffmpeg().avcodec_receive_frame(decoder.get(), decoded.get());
            if (got == 0) return true;
            if (got != AVERROR(EAGAIN) || draining) return false;
            if (Ffmpeg().av_read_frame(demuxer.format.get(), packet.get()) < 0) {
                draining = true;
                Ffmpeg().avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (packet->stream_index == demuxer.stream) {
                const int sent = Ffmpeg().avcodec_send_packet(decoder.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                    Ffmpeg().av_packet_unref(packet.get());
                    return false;
                }
            }
            Ffmpeg().av_packet_unref(packet.get());
        }
    }

    // The decoded frame as grey samples, and as red, green and blue samples when the plane keeps
    // colour; false for a frame whose size differs from the stream's.
    bool Deliver(TFramePlane& plane)
    {
        const AVFrame& f = *decoded;
        if (f.width != width || f.height != height) return false;
        plane.format = Format();
        plane.width = width;
        plane.height = height;
        const bool rgb = colour && plane.keepColour;
        if (rgb && !DeliverColour(plane)) return false;
        if (rgb && plane.colourOnly) return true;
        const auto target = wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
        const auto source = static_cast<AVPixelFormat>(f.format);
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        std::uint8_t* out = nullptr;
        if (wide) {
            plane.grey16.width = width;
            plane.grey16.height = height;
            plane.grey16.pixels.resize(pixels);
            out = reinterpret_cast<std::uint8_t*>(plane.grey16.pixels.data());
        } else {
            plane.grey8.resize(pixels);
            out = plane.grey8.data();
        }
        const int rowBytes = width * (wide ? 2 : 1);
        if (source == target) {  // grey already: the rows as decoded, bit for bit
            for (int y = 0; y < height; ++y) {
                std::memcpy(out + static_cast<std::size_t>(y) * rowBytes, f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0],
                            static_cast<std::size_t>(rowBytes));
            }
            return true;
        }
        scaler.reset(Ffmpeg().sws_getCachedContext(scaler.release(), width, height, source, width, height, target, SWS_POINT,
                                          nullptr, nullptr, nullptr));
        if (!scaler) return false;
        std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        int strides[4] = {rowBytes, 0, 0, 0};
        return Ffmpeg().sws_scale(scaler.get(), f.data, f.linesize, 0, height, planes, strides) == height;
    }

    // Interleaved R, G, B samples on the grey plane's scale, converted with the matrix and range
    // the stream states (the converter's default when it states none).
    bool DeliverColour(TFramePlane& plane)
    {
        const AVFrame& f = *decoded;
        const auto source = static_cast<AVPixelFormat>(f.format);
        const std::size_t samples = 3 * static_cast<std::size_t>(width) * height;
        std::uint8_t* out = nullptr;
        if (wide) {
            plane.colour16.resize(samples);
            out = reinterpret_cast<std::uint8_t*>(plane.colour16.data());
        } else {
            plane.colour8.resize(samples);
            out = plane.colour8.data();
        }
        colourScaler.reset(Ffmpeg().sws_getCachedContext(colourScaler.release(), width, height, source, width, height,
                                                wide ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_RGB24,
                                                SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                                nullptr));
        if (!colourScaler) {
            colourDetails = {-1, -1, -1};
            return false;
        }
        // The converter keeps its details until the frames' format changes: set them once for each.
        const std::array<int, 3> details{f.format, f.colorspace, f.color_range};
        int* matrix = nullptr;
        int* table = nullptr;
        int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (details != colourDetails && Ffmpeg().sws_getColorspaceDetails(colourScaler.get(), &matrix, &sourceRange, &table,
                                                                 &targetRange, &brightness, &contrast, &saturation) >= 0) {
            const int* stated = f.colorspace == AVCOL_SPC_UNSPECIFIED ? matrix : Ffmpeg().sws_getCoefficients(f.colorspace);
            if (f.color_range != AVCOL_RANGE_UNSPECIFIED) sourceRange = f.color_range == AVCOL_RANGE_JPEG;
            Ffmpeg().sws_setColorspaceDetails(colourScaler.get(), stated, sourceRange, table, targetRange, brightness, contrast,
                                     saturation);
            colourDetails = details;
        }
        std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        int strides[4] = {3 * width * (wide ? 2 : 1), 0, 0, 0};
        return Ffmpeg().sws_scale(colourScaler.get(), f.data, f.linesize, 0, height, planes, strides) == height;
    }

    std::filesystem::path path;
    int frames = 0;
    int width = 0;
    int height = 0;
    bool wide = false;
    bool colour = false;  // the stream's colour is delivered beside the grey plane
    std::string description;
    TDemuxer demuxer;
    TCodecContext decoder;
    std::unique_ptr<AVPacket, TPacketCloser> packet;
    std::unique_ptr<AVFrame, TFrameCloser> decoded;
    std::unique_ptr<SwsContext, TScaleCloser> scaler;
    std::unique_ptr<SwsContext, TScaleCloser> colourScaler;
    std::array<int, 3> colourDetails{-1, -1, -1};  // format, colour space and range the converter is set for
    std::string failure;
    int next = 0;           // the frame the next decode delivers
    bool draining = false;  // the demuxer is at its end; the decoder gives what it holds
    std::vector<std::int64_t> times;  // presentation times of the frames decoded so far, in order
    std::vector<int> keys;            // which of them are key frames, ascending
    bool seekable = true;
};

// The stream's packets counted without decoding, up to the frame limit.
int CountFrames(const std::filesystem::path& path)
{
    TDemuxer demuxer;
    std::string ignored;
    if (!demuxer.Open(path, ignored)) return 0;
    std::unique_ptr<AVPacket, TPacketCloser> packet(Ffmpeg().av_packet_alloc());
    if (!packet) return 0;
    int frames = 0;
    while (frames < Limits::MaxRecordingFrames && Ffmpeg().av_read_frame(demuxer.format.get(), packet.get()) >= 0) {
        if (packet->stream_index == demuxer.stream) ++frames;
        Ffmpeg().av_packet_unref(packet.get());
    }
    return frames;
}

}  // namespace

std::unique_ptr<TFrameSource> OpenVideoFile(const std::filesystem::path& path, std::string& found, bool colour)
{
    std::string why;
    if (!LoadFfmpeg(why)) {
        found = "FFmpeg's libraries cannot be loaded (" + why + ")";
        return nullptr;
    }
    Ffmpeg().av_log_set_level(AV_LOG_QUIET);  // failures are reported through our own messages
    found.clear();
    TDemuxer probe;
    if (!probe.Open(path, found)) return nullptr;
    found = Describe(probe);
    const AVCodecParameters& p = probe.Parameters();
    if (p.width <= 0 || p.height <= 0 || p.width > Limits::MaxFrameSide || p.height > Limits::MaxFrameSide) return nullptr;
    const AVPixFmtDescriptor* pixel = Ffmpeg().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p.format));
    const bool wide = pixel && pixel->comp[0].depth > 8;
    const bool coloured = colour && IsColourFormat(static_cast<AVPixelFormat>(p.format));
    const int frames = CountFrames(path);
    if (frames <= 0) return nullptr;
    auto source = std::make_unique<TVideoSource>(path, frames, p.width, p.height, wide, coloured,
                                                 "Video (" + found + "), " + std::to_string(frames) + " frames, " +
                                                     (wide ? "16-bit" : "8-bit") + (coloured ? " colour" : " grey"));
    std::string ignored;
    if (!source->Start(ignored)) return nullptr;
    // One frame decoded before the source is handed out: a stream that cannot decode is refused here.
    TFramePlane plane;
    if (!source->Read(0, plane)) return nullptr;
    return source;
}

}  // namespace plenvora
