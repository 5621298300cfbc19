/*
 * Sets up the device threads, the composited window and the NV12 frames that renderer tests need,
 * and reads back what a renderer presented. GL work here goes through on_thread, which runs it on
 * the thread the device belongs to, with the device's mutex held and its context made current. A
 * test acquires a device, builds a HostWindow on it, hands frames from make_nv12_frame to a
 * renderer and calls presented. Frames share ownership of their device and pool, so both last as
 * long as a slice is in use.
 */
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include "media/video_execution.h"
#include "sys/dcomp/window_composition.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QWindow>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdlib>

namespace orvane::ui::test {

SessionDevices::SessionDevices()
{
    execution_ = media::start_video_execution(qApp);
    media::DeviceCheck made = media::create_probe_device();
    if (made.state != media::DeviceCheck::ready)
        std::abort();
    probe_ = made.device;
    media::attach_to_execution_thread(*probe_);
}

SessionDevices::~SessionDevices()
{
    // The probe is let go while the execution object still exists, because it was attached to that
    // object's thread.
    probe_.reset();
    delete execution_;
}

std::shared_ptr<media::D3d11VideoDevice> SessionDevices::acquire()
{
    return media::acquire_session_device(*probe_).device;
}

void SessionDevices::on_thread(const media::D3d11VideoDevice& device, const std::function<void()>& work)
{
    // Blocks until work has run, so callers can capture locals by reference and read the results
    // on the next line.
    media::run_on_execution_thread(device.execution_index, work);
}

HostWindow::HostWindow(const std::shared_ptr<media::D3d11VideoDevice>& device, QSize size)
{
    window = std::make_unique<QWidget>();
    window->resize(size);
    view = new QWidget(window.get());
    view->setGeometry(QRect(QPoint(0, 0), size));
    window->show();
    // windowHandle() is null until the native window exists, and the platform calls below need
    // that handle.
    orvane::test::wait_until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    auto enable = sys::platform_function_as<sys::EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore");
    auto resources = sys::platform_function_as<sys::DCompVideoResourcesFn>("orvaneDCompVideoResources");
    enable(window->windowHandle(), device->device.get());
    host = std::make_shared<d3d_video::CompositionHost>();
    sys::DCompDevice* composition = nullptr;
    sys::DCompVisual* root = nullptr;
    // Asked for only after enable has put this window on the device. The call also fills in the
    // host's lock.
    resources(window->windowHandle(), &composition, &root, &host->composition_lock);
    host->composition_device = sys::ComPtr<sys::DCompDevice>::adopt(composition);
    host->video_root = sys::ComPtr<sys::DCompVisual>::adopt(root);
}

namespace {

// Returns the slice to its pool when the last copy of the frame goes.
struct SliceFrame {
    std::shared_ptr<media::D3d11VideoDevice> device;
    std::shared_ptr<sys::Nv12Pool> pool;
    int slice = -1;
};

}  // namespace

media::NativeVideoFrame make_nv12_frame(const std::shared_ptr<media::D3d11VideoDevice>& device, QSize frame,
                                        QSize pool_size, const Nv12Fill& fill, int colorspace, int range,
                                        int chroma_location)
{
    media::NativeVideoFrame out;
    SessionDevices::on_thread(*device, [&] {
        std::lock_guard<std::recursive_mutex> lock(device->mutex);
        sys::GlVideoDevice* gl = device->device.get();
        gl->make_current();
        auto pool = gl->pool_for(pool_size.width(), pool_size.height());
        const int slice = pool ? gl->take_slice(*pool) : -1;
        // Without a pool or a free slice the job ends here, and the caller gets the sizes and
        // colour fields with a null frame pointer.
        if (slice < 0)
            return;
        const int w = pool_size.width();
        const int h = pool_size.height();
        std::vector<std::uint8_t> y(size_t(w * h)), u(size_t(w * h / 4)), v(size_t(w * h / 4));
        const int rows = std::abs(fill.marker_rows);
        // Positive counts mark from the top, negative ones from the bottom. With -8 and 1088 luma
        // rows, rows 1080 to 1087 are marked; the half-height chroma planes mark 4 of 544, rows
        // 540 to 543.
        auto marked = [&](int row, int height, int count) {
            return fill.marker_rows > 0 ? row < count : (fill.marker_rows < 0 && row >= height - count);
        };
        for (int r = 0; r < h; ++r)
            std::fill_n(y.begin() + r * w, w, std::uint8_t(marked(r, h, rows) ? fill.marker_y : fill.y));
        for (int r = 0; r < h / 2; ++r) {
            const bool m = marked(r, h / 2, rows / 2);
            std::fill_n(u.begin() + r * w / 2, w / 2, std::uint8_t(m ? fill.marker_u : fill.u));
            std::fill_n(v.begin() + r * w / 2, w / 2, std::uint8_t(m ? fill.marker_v : fill.v));
        }
        gl->upload_slice(*pool, slice, y.data(), w, u.data(), w / 2, v.data(), w / 2);
        // Waits for the upload to finish, so the slice is complete before the frame is handed out.
        gl->context()->functions()->glFinish();
        auto* holder = new SliceFrame{device, pool, slice};
        // Allocated with calloc rather than by libavutil, so the deleter must use free. Fields not
        // set here stay zero.
        AVFrame* av = static_cast<AVFrame*>(calloc(1, sizeof(AVFrame)));
        av->format = AV_PIX_FMT_D3D11;
        av->width = frame.width();
        av->height = frame.height();
        av->chroma_location = AVChromaLocation(chroma_location);
        // Follows FFmpeg's D3D11 layout: data[0] identifies the texture, here the pool, and
        // data[1] carries the slice index as a pointer-sized integer, not an address.
        av->data[0] = reinterpret_cast<std::uint8_t*>(pool.get());
        av->data[1] = reinterpret_cast<std::uint8_t*>(static_cast<std::intptr_t>(slice));
        av->opaque = holder;
        out.frame = std::shared_ptr<AVFrame>(av, [](AVFrame* f) {
            auto* h = static_cast<SliceFrame*>(f->opaque);
            std::lock_guard<std::recursive_mutex> lock(h->device->mutex);
            sys::GlVideoDevice::return_slice(*h->pool, h->slice);
            delete h;
            free(f);
        });
    });
    out.width = frame.width();
    out.height = frame.height();
    out.format = AV_PIX_FMT_D3D11;
    out.device = device;
    out.colorspace = colorspace;
    out.color_range = range;
    return out;
}

// Returns a null image when there is no swap chain or no front buffer to lease, so tests check
// isNull or the size.
QImage presented(d3d_video::Renderer& renderer)
{
    QImage image;
    SessionDevices::on_thread(*renderer.device(), [&] {
        sys::SwapChain* chain = renderer.swap_chain();
        if (!chain)
            return;
        std::lock_guard<std::recursive_mutex> lock(renderer.device()->mutex);
        sys::GlVideoDevice* gl = renderer.device()->device.get();
        gl->make_current();
        auto* f = gl->context()->extraFunctions();
        sys::SwapChain::FrontLease lease = chain->acquire_front();
        if (!lease)
            return;
        GLuint fbo = 0;
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lease.texture, 0);
        // Four bytes per pixel in R, G, B, A order match glReadPixels below, and the rows need no
        // padding.
        image = QImage(lease.size, QImage::Format_RGBA8888_Premultiplied);
        f->glReadPixels(0, 0, lease.size.width(), lease.size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        f->glBindFramebuffer(GL_FRAMEBUFFER, gl->context()->defaultFramebufferObject());
        f->glDeleteFramebuffers(1, &fbo);
        // The front buffer goes back only once the GPU has finished with it.
        f->glFinish();
        chain->release_front(lease, nullptr);
    });
    // In this format QImage::pixel returns the stored premultiplied value, so tests compare
    // exactly what was presented.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace orvane::ui::test
