// The picture side of the control video decoder: HD preview pictures made
// from images (through quenlow) and from frames (scaled read-back), turned to
// the wanted orientation, the image slots, the kept frame and screenshots.
#include "media/control_video_decoder.h"

#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "scaler/scale_control_image.h"

#include <QThread>
#include <QTransform>

namespace orvane::media {
namespace {

// Turns a picture whose shape (landscape when wider than high) differs from
// the wanted orientation: -90 degrees towards landscape, +90 towards portrait.
QImage turned_to(const QImage& image, bool landscape)
{
    // A square picture counts as portrait here: it is returned unchanged for a portrait target and
    // turned for a landscape one.
    if (image.isNull() || (image.width() > image.height()) == landscape)
        return image;
    return image.transformed(QTransform().rotate(landscape ? -90 : 90), Qt::SmoothTransformation);
}

}  // namespace

// Makes the preview from the result's image. It is turned before scaling because preview.size is
// given in the wanted orientation. Without a preview request only the elapsed time is set.
void ControlVideoDecoder::Result::render_images()
{
    QElapsedTimer timer;
    timer.start();
    if (presentation.preview) {
        const PreviewTarget& preview = *presentation.preview;
        preview_image = scale_control_image(turned_to(image, preview.landscape), preview.size,
                                            Qt::KeepAspectRatioByExpanding);
        // Marks the pixels for a high-density screen without resampling them; the scaling above
        // has already fixed the pixel size.
        preview_image.setDevicePixelRatio(preview.device_pixel_ratio);
    }
    render_ns = timer.nsecsElapsed();
}

H264Decoder& ControlVideoDecoder::Worker::read_back_decoder()
{
    // A picture Job or a screenshot may come before any decode Job.
    if (!runtime_) {
        runtime_ = std::make_shared<FfmpegRuntime>();
        runtime_->load(runtime_dir_);
    }
    // Built on first use and then kept. It refers to *runtime_, so the runtime has to exist first.
    if (!read_back_decoder_)
        read_back_decoder_ = std::make_unique<H264Decoder>(*runtime_, nullptr);
    return *read_back_decoder_;
}

// Makes the preview from a decoded frame, scaling as part of the read-back so that any turn works
// on the scaled picture. It leaves the result untouched when device_ is set or when the preview,
// the frame or a usable size is missing.
void ControlVideoDecoder::Worker::render_frame_preview(Result& result)
{
    if (device_ || !result.presentation.preview || !result.frame.frame || result.presentation.preview->size.isEmpty())
        return;
    QElapsedTimer timer;
    timer.start();
    const PreviewTarget& preview = *result.presentation.preview;
    const int w = result.frame.width;
    const int h = result.frame.height;
    const bool same_shape = (w > h) == preview.landscape;
    // The target is worked out in the wanted orientation and swapped back for the read-back. A
    // 1920x1080 frame for a 540x1200 portrait preview gives a 1080x1920 box and a 675x1200 target
    // that covers the preview. The frame is read back at 1200x675 and then turned to 675x1200.
    const QSize box = same_shape ? QSize(w, h) : QSize(h, w);
    const QSize target = box.scaled(preview.size, Qt::KeepAspectRatioByExpanding);
    QImage picture;
    if (!read_back_decoder().read_back_scaled(result.frame, same_shape ? target : target.transposed(), picture)) {
        result.error = QStringLiteral("高清预览图生成失败");
        return;
    }
    if (!same_shape)
        picture = turned_to(picture, preview.landscape);
    picture.setDevicePixelRatio(preview.device_pixel_ratio);
    result.preview_image = picture;
    result.render_ns = timer.nsecsElapsed();
}

std::optional<ControlVideoDecoder::Result> ControlVideoDecoder::Worker::render_frame(NativeVideoFrame frame,
                                                                                     quint64 token,
                                                                                     const Presentation& presentation)
{
    Result result;
    // Tells whether there was a frame at all, and is read before the frame is moved into the
    // result.
    result.ok = frame.frame != nullptr;
    result.frame = std::move(frame);
    result.presentation = presentation;
    result.token = token;
    result.preview_only = true;
    result.thread_id = QThread::currentThreadId();
    render_frame_preview(result);
    return result;
}

std::optional<ControlVideoDecoder::Result> ControlVideoDecoder::Worker::render_image(QImage image, quint64 token,
                                                                                     const Presentation& presentation)
{
    // Once closing has begun, no result is produced and the scaling work is saved.
    if (closing_->load())
        return std::nullopt;
    Result result;
    result.token = token;
    result.ok = !image.isNull();
    result.image = std::move(image);
    result.preview_only = true;
    result.presentation = presentation;
    result.thread_id = QThread::currentThreadId();
    result.render_images();
    return result;
}

QImage ControlVideoDecoder::Worker::read_back(const NativeVideoFrame& frame)
{
    QImage image;
    if (!frame.frame || !read_back_decoder().read_back(frame, image))
        return QImage();
    return image;
}

// Queues a preview of this frame for the worker. The token travels into the Result so that the
// receiver can match it to the request. With no worker the request is dropped and no result
// follows.
void ControlVideoDecoder::render_preview_from_frame(NativeVideoFrame frame, const PreviewTarget& target, quint64 token)
{
    Worker* worker = worker_;
    if (!worker)
        return;
    Job job;
    job.render = true;
    job.presentation = Presentation{QSize(), false, target};
    // The presentation arrives as an argument instead of being captured, so the job uses whatever
    // it is handed when it runs.
    job.work = [worker, frame = std::move(frame), token](Presentation presentation) {
        return worker->render_frame(frame, token, presentation);
    };
    post_job(std::move(job));
}

void ControlVideoDecoder::render_preview_from_image(QImage image, const PreviewTarget& target, quint64 token)
{
    Worker* worker = worker_;
    if (!worker)
        return;
    Job job;
    job.render = true;
    job.presentation = Presentation{QSize(), false, target};
    job.work = [worker, image = std::move(image), token](Presentation presentation) {
        return worker->render_image(image, token, presentation);
    };
    post_job(std::move(job));
}

void ControlVideoDecoder::set_image_slot(int index, QImage image)
{
    if (index < 0 || index >= int(image_slots_.size()))
        return;  // not a slot: ignored
    image_slots_[std::size_t(index)] = std::move(image);
}

void ControlVideoDecoder::keep_last_frame(NativeVideoFrame frame)
{
    kept_frame_ = std::move(frame);
}

// Reads a frame back as a picture and blocks the caller until the worker has done it. A null image
// means that there was no worker, thread or frame, or that the read-back failed.
QImage ControlVideoDecoder::capture_image(NativeVideoFrame frame)
{
    Worker* worker = worker_;
    if (!worker || !thread_ || !frame.frame)
        return QImage();
    // A blocking queued call to the caller's own thread would deadlock, so on the worker's thread
    // the read-back is called directly.
    if (QThread::currentThread() == thread_)
        return worker->read_back(frame);
    QImage image;
    // Capturing the locals by reference works because this call does not return until the lambda
    // has finished.
    QMetaObject::invokeMethod(
        worker, [worker, &frame, &image] { image = worker->read_back(frame); }, Qt::BlockingQueuedConnection);
    return image;
}

}  // namespace orvane::media
