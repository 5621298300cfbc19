// Shows video views at 60 presents/s each, closed loop (a view presents its
// next frame once the last one is on screen), in two ways in one run:
//   texture   - the composition layer: swap-chain textures drawn by the
//               window's OpenGL video root under the widget layer;
//   read-back - glReadPixels at each present and a widget painting the image.
// Cases: one 720x1280 view, then 16 views of 180x320 on four devices; then
// the same with real video views (D3dVideo and its renderer) fed by the
// emulated hardware decoder, against decoding, reading each frame back and
// painting it in a widget.
// Prints presents/s, whole-process and GUI-thread CPU per shown frame, and
// the read-back variant's cost as a ratio of the texture path's.
//
//     xvfb-run -a -s "-screen 0 2560x1600x24" build/bench/bench_video_composition [seconds]
#include "media/d3d11_video_device.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/video_execution.h"
#include "sys/dcomp/composition.h"
#include "sys/dcomp/swap_chain.h"
#include "sys/dcomp/video_root.h"
#include "sys/dcomp/window_composition.h"
#include "sys/gl_video_device.h"
#include "ui/video/d3d_video/d3d_video.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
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
#include <string>
#include <vector>

using namespace orvane::sys;

namespace {

// One OpenGL device with a thread of its own. The context object lives on that thread, so a call
// invoked through it runs there, which is how the GUI thread hands over GL work.
struct Device {
    std::unique_ptr<GlVideoDevice> gl;
    QThread* thread = nullptr;
    QObject* context = nullptr;
};

// User plus system time summed over all threads of the process. Only differences between two
// readings are used.
double process_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts the calling thread alone. The cases call it from the main thread, so the difference is
// the GUI thread's share.
double thread_cpu_s()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Draws one frame of a colour into the back buffer and presents it.
void draw_and_present(GlVideoDevice* gl, SwapChain* chain, int frame)
{
    // The caller must already have made the device's context current on this thread.
    chain->bind_back_buffer();
    auto* f = gl->context()->extraFunctions();
    const QSize size = chain->size();
    f->glViewport(0, 0, size.width(), size.height());
    // Four colours in turn: frames 0 to 3 have red/green 0/0, 1/0, 0/1 and 1/1, so two frames in a
    // row never look the same.
    f->glClearColor(float(frame % 2), float((frame / 2) % 2), 0.5f, 1.0f);
    f->glClear(GL_COLOR_BUFFER_BIT);
    chain->Present(0, 0);
}

// The paint counter tells the measuring loop that a picture has reached the screen. Image and
// counter are touched on the GUI thread only; worker threads post their pictures over.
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
        // Source mode writes the transparent pixels as they are. The default mode would blend
        // them, which changes nothing, and the video layer under the widgets could stay covered.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
    }
};

// The rate counts submitted frames, while both CPU figures are divided by the frames seen on
// screen.
struct Result {
    double presents_per_s = 0;
    double process_ms_per_frame = 0;
    double gui_ms_per_frame = 0;
};

// Held by pointer, because queued worker calls keep a reference to it and the atomic member cannot
// be moved.
struct View {
    ComPtr<SwapChain> chain;
    ComPtr<DCompVisual> visual;
    ImageView* widget = nullptr;
    int device = 0;
    // 1 from the moment a present is queued until the worker has finished with this view.
    std::atomic<int> in_flight{0};
    // The paint count read when the last present was queued; -1 before the first one, and -2 once
    // that frame has been counted as shown.
    int shown_marker = -1;
    int presented = 0;
};

