#pragma once

#include "media/d3d11_video_device.h"

#include <memory>

class QWidget;

namespace orvane::ui {

// Marks a top-level window as hosting video on the device: makes its
// QWindow (without creating the native window) and sets the property
// "orvaneDCompVideoDevice". Nothing for a null device. GUI thread.
void attach_dcomp_video_device(QWidget* window, const std::shared_ptr<media::D3d11VideoDevice>& device);

// Has the child window's layer use its owner's composition device; true
// when the platform accepted, else false with a "[qt-dcomp]" warning.
bool inherit_dcomp_ui_device(QWidget* child, QWidget* owner);

}  // namespace orvane::ui
