// The running client's frameless windows sized as the window system sees
// them, under bare Xvfb and under a window manager: the sign-in window, the
// cloud-disk window and the batch-paste dialog tell the X server their
// minimum, maximum and aspect (read back with XGetWMNormalHints), follow a
// drag of their borders with real pointer input keeping the aspect within a
// pixel and stop at their limits, and the cloud-disk window maximises to
// the size that fits its content (centred, where no window manager places it).
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/x_hints.h"
#include "tests/support/x_input.h"

#include <QDeadlineTimer>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

// A "window <name>" line read into its parts.
struct ShownWindow {
    bool shown = false;
    quint64 id = 0;
    QRect rect;
    QSize minimum;
    bool maximized = false;
};

ShownWindow parse_window(const QString& line)
{
    static const QRegularExpression pattern(QStringLiteral(
        "id= (\\d+) rect= (-?\\d+) (-?\\d+) (\\d+) (\\d+) minimum= (\\d+) (\\d+) maximized= (\\w+)"));
    const QRegularExpressionMatch m = pattern.match(line);
    ShownWindow w;
    if (!m.hasMatch())
        return w;
    w.shown = true;
    w.id = m.captured(1).toULongLong();
    w.rect = QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt());
    w.minimum = QSize(m.captured(6).toInt(), m.captured(7).toInt());
    w.maximized = m.captured(8) == QLatin1String("true");
    return w;
}

using Hints = orvane::test::XSizeHintsRead;
using orvane::test::kHintAspect;
using orvane::test::kHintMaxSize;
using orvane::test::kHintMinSize;
using orvane::test::read_size_hints;

QSize screen_size()
{
    return orvane::test::x_screen_size();
}

// How far a size is off the hinted aspect on its content (less the base):
// the pixels that its width or its height, whichever is nearer, lies off
// the size the other one asks for.
double aspect_error(const QSize& size, const Hints& hints)
{
    const double want = double(hints.min_aspect.width()) / hints.min_aspect.height();
    const double w = size.width() - hints.base.width();
    const double h = size.height() - hints.base.height();
    return std::min(std::abs(h * want - w), std::abs(w / want - h));
}

