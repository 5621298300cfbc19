// The picture side of a tile: the GL view of a tile with a session device,
// the winner's hardware frames on their way from the decoder threads to that
// view and to a control window's sink, the decoders' display target and the
// last frame shown again after layout changes.
#include "ui/preview/device_preview.h"

#include "ui/preview/preview_glass.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/stream_debug_overlay.h"

#include <QLabel>
#include <QTransform>

namespace orvane::ui {

void DevicePreview::rebuild_native_view()
{
    delete native_view_;
    native_view_ = new D3dVideo(session_device_, this);
    native_view_->stackUnder(debug_overlay_);
    video_label_->stackUnder(native_view_);
    native_view_->setObjectName(QStringLiteral("devicePreviewNativeVideo"));
    native_view_->set_preview_style(true);
    native_view_->set_rotated(orientation_ == 1);
    native_view_->setGeometry(video_label_->geometry());
    QPointer<DevicePreview> self(this);
    native_view_->set_error_handler([self](const QString& text) {
        if (!self)
            return;
        self->stop_gpu_media(text);
        if (self && self->error_handler_) {
            auto handler = self->error_handler_;
            handler(text);
        }
    });
    // Stacked over the picture: the debug overlay, the three glass frames,
    // the spinner and the passthrough key bar.
    for (QWidget* overlay : {static_cast<QWidget*>(debug_overlay_), static_cast<QWidget*>(info_overlay_),
                             static_cast<QWidget*>(expiry_badge_), static_cast<QWidget*>(share_badge_),
                             static_cast<QWidget*>(spinner_), key_bar_})
        native_view_->add_overlay_widget(overlay);
    // A rebuilt view has no pair: the tile shows one view.
    native_view_->pair_with(nullptr);
    gpu_media_failed_ = false;
    native_view_->show();
    sync_glass_mask();
}

bool DevicePreview::native_source_is_current(const std::shared_ptr<NativeSource>& source) const
{
    return dispatch_ && dispatch_->is_current(source);
}

std::shared_ptr<DevicePreview::NativeSource> DevicePreview::make_native_source(media::PreviewDecoder* decoder)
{
    if (!dispatch_ || !native_view_)
        return nullptr;
    auto source = std::make_shared<NativeSource>();
    connect(decoder, &QObject::destroyed, [source] { source->alive.store(false); });
    const std::weak_ptr<NativeDispatch> weak = dispatch_;
    // Presenting a frame is the tile's job on the view's video thread, run
    // through the view's dispatcher: the frame renders when the job is done.
    auto sink = native_view_->frame_sink_with(NativeDispatch::still_current(weak, source));
    D3dVideo::Dispatcher dispatcher = native_view_->execution_dispatcher(nullptr);
    NativeDispatch::Presentation presentation = [sink, dispatcher](media::NativeVideoFrame frame) {
        dispatcher([&] { sink(std::move(frame)); });
    };
    decoder->set_native_frame_callback([weak, source, presentation](media::NativeVideoFrame frame) {
        NativeDispatch::forward(weak, source, presentation, std::move(frame));
    });
    return source;
}

void DevicePreview::set_native_frame_sink(NativeFrameSink sink)
{
    if (dispatch_)
        dispatch_->set_sink(std::move(sink));
    // Without a session device there are no hardware frames: the sink is dropped.
}

void DevicePreview::sync_presentation()
{
    const QSize size = video_label_->size();
    const double ratio = video_label_->devicePixelRatioF();
    for (const auto& candidate : candidates_)
        if (candidate->decoder)
            candidate->decoder->set_display_target(size, ratio, orientation_ == 1);
}

media::NativeVideoFrame DevicePreview::last_native_frame() const
{
    return winner_ && winner_->decoder ? winner_->decoder->last_frame() : media::NativeVideoFrame();
}

QPixmap DevicePreview::last_pixmap() const
{
    const media::NativeVideoFrame frame = last_native_frame();
    if (carries_texture(frame))
        return QPixmap::fromImage(winner_->decoder->capture_image(frame));
    return last_pixmap_;
}

bool DevicePreview::frame_is_landscape() const
{
    if (carries_texture(cached_native_frame_))
        return cached_native_frame_.width > cached_native_frame_.height;
    if (!last_pixmap_.isNull())
        return last_pixmap_.width() > last_pixmap_.height();
    return false;
}

QPixmap DevicePreview::oriented_last_pixmap() const
{
    const QPixmap pixmap = last_pixmap();
    if (pixmap.isNull())
        return pixmap;
    const bool landscape = pixmap.width() > pixmap.height();
    if (landscape == (orientation_ == 1))
        return pixmap;
    return pixmap.transformed(QTransform().rotate(orientation_ == 1 ? -90 : 90), Qt::SmoothTransformation);
}

void DevicePreview::present_last_frame()
{
    if (native_view_) {
        const media::NativeVideoFrame frame = last_native_frame();
        if (carries_texture(frame))
            native_view_->submit_frame(frame, orientation_ == 1);
        else
            native_view_->clear();
        return;
    }
    // The glass follows the picture, so a tile without one shows no stale glass.
    const QPixmap pixmap = oriented_last_pixmap();
    if (pixmap.isNull()) {
        video_label_->clear();
        refresh_backdrops();
        return;
    }
    const double ratio = video_label_->devicePixelRatioF();
    QPixmap scaled = pixmap.scaled(video_label_->size() * ratio, Qt::KeepAspectRatioByExpanding,
                                   Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    video_label_->setPixmap(scaled);
    refresh_backdrops();
}

}  // namespace orvane::ui
