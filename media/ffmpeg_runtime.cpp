#include "media/ffmpeg_runtime.h"

#include <QDir>

namespace orvane::media {

const char* const FfmpegRuntime::kAvutilFile = "libavutil.so.57";
const char* const FfmpegRuntime::kSwresampleFile = "libswresample.so.4";
const char* const FfmpegRuntime::kAvcodecFile = "libavcodec.so.59";
const char* const FfmpegRuntime::kSwscaleFile = "libswscale.so.6";

namespace {

// Every QLibrary of one file shares Qt's load count and handle, and Qt does
// not make a load on one thread safe against an unload on another. Runtimes
// live on different threads, so their loads, unloads and look-ups take turns.
std::recursive_mutex& library_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

FfmpegRuntime::FfmpegRuntime() = default;

FfmpegRuntime::~FfmpegRuntime()
{
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    clear_hardware_exports();
    unload_all();
}

template <typename T>
bool FfmpegRuntime::resolve_export(QLibrary& library, T& slot, const char* name)
{
    slot = reinterpret_cast<T>(library.resolve(name));
    if (slot)
        return true;
    error_ = QStringLiteral("FFmpeg 缺少导出函数 %1。").arg(QLatin1String(name));
    return false;
}

void FfmpegRuntime::clear_hardware_exports()
{
    avcodec_get_hw_config = nullptr;
    av_hwdevice_ctx_alloc = nullptr;
    av_hwdevice_ctx_init = nullptr;
    av_buffer_unref = nullptr;
    av_hwframe_transfer_data = nullptr;
}

void FfmpegRuntime::unload_all()
{
    swscale_.unload();
    avcodec_.unload();
    swresample_.unload();
    avutil_.unload();
}

bool FfmpegRuntime::bind_core_exports()
{
#define ORVANE_BIND(lib, name) \
    if (!resolve_export(lib, name, #name)) \
        return false;
    ORVANE_BIND(avcodec_, avcodec_find_decoder_by_name)
    ORVANE_BIND(avcodec_, avcodec_alloc_context3)
    ORVANE_BIND(avcodec_, avcodec_free_context)
    ORVANE_BIND(avcodec_, avcodec_open2)
    ORVANE_BIND(avcodec_, av_packet_alloc)
    ORVANE_BIND(avcodec_, av_packet_free)
    ORVANE_BIND(avcodec_, av_packet_unref)
    ORVANE_BIND(avcodec_, av_packet_from_data)
    ORVANE_BIND(avcodec_, avcodec_send_packet)
    ORVANE_BIND(avcodec_, avcodec_receive_frame)
    ORVANE_BIND(avutil_, av_frame_alloc)
    ORVANE_BIND(avutil_, av_frame_clone)
    ORVANE_BIND(avutil_, av_frame_free)
    ORVANE_BIND(avutil_, av_frame_unref)
    ORVANE_BIND(avutil_, av_malloc)
    ORVANE_BIND(avutil_, av_free)
    ORVANE_BIND(avcodec_, avcodec_configuration)
    ORVANE_BIND(swscale_, sws_getContext)
    ORVANE_BIND(swscale_, sws_getColorspaceDetails)
    ORVANE_BIND(swscale_, sws_scale)
    ORVANE_BIND(swscale_, sws_freeContext)
    ORVANE_BIND(avcodec_, avcodec_version)
    ORVANE_BIND(avutil_, avutil_version)
    ORVANE_BIND(swresample_, swresample_version)
    ORVANE_BIND(swscale_, swscale_version)
    ORVANE_BIND(avutil_, av_strerror)
    ORVANE_BIND(swresample_, swr_alloc_set_opts2)
    ORVANE_BIND(swresample_, swr_init)
    ORVANE_BIND(swresample_, swr_convert)
    ORVANE_BIND(swresample_, swr_free)
#undef ORVANE_BIND
    return true;
}

bool FfmpegRuntime::load(const QString& directory)
{
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    clear_hardware_exports();
    unload_all();

    // An empty folder would resolve against the working directory; refuse it
    // the same way as a folder without the libraries.
    const QDir dir(directory.isEmpty() ? QStringLiteral("/nonexistent-ffmpeg-folder") : directory);
    avutil_.setFileName(dir.absoluteFilePath(QLatin1String(kAvutilFile)));
    swresample_.setFileName(dir.absoluteFilePath(QLatin1String(kSwresampleFile)));
    avcodec_.setFileName(dir.absoluteFilePath(QLatin1String(kAvcodecFile)));
    swscale_.setFileName(dir.absoluteFilePath(QLatin1String(kSwscaleFile)));

    if (!avutil_.load() || !swresample_.load() || !avcodec_.load() || !swscale_.load()) {
        error_ = QStringLiteral("无法加载 FFmpeg 动态库：%1 %2 %3 %4")
                     .arg(avutil_.errorString(), swresample_.errorString(), avcodec_.errorString(),
                          swscale_.errorString());
        clear_hardware_exports();
        unload_all();
        return false;
    }

    bool ok = bind_core_exports();
    if (ok) {
        ok = unsigned(avcodec_version()) == LIBAVCODEC_VERSION_INT && unsigned(avutil_version()) == LIBAVUTIL_VERSION_INT &&
             unsigned(swresample_version()) == LIBSWRESAMPLE_VERSION_INT &&
             unsigned(swscale_version()) == LIBSWSCALE_VERSION_INT;
        if (!ok)
            error_ = QStringLiteral("FFmpeg 运行库与随包公共头文件版本不同。");
    }
    if (!ok) {
        clear_hardware_exports();
        unload_all();
        return false;
    }
    return true;
}

bool FfmpegRuntime::is_loaded() const
{
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    return avutil_.isLoaded() && swresample_.isLoaded() && avcodec_.isLoaded() && swscale_.isLoaded();
}

bool FfmpegRuntime::resolve_hardware_exports()
{
    std::lock_guard<std::mutex> lock(hardware_mutex_);
    std::lock_guard<std::recursive_mutex> libraries(library_mutex());
    if (avcodec_get_hw_config && av_hwdevice_ctx_alloc && av_hwdevice_ctx_init && av_buffer_unref &&
        av_hwframe_transfer_data)
        return true;
    return resolve_export(avcodec_, avcodec_get_hw_config, "avcodec_get_hw_config") &&
           resolve_export(avutil_, av_hwdevice_ctx_alloc, "av_hwdevice_ctx_alloc") &&
           resolve_export(avutil_, av_hwdevice_ctx_init, "av_hwdevice_ctx_init") &&
           resolve_export(avutil_, av_buffer_unref, "av_buffer_unref") &&
           resolve_export(avutil_, av_hwframe_transfer_data, "av_hwframe_transfer_data");
}

QString FfmpegRuntime::configuration() const
{
    if (!avcodec_configuration)
        return QString();
    return QString::fromUtf8(avcodec_configuration());
}

}  // namespace orvane::media
