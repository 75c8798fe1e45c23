// FFmpeg-encoded fixtures: one video stream, frames numbered from 0.
#include "videoWriter.h"

#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace plenvora::tools {
namespace {

// Encodes frames held in memory or produced by a callback into one video stream and muxes it into
// a container. Open prepares the muxer, encoder and one reusable frame inside a TOutput, then each
// writer fills that frame, numbers it and passes it to Encode, which moves finished packets to the
// file. After the last frame a null frame must drain the encoder before the trailer is written.
// Negative FFmpeg results become exceptions through Check, and TOutput's destructor then releases
// whatever had been set up.
void Check(int result, const char* step)
{
    if (result < 0) throw std::runtime_error(std::string("video writer: ") + step + " failed");
}

// Owns the FFmpeg objects of one output. The pointers start null and Open fills them one by one,
// so destruction also works after a failure halfway.
struct TOutput {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~TOutput()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            // The file handle hangs off the format context, so it has to be closed before that
            // context is freed.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends a frame (null: the end) and writes every packet the encoder gives back.
    void Encode(AVFrame* input, AVStream* stream)
    {
        Check(avcodec_send_frame(codec, input), "sending a frame");
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input, EOF that it is fully drained; both end
            // this call normally. One frame may yield no packet or several.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            Check(got, "encoding");
            // Encoder ticks are frames, but the muxer may have picked another stream time base
            // while writing the header. With 1/1000, frame 3 at 30 fps becomes 100.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, ready for the next
            // receive.
            Check(av_interleaved_write_frame(format, packet), "writing a packet");
        }
    }
};

// The container, encoder and a writable frame of the format, the header written.
AVStream* Open(TOutput& out, const std::filesystem::path& path, const TVideoFormat& format)
{
    av_log_set_level(AV_LOG_ERROR);
    Check(avformat_alloc_output_context2(&out.format, nullptr, nullptr, path.c_str()), "choosing the container");
    const AVCodec* encoder = avcodec_find_encoder_by_name(format.codec.c_str());
    if (!encoder) throw std::runtime_error("video writer: no encoder " + format.codec);
    AVStream* stream = avformat_new_stream(out.format, nullptr);
    out.codec = avcodec_alloc_context3(encoder);
    out.frame = av_frame_alloc();
    out.packet = av_packet_alloc();
    if (!stream || !out.codec || !out.frame || !out.packet) throw std::runtime_error("video writer: out of memory");
    const AVPixelFormat pixelFormat = av_get_pix_fmt(format.pixelFormat.c_str());
    if (pixelFormat == AV_PIX_FMT_NONE) throw std::runtime_error("video writer: no pixel format " + format.pixelFormat);
    out.codec->width = format.width;
    out.codec->height = format.height;
    out.codec->pix_fmt = pixelFormat;
    // One tick per frame, so a frame's index serves as its pts: frame 45 at 30 fps is shown at 1.5
    // s.
    out.codec->time_base = AVRational{1, format.framesPerSecond};
    out.codec->framerate = AVRational{format.framesPerSecond, 1};
    out.codec->gop_size = 12;
    // Must be set before the encoder opens, because opening then puts the codec headers into the
    // context, from where the parameter copy below hands them to the muxer.
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER) out.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(out.codec, encoder, nullptr), "opening the encoder");
    Check(avcodec_parameters_from_context(stream->codecpar, out.codec), "copying the parameters");
    stream->time_base = out.codec->time_base;
    Check(avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE), "opening the file");
    Check(avformat_write_header(out.format, nullptr), "writing the header");
    out.frame->format = pixelFormat;
    out.frame->width = format.width;
    out.frame->height = format.height;
    // Needs the format and size set above. Rows may be padded, so linesize can exceed the row's
    // own bytes.
    Check(av_frame_get_buffer(out.frame, 0), "allocating a frame");
    return stream;
}

}  // namespace

bool HasVideoEncoder(const std::string& codec) { return avcodec_find_encoder_by_name(codec.c_str()) != nullptr; }

