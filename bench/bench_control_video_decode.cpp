// Decodes the 30-second 720x1280 clip through ControlVideoDecoder in CPU
// mode and in hardware mode (OpenGL slices; needs a display, e.g. xvfb-run),
// and with the ffmpeg program (-threads 1) on the same file, in alternating
// rounds within this one run (best round of each, so a busy machine hurts
// all sides alike). Both sides' frame rates leave out the start-up, the
// first picture and everything before it: ffmpeg's by subtracting the
// time of a run that stops after one picture (-benchmark's rtime, which
// already leaves out loading the libraries), the decoders' by counting
// from the first picture's result on. FFmpeg stays loaded for the whole
// run, as in the client (the wall's preview decoders keep it), so a
// decoder's start-up is opening FFmpeg's decoder and making its slice pool.
// The start-ups are printed, and the ratios with them included too.
// Prints the frame rates, the time from a packet entering
// the sink to its Result reaching the GUI thread (p50, p95), the processor
// time per picture of every thread of each side (what a loaded machine
// charges), the two thread hops of each picture (sink to decoding thread,
// result to GUI thread), how long this machine takes to wake a thread that
// slept through a decode, and as the last lines each mode's ratio to ffmpeg.
//
//     xvfb-run -a taskset -c 6 build/bench/bench_control_video_decode [clip] [rounds]
#include "media/control_video_decoder.h"
#include "media/d3d11_video_device.h"
#include "media/ffmpeg_runtime.h"
#include "media/video_execution.h"
#include "sys/gl_faults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

using namespace orvane::media;

namespace {

std::vector<QByteArray> access_units(const QByteArray& stream)
{
    std::vector<int> cuts;
    for (int i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            cuts.push_back(i);
    cuts.push_back(stream.size());
    std::vector<QByteArray> units;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        units.push_back(stream.mid(cuts[k], cuts[k + 1] - cuts[k]));
    return units;
}

// The processors this run may use ("0-7" style), as taskset left them:
// ffmpeg inherits them, and whether the decoding thread and the GUI thread
// share one decides what a hop costs.
QString allowed_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QStringLiteral("unknown");
    QStringList cores;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            cores << QString::number(i);
    return cores.join(QLatin1Char(','));
}

double process_cpu_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Run {
    double fps = 0;         // from the first picture's result to the last
    double whole_fps = 0;   // from the first packet to the last result
    double startup_ms = 0;  // first packet to its result: opening the decoder, making the slice pool
    double p50_ms = 0;
    double p95_ms = 0;
    double decode_ms = 0;  // mean time on the decoding thread per picture
    double codec_ms = 0;   // of which inside FFmpeg's decoder (send and receive)
    double cpu_ms = 0;     // processor time of the whole process (every thread) per picture
    double hop_in_ms = 0;   // mean time from the sink to the decoding thread starting the packet
    double hop_out_ms = 0;  // mean time from the result's posting to the GUI thread running it
    int ok = 0;
    QString error;  // a stream ends at its first error: the run stops there
};

// Feeds every unit through the stream's sink as fast as results come back
// (the CPU worker never has more than one Job in flight anyway).
Run run_decoder(std::shared_ptr<D3d11VideoDevice> device, const std::vector<QByteArray>& units)
{
    ControlVideoDecoder decoder(nullptr, std::move(device));
    const quint64 id = decoder.create_stream();
    auto sink = decoder.packet_sink(id);
    std::vector<double> latency_ms;
    QElapsedTimer packet_clock;
    size_t next = 0;
    Run run;
    QElapsedTimer total;
    QElapsedTimer steady;
    double cpu_start = 0;
    decoder.set_result_callback([&](ControlVideoDecoder::Result r) {
        latency_ms.push_back(packet_clock.nsecsElapsed() / 1e6);
        run.ok += r.ok ? 1 : 0;
        // Per-picture figures leave out the first picture, as the frame rate does.
        if (!steady.isValid()) {
            steady.start();
            cpu_start = process_cpu_ms();
        } else {
            run.decode_ms += r.decode_ns / 1e6;
            run.codec_ms += (r.diagnostics.send_ns + r.diagnostics.receive_ns) / 1e6;
            run.hop_in_ms += r.queue_wait_ns / 1e6;
            run.hop_out_ms += r.delivery_timer.nsecsElapsed() / 1e6;
        }
        if (!r.error.isEmpty()) {
            run.error = r.error;
            qApp->quit();
        } else if (++next < units.size()) {
            packet_clock.start();
            sink(units[next]);
        } else {
            qApp->quit();
        }
    });
    total.start();
    packet_clock.start();
    sink(units[0]);
    qApp->exec();
    run.whole_fps = units.size() / (total.nsecsElapsed() / 1e9);
    run.fps = (units.size() - 1) / (steady.nsecsElapsed() / 1e9);
    run.startup_ms = latency_ms.front();
    const double steady_pictures = double(units.size() - 1);
    run.cpu_ms = (process_cpu_ms() - cpu_start) / steady_pictures;
    run.decode_ms /= steady_pictures;
    run.codec_ms /= steady_pictures;
    run.hop_in_ms /= steady_pictures;
    run.hop_out_ms /= steady_pictures;
    std::sort(latency_ms.begin(), latency_ms.end());
    run.p50_ms = latency_ms[latency_ms.size() / 2];
    run.p95_ms = latency_ms[latency_ms.size() * 95 / 100];
    return run;
}

struct Reference {
    double fps = 0;         // without the start-up and first picture
    double whole_fps = 0;   // -benchmark's rtime for every picture
    double startup_ms = 0;  // rtime of a run that stops after the first picture
    double cpu_ms = 0;      // user and system time per picture
};

struct Timing {
    double real_s = 0;
    double processor_s = 0;
};

// -benchmark's times of decoding the clip (only its first picture with
// first_only); real time 0 when ffmpeg fails.
Timing time_ffmpeg(const QString& clip, bool first_only)
{
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-threads"), QStringLiteral("1"),
                          QStringLiteral("-benchmark"), QStringLiteral("-i"), clip};
    if (first_only)
        arguments << QStringLiteral("-frames:v") << QStringLiteral("1");
    arguments << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(300000))
        return {};
    const QString out = QString::fromUtf8(ffmpeg.readAllStandardError() + ffmpeg.readAllStandardOutput());
    const auto m = QRegularExpression(QStringLiteral("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s")).match(out);
    if (!m.hasMatch())
        return {};
    return {m.captured(3).toDouble(), m.captured(1).toDouble() + m.captured(2).toDouble()};
}

