#include "tests/support/x_desktop.h"

#include "sys/desktop_watch.h"
#include "tests/support/wait.h"

#include <QStringList>

#include <X11/Xlib.h>

namespace orvane::test {

namespace {

std::unique_ptr<XCompositor> g_suite_compositor;

// The owner of a selection of the default screen, asked over a connection
// of its own.
bool selection_owned(const char* prefix)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The selection is named per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const QByteArray name = QByteArray(prefix) + QByteArray::number(DefaultScreen(display));
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, name.constData(), False)) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace

bool x_compositor_running()
{
    const std::unique_ptr<sys::DesktopWatch> watch = sys::DesktopWatch::open_x11();
    return watch && watch->composited();
}

bool x_window_manager_running()
{
    const std::unique_ptr<sys::DesktopWatch> watch = sys::DesktopWatch::open_x11();
    return watch && watch->window_manager();
}

bool x_system_tray_running()
{
    return selection_owned("_NET_SYSTEM_TRAY_S");
}

XDesktopProgram::XDesktopProgram(QString program, bool (*running)(), bool start_now)
    : program_(std::move(program)), running_(running)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (start_now)
        start();
}

XDesktopProgram::~XDesktopProgram()
{
    stop();
}

bool XDesktopProgram::start()
{
    // A process already running is not started twice; the call then only waits for the service.
    if (process_.state() == QProcess::NotRunning) {
        process_.start(program_, QStringList());
        if (!process_.waitForStarted(10000))
            return false;
    }
    return wait_until([this] { return running_(); }, 20000);
}

bool XDesktopProgram::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        // Asks politely first and kills after 10 s.
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // The result is false while the service is still seen, even if this process has ended, for
    // example when another program provides it.
    return wait_until([this] { return !running_(); }, 20000);
}

struct XTrayOwner::X11 {
    Display* display = nullptr;
    Window window = 0;
    Atom selection = 0;
};

XTrayOwner::XTrayOwner() : x11_(std::make_unique<X11>())
{
    x11_->display = XOpenDisplay(nullptr);
    if (!x11_->display)
        return;
    Display* d = x11_->display;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(d));
    x11_->selection = XInternAtom(d, name.constData(), False);
    // A selection is owned by a window, so a 1 by 1 one is made for it; it is not mapped and stays
    // invisible.
    x11_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, x11_->selection, x11_->window, CurrentTime);
    // Xlib buffers requests. The sync makes the server handle the claim before the constructor
    // returns, so a check over another connection already sees the owner.
    XSync(d, False);
}

XTrayOwner::~XTrayOwner()
{
    if (x11_->display)
        XCloseDisplay(x11_->display);  // the selection goes with the connection
}

bool XTrayOwner::held() const
{
    // Compares with the own window, since another client may take the selection over later.
    return x11_->display && XGetSelectionOwner(x11_->display, x11_->selection) == x11_->window;
}

void CompositedSuite::SetUp()
{
    g_suite_compositor = std::make_unique<XCompositor>();
    // The compositor's constructor reports no failure, so the screen is asked directly.
    ASSERT_TRUE(x_compositor_running()) << "xcompmgr did not start";
}

void CompositedSuite::TearDown()
{
    g_suite_compositor.reset();
}

XCompositor* CompositedSuite::compositor()
{
    return g_suite_compositor.get();
}

}  // namespace orvane::test