// Measures one way of showing count views and must run on the GUI thread. The device threads must
// be running their event loops, since the blocking calls below wait for them.
Result run_case(std::vector<Device>& devices, int count, QSize size, int columns, bool texture, int seconds)
{
    Clear window;
    // Rounds up: 16 views in 8 columns give (16 + 7) / 8 = 2 rows, so 180x320 views need a
    // 1440x640 window.
    const int rows = (count + columns - 1) / columns;
    window.resize(columns * size.width(), rows * size.height());
    window.show();
    QElapsedTimer wait;
    wait.start();
    // Lets the window system show the window before anything is timed.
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
        // Blocking, so the variables captured by reference stay valid and the swap chain exists
        // before it becomes the visual's content.
        QMetaObject::invokeMethod(d.context, [&] {
            SwapChain::CreateSwapChainForComposition(d.gl.get(), size.width(), size.height(), 2, v->chain.put());
        }, Qt::BlockingQueuedConnection);
        // View 10 in 8 columns of 180x320 sits in column 2, row 1, at (360, 320).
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
            // The window is already visible, and a child added to a visible window stays hidden
            // until it is shown itself.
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
        // Delivers the paints and the posted images; without it no marker would change and each
        // view would stop after one frame.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const qint64 now = clock.nsecsElapsed();
        for (size_t i = 0; i < views.size(); ++i) {
            View& v = *views[i];
            if (v.in_flight.load())
                continue;
            // The two markers differ in scope. The video root's count is shared by the views of
            // the window, so one repaint marks all waiting frames as shown; in the read-back path
            // each widget counts its own paints.
            const int marker = texture ? video_root->paints() : v.widget->paints;
            if (v.presented > 0 && marker == v.shown_marker)
                continue;  // not on screen yet
            // Counts a shown frame once, though the view may pass here many times before it is
            // due. Queued at count 7, it is counted when the marker reads 8 and set to -2; later
            // passes skip this until the next present.
            if (v.presented > 0 && v.shown_marker != -2) {
                ++shown_frames;
                v.shown_marker = -2;
            }
            if (now < next_due[i])
                continue;
            // Counted from now, not from the previous due time, so a late view does not catch up
            // with a burst. The step is 16666666 ns.
            next_due[i] = now + 1000000000 / 60;
            Device& d = devices[size_t(v.device)];
            // Set before the call is queued, or the next pass could queue a second present for the
            // same view.
            v.in_flight = 1;
            v.shown_marker = marker;
            const int frame = v.presented++;
            // The posted image may arrive after the window and its widgets are gone; the guarded
            // pointer is then null and the image is dropped.
            QPointer<ImageView> widget = v.widget;
            QMetaObject::invokeMethod(d.context, [&d, &v, frame, texture, widget] {
                d.gl->make_current();
                draw_and_present(d.gl.get(), v.chain.get(), frame);
                if (!texture) {
                    // The variant: read the presented picture back and paint it.
                    auto* f = d.gl->context()->extraFunctions();
                    const QSize s = v.chain->size();
                    // Four bytes per pixel leave no padding at the end of a row, so glReadPixels
                    // can fill the image in one call.
                    QImage image(s, QImage::Format_RGBA8888_Premultiplied);
                    // The front texture is leased for the time of the read and handed back right
                    // after; each acquire needs its release.
                    SwapChain::FrontLease lease = v.chain->acquire_front();
                    GLuint fbo = 0;
                    f->glGenFramebuffers(1, &fbo);
                    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lease.texture, 0);
                    f->glReadPixels(0, 0, s.width(), s.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
                    f->glDeleteFramebuffers(1, &fbo);
                    v.chain->release_front(lease, nullptr);
                    // Widgets may be touched on the GUI thread only, so the picture is posted
                    // there. The view's marker holds back the next present until this picture has
                    // been painted.
                    QMetaObject::invokeMethod(qApp, [widget, image] {
                        if (widget) {
                            widget->image = image;
                            widget->update();
                        }
                    }, Qt::QueuedConnection);
                }
                // Must stay the last access to the view: once it reads 0, the GUI thread may queue
                // the next frame or tear the view down.
                v.in_flight = 0;
            }, Qt::QueuedConnection);
        }
    }
    // Taken before the wait for the workers, so draining the last frames does not lower the rate.
    // The CPU readings come after it and include that work.
    const double elapsed = clock.nsecsElapsed() / 1e9;
    Result r;
    int presents = 0;
    for (auto& v : views) {
        // The queued calls hold references to these views, which must not be destroyed before they
        // finish.
        while (v->in_flight.load())
            QThread::msleep(1);
        presents += v->presented;
    }
    r.presents_per_s = presents / elapsed;
    // Avoids a division by zero when no frame was seen on screen.
    const int frames = std::max(1, shown_frames);
    r.process_ms_per_frame = (process_cpu_s() - cpu0) * 1000 / frames;
    r.gui_ms_per_frame = (thread_cpu_s() - gui0) * 1000 / frames;
    for (auto& v : views) {
        Device& d = devices[size_t(v->device)];
        // The visual and swap chain are released on the device's thread with its context current,
        // where the chain was created.
        QMetaObject::invokeMethod(d.context, [&] {
            d.gl->make_current();
            v->visual.reset();
            v->chain.reset();
        }, Qt::BlockingQueuedConnection);
    }
    return r;
}

