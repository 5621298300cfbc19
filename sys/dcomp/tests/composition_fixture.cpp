/*
 * Gives the composition tests a video device that lives on its own thread, plus helpers that read
 * a window back as an image or a region. DeviceThread passes work to that thread through a
 * blocking queued call, so swap chains are made, drawn and presented there while the caller waits.
 * The image helpers convert to one pixel format, so max_difference can compare a screen grab with
 * a composed image.
 */
#include "sys/dcomp/tests/composition_fixture.h"

#include <QBackingStore>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <qpa/qplatformbackingstore.h>
#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdlib>

namespace orvane::sys::test {

DeviceThread::DeviceThread()
{
    HResult code = kHrOk;
    QString text;
    device_ = GlVideoDevice::create(&code, &text);
    // A constructor cannot fail a test, and the tests use the device without a null check.
    if (!device_)
        std::abort();
    thread_ = new QThread;
    thread_->start();
    context_ = new QObject;
    context_->moveToThread(thread_);
    device_->move_to_thread(thread_);
}

// The order matters. The context is released on the device thread before the device is destroyed
// on the calling one, because a GL context can be current on only one thread at a time. The
// receiver is deleted in its own thread while the event loop there still runs; after quit the
// blocking call would never return.
DeviceThread::~DeviceThread()
{
    run([this] { device_->done_current(); });
    device_.reset();
    QMetaObject::invokeMethod(context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
}

// Must not be called from the device thread, where a blocking queued call deadlocks. Work passed
// in therefore cannot call fill or swap_chain, which come through here too.
void DeviceThread::run(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(context_, work, Qt::BlockingQueuedConnection);
}

HResult DeviceThread::fill(SwapChain* swap_chain, QColor colour)
{
    HResult hr = kHrOk;
    run([&] {
        hr = swap_chain->bind_back_buffer();
        if (hr < 0)
            return;
        auto* f = device_->context()->extraFunctions();
        const QSize size = swap_chain->size();
        f->glViewport(0, 0, size.width(), size.height());
        const float a = float(colour.alphaF());
        // The clear writes premultiplied values: red at alpha 0.5 becomes (0.5, 0, 0, 0.5).
        f->glClearColor(float(colour.redF()) * a, float(colour.greenF()) * a, float(colour.blueF()) * a, a);
        f->glClear(GL_COLOR_BUFFER_BIT);
        hr = swap_chain->Present(0, 0);
    });
    return hr;
}

ComPtr<SwapChain> DeviceThread::swap_chain(QSize size, QColor colour)
{
    ComPtr<SwapChain> chain;
    run([&] { SwapChain::CreateSwapChainForComposition(device_.get(), size.width(), size.height(), 2, chain.put()); });
    if (chain)
        fill(chain.get(), colour);
    return chain;
}

void PaintedWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (paint)
        paint(painter);
}

QImage backing_store_image(QWidget* window)
{
    return window->backingStore()->handle()->toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage grab_screen(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QRegion x_shape_of(QWidget* window)
{
    auto* display =
        static_cast<Display*>(QGuiApplication::platformNativeInterface()->nativeResourceForIntegration("display"));
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, ::Window(window->winId()), ShapeBounding, &count, &ordering);
    QRegion got;
    for (int i = 0; i < count; ++i)
        got += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects)
        XFree(rects);
    return got;
}

int max_difference(const QImage& a, const QImage& b, const QRect& area)
{
    int worst = 0;
    // QRect's bottom and right are inclusive, hence the <=. Both images must cover the area.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

}  // namespace orvane::sys::test
