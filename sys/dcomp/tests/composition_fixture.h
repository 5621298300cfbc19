#pragma once

#include "sys/dcomp/composition.h"
#include "sys/dcomp/swap_chain.h"
#include "sys/dcomp/window_composition.h"
#include "sys/gl_video_device.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

class QThread;

namespace orvane::sys::test {

// One video device served by its own thread, as the client's execution
// threads serve the session devices.
class DeviceThread {
public:
    DeviceThread();
    ~DeviceThread();
    GlVideoDevice* device() const { return device_.get(); }
    QThread* thread() const { return thread_; }
    // Runs work on the device's thread and waits for it.
    void run(const std::function<void()>& work);
    // A swap chain filled with a premultiplied colour and presented.
    ComPtr<SwapChain> swap_chain(QSize size, QColor colour);
    // Draws a colour into the back buffer and presents.
    HResult fill(SwapChain* swap_chain, QColor colour);

private:
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    std::unique_ptr<GlVideoDevice> device_;
};

// A top-level window whose own painting is the widget layer.
class PaintedWindow : public QWidget {
public:
    std::function<void(QPainter&)> paint;
    using QWidget::destroy;

protected:
    void paintEvent(QPaintEvent*) override;
};

// The window's backing store as Qt composes it over the video root.
QImage backing_store_image(QWidget* window);
QImage grab_screen(QWidget* window);
// The window's bounding shape as the X server has it.
QRegion x_shape_of(QWidget* window);
// Largest difference of any channel over the common area.
int max_difference(const QImage& a, const QImage& b, const QRect& area);

}  // namespace orvane::sys::test