// Cuts an H.264 byte stream into access units, each starting at a four-byte start code followed by
// a delimiter (NAL type 9, the low five bits of the next byte). Bytes before the first delimiter
// are dropped; an unreadable file, or one without delimiters, gives an empty list.
std::vector<QByteArray> clip_units(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stream = file.readAll();
    std::vector<int> cuts;
    for (int i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            cuts.push_back(i);
    // The end of the file closes the last unit: cuts at 0, 5000 and a size of 9000 give units of
    // 5000 and 4000 bytes.
    cuts.push_back(stream.size());
    std::vector<QByteArray> units;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        units.push_back(stream.mid(cuts[k], cuts[k + 1] - cuts[k]));
    return units;
}

// Real views: a decoder per view on its session device; each decoded frame
// goes through the view's frame sink (texture) or is read back and painted.
Result run_views_case(orvane::media::D3d11VideoDevice& probe, orvane::media::FfmpegRuntime& runtime,
                      const std::vector<QByteArray>& units, int count, QSize size, int columns, bool texture,
                      int seconds)
{
    using namespace orvane;
    Clear window;
    const int rows = (count + columns - 1) / columns;
    window.resize(columns * size.width(), rows * size.height());
    // The counterpart of View for real decoding. The execution thread writes done and in_flight,
    // the GUI thread reads them, hence the atomics; marker and next_unit belong to the GUI thread.
    struct Slot {
        std::shared_ptr<media::D3d11VideoDevice> device;
        std::unique_ptr<media::H264Decoder> decoder;
        ui::D3dVideo* view = nullptr;
        ui::D3dVideo::FrameSink sink;
        ImageView* widget = nullptr;
        std::atomic<int> in_flight{0};
        std::atomic<int> done{0};
        int marker = -1;
        size_t next_unit = 0;
    };
    std::vector<std::unique_ptr<Slot>> entries;
    for (int i = 0; i < count; ++i) {
        auto entry = std::make_unique<Slot>();
        entry->device = media::acquire_session_device(probe).device;
        // The decoder is created on its device's execution thread, the same thread that later
        // decodes with it and destroys it.
        media::run_on_execution_thread(entry->device->execution_index, [&] {
            entry->decoder = std::make_unique<media::H264Decoder>(runtime, entry->device);
        });
        const QRect place(QPoint((i % columns) * size.width(), (i / columns) * size.height()), size);
        if (texture) {
            entry->view = new ui::D3dVideo(entry->device, &window);
            entry->view->setGeometry(place);
            entry->view->set_rotated(false);
            entry->sink = entry->view->native_frame_sink();
        } else {
            entry->widget = new ImageView(&window);
            entry->widget->setGeometry(place);
        }
        entries.push_back(std::move(entry));
    }
    // Shown after its children were added, so they appear with it and need no show() of their own.
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 500)
        QCoreApplication::processEvents();
    VideoRoot* root = window.findChild<VideoRoot*>();

    const double cpu0 = process_cpu_s();
    const double gui0 = thread_cpu_s();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> due(entries.size(), 0);
    int shown = 0;
    int frames = 0;
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const qint64 now = clock.nsecsElapsed();
        for (size_t i = 0; i < entries.size(); ++i) {
            Slot& s = *entries[i];
            if (s.in_flight.load())
                continue;
            // Without a video root the marker stays 0, so a view that has delivered a frame is
            // never taken as shown and submits no more.
            const int marker = texture ? (root ? root->paints() : 0) : s.widget->paints;
            // Tests decoded frames, not submitted units: a decoder may take several units before
            // its first picture, and until then the view keeps feeding it at the 1/60 s pace.
            if (s.done.load() > 0 && marker == s.marker)
                continue;  // the last frame is not on screen yet
            if (s.done.load() > 0 && s.marker != -2) {
                ++shown;
                s.marker = -2;
            }
            if (now < due[i])
                continue;
            due[i] = now + 1000000000 / 60;
            s.in_flight = 1;
            s.marker = marker;
            // Each view walks the clip in order with its own index and starts over at the end. The
            // list must not be empty, which main checks. The byte array is captured by value, so
            // its bytes last until the decode has run.
            const QByteArray unit = units[s.next_unit++ % units.size()];
            QPointer<ImageView> widget = s.widget;
            QMetaObject::invokeMethod(media::video_execution_context(s.device->execution_index), [&s, unit, texture, widget] {
                media::NativeVideoFrame frame;
                if (s.decoder->decode_to_texture(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(), frame) &&
                    frame.frame) {
                    if (texture) {
                        s.sink(std::move(frame), {});
                    } else {
                        QImage image;
                        if (s.decoder->read_back(frame, image))
                            QMetaObject::invokeMethod(qApp, [widget, image] {
                                if (widget) {
                                    widget->image = image;
                                    widget->update();
                                }
                            }, Qt::QueuedConnection);
                    }
                    // Raised before in_flight is cleared, so a GUI thread that sees the view idle
                    // also sees the new count.
                    ++s.done;
                }
                s.in_flight = 0;
            }, Qt::QueuedConnection);
            // Counts units handed to the decoders, whether or not a picture came out, so
            // presents/s here is the submission rate.
            ++frames;
        }
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    for (auto& s : entries)
        while (s->in_flight.load())
            QThread::msleep(1);
    Result r;
    r.presents_per_s = frames / elapsed;
    const int on_screen = std::max(1, shown);
    r.process_ms_per_frame = (process_cpu_s() - cpu0) * 1000 / on_screen;
    r.gui_ms_per_frame = (thread_cpu_s() - gui0) * 1000 / on_screen;
    for (auto& s : entries) {
        // The view goes first, on the GUI thread, then the decoder on its own thread. Deleting the
        // view also takes it off the window's child list, so the window does not delete it again;
        // in the read-back path the pointer is null.
        delete s->view;
        media::run_on_execution_thread(s->device->execution_index, [&] { s->decoder.reset(); });
    }
    return r;
}