void WriteGreyVideo(const std::filesystem::path& path, const TVideoFormat& format,
                    const std::vector<std::vector<std::uint8_t>>& planes)
{
    TOutput out;
    AVStream* stream = Open(out, path, format);
    const auto pixelFormat = static_cast<AVPixelFormat>(out.frame->format);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(pixelFormat);
    for (std::size_t n = 0; n < planes.size(); ++n) {
        // The encoder may still hold a reference to the last frame's buffer. This may swap in a
        // new buffer, so the data pointers are read only afterwards.
        Check(av_frame_make_writable(out.frame), "making a frame writable");
        const bool wide = layout->comp[0].depth > 8;
        for (int y = 0; y < format.height; ++y) {
            std::uint8_t* row = out.frame->data[0] + static_cast<std::ptrdiff_t>(y) * out.frame->linesize[0];
            const std::uint8_t* values = planes[n].data() + static_cast<std::size_t>(y) * format.width;
            if (!wide) {
                std::memcpy(row, values, static_cast<std::size_t>(format.width));
                continue;
            }
            for (int x = 0; x < format.width; ++x) {
                // 257 maps 0..255 exactly onto 0..65535: 128 becomes 32896, 255 becomes 65535.
                const auto word = static_cast<std::uint16_t>(values[x] * 257);
                std::memcpy(row + 2 * x, &word, 2);
            }
        }
        for (int p = 1; p < layout->nb_components && p < 3; ++p) {
            // Rounds up for odd heights: 241 rows with chroma halved give 121. Grey formats have
            // one component and skip this loop.
            const int rows = AV_CEIL_RSHIFT(format.height, layout->log2_chroma_h);
            std::memset(out.frame->data[p], 128, static_cast<std::size_t>(out.frame->linesize[p]) * rows);
        }
        out.frame->pts = static_cast<std::int64_t>(n);
        out.Encode(out.frame, stream);
    }
    out.Encode(nullptr, stream);
    Check(av_write_trailer(out.format), "writing the trailer");
}

void WriteColourVideo(const std::filesystem::path& path, const TVideoFormat& format, int frames,
                      const std::function<void(int, std::vector<std::uint16_t>&)>& render)
{
    TOutput out;
    AVStream* stream = Open(out, path, format);
    const auto pixelFormat = static_cast<AVPixelFormat>(out.frame->format);
    SwsContext* converter = sws_getContext(format.width, format.height, AV_PIX_FMT_RGB48, format.width, format.height,
                                           pixelFormat, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                           nullptr, nullptr);
    if (!converter) throw std::runtime_error("video writer: no conversion to " + format.pixelFormat);
    // Frees the converter on every exit, including a throw from render or Check.
    const std::unique_ptr<SwsContext, void (*)(SwsContext*)> owned(converter, sws_freeContext);
    std::vector<std::uint16_t> samples;
    for (int n = 0; n < frames; ++n) {
        // Render gets a full-size buffer of zeros each time, so samples it leaves alone are black
        // instead of the previous frame's.
        samples.assign(3 * static_cast<std::size_t>(format.width) * format.height, 0);
        render(n, samples);
        Check(av_frame_make_writable(out.frame), "making a frame writable");
        const auto* rgb = reinterpret_cast<const std::uint8_t*>(samples.data());
        // Bytes per packed row, three 2-byte samples a pixel: 1920 for a width of 320.
        const int stride = 6 * format.width;
        // sws_scale returns the number of rows written, so anything but the full height is turned
        // into -1 for Check.
        Check(sws_scale(converter, &rgb, &stride, 0, format.height, out.frame->data, out.frame->linesize) == format.height
                  ? 0
                  : -1,
              "converting a frame");
        out.frame->pts = n;
        out.Encode(out.frame, stream);
    }
    // Encoders may hold frames back, so without this drain the last ones would be missing from the
    // file.
    out.Encode(nullptr, stream);
    Check(av_write_trailer(out.format), "writing the trailer");
}

}  // namespace plenvora::tools
