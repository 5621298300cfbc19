// The wall's previews under load: the wall in a window on the hardware video
// path with 16 online devices, all tiles in view, each streaming the device
// peer's live picture (360x640, 30 fps) from a media node stand-in. Over
// 30 s it measures this process's CPU time per presented preview frame and,
// in the same run, `ffmpeg -threads 1` decoding the same picture as 16
// streams one after another (CPU per decoded frame, without the processes'
// start-up); prints both and the ratio, and which share of the frames the
// peers send reached the screen. The media node and the service
// stand-in run as child processes and are not counted. It also prints the CPU per presented frame of each stage
// it can tell apart: the threads that receive and depacketize, decoding,
// the upload into slices, drawing and presenting the views, composing the
// window, and the rest of the GUI thread. Last, with the wall gone, it
// measures what Qt's compose of a bare window of the same size costs the
// software rasterizer when the window holds one OpenGL widget that only
// clears itself: the floor under every compose of the wall, whatever it
// shows. Run under Xvfb (xvfb-run -a).
// Usage: bench_wall_previews [seconds]
#include "core/user_session.h"
#include "media/d3d11_video_device.h"
#include "media/startup_preflight.h"
#include "sys/openssl_exit.h"
#include "sys/stage_cpu.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/preview/device_preview.h"
#include "ui/video/d3d_video/composition_windows.h"
#include "ui/wall/device_wall.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

using namespace orvane;

namespace {

constexpr int kDevices = 16;
constexpr int kWidth = 360;
constexpr int kHeight = 640;
constexpr int kFps = 30;  // the device peer's live picture

// The GUI thread's CPU in window updates (the widgets' paint events, the
// video root's draw, Qt's compose and swap) and in the widgets' own paints.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const bool update = type == QEvent::UpdateRequest && receiver->isWidgetType() &&
                            static_cast<QWidget*>(receiver)->isWindow();
        const bool paint = type == QEvent::Paint && receiver->objectName() != QLatin1String("orvaneVideoRoot");
        if (!counting || (!update && !paint))
            return QApplication::notify(receiver, event);
        const std::uint64_t start = sys::thread_cpu_ns();
        const bool result = QApplication::notify(receiver, event);
        (update ? update_ns : paint_ns) += sys::thread_cpu_ns() - start;
        return result;
    }

    bool counting = false;
    std::uint64_t update_ns = 0;
    std::uint64_t paint_ns = 0;
};

// An OpenGL widget that clears itself and asks for the next compose at once.
class ClearingWidget : public QOpenGLWidget {
public:
    using QOpenGLWidget::QOpenGLWidget;
    int paints = 0;

protected:
    void paintGL() override
    {
        ++paints;
        context()->functions()->glClearColor(0, 0, 0, 0);
        context()->functions()->glClear(GL_COLOR_BUFFER_BIT);
        update();
    }
};

// CPU seconds of this process's threads by kind: the GUI thread, the video
// execution threads, the software GL rasterizer's, and the others by name.
struct ThreadTimes {
    double gui = 0;
    double video = 0;
    double rasterizer = 0;
    std::map<QByteArray, double> others;

    double other_total() const
    {
        double total = 0;
        for (const auto& entry : others)
            total += entry.second;
        return total;
    }
};

ThreadTimes thread_times()
{
    ThreadTimes times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QString self = QString::number(getpid());
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After the name: state is field 3, utime and stime fields 14 and 15.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() <= 12)
            continue;
        const double seconds = (fields[11].toDouble() + fields[12].toDouble()) / tick;
        QByteArray name = line.mid(open + 1, close - open - 1);
        if (tid == self)
            times.gui += seconds;
        else if (name.startsWith("llvmpipe-"))
            times.rasterizer += seconds;
        else if (name.startsWith("D3D11 video"))
            times.video += seconds;
        else {
            // Numbered threads of one kind count together.
            while (!name.isEmpty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
                name.chop(1);
            times.others[name] += seconds;
        }
    }
    return times;
}

double stage_seconds(sys::CpuStage stage)
{
    return double(sys::stage_cpu_ns(stage)) / 1e9;
}

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// CPU seconds of this process's software GL rasterizer threads (llvmpipe's
// "llvmpipe-N"): on a machine with a GPU that work is the GPU's.
double software_gpu_seconds()
{
    double ticks = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open || !line.mid(open + 1, close - open - 1).startsWith("llvmpipe-"))
            continue;
        // After the name: state is field 3, utime and stime fields 14 and 15.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields[11].toDouble() + fields[12].toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A device peer streaming its live picture, on the direct and the warm path.