// The ratios divide read-back by texture: 5.0 ms against 2.0 ms prints 2.50, so a CPU ratio above
// 1 means read-back costs more, while a presents ratio below 1 means it is slower.
void print(const char* name, const Result& tex, const Result& back)
{
    std::printf("%-22s texture:   %7.1f presents/s  process %6.2f ms/frame  gui %6.2f ms/frame\n", name,
                tex.presents_per_s, tex.process_ms_per_frame, tex.gui_ms_per_frame);
    std::printf("%-22s read-back: %7.1f presents/s  process %6.2f ms/frame  gui %6.2f ms/frame\n", name,
                back.presents_per_s, back.process_ms_per_frame, back.gui_ms_per_frame);
    std::printf("%-22s read-back / texture: presents %.2f  process CPU %.2f  GUI CPU %.2f\n", name,
                back.presents_per_s / std::max(0.001, tex.presents_per_s),
                back.process_ms_per_frame / std::max(0.001, tex.process_ms_per_frame),
                back.gui_ms_per_frame / std::max(0.001, tex.gui_ms_per_frame));
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt requires this attribute before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
    // Sized once and never resized, because the queued calls hold references to the elements.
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
        // From here on, calls invoked through this object run on the device's thread. The GL
        // device is moved along, since a context can be made current only on the thread it belongs
        // to.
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
        print(c.name, tex, back);
    }

    // Real views and the renderer, frames from the emulated hardware decoder.
    {
        using namespace orvane;
        QObject* execution = media::start_video_execution(qApp);
        media::DeviceCheck made = media::create_probe_device();
        auto runtime = std::make_shared<media::FfmpegRuntime>();
        const auto units = clip_units(QStringLiteral(ORVANE_SOURCE_DIR "/media/tests/clips/bench_720x1280_30s.h264"));
        // The order matters: the device is dereferenced only after the state has been found ready.
        // If one of the tests fails, the view case is left out and the exit code stays 0.
        if (made.state == media::DeviceCheck::ready && media::attach_to_execution_thread(*made.device) &&
            runtime->load(QCoreApplication::applicationDirPath()) && !units.empty()) {
            for (const Case& c : cases) {
                const Result tex = run_views_case(*made.device, *runtime, units, c.count, c.size, c.columns, true, seconds);
                const Result back = run_views_case(*made.device, *runtime, units, c.count, c.size, c.columns, false, seconds);
                print((std::string("views ") + c.name).c_str(), tex, back);
            }
        } else {
            std::fprintf(stderr, "no session devices, FFmpeg or clip for the view case\n");
        }
        // The probe device was attached to the execution thread, so it is released before the
        // execution object is deleted.
        made.device.reset();
        delete execution;
    }

    for (Device& d : devices) {
        // The context is released on its own thread first, so that it is no longer current there
        // when the main thread destroys the device.
        QMetaObject::invokeMethod(d.context, [&] { d.gl->done_current(); }, Qt::BlockingQueuedConnection);
        d.gl.reset();
        // Deleted on its own thread while that event loop still runs; after quit() the blocking
        // call would never return. The thread object itself may be deleted only once wait() has
        // seen the thread end.
        QMetaObject::invokeMethod(d.context, [&] { delete d.context; }, Qt::BlockingQueuedConnection);
        d.thread->quit();
        d.thread->wait();
        delete d.thread;
    }
    return 0;
}
