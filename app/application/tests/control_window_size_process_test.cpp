// The running client's control window keeps the size its user gave it, on a
// 1920x1080 X screen (content scaled by 0.75) under a window manager: the
// window is resized by a real pointer drag of its border, turned by its
// rotate button and switched to another route through the route menu, all
// clicked through the X server; its size is read back from the X server
// after each step.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_desktop_test.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_hints.h"
#include "tests/support/x_input.h"

#include <QDeadlineTimer>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

// The control window as the client's seam tells it.
struct Frame {
    quint64 id = 0;
    bool landscape = false;
    int manual = 0;
};

Frame control_frame(ChildProcess& client)
{
    static const QRegularExpression pattern(
        QStringLiteral("id= (\\d+) rect= .* orientation= (\\w+) manual= (\\d+)"));
    const QRegularExpressionMatch m =
        pattern.match(ask(client, "control-window-frame", "[test-trace] control-window-frame "));
    Frame f;
    if (m.hasMatch()) {
        f.id = m.captured(1).toULongLong();
        f.landscape = m.captured(2) == QLatin1String("landscape");
        f.manual = m.captured(3).toInt();
    }
    return f;
}

bool click(const QPoint& at)
{
    return orvane::test::xdotool_detached(
        {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1", "click", "1"});
}

// A press at `from`, moves in steps to `to`, a release: a user's drag.
bool drag(const QPoint& from, const QPoint& to)
{
    QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.2",
                     "mousedown", "1"};
    for (int step = 1; step <= 5; ++step) {
        const QPoint at = from + (to - from) * step / 5;
        args << "sleep" << "0.05" << "mousemove" << QString::number(at.x()) << QString::number(at.y());
    }
    args << "sleep" << "0.2" << "mouseup" << "1";
    return orvane::test::xdotool_detached(args);
}

// The window's rectangle on the X server once `done` accepts it and it has
// stayed the same over three reads; the last one read after 30 s.
QRect settled_rect(quint64 id, const std::function<bool(const QRect&)>& done)
{
    QRect last;
    int same = 0;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        const QRect now = orvane::test::read_window_rect(id);
        same = now == last ? same + 1 : 0;
        last = now;
        if (done(now) && same >= 2)
            break;
    }
    return last;
}

std::string size_text(const QSize& s)
{
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

bool near(const QSize& a, const QSize& b, int slack = 2)
{
    return std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

class ControlWindowSizeProcess : public orvane::test::DemoDesktopTest {
protected:
    // Waits for the surface's orientation, then for the window to settle on
    // the X server.
    QSize size_when(bool landscape, const QSize& expected)
    {
        ChildProcess& client = *demo_->client;
        EXPECT_TRUE(orvane::test::wait_until([&] { return control_frame(client).landscape == landscape; }, 30000))
            << (landscape ? "never turned to landscape" : "never turned to portrait");
        return settled_rect(id_, [&](const QRect& r) { return near(r.size(), expected); }).size();
    }

    quint64 id_ = 0;
};

TEST_F(ControlWindowSizeProcess, RotationsAndARouteChangeKeepTheUsersSize)
{
    demo_ = std::make_unique<orvane::test::SignedInDemo>("trace,control", orvane::test::loopback_media());
    ASSERT_TRUE(demo_->standin.started());
    ChildProcess& client = *demo_->client;
    ASSERT_TRUE(orvane::test::shell_ready(client));

    // Device 101's window, streaming (its first picture decides the
    // orientation: portrait).
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            client.write_line("open-device 101");
            const QString line = ask(client, "control-windows", "[test-trace] control-windows ");
            return line.contains(" count= 1 ") && !line.endsWith(":0");
        },
        60000));
    Frame frame = control_frame(client);
    ASSERT_NE(frame.id, 0u);
    ASSERT_FALSE(frame.landscape);
    id_ = frame.id;

    // It opens at its design size scaled by the screen's 0.75.
    const QRect opened = settled_rect(id_, [](const QRect& r) { return !r.isEmpty(); });
    EXPECT_TRUE(near(opened.size(), QSize(445, 756))) << size_text(opened.size());

    // The user drags its bottom border up by 70 px: the window shrinks
    // around its centre, keeping its aspect, until its bottom edge is where
    // the pointer was released (a loaded client can rest on a size of the
    // drag's way for a while; that is not the user's size).
    const QPoint border(opened.center().x(), opened.bottom() - 1);
    ASSERT_TRUE(drag(border, border - QPoint(0, 70)));
    const int released = border.y() - 70;
    const QRect resized = settled_rect(id_, [&](const QRect& r) { return std::abs(r.bottom() - released) <= 3; });
    ASSERT_LE(std::abs(resized.bottom() - released), 3) << size_text(resized.size()) << " bottom " << resized.bottom();
    ASSERT_LT(resized.height(), opened.height() - 100) << size_text(resized.size());
    const QSize user = resized.size();
    EXPECT_NEAR(user.width() * 1008.0 / 593, user.height(), 2) << size_text(user);
    // At the user's scale, the landscape design (1017 x 584).
    const QSize turned(qRound(1017.0 * user.height() / 1008), qRound(584.0 * user.height() / 1008));

    const QRect rotate = orvane::test::shown_rect_of(client, "controlRotateButton");
    ASSERT_FALSE(rotate.isEmpty());
    ASSERT_TRUE(click(rotate.center()));
    QSize now = size_when(true, turned);
    EXPECT_TRUE(near(now, turned)) << "landscape " << size_text(now) << " wanted " << size_text(turned);

    ASSERT_TRUE(click(orvane::test::shown_rect_of(client, "controlRotateButton").center()));
    now = size_when(false, user);
    EXPECT_TRUE(near(now, user)) << "portrait again " << size_text(now) << " wanted " << size_text(user);

    // Turned once more, then another route from the route menu: the new
    // stream's first picture turns the window back to the device's portrait,
    // at the user's size.
    ASSERT_TRUE(click(orvane::test::shown_rect_of(client, "controlRotateButton").center()));
    now = size_when(true, turned);
    EXPECT_TRUE(near(now, turned)) << "landscape again " << size_text(now) << " wanted " << size_text(turned);
    ASSERT_TRUE(click(orvane::test::shown_rect_of(client, "controlRouteButton").center()));
    const QString route = orvane::test::text_of(orvane::test::read_widget_until(
        client, "contextMenuEntry 1", [](const QString& r) { return orvane::test::is_visible(r); }));
    ASSERT_FALSE(route.isEmpty());
    ASSERT_TRUE(click(orvane::test::shown_rect_of(client, "contextMenuEntry", 1).center()));
    EXPECT_TRUE(orvane::test::wait_until(
        [&] {
            return ask(client, "control-window", "[test-trace] control-window ").contains(" route= " + route + " ");
        },
        30000))
        << route.toStdString();
    now = size_when(false, user);
    EXPECT_TRUE(near(now, user)) << "after the route change " << size_text(now) << " wanted " << size_text(user);
    frame = control_frame(client);
    EXPECT_GT(frame.manual, 0);
}

}  // namespace
