// Child process for the DPI and font tests: each mode needs a fresh process
// (settings that only count before the application object exists, the first
// font request of a process).
#include "app/ui_setup/high_dpi.h"
#include "app/ui_setup/ui_fonts.h"

#include <QtGui/private/qhighdpiscaling_p.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// configure_high_dpi has to come before the QGuiApplication, which reads the scaling attributes,
// the rounding policy and QT_FONT_DPI while it starts. The parent test compares the printed line
// as a whole, so its wording and order are fixed.
int configure(int argc, char** argv)
{
    orvane::ui::configure_high_dpi();
    QGuiApplication app(argc, argv);
    const bool dpi = QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling);
    const bool pixmaps = QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps);
    const bool pass_through =
        QGuiApplication::highDpiScaleFactorRoundingPolicy() == Qt::HighDpiScaleFactorRoundingPolicy::PassThrough;
    std::printf("font_dpi %s scaling %d pixmaps %d pass_through %d\n", qgetenv("QT_FONT_DPI").constData(), dpi,
                pixmaps, pass_through);
    return 0;
}

int track(int argc, char** argv)
{
    orvane::ui::configure_high_dpi();
    QGuiApplication app(argc, argv);
    orvane::ui::track_screen_scale(&app);
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Asking with a null screen gives the factor common to all screens. It is printed to show that
    // scaling the primary screen leaves it at 1.
    const qreal global = QHighDpiScaling::factor(static_cast<const QScreen*>(nullptr));
    // A ratio of -1 stands for no primary screen. The %g format drops trailing zeros, so the
    // parent expects "1" and "0.75".
    std::printf("global %g primary %g ratio %g content %g\n", global, orvane::ui::screen_fit_factor(primary),
                primary ? primary->devicePixelRatio() : -1.0, orvane::ui::screen_content_scale(primary));
    return 0;
}

int concurrent(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Has to equal the number of threads started below; with fewer threads the count would never
    // reach 0 and they would spin forever.
    std::atomic<int> waiting{8};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            --waiting;
            // Holds each thread until all eight have arrived, so that their first font requests
            // overlap and really compete for the single load.
            while (waiting.load() > 0)
                std::this_thread::yield();
            const QFont font = orvane::ui::build_ui_font(16.5, 96, 50);
            if (font.family() != orvane::ui::ui_font_family())
                ++wrong;
        });
    }
    // The threads use waiting and wrong by reference, so they have to end before the results are
    // read and the locals go away.
    for (auto& t : threads)
        t.join();
    QFontDatabase db;
    std::printf("loads %d styles %d wrong %d\n", orvane::ui::ui_font_load_count(),
                int(db.styles(orvane::ui::ui_font_family()).size()), wrong.load());
    return 0;
}

int font(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QFont f = orvane::ui::build_ui_font(16.5, 96, 50);
    // Reached only if the fonts loaded: a missing file ends the process inside build_ui_font, and
    // the parent checks that no such line appears.
    std::printf("font %s\n", qPrintable(f.family()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    // Unbuffered output reaches the parent's pipe at once and is not lost if the process aborts.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!std::strcmp(mode, "configure"))
        return configure(argc, argv);
    if (!std::strcmp(mode, "track"))
        return track(argc, argv);
    if (!std::strcmp(mode, "concurrent"))
        return concurrent(argc, argv);
    if (!std::strcmp(mode, "font"))
        return font(argc, argv);
    // An unknown or absent mode gives exit code 2, distinct from the 0 of a finished mode.
    std::fprintf(stderr, "usage: ui_setup_probe configure|track|concurrent|font\n");
    return 2;
}
