// Time per call of the control-image scaler against Qt's smooth scaling,
// shrinking 1080x1920 -> 540x960 and growing 540x960 -> 1080x1920, for RGB32
// and premultiplied ARGB32. Both run in this one process, pinned to one
// core: the scaler uses the calling thread only, while Qt would otherwise
// spread its smooth scaling over its pool. The last lines are the speed
// ratios (Qt's time / the scaler's time; above 1 the scaler is faster).
//
//     build/bench/bench_scale_control_image [calls]
#include "scaler/scale_control_image.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <sched.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

QImage noise(QSize size, QImage::Format format)
{
    QImage img(size, format);
    QRandomGenerator rng(42);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = rng.generate() | 0xFF000000u;
    }
    return img;
}

// Best of three rounds, in microseconds per call.
template <typename F>
double micros_per_call(F&& f, int calls)
{
    f();  // warm up
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < calls; ++i)
            f();
        const double t = double(timer.nsecsElapsed()) / 1000.0 / calls;
        best = round == 0 ? t : std::min(best, t);
    }
    return best;
}

// Pins the process to the core it runs on now; that core's number, or -1.
int pin_to_one_core()
{
    const int core = sched_getcpu();
    if (core < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? core : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 40;
    const int core = pin_to_one_core();
    if (core >= 0)
        std::printf("pinned to core %d (both sides)\n", core);
    else
        std::printf("not pinned: sched_setaffinity failed\n");

    struct Case {
        const char* direction;
        QSize from;
        QSize box;
    };
    const Case cases[] = {{"shrink", {1080, 1920}, {540, 960}}, {"grow", {540, 960}, {1080, 1920}}};
    std::vector<std::string> ratios;
    for (const Case& c : cases) {
        for (auto [name, format] : {std::pair{"RGB32", QImage::Format_RGB32},
                                    {"ARGB32_Premultiplied", QImage::Format_ARGB32_Premultiplied}}) {
            const QImage src = noise(c.from, format);
            const double ours = micros_per_call(
                [&] { (void)orvane::media::scale_control_image(src, c.box, Qt::KeepAspectRatioByExpanding); },
                calls);
            const double qt = micros_per_call(
                [&] { (void)src.scaled(c.box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation); }, calls);
            std::printf("%-6s %-22s scale_control_image %8.1f us/call   QImage::scaled %8.1f us/call\n",
                        c.direction, name, ours, qt);
            char line[128];
            std::snprintf(line, sizeof line, "ratio %s %dx%d->%dx%d %s: %.2fx Qt smooth scaling", c.direction,
                          c.from.width(), c.from.height(), c.box.width(), c.box.height(), name, qt / ours);
            ratios.push_back(line);
        }
    }
    for (const std::string& r : ratios)
        std::printf("%s\n", r.c_str());
    return 0;
}
