// Cost of one event delivery on the user-interface thread through the
// client's application object (view kind, hang-monitor section, timing) next
// to a plain QApplication, for a receiver deep inside a control window.
// Run with QT_QPA_PLATFORM=offscreen. Pass "plain" to measure QApplication.
#include "app/application/orvane_application.h"
#include "app/diagnostics/hang_monitor.h"
#include "ui/control/control_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

class Sink : public QWidget {
public:
    using QWidget::QWidget;
    bool event(QEvent* e) override { return e->type() == QEvent::User ? true : QWidget::event(e); }
};

double nanos_per_delivery(QObject* receiver, int calls)
{
    QEvent e(QEvent::User);
    for (int i = 0; i < 1000; ++i)
        QCoreApplication::sendEvent(receiver, &e);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        QCoreApplication::sendEvent(receiver, &e);
    return double(timer.nsecsElapsed()) / calls;
}

int run(int depth)
{
    orvane::ui::ControlWindow window({}, {});
    QWidget* parent = &window;
    for (int i = 0; i < depth; ++i)
        parent = new QWidget(parent);
    Sink sink(parent);
    const double ns = nanos_per_delivery(&sink, 2000000);
    std::printf("delivery through %d parents: %.1f ns\n", depth, ns);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool plain = argc > 1 && std::strcmp(argv[1], "plain") == 0;
    if (plain) {
        QApplication app(argc, argv);
        std::printf("QApplication\n");
        return run(1) | run(8);
    }
    orvane::app::OrvaneApplication app(argc, argv);
    QTemporaryDir logs;
    // The section is real; without a sampler program nearby no heartbeat runs.
    app.set_hang_monitor(std::make_unique<orvane::platform::HangMonitor>(logs.path(), logs.path()));
    std::printf("OrvaneApplication\n");
    return run(1) | run(8);
}
