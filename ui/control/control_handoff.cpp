// The preview tile's picture lent to a control window until the window's own
// stream shows, and the window's media paused while it cannot be seen.
#include "ui/control/control_window.h"

#include "ui/preview/device_preview.h"
#include "ui/video/window_occlusion.h"

#include <QLayout>
#include <QStyle>
#include <QtDebug>

namespace orvane::ui {

DevicePreview* ControlWindow::handoff() const
{
    return handoff_.data();
}

DevicePreview* ControlWindow::saved_handoff() const
{
    return saved_handoff_.data();
}

void ControlWindow::set_visibility_probe(VisibilityProbe probe)
{
    visibility_probe_ = std::move(probe);
}

// The tile is held only while its picture is needed: the window can be seen, its surface still
// waits for its own frame, and the tile's media is running.
bool ControlWindow::tile_retained() const
{
    return handoff_ && visible_ && surface_->awaiting_own_frame() && handoff_->media_active();
}

// Also serves to attach the same tile again. Any earlier tile is released first, and a null tile
// ends there.
void ControlWindow::attach_preview_handoff(DevicePreview* tile)
{
    detach_preview_handoff();
    if (!tile)
        return;
    // The surface gets its final size before a picture arrives.
    ensurePolished();
    if (QLayout* layout = content_ ? content_->layout() : nullptr)
        layout->activate();
    relayout_chrome();

    handoff_ = tile;
    handoff_packets_ = tile->received_packets();
    // A tile that has received nothing yet may not replace a picture the surface already has; an
    // empty surface takes whatever the tile holds.
    const bool show_now = handoff_packets_ > 0 || surface_->frame_size().isEmpty();
    tile->set_retained_for_control(tile_retained());

    // The callbacks are stored in the tile, which can outlive this window, so they check a guarded
    // pointer instead of capturing `this`.
    QPointer<ControlWindow> self(this);
    if (surface_->d3d_video()) {
        tile->set_error_handler([self](QString text) {
            if (self && self->surface_)
                self->surface_->fail_with_message(text);
        });
        tile->set_native_frame_sink(surface_->native_frame_sink());
        tile->set_native_frame_listener([self](media::NativeVideoFrame frame) {
            if (self && self->surface_)
                self->surface_->show_handoff_frame(frame);
        });
        if (show_now)
            surface_->show_handoff_frame(tile->last_native_frame());
    } else {
        tile->set_pixmap_listener([self](QPixmap pixmap) {
            if (self && self->surface_)
                self->surface_->show_handoff_pixmap(pixmap);
        });
        if (show_now)
            surface_->show_handoff_pixmap(tile->last_pixmap());
    }
    qInfo().noquote() << "[control-window] preview handoff attached device="
                      << QString::fromStdString(device_.phone_identify);
}

// Clears the callbacks of both the native and the pixmap path, whichever was set, so the tile no
// longer calls into this window. Does nothing without a tile.
void ControlWindow::detach_preview_handoff()
{
    DevicePreview* tile = handoff_;
    if (!tile)
        return;
    tile->set_retained_for_control(false);
    tile->set_error_handler({});
    tile->set_pixmap_listener({});
    tile->set_native_frame_listener({});
    tile->set_native_frame_sink({});
    qInfo().noquote() << "[control-window] returned to preview device=" << QString::fromStdString(device_.phone_identify)
                      << "preview_stream=" << (tile->has_stream() ? "true" : "false");
    handoff_.clear();
}

void ControlWindow::handle_first_own_frame()
{
    // The listeners stay: the surface ignores hand-off pictures until it
    // awaits its own frame again.
    if (handoff_)
        handoff_->set_retained_for_control(false);
    if (on_first_frame_)
        on_first_frame_();
}

void ControlWindow::refresh_occlusion()
{
    if (closing_ || !active_)
        return;
    // A probe, when set, replaces the visible-region test entirely.
    const bool seen = visibility_probe_ ? visibility_probe_(this) : !visible_window_region(this).isEmpty();
    if (seen != visible_) {
        // Stored before the branches, because attaching reads it through tile_retained.
        visible_ = seen;
        if (!seen) {
            if (handoff_)
                handoff_->set_retained_for_control(false);
            surface_->set_media_visible(false);
        } else {
            surface_->set_media_visible(true);
            // Attaching again brings the tile's latest picture to the surface, if the tile has
            // received packets or the surface is empty.
            if (handoff_)
                attach_preview_handoff(handoff_);
        }
    }
    if (visible_ && handoff_) {
        // Any change in the counter counts as activity except a change to 0, which is recorded as
        // the new baseline without being reported.
        const qint64 packets = handoff_->received_packets();
        if (packets != handoff_packets_) {
            handoff_packets_ = packets;
            if (packets != 0)
                surface_->note_handoff_activity();
        }
    }
    // Settles retention on each refresh, since the surface's wait or the tile's media may have
    // changed while visibility did not.
    if (handoff_)
        handoff_->set_retained_for_control(tile_retained());
}

}  // namespace orvane::ui
