#pragma once

#include <QLibrary>
#include <QString>

#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace orvane::media {

// The four FFmpeg libraries, loaded at run time from one folder, checked for
// the exact versions the client was built against, and the table of the
// functions the decoders call. The client never links FFmpeg itself.
class FfmpegRuntime : public std::enable_shared_from_this<FfmpegRuntime> {
public:
    FfmpegRuntime();
    ~FfmpegRuntime();
    FfmpegRuntime(const FfmpegRuntime&) = delete;
    FfmpegRuntime& operator=(const FfmpegRuntime&) = delete;

    bool load(const QString& directory);
    bool is_loaded() const;
    QString error_text() const { return error_; }
    bool resolve_hardware_exports();
    QString configuration() const;

    // File names inside the folder.
    static const char* const kAvutilFile;
    static const char* const kSwresampleFile;
    static const char* const kAvcodecFile;
    static const char* const kSwscaleFile;

    // The export table, in the order it is bound.
    decltype(&::avcodec_find_decoder_by_name) avcodec_find_decoder_by_name = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::av_packet_from_data) av_packet_from_data = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_clone) av_frame_clone = nullptr;
    decltype(&::avcodec_get_hw_config) avcodec_get_hw_config = nullptr;
    decltype(&::av_hwdevice_ctx_alloc) av_hwdevice_ctx_alloc = nullptr;
    decltype(&::av_hwdevice_ctx_init) av_hwdevice_ctx_init = nullptr;
    decltype(&::av_buffer_unref) av_buffer_unref = nullptr;
    decltype(&::av_hwframe_transfer_data) av_hwframe_transfer_data = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_malloc) av_malloc = nullptr;
    decltype(&::av_free) av_free = nullptr;
    decltype(&::avcodec_configuration) avcodec_configuration = nullptr;
    decltype(&::sws_getContext) sws_getContext = nullptr;
    decltype(&::sws_getColorspaceDetails) sws_getColorspaceDetails = nullptr;
    decltype(&::sws_scale) sws_scale = nullptr;
    decltype(&::sws_freeContext) sws_freeContext = nullptr;
    decltype(&::avcodec_version) avcodec_version = nullptr;
    decltype(&::avutil_version) avutil_version = nullptr;
    decltype(&::swresample_version) swresample_version = nullptr;
    decltype(&::swscale_version) swscale_version = nullptr;
    decltype(&::av_strerror) av_strerror = nullptr;
    decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2 = nullptr;
    decltype(&::swr_init) swr_init = nullptr;
    decltype(&::swr_convert) swr_convert = nullptr;
    decltype(&::swr_free) swr_free = nullptr;

private:
    template <typename T>
    bool resolve_export(QLibrary& library, T& slot, const char* name);
    bool bind_core_exports();
    void clear_hardware_exports();
    void unload_all();

    QLibrary avutil_;
    QLibrary swresample_;
    QLibrary avcodec_;
    QLibrary swscale_;
    QString error_;
    std::mutex hardware_mutex_;
};

}  // namespace orvane::media
