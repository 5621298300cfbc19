#pragma once

// The composition platform functions, looked up by name. On Windows they
// come from the platform plug-in; here our own layer provides them: each
// top-level window that enables composition gets a composition device, a
// video root visual and an OpenGL root widget that shows the committed
// visuals' swap chains below the window's widget layer.
#include "sys/dcomp/composition.h"

#include <QImage>
#include <QMutex>
#include <QRegion>
#include <QSharedPointer>
#include <QSize>
#include <QtGlobal>

class QWindow;

namespace orvane::sys {

// "orvaneEnableDCompBackingStore"(window, video device)
using EnableDCompBackingStoreFn = HResult (*)(QWindow*, GlVideoDevice*);
// "orvaneDCompVideoResources"(window, out device, out video root, out lock)
using DCompVideoResourcesFn = HResult (*)(QWindow*, DCompDevice**, DCompVisual**, QSharedPointer<QMutex>*);
// "orvaneDCompPrepareUiDevice"(child, owner)
using DCompPrepareUiDeviceFn = HResult (*)(QWindow*, QWindow*);
// "orvaneSetDCompShape"(window, region in device pixels, window size in device pixels)
using SetDCompShapeFn = HResult (*)(QWindow*, const QRegion&, const QSize&);
// "orvaneSetDCompClip"(window, rectangle in device pixels, radius, lower-left corner only)
using SetDCompClipFn = HResult (*)(QWindow*, const QRectF&, double, bool);

// The function of that name, or null when there is none (a name armed as a
// fault with arm_gl_fault is missing too). GUI thread.
QFunctionPointer platform_function(const char* name);

// A region in device pixels as the logical region that covers it, for
// QWindow::setMask and QWidget::setMask.
QRegion logical_region(const QRegion& device, qreal ratio);

template <class Fn>
Fn platform_function_as(const char* name)
{
    return reinterpret_cast<Fn>(platform_function(name));
}

// The window as the screen shows it, for screenshots and tests: the
// committed video visuals bottom to top, the user-interface layer over them
// (source-over; null for video only), then the window's rounded clip. Reads
// the video back from the GPU; the frame path never does. GUI thread.
QImage compose(QWindow* window, const QImage& ui_layer);
// How many textures compose has read back.
int read_back_count();

// The recorded shape and clip of a window (tests and the window chrome).
struct WindowClip {
    bool set = false;
    QRectF rect;
    double radius = 0;
    bool lower_left_only = false;
};
WindowClip window_clip(QWindow* window);
QRegion window_shape(QWindow* window);
QSize window_shape_size(QWindow* window);
// How many shape and clip calls the window's record has taken.
struct WindowClipCalls {
    int shape = 0;
    int clip = 0;
};
WindowClipCalls window_clip_calls(QWindow* window);

}  // namespace orvane::sys
