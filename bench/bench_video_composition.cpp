// Shows video views at 60 presents/s each, closed loop (a view presents its
// next frame once the last one is on screen), in two ways in one run:
//   texture   - the composition layer: swap-chain textures drawn by the
//               window's OpenGL video root under the widget layer;
//   read-back - glReadPixels at each present and a widget painting the image.
// Cases: one 720x1280 view, then 16 views of 180x320 on four devices.
// Prints presents/s, whole-process and GUI-thread CPU per shown frame, and
// the read-back variant's cost as a ratio of the texture path's.
//
//     xvfb-run -a -s "-screen 0 2560x1600x24" build/bench/bench_video_composition [seconds]
#include "sys/dcomp/composition.h"
#include "sys/dcomp/swap_chain.h"
#include "sys/dcomp/video_root.h"
#include "sys/dcomp/window_composition.h"
#include "sys/gl_video_device.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace orvane::sys;

namespace {

struct Device {
    std::unique_ptr<GlVideoDevice> gl;
    QThread* thread = nullptr;
    QObject* context = nullptr;
};

double process_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_s()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Draws one frame of a colour into the back buffer and presents it.
void draw_and_present(GlVideoDevice* gl, SwapChain* chain, int frame)
{
    chain->bind_back_buffer();
    auto* f = gl->context()->extraFunctions();
    const QSize size = chain->size();
    f->glViewport(0, 0, size.width(), size.height());
    f->glClearColor(float(frame % 2), float((frame / 2) % 2), 0.5f, 1.0f);
    f->glClear(GL_COLOR_BUFFER_BIT);
    chain->Present(0, 0);
}

class ImageView : public QWidget {
public:
    using QWidget::QWidget;
    QImage image;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(rect(), image);
        ++paints;
    }
};

class Clear : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
    }
};

struct Result {
    double presents_per_s = 0;
    double process_ms_per_frame = 0;
    double gui_ms_per_frame = 0;
};

struct View {
    ComPtr<SwapChain> chain;
    ComPtr<DCompVisual> visual;
    ImageView* widget = nullptr;
    int device = 0;
    std::atomic<int> in_flight{0};
    int shown_marker = -1;
    int presented = 0;
};

