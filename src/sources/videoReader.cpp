// FFmpeg video reader: container and codec through libavformat/libavcodec, grey via libswscale.
#include "videoReader.h"

#include "core/limits.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace plenvora {
namespace {

constexpr int DecoderThreads = 2;  // a hostile stream may ask for more; the frames are small

struct TFormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct TCodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TScaleCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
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
        if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
        format.reset(raw);
        if (avformat_find_stream_info(format.get(), nullptr) < 0) {
            found = std::string(format->iformat->name) + " container without readable streams";
            return false;
        }
        stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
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
    const char* pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format));
    std::string text = std::string(demuxer.format->iformat->name) + " container, codec " + avcodec_get_name(p.codec_id) +
                       ", pixel format " + (pixelFormat ? pixelFormat : "unknown");
    if (p.width > 0 && p.height > 0) text += ", " + std::to_string(p.width) + " x " + std::to_string(p.height);
    return text;
}

class TVideoSource final : public TFrameSource {
public:
    TVideoSource(std::filesystem::path path, int frames, int width, int height, bool wide, std::string description)
        : path(std::move(path)), frames(frames), width(width), height(height), wide(wide),
          description(std::move(description))
    {
    }

    int FrameCount() const override { return frames; }
    int Width() const override { return width; }
    int Height() const override { return height; }
    TSampleFormat Format() const override { return wide ? TSampleFormat::Grey16 : TSampleFormat::Grey8; }
    std::string Description() const override { return description; }
    bool ReadsInOrder() const override { return true; }

    std::string Failure() const override { return failure; }

    bool Read(int frame, TFramePlane& plane) override
    {
        if (frame < 0 || frame >= frames) {
            failure = "no frame " + std::to_string(frame);
            return false;
        }
        if (!decoder || frame < next) {
            std::string ignored;
            if (!Start(ignored)) {
                failure = "the video cannot be opened again";
                return false;
            }
        }
        while (next <= frame) {
            if (!DecodeNext()) {
                decoder.reset();  // the stream ended or broke: a later call starts again
                failure = "the decoder gave no frame " + std::to_string(next);
                return false;
            }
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
        const AVCodec* codec = avcodec_find_decoder(p.codec_id);
        if (!codec) return false;
        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), &p) < 0) return false;
        decoder->thread_count = DecoderThreads;
        decoder->max_pixels = static_cast<std::int64_t>(Limits::MaxFrameSide) * Limits::MaxFrameSide;
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            decoder.reset();
            return false;
        }
        if (!packet) packet.reset(av_packet_alloc());
        if (!decoded) decoded.reset(av_frame_alloc());
        if (!packet || !decoded) return false;
        next = 0;
        draining = false;
        return true;
    }

private:
    // Decodes the next frame of the stream into `decoded`; false at the end or on an error.
    bool DecodeNext()
    {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), decoded.get());
            if (got == 0) return true;
            if (got != AVERROR(EAGAIN) || draining) return false;
            if (av_read_frame(demuxer.format.get(), packet.get()) < 0) {
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (packet->stream_index == demuxer.stream) {
                const int sent = avcodec_send_packet(decoder.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet.get());
                    return false;
                }
            }
            av_packet_unref(packet.get());
        }
    }

    // The decoded frame as grey samples; false for a frame whose size differs from the stream's.
    bool Deliver(TFramePlane& plane)
    {
        const AVFrame& f = *decoded;
        if (f.width != width || f.height != height) return false;
        const auto target = wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
        const auto source = static_cast<AVPixelFormat>(f.format);
        plane.format = Format();
        plane.width = width;
        plane.height = height;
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
        scaler.reset(sws_getCachedContext(scaler.release(), width, height, source, width, height, target, SWS_POINT,
                                          nullptr, nullptr, nullptr));
        if (!scaler) return false;
        std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        int strides[4] = {rowBytes, 0, 0, 0};
        return sws_scale(scaler.get(), f.data, f.linesize, 0, height, planes, strides) == height;
    }

    std::filesystem::path path;
    int frames = 0;
    int width = 0;
    int height = 0;
    bool wide = false;
    std::string description;
    TDemuxer demuxer;
    TCodecContext decoder;
    std::unique_ptr<AVPacket, TPacketCloser> packet;
    std::unique_ptr<AVFrame, TFrameCloser> decoded;
    std::unique_ptr<SwsContext, TScaleCloser> scaler;
    std::string failure;
    int next = 0;           // the frame the next decode delivers
    bool draining = false;  // the demuxer is at its end; the decoder gives what it holds
};

// The stream's packets counted without decoding, up to the frame limit.
int CountFrames(const std::filesystem::path& path)
{
    TDemuxer demuxer;
    std::string ignored;
    if (!demuxer.Open(path, ignored)) return 0;
    std::unique_ptr<AVPacket, TPacketCloser> packet(av_packet_alloc());
    if (!packet) return 0;
    int frames = 0;
    while (frames < Limits::MaxRecordingFrames && av_read_frame(demuxer.format.get(), packet.get()) >= 0) {
        if (packet->stream_index == demuxer.stream) ++frames;
        av_packet_unref(packet.get());
    }
    return frames;
}

}  // namespace

std::unique_ptr<TFrameSource> OpenVideoFile(const std::filesystem::path& path, std::string& found)
{
    av_log_set_level(AV_LOG_QUIET);  // failures are reported through our own messages
    found.clear();
    TDemuxer probe;
    if (!probe.Open(path, found)) return nullptr;
    found = Describe(probe);
    const AVCodecParameters& p = probe.Parameters();
    if (p.width <= 0 || p.height <= 0 || p.width > Limits::MaxFrameSide || p.height > Limits::MaxFrameSide) return nullptr;
    const AVPixFmtDescriptor* pixel = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p.format));
    const bool wide = pixel && pixel->comp[0].depth > 8;
    const int frames = CountFrames(path);
    if (frames <= 0) return nullptr;
    auto source = std::make_unique<TVideoSource>(path, frames, p.width, p.height, wide,
                                                 "Video (" + found + "), " + std::to_string(frames) + " frames, " +
                                                     (wide ? "16-bit" : "8-bit") + " grey");
    std::string ignored;
    if (!source->Start(ignored)) return nullptr;
    // One frame decoded before the source is handed out: a stream that cannot decode is refused here.
    TFramePlane plane;
    if (!source->Read(0, plane)) return nullptr;
    return source;
}

}  // namespace plenvora
