/*
 * Passes composition devices between windows through Qt's private window data, window properties
 * and a function looked up by name on the platform side.
 */
#include "ui/video/d3d_video/composition_windows.h"

#include "sys/dcomp/window_composition.h"

#include <QWidget>
#include <QWindow>
#include <private/qwidget_p.h>

namespace orvane::ui {

void attach_dcomp_video_device(QWidget* window, const std::shared_ptr<media::D3d11VideoDevice>& device)
{
    if (!window || !device || !device->device)
        return;
    QWidgetPrivate* d = QWidgetPrivate::get(window);
    // The order counts: the second call works on the top-level data that the first one creates.
    d->createTLExtra();
    d->createTLSysExtra();
    // The property carries the bare pointer as a number and holds no reference, so it does not
    // keep the device alive.
    if (QWindow* handle = window->windowHandle())
        handle->setProperty("orvaneDCompVideoDevice", qulonglong(quintptr(device->device.get())));
}

bool inherit_dcomp_ui_device(QWidget* child, QWidget* owner)
{
    QWindow* child_window = child ? child->windowHandle() : nullptr;
    QWindow* owner_window = owner ? owner->windowHandle() : nullptr;
    auto prepare = sys::platform_function_as<sys::DCompPrepareUiDeviceFn>("orvaneDCompPrepareUiDevice");
    // A platform without the function is treated like a refused call, so both end in the same
    // warning.
    const sys::HResult hr = prepare ? prepare(child_window, owner_window) : sys::kHrNotImpl;
    // Result codes are failures when negative. Zero and positive codes count as success.
    if (hr >= 0)
        return true;
    // Codes print as their unsigned 32-bit value.
    qWarning("[qt-dcomp] inherit UI device failed hr=0x%08x child_window=%d child_native=%d child_bound=%d "
             "owner_window=%d owner_native=%d owner_dcomp_hr=0x%08x",
             std::uint32_t(hr), child_window ? 1 : 0, child_window && child_window->handle() ? 1 : 0,
             child_window && child_window->property("orvaneDCompUiDevice").toULongLong() != 0 ? 1 : 0,
             owner_window ? 1 : 0, owner_window && owner_window->handle() ? 1 : 0,
             owner_window ? std::uint32_t(owner_window->property("orvaneDCompError").toLongLong()) : 0u);
    return false;
}

}  // namespace orvane::ui