QJsonObject live_knobs(const QString& name)
{
    const auto send = [](const char* type) { return QJsonObject{{"send_json", QJsonObject{{"type", type}}}}; };
    const QJsonObject answer{{"answer", "peer"}};
    return QJsonObject{
        {"reactions", QJsonObject{{"offer", QJsonArray{answer}}}},
        {"warm_reactions",
         QJsonObject{{"offer", QJsonArray{answer, send("warm_ready"), send("warm_connected")}},
                     {"start", QJsonArray{QJsonObject{{"media", true}}, send("media_started")}},
                     {"stop", QJsonArray{QJsonObject{{"media", false}}, send("media_stopped")}},
                     {"renew", QJsonArray{send("warm_renewed")}},
                     {"release", QJsonArray{QJsonObject{{"close", 1000}}}}}},
        {"peer", QJsonObject{{"live", QJsonObject{{"name", name}, {"size", QJsonArray{kWidth, kHeight}}}},
                             {"resolution", QJsonArray{kWidth, kHeight}}}}};
}

int frames_shown(const ui::DeviceWall& wall)
{
    int frames = 0;
    for (const auto& tile : wall.tiles())
        frames += tile ? tile->frames_shown() : 0;
    return frames;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the client: GStreamer threads may outlive main.
    sys::keep_openssl_until_exit();
    // Each line out as it is printed, also into a pipe: should the run end
    // abnormally, what it printed up to then still shows.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    TimedApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, QByteArray(argv[1]).toInt()) : 30;

    // The stand-ins' scripts, from wherever the bench is started.
    if (!qEnvironmentVariableIsSet("ORVANE_SOURCE_DIR"))
        qputenv("ORVANE_SOURCE_DIR", ORVANE_SOURCE_DIR);
    test::IsolatedEnvironment isolated;
    test::RtcNode node({"--peer"});
    test::StandIn standin;
    if (!node.ok() || !standin.started()) {
        std::fprintf(stderr, "the media node or the service stand-in did not start\n");
        return 1;
    }
    qputenv("ORVANE_API_ORIGIN", standin.http_origin().toUtf8());
    qputenv("ORVANE_REALTIME_ORIGIN", standin.https_origin().toUtf8());
    qputenv("ORVANE_EXTRA_CA_FILE", standin.ca_file().toUtf8());
    transport::set_rtc_loopback_only(true);

    QJsonArray devices;
    for (int i = 1; i <= kDevices; ++i) {
        const QString name = QStringLiteral("设备%1").arg(i);
        devices.append(QJsonObject{{"rent_id", i},
                                   {"id", i},
                                   {"nick_name", name},
                                   {"phone_id", 5100 + i},
                                   {"phone_identify", QStringLiteral("dev-%1").arg(i)},
                                   {"online_status", true},
                                   {"is_shared", false},
                                   {"over_time", "2099-01-01 00:00:00"}});
        node.set_knobs(QStringLiteral("dev-%1").arg(i), live_knobs(name));
    }
    standin.set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                 {"devices", devices},
                                 {"new_user", false},
                                 {"announcement", ""},
                                 {"ticket_endpoint", QStringLiteral("ws://127.0.0.1:%1").arg(node.port())}});

    const media::DeviceCheck preflight = media::run_startup_preflight(QSize(720, 1280));
    if (!preflight.device)
        std::fprintf(stderr, "no hardware video path (%s): software tiles\n", qPrintable(preflight.detail));

    transport::ApiWarmPool::install();
    transport::RealApiClient api;
    api.enable_warm_pool();
    QWidget window;
    ui::attach_dcomp_video_device(&window, preflight.device);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* wall = new ui::DeviceWall(&api, core::UserSession{"42", "Bench", "tok-1"}, nullptr, &window,
                                    preflight.device);
    layout->addWidget(wall);
    // Fifteen cards a row: all sixteen fit in view.
    wall->cycle_density();
    wall->cycle_density();
    window.resize(2400, 1300);
    window.show();

    const bool streaming = test::wait_until(
        [&] {
            int live = 0;
            for (const auto& tile : wall->tiles())
                live += tile && tile->frames_shown() >= 30 ? 1 : 0;
            return live == kDevices;
        },
        180000);
    if (!streaming) {
        std::fprintf(stderr, "not every tile streams: %d frames shown\n", frames_shown(*wall));
        return 1;
    }

    // Window composes: the video root repaints once per compose.
    PaintCounter composes;
    for (QWidget* w : window.findChildren<QWidget*>(QStringLiteral("orvaneVideoRoot")))
        w->installEventFilter(&composes);
    sys::enable_stage_cpu(true);
    const double stages_before[] = {stage_seconds(sys::CpuStage::Decode), stage_seconds(sys::CpuStage::Upload),
                                    stage_seconds(sys::CpuStage::Present), stage_seconds(sys::CpuStage::Compose)};
    const ThreadTimes threads_before = thread_times();
    app.counting = true;
    const int frames_before = frames_shown(*wall);
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const double gpu_before = software_gpu_seconds();
    test::spin_for(seconds * 1000);
    const int presented = frames_shown(*wall) - frames_before;
    const double client_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const double software_gpu = software_gpu_seconds() - gpu_before;
    app.counting = false;
    const ThreadTimes threads_after = thread_times();
    const double decode = stage_seconds(sys::CpuStage::Decode) - stages_before[0];
    const double upload = stage_seconds(sys::CpuStage::Upload) - stages_before[1];
    const double present = stage_seconds(sys::CpuStage::Present) - stages_before[2];
    const double root_draw = stage_seconds(sys::CpuStage::Compose) - stages_before[3];
    sys::enable_stage_cpu(false);

    // The same picture for ffmpeg, as many frames as one tile presented.
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("live.h264"));
    const int clip_frames = std::max(30, presented / kDevices);
    QProcess maker;
    maker.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(ORVANE_SOURCE_DIR "/bench/make_live_clip.py"), clip, QString::number(clip_frames),
                 QString::number(kWidth), QString::number(kHeight), QStringLiteral("设备1")});
    if (!maker.waitForFinished(600000) || maker.exitCode() != 0) {
        std::fprintf(stderr, "the clip was not made: %s\n", maker.readAllStandardError().constData());
        return 1;
    }
    // Each ffmpeg process takes about half a second of CPU to start, more
    // than decoding a tile's 30 s: the comparison takes the decoding alone,
    // as ffmpeg's own benchmark line reports it ("bench: utime=... stime=...").
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    double ffmpeg_cpu = 0;
    for (int i = 0; i < kDevices; ++i) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
                      QStringLiteral("info"), QStringLiteral("-benchmark"), QStringLiteral("-threads"), QStringLiteral("1"),
                      QStringLiteral("-i"), clip, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        const QRegularExpression bench(QStringLiteral("bench: utime=([0-9.]+)s stime=([0-9.]+)s"));
        const QRegularExpressionMatch times = bench.match(QString::fromUtf8(ffmpeg.readAllStandardError()));
        if (!times.hasMatch()) {
            std::fprintf(stderr, "ffmpeg printed no benchmark line\n");
            return 1;
        }
        ffmpeg_cpu += times.captured(1).toDouble() + times.captured(2).toDouble();
    }
    const double ffmpeg_processes_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_before;
    const int decoded = clip_frames * kDevices;

    const int composed = composes.paints;
    const double client_ms = presented > 0 ? client_cpu * 1000 / presented : 0;
    const double ffmpeg_ms = decoded > 0 ? ffmpeg_cpu * 1000 / decoded : 0;
    std::printf("tiles: %d streaming %dx%d, %s path\n", kDevices, kWidth, kHeight,
                preflight.device ? "hardware" : "software");
    std::printf("client: %d frames presented in %d s, %.2f s CPU, %.3f ms CPU per frame\n", presented, seconds,
                client_cpu, client_ms);
    // A change that costs frames shows here before it shows in the ratios.
    std::printf("  %.0f%% of the %d frames the peers send at %d fps\n",
                100.0 * presented / (double(kDevices) * kFps * seconds), kDevices * kFps * seconds, kFps);
    const double without_gpu_ms = presented > 0 ? (client_cpu - software_gpu) * 1000 / presented : 0;
    std::printf("  of which the software GPU's rasterizer threads: %.2f s; without them %.3f ms CPU per frame\n",
                software_gpu, without_gpu_ms);
    std::printf("window composes: %d (%.1f per second)\n", composed, double(composed) / seconds);
    {
        const auto per_frame = [&](double s) { return presented > 0 ? s * 1000 / presented : 0.0; };
        const double gui = threads_after.gui - threads_before.gui;
        const double video = threads_after.video - threads_before.video;
        const double others = threads_after.other_total() - threads_before.other_total();
        const double update = double(app.update_ns) / 1e9;
        const double paints = double(app.paint_ns) / 1e9;
        // Paints inside a window update belong to the widgets, the video
        // root's draw to the compose; the rest of the update is Qt's.
        const double qt_compose = std::max(0.0, update - paints - root_draw);
        std::printf("CPU per presented frame by stage (ms):\n");
        std::printf("  receive and depacketize (other threads): %.3f\n", per_frame(others));
        std::printf("  decode: %.3f\n", per_frame(decode));
        std::printf("  upload into slices: %.3f\n", per_frame(upload));
        std::printf("  present (draw the view, present, commit): %.3f\n", per_frame(present));
        std::printf("  video threads outside those: %.3f\n", per_frame(std::max(0.0, video - decode - upload - present)));
        std::printf("  compose: video root draw (GUI thread): %.3f\n", per_frame(root_draw));
        std::printf("  compose: Qt window compose and swap (GUI thread): %.3f\n", per_frame(qt_compose));
        std::printf("  GUI thread: widget paints: %.3f\n", per_frame(paints));
        std::printf("  GUI thread: the rest (events, results, layout): %.3f\n",
                    per_frame(std::max(0.0, gui - update)));
        std::printf("  software GPU rasterizer threads (draws and composes): %.3f\n", per_frame(software_gpu));
        std::vector<std::pair<double, QByteArray>> named;
        for (const auto& entry : threads_after.others) {
            const auto before = threads_before.others.find(entry.first);
            const double spent = entry.second - (before == threads_before.others.end() ? 0.0 : before->second);
            if (spent > 0)
                named.emplace_back(spent, entry.first);
        }
        std::sort(named.rbegin(), named.rend());
        std::printf("  other threads by name:");
        for (std::size_t i = 0; i < named.size() && i < 8; ++i)
            std::printf(" %s %.3f;", named[i].second.constData(), per_frame(named[i].first));
        std::printf("\n");
    }
    std::printf("ffmpeg -threads 1: %d frames decoded as %d streams, %.2f s CPU, %.3f ms CPU per frame "
                "(the processes took %.2f s with their start-up)\n",
                decoded, kDevices, ffmpeg_cpu, ffmpeg_ms, ffmpeg_processes_cpu);
    std::printf("ratio: %.2fx ffmpeg -threads 1 (goal 4x or less)\n", ffmpeg_ms > 0 ? client_ms / ffmpeg_ms : 0.0);
    std::printf("ratio without the software GPU: %.2fx ffmpeg -threads 1 (goal 1.3x or less)\n",
                ffmpeg_ms > 0 ? without_gpu_ms / ffmpeg_ms : 0.0);
    const QSize window_size = window.size();
    delete wall;
    window.hide();

    // The floor: Qt's compose of a bare window of the same size.
    test::spin_for(1000);
    QWidget bare;
    auto* clearing = new ClearingWidget(&bare);
    bare.resize(window_size);
    clearing->setGeometry(bare.rect());
    bare.show();
    test::spin_for(1000);
    const int bare_seconds = std::min(seconds, 10);
    const int paints_before = clearing->paints;
    const double bare_gpu_before = software_gpu_seconds();
    test::spin_for(bare_seconds * 1000);
    const int bare_composes = clearing->paints - paints_before;
    const double bare_gpu = software_gpu_seconds() - bare_gpu_before;
    const double compose_ms = bare_composes > 0 ? bare_gpu * 1000 / bare_composes : 0;
    // At the wall's compose rate, per frame the wall presented.
    const double floor_ms = presented > 0 ? compose_ms * composed / presented : 0;
    std::printf("Qt's compose of a bare %dx%d window with one clearing OpenGL widget: %d composes in %d s, "
                "%.1f ms of rasterizer CPU each\n",
                window_size.width(), window_size.height(), bare_composes, bare_seconds, compose_ms);
    std::printf("  at the wall's %.1f composes a second: %.3f ms per presented frame, %.2fx ffmpeg -threads 1 "
                "before any picture is drawn\n",
                double(composed) / seconds, floor_ms, ffmpeg_ms > 0 ? floor_ms / ffmpeg_ms : 0.0);
    return 0;
}