class WindowSizingProcess : public ::testing::Test {
protected:
    // The window manager when `managed`, and the stand-in's demo.
    void start(bool managed)
    {
        if (managed) {
            wm_ = std::make_unique<ChildProcess>("openbox", QStringList{"--sm-disable", "--startup", "echo openbox-ready"});
            ASSERT_TRUE(wm_->started() && !wm_->wait_for_line("openbox-ready", 30000).isEmpty()) << "openbox did not start";
        }
        standin_ = std::make_unique<orvane::test::StandIn>(QStringList{"--demo"});
        ASSERT_TRUE(standin_->started());
    }
    // The client as it starts without a saved session: on its sign-in window.
    void start_signed_out()
    {
        client_ = orvane::test::start_seamed_client(*standin_, "trace,control", {}, orvane::test::loopback_media());
        ASSERT_TRUE(client_->started());
        ASSERT_FALSE(client_->wait_for_line("[test-trace] first paint of the sign-in window", 60000).isEmpty());
    }
    // The signed-in demo client, on its main window.
    void start_signed_in()
    {
        orvane::test::save_demo_session(*standin_);
        client_ = orvane::test::start_seamed_client(*standin_, "trace,control", {}, orvane::test::loopback_media());
        ASSERT_TRUE(client_->started());
        ASSERT_FALSE(client_->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
    }
    void quit_client()
    {
        if (client_ && client_->process().state() != QProcess::NotRunning) {
            client_->write_line("quit");
            client_->wait_exit(30000);
        }
        client_.reset();
    }
    void TearDown() override { quit_client(); }

    ShownWindow window(const QString& name) { return parse_window(ask(*client_, "window " + name, "[test-trace] window " + name)); }
    // The window once `done` accepts it (or the last one seen after 30 s).
    ShownWindow window_until(const QString& name, const std::function<bool(const ShownWindow&)>& done)
    {
        ShownWindow w;
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
            w = window(name);
            if (done(w))
                break;
            QThread::msleep(50);
        }
        return w;
    }
    // The window's hints once they carry minimum, maximum and aspect.
    Hints hints_of(const ShownWindow& w)
    {
        Hints h;
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
            h = read_size_hints(w.id);
            if ((h.flags & (kHintMinSize | kHintMaxSize | kHintAspect)) == (kHintMinSize | kHintMaxSize | kHintAspect))
                break;
        }
        return h;
    }
    // Real pointer input: a press at `from`, moves in steps to `to`, a release.
    static bool drag(const QPoint& from, const QPoint& to)
    {
        QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.1",
                         "mousedown", "1"};
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            args << "sleep" << "0.05" << "mousemove" << QString::number(at.x()) << QString::number(at.y());
        }
        args << "sleep" << "0.1" << "mouseup" << "1";
        return orvane::test::xdotool_detached(args);
    }
    // Drags the window's border and returns the window once it has settled.
    ShownWindow drag_border(const QString& name, const QPoint& from, const QPoint& to)
    {
        const ShownWindow before = window(name);
        EXPECT_TRUE(drag(from, to));
        ShownWindow last = window_until(name, [&](const ShownWindow& w) { return w.rect != before.rect; });
        // Settled: the same twice in a row.
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
            QThread::msleep(100);
            const ShownWindow again = window(name);
            if (again.rect == last.rect)
                break;
            last = again;
        }
        return last;
    }

    // The checks every window passes: its hints, then drags of its right
    // edge out and in and of its bottom edge down, each keeping the aspect
    // and stopping at the limits.
    void check_window(const QString& name)
    {
        SCOPED_TRACE(name.toStdString());
        const ShownWindow shown = window_until(name, [](const ShownWindow& w) { return w.shown; });
        ASSERT_TRUE(shown.shown);
        const Hints hints = hints_of(shown);
        ASSERT_EQ(hints.flags & (kHintMinSize | kHintMaxSize | kHintAspect), kHintMinSize | kHintMaxSize | kHintAspect) << hints.flags;
        EXPECT_EQ(hints.minimum, shown.minimum);
        EXPECT_EQ(hints.min_aspect, hints.max_aspect);
        ASSERT_FALSE(hints.min_aspect.isEmpty());
        // The maximum: the content's aspect fitted into the screen (its
        // work area here, where nothing takes a part of it).
        const QSize screen = screen_size();
        const double k = std::min(double(screen.width()) / hints.min_aspect.width(),
                                  double(screen.height()) / hints.min_aspect.height());
        EXPECT_EQ(hints.maximum, QSize(int(std::floor(hints.min_aspect.width() * k)), int(std::floor(hints.min_aspect.height() * k))));
        EXPECT_LE(aspect_error(shown.rect.size(), hints), 1.0) << shown.rect.width() << "x" << shown.rect.height();

        // Its right edge dragged 120 px out: wider and taller by the aspect.
        const QRect r = shown.rect;
        const QPoint right(r.x() + r.width() - 2, r.y() + r.height() / 2);
        const ShownWindow wider = drag_border(name, right, right + QPoint(120, 0));
        EXPECT_NEAR(wider.rect.width(), r.width() + 120, 1);
        EXPECT_GT(wider.rect.height(), r.height());
        EXPECT_EQ(wider.rect.topLeft(), r.topLeft());
        EXPECT_LE(aspect_error(wider.rect.size(), hints), 1.0) << wider.rect.width() << "x" << wider.rect.height();

        // Dragged far in: it stops at its minimum.
        const QRect w = wider.rect;
        const QPoint edge(w.x() + w.width() - 2, w.y() + w.height() / 2);
        const ShownWindow least = drag_border(name, edge, QPoint(w.x() + 20, edge.y()));
        EXPECT_NEAR(least.rect.width(), hints.minimum.width(), 1);
        EXPECT_GE(least.rect.height(), hints.minimum.height() - 1);
        EXPECT_LE(aspect_error(least.rect.size(), hints), 1.0) << least.rect.width() << "x" << least.rect.height();

        // Its left edge to the screen's left, then its right edge to the
        // screen's right: it stops at its maximum.
        const QRect l = least.rect;
        const QPoint left(l.x() + 2, l.y() + l.height() / 2);
        const ShownWindow moved = drag_border(name, left, QPoint(0, left.y()));
        EXPECT_LE(aspect_error(moved.rect.size(), hints), 1.0);
        const QRect m = moved.rect;
        const QPoint far(m.x() + m.width() - 2, m.y() + m.height() / 2);
        const ShownWindow most = drag_border(name, far, QPoint(screen.width() - 1, far.y()));
        EXPECT_NEAR(most.rect.width(), hints.maximum.width(), 1);
        EXPECT_NEAR(most.rect.height(), hints.maximum.height(), 1);
        EXPECT_LE(aspect_error(most.rect.size(), hints), 1.0) << most.rect.width() << "x" << most.rect.height();
        EXPECT_EQ(read_size_hints(shown.id).min_aspect, hints.min_aspect);  // still there after Qt's rewrites
    }

    // The cloud-disk window maximised and restored by its own button: the
    // size that fits its content into the screen, centred where no window
    // manager places it (a manager puts a maximised window at its own place).
    void check_maximise(bool managed)
    {
        const ShownWindow before = window("cloudDiskWindow");
        const Hints hints = hints_of(before);
        const QSize screen = screen_size();
        ask(*client_, "click cloudDiskWindowMaximize 0", "[test-trace] clicked ");
        const ShownWindow big = window_until("cloudDiskWindow", [&](const ShownWindow& w) {
            return w.maximized && w.rect.size() == hints.maximum;
        });
        EXPECT_TRUE(big.maximized);
        EXPECT_EQ(big.rect.size(), hints.maximum);
        EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(big.rect)) << big.rect.x() << "," << big.rect.y();
        if (!managed) {
            EXPECT_EQ(big.rect, QRect(QPoint((screen.width() - hints.maximum.width()) / 2,
                                             (screen.height() - hints.maximum.height()) / 2),
                                      hints.maximum));
        }
        ask(*client_, "click cloudDiskWindowMaximize 0", "[test-trace] clicked ");
        const ShownWindow back =
            window_until("cloudDiskWindow", [&](const ShownWindow& w) { return !w.maximized && w.rect == before.rect; });
        EXPECT_FALSE(back.maximized);
        EXPECT_EQ(back.rect, before.rect);
    }

    void run_all(bool managed)
    {
        // The sign-in window as a signed-out client opens on it.
        ASSERT_NO_FATAL_FAILURE(start_signed_out());
        check_window("signInWindow");
        quit_client();

        ASSERT_NO_FATAL_FAILURE(start_signed_in());
        ASSERT_EQ(ask(*client_, "open-cloud-disk 101", "[test-trace] open-cloud-disk "),
                  "[test-trace] open-cloud-disk done= 101");
        check_window("cloudDiskWindow");
        check_maximise(managed);

        // The wall lists the demo devices a little after the first paint.
        const QString opened = orvane::test::ask_until(
            *client_, "batch-paste 101 102", "[test-trace] batch-paste dialog=",
            [](const QString& l) { return l.endsWith("open"); }, 60000);
        ASSERT_EQ(opened, "[test-trace] batch-paste dialog= open");
        check_window("batchPasteDialog");
    }

    orvane::test::IsolatedEnvironment isolated_;
    std::unique_ptr<ChildProcess> wm_;
    std::unique_ptr<orvane::test::StandIn> standin_;
    std::unique_ptr<ChildProcess> client_;
};

TEST_F(WindowSizingProcess, WithoutAWindowManager)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    run_all(false);
}

TEST_F(WindowSizingProcess, UnderAWindowManager)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    run_all(true);
}

}  // namespace
