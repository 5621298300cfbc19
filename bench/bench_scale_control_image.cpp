// Time per call of the control-image scaler against Qt's smooth scaling,
// 1080x1920 -> 540x960, for RGB32 and premultiplied ARGB32. The scaler runs
// on the calling thread only; Qt spreads its smooth scaling over its pool.
#include "scaler/scale_control_image.h"

#include <QElapsedTimer>
#include <QByteArray>
#include <QRandomGenerator>

#include <cstdio>

namespace {

QImage noise(QImage::Format format)
{
    QImage img(1080, 1920, format);
    QRandomGenerator rng(42);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = rng.generate() | 0xFF000000u;
    }
    return img;
}

template <typename F>
double micros_per_call(F&& f, int calls)
{
    f();  // warm up
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        f();
    return double(timer.nsecsElapsed()) / 1000.0 / calls;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 50;
    const QSize box(540, 960);
    for (auto [name, format] : {std::pair{"RGB32", QImage::Format_RGB32},
                                {"ARGB32_Premultiplied", QImage::Format_ARGB32_Premultiplied}}) {
        const QImage src = noise(format);
        const double ours = micros_per_call(
            [&] { (void)orvane::media::scale_control_image(src, box, Qt::KeepAspectRatioByExpanding); }, calls);
        const double qt = micros_per_call(
            [&] { (void)src.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation); }, calls);
        std::printf("%-22s scale_control_image %8.1f us/call   QImage::scaled %8.1f us/call\n", name, ours, qt);
    }
    return 0;
}
