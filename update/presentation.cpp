#include "update/presentation.h"

#include "sys/named_event.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QWidget>

namespace orvane::update {

bool flush_presentation()
{
    // X11 and Wayland have no separate compositor flush we can ask for; a
    // round trip to the display server makes sure our drawing was taken.
    QGuiApplication::sync();
    return true;
}

bool signal_named_event(const QString& name)
{
    if (name.isEmpty())
        return false;
    std::uint32_t error = 0;
    auto event = sys::NamedEvent::open(name.toStdString(), &error);
    return event && event->set();
}

}  // namespace orvane::update

namespace orvane::ui {

void fade_out_window(QWidget* window, std::function<void()> done)
{
    if (!window) {
        if (done)
            done();
        return;
    }
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setDuration(120);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Closed, not only transparent: without a compositor an X11 window at
    // opacity 0 still shows.
    QObject::connect(animation, &QPropertyAnimation::finished, window, [window, done = std::move(done)] {
        window->close();
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace orvane::ui
