#include "ui/components/desktop_forms.h"

#include "sys/desktop_watch.h"
#include "sys/window_input.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtDebug>

#include <memory>
#include <vector>

namespace orvane::ui {

namespace {

// The process's one watch, a child of the application object.
class DesktopState : public QObject {
public:
    explicit DesktopState(QObject* parent) : QObject(parent)
    {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            watch_ = sys::DesktopWatch::open_x11();
        if (watch_) {
            watch_->set_composited_handler([this](bool composited) { announce(composited); });
            qInfo().noquote() << "[desktop] compositor=" << (watch_->composited() ? "true" : "false");
        }
    }

    bool translucent() const { return !watch_ || watch_->composited(); }
    bool window_manager() const { return !watch_ || watch_->window_manager(); }

    void follow(QObject* context, std::function<void(bool)> changed)
    {
        followers_.push_back({QPointer<QObject>(context), std::move(changed)});
    }

    static DesktopState* get()
    {
        static QPointer<DesktopState> state;
        if (!state && QCoreApplication::instance())
            state = new DesktopState(QCoreApplication::instance());
        return state;
    }

private:
    void announce(bool composited)
    {
        qInfo().noquote() << "[desktop] compositor changed running=" << (composited ? "true" : "false");
        // A follower may add followers or go while it is called.
        std::vector<Follower> now = followers_;
        for (Follower& follower : now) {
            if (follower.context)
                follower.changed(composited);
        }
        std::vector<Follower> kept;
        for (Follower& follower : followers_) {
            if (follower.context)
                kept.push_back(std::move(follower));
        }
        followers_ = std::move(kept);
    }

    struct Follower {
        QPointer<QObject> context;
        std::function<void(bool)> changed;
    };

    std::unique_ptr<sys::DesktopWatch> watch_;
    std::vector<Follower> followers_;
};

}  // namespace

bool translucent_windows_shown()
{
    DesktopState* state = DesktopState::get();
    return !state || state->translucent();
}

void follow_translucency(QObject* context, std::function<void(bool)> changed)
{
    if (DesktopState* state = DesktopState::get(); state && context && changed)
        state->follow(context, std::move(changed));
}

bool window_manager_running()
{
    DesktopState* state = DesktopState::get();
    return !state || state->window_manager();
}

}  // namespace orvane::ui

namespace orvane::ui {

void pass_pointer_through(QWidget* window)
{
    // Qt asks the same of the X server for Qt::WindowTransparentForInput,
    // yet the window still takes the pointer: a tooltip shown over its
    // anchor made the anchor lose the pointer and the tooltip hide again.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    window->winId();
    // The native window as it is now: the widget's own id can be that of a
    // window Qt made first and replaced.
    QWindow* native = window->windowHandle();
    void* connection = QGuiApplication::platformNativeInterface()->nativeResourceForIntegration("connection");
    if (!native || !sys::pass_pointer_through(native->winId(), connection))
        qWarning().noquote() << "[desktop] window cannot let the pointer through name=" << window->objectName();
}

}  // namespace orvane::ui
