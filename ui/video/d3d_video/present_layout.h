#pragma once

#include "media/decoded_frame.h"
#include "sys/dcomp/composition.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QWidget>

#include <memory>

namespace orvane::ui::d3d_video {

// A window's upper-composition resources as the platform functions hand
// them over: the composition device, the video root visual under the
// widget layer, and the lock held while the window's tree changes.
struct CompositionHost {
    sys::ComPtr<sys::DCompDevice> composition_device;
    sys::ComPtr<sys::DCompVisual> video_root;
    QSharedPointer<QMutex> composition_lock;  // may be null: then nothing is locked
};

// One view's state for one render, in device pixels; copied by value.
struct PresentLayout {
    WId window_id = 0;
    QPoint position;
    QSize size{-1, -1};
    QRect clip;
    bool visible = false;
    bool rotated = false;
    bool fill = false;
    QColor background;
    double glass_radius = 0;
    double corner_radius = 0;
    std::shared_ptr<CompositionHost> composition_host;
    // The hardware frame; an empty record when there is none.
    media::NativeVideoFrame frame;
    QImage image;
    QImage coverage;
    QImage edge;
    QImage overlay;
    QImage glass;

    bool has_frame() const { return frame.frame != nullptr; }
};

}  // namespace orvane::ui::d3d_video
