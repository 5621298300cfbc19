#pragma once

// The desktop services of the test's X server, started and stopped by the
// tests: a compositing manager (xcompmgr), a window manager (openbox) and a
// stand-in system tray (an owner of the tray selection), for the windows
// whose form follows what the desktop offers.

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// Whether a compositing manager, a window manager or a system tray owns its
// selection on the X screen now.
bool x_compositor_running();
bool x_window_manager_running();
bool x_system_tray_running();

// A desktop program run for a test: started on construction when asked,
// waited for until it runs (processing this process's events), ended with
// the object.
class XDesktopProgram {
public:
    XDesktopProgram(QString program, bool (*running)(), bool start_now = true);
    ~XDesktopProgram();

    // False when it did not come up, or did not go, within 20 s.
    bool start();
    bool stop();

private:
    QString program_;
    bool (*running_)();
    QProcess process_;
};

struct XCompositor : XDesktopProgram {
    explicit XCompositor(bool start_now = true) : XDesktopProgram(QStringLiteral("xcompmgr"), x_compositor_running, start_now) {}
};
struct XWindowManager : XDesktopProgram {
    explicit XWindowManager(bool start_now = true) : XDesktopProgram(QStringLiteral("openbox"), x_window_manager_running, start_now) {}
};

// Holds the X screen's system tray selection while it lives: Qt then counts
// a tray as present (no icon is ever shown in it).
class XTrayOwner {
public:
    XTrayOwner();
    ~XTrayOwner();
    bool held() const;

private:
    struct X11;
    std::unique_ptr<X11> x11_;
};

// One compositor for a whole test program, for the tests of the Parts'
// translucent look: register with
// ::testing::AddGlobalTestEnvironment(new CompositedSuite).
class CompositedSuite : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // The suite's compositor, to stop and start within a test.
    static XCompositor* compositor();
};

}  // namespace orvane::test
