/*
 * Finds the visible captcha dialog among the application's top-level windows and works it with
 * mouse events sent straight to its handle. A lookup returns a snapshot of plain pointers on which
 * the sends and drags act, so it has to be repeated for each new dialog. The automatic answer
 * polls from the event loop, which lets its caller go on into a blocking dialog call.
 */
#include "ui/components/tests/captcha_puzzle.h"

#include "ui/components/slider_stage.h"
#include "ui/components/window_canvas.h"

#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace orvane::test {

Puzzle Puzzle::find()
{
    Puzzle p;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("captchaSliderDialog") && w->isVisible())
            p.dialog = w;
    if (!p.dialog)
        return p;
    // The panel lives in the canvas's scene, not under the dialog.
    auto* canvas = dynamic_cast<ui::WindowCanvas*>(p.dialog->findChild<QGraphicsView*>());
    QWidget* content = canvas ? canvas->content_widget() : nullptr;
    // Without content the result has a dialog but null parts, so callers must check the parts they
    // use.
    if (!content)
        return p;
    p.stage = content->findChild<ui::components::SliderStage*>(QStringLiteral("captchaSliderStage"));
    p.handle = content->findChild<QPushButton*>(QStringLiteral("captchaSliderHandle"));
    p.track = content->findChild<QWidget*>(QStringLiteral("captchaSliderTrack"));
    p.fill = content->findChild<QWidget*>(QStringLiteral("captchaSliderFill"));
    p.hint = content->findChild<QLabel*>(QStringLiteral("captchaSliderHint"));
    p.close = content->findChild<QPushButton*>(QStringLiteral("captchaSliderClose"));
    return p;
}

QTimer* Puzzle::timer(const char* name) const
{
    return dialog->findChild<QTimer*>(QLatin1String(name));
}

void Puzzle::send(QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) const
{
    QMouseEvent event(type, QPointF(x, 26), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
}

void Puzzle::drag_to(int x, bool release) const
{
    send(QEvent::MouseButtonPress, 26, Qt::LeftButton, Qt::LeftButton);
    // Event positions are relative to the handle, which moves under the mouse, so its current x is
    // subtracted every time. For x = 100 from 0, the first move is sent at 26 + 50 - 0 = 76 and
    // the second at 26 + 100 - 50 = 76.
    send(QEvent::MouseMove, 26 + (x / 2) - handle->x(), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, 26 + x - handle->x(), Qt::NoButton, Qt::LeftButton);
    if (release)
        send(QEvent::MouseButtonRelease, 26, Qt::LeftButton, Qt::NoButton);
}

void answer_next_puzzle(bool pass)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, pass] {
        const Puzzle p = Puzzle::find();
        if (!p.handle)
            return;
        // This lambda is the timer's own slot, so the timer is deleted later and not here.
        poll->deleteLater();
        if (pass)
            p.drag_to(p.track->property("targetX").toInt());
        else
            p.close->click();
    });
    poll->start();
}

}  // namespace orvane::test
