// FFmpeg's libraries opened by name with dlopen, and the reader's functions looked up in them.
#include "ffmpegLibraries.h"

#include <array>
#include <dlfcn.h>
#include <type_traits>

namespace plenvora {
namespace {

// Opens FFmpeg's four libraries and fills a table of function pointers from them. Load does the
// work, Loaded keeps its one result in a static, and LoadFfmpeg and Ffmpeg both hand out that same
// object. A failure is kept as well, as the text in why, so a later call does not try again.
// Pointers from Ffmpeg may be called only after LoadFfmpeg has returned non-null: after a failure
// some or all of them are null.
struct TLoaded {
    TFfmpeg functions;
    std::string why;  // empty when every function was found
};

TLoaded Load()
{
    TLoaded loaded;
    // The major version comes from the headers this was compiled with, because the signatures and
    // struct layouts used by the callers come from there too; a major of 60 gives
    // "libavcodec.so.60".
    const std::array<std::string, 4> names{
        "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
        "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
        "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR),
    };
    std::array<void*, 4> libraries{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Kept open for the rest of the run: the reader's objects live on their code.
        libraries[i] = ::dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!libraries[i]) {
            // dlerror returns the latest failure's text and then forgets it, so it is read once,
            // directly after dlopen.
            const char* error = ::dlerror();
            loaded.why = error ? error : names[i] + " cannot be loaded";
            return loaded;
        }
    }
    // Tries the libraries in order and takes the first hit. A missing function leaves its pointer
    // null and the binding goes on, but why keeps the first missing name.
    const auto bind = [&](const char* name, auto& function) {
        for (void* library : libraries) {
            if (void* symbol = ::dlsym(library, name)) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
                return;
            }
        }
        if (loaded.why.empty()) loaded.why = std::string("FFmpeg's libraries lack ") + name;
    };
    TFfmpeg& f = loaded.functions;
    bind("avformat_open_input", f.avformat_open_input);
    bind("avformat_find_stream_info", f.avformat_find_stream_info);
    bind("avformat_close_input", f.avformat_close_input);
    bind("av_find_best_stream", f.av_find_best_stream);
    bind("av_read_frame", f.av_read_frame);
    bind("av_seek_frame", f.av_seek_frame);
    bind("avcodec_find_decoder", f.avcodec_find_decoder);
    bind("avcodec_alloc_context3", f.avcodec_alloc_context3);
    bind("avcodec_parameters_to_context", f.avcodec_parameters_to_context);
    bind("avcodec_open2", f.avcodec_open2);
    bind("avcodec_free_context", f.avcodec_free_context);
    bind("avcodec_send_packet", f.avcodec_send_packet);
    bind("avcodec_receive_frame", f.avcodec_receive_frame);
    bind("avcodec_flush_buffers", f.avcodec_flush_buffers);
    bind("avcodec_get_name", f.avcodec_get_name);
    bind("av_packet_alloc", f.av_packet_alloc);
    bind("av_packet_free", f.av_packet_free);
    bind("av_packet_unref", f.av_packet_unref);
    bind("av_frame_alloc", f.av_frame_alloc);
    bind("av_frame_free", f.av_frame_free);
    bind("av_log_set_level", f.av_log_set_level);
    bind("av_get_pix_fmt_name", f.av_get_pix_fmt_name);
    bind("av_pix_fmt_desc_get", f.av_pix_fmt_desc_get);
    bind("sws_getCachedContext", f.sws_getCachedContext);
    bind("sws_freeContext", f.sws_freeContext);
    bind("sws_scale", f.sws_scale);
    bind("sws_getColorspaceDetails", f.sws_getColorspaceDetails);
    bind("sws_setColorspaceDetails", f.sws_setColorspaceDetails);
    bind("sws_getCoefficients", f.sws_getCoefficients);
    return loaded;
}

const TLoaded& Loaded()
{
    // A local static is initialised once even when several threads arrive together; the others
    // wait for Load to finish.
    static const TLoaded loaded = Load();
    return loaded;
}

}  // namespace

const TFfmpeg* LoadFfmpeg(std::string& why)
{
    const TLoaded& loaded = Loaded();
    why = loaded.why;
    return loaded.why.empty() ? &loaded.functions : nullptr;
}

const TFfmpeg& Ffmpeg() { return Loaded().functions; }

}  // namespace plenvora