Reference run_ffmpeg(const QString& clip, int frames)
{
    const Timing first = time_ffmpeg(clip, true);
    const Timing whole = time_ffmpeg(clip, false);
    if (first.real_s <= 0 || whole.real_s <= first.real_s)
        return {};
    Reference reference;
    reference.fps = (frames - 1) / (whole.real_s - first.real_s);
    reference.whole_fps = frames / whole.real_s;
    reference.startup_ms = first.real_s * 1e3;
    reference.cpu_ms = (whole.processor_s - first.processor_s) * 1e3 / (frames - 1);
    return reference;
}

// Median time for a thread asleep on a condition variable to run again after
// it is notified, when it has slept for `idle` while the notifying thread
// was busy: the closed loop's GUI thread sleeps through every decode. On a
// virtual machine a processor idle for longer than the host's polling
// window wakes far later than one idle briefly.
double wake_up_us(std::chrono::microseconds idle)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kWakes = 300;
    std::mutex mutex;
    std::condition_variable woken;
    bool posted = false;
    Clock::time_point sent;
    std::vector<double> delays;
    std::thread sleeper([&] {
        for (int i = 0; i < kWakes; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            woken.wait(lock, [&] { return posted; });
            delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            posted = false;
        }
    });
    for (int i = 0; i < kWakes; ++i) {
        const auto start = Clock::now();
        while (Clock::now() - start < idle) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            posted = true;
            sent = Clock::now();
        }
        woken.notify_one();
        for (;;) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!posted)
                break;
        }
    }
    sleeper.join();
    std::sort(delays.begin(), delays.end());
    return delays[delays.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString clip = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QStringLiteral(ORVANE_SOURCE_DIR "/media/tests/clips/bench_720x1280_30s.h264");
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    QFile file(clip);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(clip));
        return 1;
    }
    const auto units = access_units(file.readAll());
    if (units.size() < 2) {
        std::fprintf(stderr, "%s holds fewer than two access units\n", qPrintable(clip));
        return 1;
    }
    std::printf("clip: %s, %zu access units, %d rounds, cores %s\n", qPrintable(clip), units.size(), rounds,
                qPrintable(allowed_cores()));

    FfmpegRuntime kept_loaded;
    if (!kept_loaded.load(QCoreApplication::applicationDirPath())) {
        std::fprintf(stderr, "cannot load FFmpeg: %s\n", qPrintable(kept_loaded.error_text()));
        return 1;
    }
    start_video_execution(&app);
    std::shared_ptr<D3d11VideoDevice> hardware_device;
    QString hardware_skip;
    DeviceCheck probe = create_probe_device();
    if (probe.state != DeviceCheck::ready || !attach_to_execution_thread(*probe.device)) {
        hardware_skip = probe.detail;
    } else {
        DeviceCheck session = acquire_session_device(*probe.device);
        if (session.state == DeviceCheck::ready)
            hardware_device = session.device;
        else
            hardware_skip = session.detail;
    }

    Reference reference;
    double reference_whole = 0;
    Run cpu, hardware, finished;
    // Best frame rate with the start-up included, per mode, for the last lines.
    double cpu_whole = 0, hardware_whole = 0, finished_whole = 0;
    auto keep_best = [](Run& best, double& best_whole, const Run& run) {
        if (!run.error.isEmpty()) {
            std::fprintf(stderr, "decoding failed: %s\n", qPrintable(run.error));
            std::exit(1);
        }
        if (run.fps > best.fps)
            best = run;
        best_whole = std::max(best_whole, run.whole_fps);
    };
    for (int round = 0; round < rounds; ++round) {
        const Reference r = run_ffmpeg(clip, int(units.size()));
        if (r.fps > reference.fps)
            reference = r;
        reference_whole = std::max(reference_whole, r.whole_fps);
        const Run c = run_decoder(nullptr, units);
        keep_best(cpu, cpu_whole, c);
        Run h, g;
        if (hardware_device) {
            h = run_decoder(hardware_device, units);
            keep_best(hardware, hardware_whole, h);
            // The same device without fence sync: every upload finished
            // with glFinish before the result goes out.
            orvane::sys::arm_gl_fault("fence_sync", orvane::sys::kHrFail);
            g = run_decoder(hardware_device, units);
            keep_best(finished, finished_whole, g);
            orvane::sys::disarm_gl_fault("fence_sync");
        }
        // Each round's figures: the machine's speed drifts between rounds,
        // so sides are best compared within one round.
        std::printf("round %d: ffmpeg %.1f fps, CPU mode %.1f, hardware mode %.1f, glFinish path %.1f "
                    "(start-up %.1f, %.1f, %.1f, %.1f ms)\n",
                    round + 1, r.fps, c.fps, h.fps, g.fps, r.startup_ms, c.startup_ms, h.startup_ms, g.startup_ms);
        std::fflush(stdout);
    }

    if (reference.fps <= 0)
        std::fprintf(stderr, "ffmpeg gave no -benchmark times for %s\n", qPrintable(clip));
    std::printf("ffmpeg -threads 1: %.1f fps after a start-up of %.1f ms, processor %.3f ms per picture\n",
                reference.fps, reference.startup_ms, reference.cpu_ms);
    std::printf("ControlVideoDecoder CPU mode: %.1f fps after a start-up of %.1f ms, %d pictures, decoding %.3f ms "
                "each (FFmpeg %.3f), processor %.3f ms per picture, sink-to-GUI p50 %.2f ms p95 %.2f ms, hops %.3f in "
                "and %.3f out\n",
                cpu.fps, cpu.startup_ms, cpu.ok, cpu.decode_ms, cpu.codec_ms, cpu.cpu_ms, cpu.p50_ms, cpu.p95_ms,
                cpu.hop_in_ms, cpu.hop_out_ms);
    if (hardware_device) {
        std::printf("ControlVideoDecoder hardware mode (GL slices on %s): %.1f fps after a start-up of %.1f ms, "
                    "%d pictures, decoding %.3f ms each (FFmpeg %.3f; the slice copy follows the result), processor "
                    "%.3f ms per picture, sink-to-GUI p50 %.2f ms p95 %.2f ms, hops %.3f in and %.3f out\n",
                    qPrintable(hardware_device->description), hardware.fps, hardware.startup_ms, hardware.ok,
                    hardware.decode_ms, hardware.codec_ms, hardware.cpu_ms, hardware.p50_ms, hardware.p95_ms,
                    hardware.hop_in_ms, hardware.hop_out_ms);
        std::printf("ControlVideoDecoder hardware mode, glFinish path: %.1f fps after a start-up of %.1f ms, %d "
                    "pictures, decoding and slice upload %.3f ms each (FFmpeg %.3f), processor %.3f ms per picture, "
                    "sink-to-GUI p50 %.2f ms p95 %.2f ms, hops %.3f in and %.3f out\n",
                    finished.fps, finished.startup_ms, finished.ok, finished.decode_ms, finished.codec_ms,
                    finished.cpu_ms, finished.p50_ms, finished.p95_ms, finished.hop_in_ms, finished.hop_out_ms);
    }
    std::printf("a thread woken after sleeping 1 ms: p50 %.0f us; after 20 us: %.0f us (each closed-loop picture "
                "wakes the GUI thread after a whole decode)\n",
                wake_up_us(std::chrono::microseconds(1000)), wake_up_us(std::chrono::microseconds(20)));
    auto ratio = [&](double fps) { return reference.fps > 0 ? fps / reference.fps : 0.0; };
    auto whole_ratio = [&](double fps) { return reference_whole > 0 ? fps / reference_whole : 0.0; };
    std::printf("ratio CPU mode, start-up included: %.2fx ffmpeg -threads 1\n", whole_ratio(cpu_whole));
    if (hardware_device) {
        std::printf("ratio hardware mode, glFinish path, start-up included: %.2fx ffmpeg -threads 1\n",
                    whole_ratio(finished_whole));
        std::printf("ratio hardware mode, start-up included: %.2fx ffmpeg -threads 1\n",
                    whole_ratio(hardware_whole));
    }
    std::printf("ratio CPU mode: %.2fx ffmpeg -threads 1\n", ratio(cpu.fps));
    if (hardware_device) {
        std::printf("ratio hardware mode, glFinish path: %.2fx ffmpeg -threads 1\n", ratio(finished.fps));
        std::printf("ratio hardware mode: %.2fx ffmpeg -threads 1\n", ratio(hardware.fps));
    } else
        std::printf("ratio hardware mode: skipped (%s)\n", qPrintable(hardware_skip));
    return 0;
}