Result run_case(std::vector<Device>& devices, int count, QSize size, int columns, bool texture, int seconds)
{
    Clear window;
    const int rows = (count + columns - 1) / columns;
    window.resize(columns * size.width(), rows * size.height());
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 300)
        QCoreApplication::processEvents();

    ComPtr<DCompDevice> device;
    ComPtr<DCompVisual> root;
    VideoRoot* video_root = nullptr;
    if (texture) {
        platform_function_as<EnableDCompBackingStoreFn>("orvaneEnableDCompBackingStore")(window.windowHandle(),
                                                                                          devices[0].gl.get());
        QSharedPointer<QMutex> lock;
        platform_function_as<DCompVideoResourcesFn>("orvaneDCompVideoResources")(window.windowHandle(), device.put(),
                                                                                  root.put(), &lock);
        video_root = window.findChild<VideoRoot*>();
    }
    std::vector<std::unique_ptr<View>> views;
    for (int i = 0; i < count; ++i) {
        auto v = std::make_unique<View>();
        v->device = i % int(devices.size());
        Device& d = devices[size_t(v->device)];
        QMetaObject::invokeMethod(d.context, [&] {
            SwapChain::CreateSwapChainForComposition(d.gl.get(), size.width(), size.height(), 2, v->chain.put());
        }, Qt::BlockingQueuedConnection);
        const QPoint at((i % columns) * size.width(), (i / columns) * size.height());
        if (texture) {
            device->CreateVisual(v->visual.put());
            v->visual->SetOffsetX(float(at.x()));
            v->visual->SetOffsetY(float(at.y()));
            v->visual->SetContent(v->chain.get());
            root->AddVisual(v->visual.get(), false, nullptr);
        } else {
            v->widget = new ImageView(&window);
            v->widget->setGeometry(QRect(at, size));
            v->widget->show();
        }
        views.push_back(std::move(v));
    }
    if (texture)
        device->Commit();

    // A view presents again once its last frame is on screen and 1/60 s has passed.
    const double cpu0 = process_cpu_s();
    const double gui0 = thread_cpu_s();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> next_due(views.size(), 0);
    int shown_frames = 0;
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const qint64 now = clock.nsecsElapsed();
        for (size_t i = 0; i < views.size(); ++i) {
            View& v = *views[i];
            if (v.in_flight.load())
                continue;
            const int marker = texture ? video_root->paints() : v.widget->paints;
            if (v.presented > 0 && marker == v.shown_marker)
                continue;  // not on screen yet
            if (v.presented > 0 && v.shown_marker != -2) {
                ++shown_frames;
                v.shown_marker = -2;
            }
            if (now < next_due[i])
                continue;
            next_due[i] = now + 1000000000 / 60;
            Device& d = devices[size_t(v.device)];
            v.in_flight = 1;
            v.shown_marker = marker;
            const int frame = v.presented++;
            QPointer<ImageView> widget = v.widget;
            QMetaObject::invokeMethod(d.context, [&d, &v, frame, texture, widget] {
                d.gl->make_current();
                draw_and_present(d.gl.get(), v.chain.get(), frame);
                if (!texture) {
                    // The variant: read the presented picture back and paint it.
                    auto* f = d.gl->context()->extraFunctions();
                    const QSize s = v.chain->size();
                    QImage image(s, QImage::Format_RGBA8888_Premultiplied);
                    SwapChain::FrontLease lease = v.chain->acquire_front();
                    GLuint fbo = 0;
                    f->glGenFramebuffers(1, &fbo);
                    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lease.texture, 0);
                    f->glReadPixels(0, 0, s.width(), s.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
                    f->glDeleteFramebuffers(1, &fbo);
                    v.chain->release_front(lease, nullptr);
                    QMetaObject::invokeMethod(qApp, [widget, image] {
                        if (widget) {
                            widget->image = image;
                            widget->update();
                        }
                    }, Qt::QueuedConnection);
                }
                v.in_flight = 0;
            }, Qt::QueuedConnection);
        }
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    Result r;
    int presents = 0;
    for (auto& v : views) {
        while (v->in_flight.load())
            QThread::msleep(1);
        presents += v->presented;
    }
    r.presents_per_s = presents / elapsed;
    const int frames = std::max(1, shown_frames);
    r.process_ms_per_frame = (process_cpu_s() - cpu0) * 1000 / frames;
    r.gui_ms_per_frame = (thread_cpu_s() - gui0) * 1000 / frames;
    for (auto& v : views) {
        Device& d = devices[size_t(v->device)];
        QMetaObject::invokeMethod(d.context, [&] {
            d.gl->make_current();
            v->visual.reset();
            v->chain.reset();
        }, Qt::BlockingQueuedConnection);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
    std::vector<Device> devices(4);
    for (Device& d : devices) {
        HResult code = kHrOk;
        QString text;
        d.gl = GlVideoDevice::create(&code, &text);
        if (!d.gl) {
            std::fprintf(stderr, "no video device: %s\n", qPrintable(text));
            return 1;
        }
        d.thread = new QThread;
        d.thread->start();
        d.context = new QObject;
        d.context->moveToThread(d.thread);
        d.gl->move_to_thread(d.thread);
    }
    struct Case {
        const char* name;
        int count;
        QSize size;
        int columns;
    } cases[] = {{"1 x 720x1280", 1, QSize(720, 1280), 1}, {"16 x 180x320", 16, QSize(180, 320), 8}};
    for (const Case& c : cases) {
        const Result tex = run_case(devices, c.count, c.size, c.columns, true, seconds);
        const Result back = run_case(devices, c.count, c.size, c.columns, false, seconds);
        std::printf("%-14s texture:   %7.1f presents/s  process %6.2f ms/frame  gui %6.2f ms/frame\n", c.name,
                    tex.presents_per_s, tex.process_ms_per_frame, tex.gui_ms_per_frame);
        std::printf("%-14s read-back: %7.1f presents/s  process %6.2f ms/frame  gui %6.2f ms/frame\n", c.name,
                    back.presents_per_s, back.process_ms_per_frame, back.gui_ms_per_frame);
        std::printf("%-14s read-back / texture: presents %.2f  process CPU %.2f  GUI CPU %.2f\n", c.name,
                    back.presents_per_s / std::max(0.001, tex.presents_per_s),
                    back.process_ms_per_frame / std::max(0.001, tex.process_ms_per_frame),
                    back.gui_ms_per_frame / std::max(0.001, tex.gui_ms_per_frame));
    }
    for (Device& d : devices) {
        QMetaObject::invokeMethod(d.context, [&] { d.gl->done_current(); }, Qt::BlockingQueuedConnection);
        d.gl.reset();
        QMetaObject::invokeMethod(d.context, [&] { delete d.context; }, Qt::BlockingQueuedConnection);
        d.thread->quit();
        d.thread->wait();
        delete d.thread;
    }
    return 0;
}
