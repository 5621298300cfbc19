/*
 * Exercises the application object's event delivery and its window hand-off at start-up, then host
 * window lookup and command-line parsing on their own. Delivery tests send a private event and let
 * the receiver record the view kind and hang monitor state while it handles it; the test then
 * checks what is left afterwards. Hand-off tests show real windows, pump the event loop and judge
 * progress by log lines, opacity and a named event. One application built in main serves the whole
 * run, so the fixture gives it a fresh monitor before a test and clears its monitor and ready
 * event after it.
 */
#include "app/application/command_line.h"
#include "app/application/host_window.h"
#include "app/application/orvane_application.h"
#include "update/update_splash.h"
#include "app/diagnostics/hang_monitor.h"
#include "app/platform/view_kind.h"
#include "sys/named_event.h"
#include "sys/named_section.h"
#include "tests/support/skipped_cases.h"
#include "tests/support/test_env.h"
#include "ui/account/main_window.h"
#include "ui/control/control_window.h"
#include "ui/shell/application_window.h"

#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QMutex>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orvane;
using app::OrvaneApplication;

namespace {

using test::clear_log;
using test::logged;

OrvaneApplication* application()
{
    // The unchecked cast holds because main builds an OrvaneApplication before any test runs.
    return static_cast<OrvaneApplication*>(QCoreApplication::instance());
}

// Pumps the event loop from inside the test, since paints, timers and posted calls would otherwise
// not run. The condition is tested before the clock, so one that already holds succeeds at once;
// the short sleep keeps the loop from spinning.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A type from Qt's user range, 1001 as a number, so a receiver does not mistake an event Qt sends
// by itself for the test's own.
const QEvent::Type kProbeEvent = QEvent::Type(QEvent::User + 1);

// Records what the thread and the hang monitor say while it handles an event.
class Probe : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> on_event;
    // -1 means that no event was recorded; the tests expect kinds from 0 to 3, so an undelivered
    // event cannot pass for a real reading.
    int seen_kind = -1;
    int seen_monitor_type = -1;
    int seen_monitor_kind = -1;

    bool event(QEvent* e) override
    {
        // Mouse presses are recorded too, so that a nested delivery can carry a different type
        // from the probe event around it.
        if (e->type() != kProbeEvent && e->type() != QEvent::MouseButtonPress)
            return QWidget::event(e);
        seen_kind = platform::current_view_kind();
        if (auto* m = application()->hang_monitor()) {
            seen_monitor_type = m->event_type();
            seen_monitor_kind = m->view_kind();
        }
        // Runs after the readings are taken, so a delivery nested in on_event cannot alter what
        // this probe saw on entry.
        if (on_event)
            on_event();
        return true;
    }
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_log();
        qunsetenv("ORVANE_TEST_SEAMS");
        application()->set_hang_monitor(std::make_unique<platform::HangMonitor>(env.root()));
    }
    void TearDown() override
    {
        // The application outlives the test, so whatever stays set would reach the next one. The
        // monitor was built on env.root() and is replaced here, before the fixture's env member is
        // destroyed.
        application()->set_hang_monitor(nullptr);
        application()->set_update_ready_event({});
        qunsetenv("ORVANE_TEST_SEAMS");
    }

    test::IsolatedEnvironment env;
};

int deliver(QObject* receiver)
{
    // sendEvent handles the event before it returns, so it can live on the stack and the
    // receiver's answer comes straight back.
    QEvent e(kProbeEvent);
    return QCoreApplication::sendEvent(receiver, &e);
}

TEST_F(ApplicationTest, ViewKindDuringDeliveryFollowsTheWindowType)
{
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget* probe_parent_holder)> build;
        int expected;
    };
    ui::ControlWindow control({}, {});
    QWidget control_marked(&control);
    control_marked.setProperty(platform::view_kind_property, 1);
    ui::ApplicationWindow shell({}, {}, nullptr, nullptr);
    QWidget shell_plain(&shell);
    QWidget shell_marked(&shell);
    shell_marked.setProperty(platform::view_kind_property, 1);
    QWidget plain;
    QWidget plain_marked;
    plain_marked.setProperty(platform::view_kind_property, 3);

    // The probe is created as a child of each listed widget. A control window gives 2 even when a
    // widget inside it is marked 1; an application window gives 3 unless the widget carries a
    // mark, so shell_marked gives 1. Elsewhere the mark decides, or 0 without one.
    const std::vector<std::pair<QWidget*, int>> cases = {
        {&control_marked, 2}, {&control, 2}, {&shell_plain, 3}, {&shell_marked, 1}, {&plain, 0}, {&plain_marked, 3},
    };
    auto* monitor = application()->hang_monitor();
    for (const auto& [parent, expected] : cases) {
        Probe probe(parent);
        // Distinct values that no delivery here produces: finding 7, 41 and 42 afterwards shows
        // that the previous values were put back, not merely reset to zero.
        platform::exchange_view_kind(7);
        monitor->swap_event_type(41);
        monitor->swap_view_kind(42);
        deliver(&probe);
        EXPECT_EQ(probe.seen_kind, expected);
        EXPECT_EQ(probe.seen_monitor_kind, expected);
        EXPECT_EQ(probe.seen_monitor_type, int(kProbeEvent));
        EXPECT_EQ(platform::current_view_kind(), 7);
        EXPECT_EQ(monitor->event_type(), 41);
        EXPECT_EQ(monitor->view_kind(), 42);
    }
    // The thread's view kind is not part of the fixture and would carry over; the nested delivery
    // test expects to end on 0.
    platform::exchange_view_kind(0);
    monitor->swap_event_type(0);
    monitor->swap_view_kind(0);
}

TEST_F(ApplicationTest, NestedDeliveriesRestoreTheOuterValues)
{
    ui::ApplicationWindow shell({}, {}, nullptr, nullptr);
    Probe outer(&shell);
    ui::ControlWindow control({}, {});
    Probe inner(&control);
    int kind_after_inner = -1;
    int monitor_type_after_inner = -1;
    int monitor_kind_after_inner = -1;
    // The inner press is sent while the outer probe event is still being handled. The kind goes
    // from 3 to 2 and must be 3 again once sendEvent returns, with the monitor's event type back
    // at the probe event.
    outer.on_event = [&] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&inner, &press);
        kind_after_inner = platform::current_view_kind();
        monitor_type_after_inner = application()->hang_monitor()->event_type();
        monitor_kind_after_inner = application()->hang_monitor()->view_kind();
    };
    deliver(&outer);
    EXPECT_EQ(inner.seen_kind, 2);
    EXPECT_EQ(inner.seen_monitor_type, int(QEvent::MouseButtonPress));
    EXPECT_EQ(inner.seen_monitor_kind, 2);
    EXPECT_EQ(kind_after_inner, 3);
    EXPECT_EQ(monitor_type_after_inner, int(kProbeEvent));
    EXPECT_EQ(monitor_kind_after_inner, 3);
    EXPECT_EQ(platform::current_view_kind(), 0);
    EXPECT_EQ(application()->hang_monitor()->event_type(), 0);
}

TEST_F(ApplicationTest, SharedSectionFollowsNestedDeliveries)
{
    auto* monitor = application()->hang_monitor();
    ASSERT_FALSE(monitor->section_name().isEmpty());
    std::uint32_t error = 0;
    // Opens the section by name, as a separate reader would, instead of asking the monitor object.
    // The 24 bytes requested just cover the last field read, four bytes at offset 20.
    auto section = sys::NamedSection::open(monitor->section_name().toStdString(), 24, &error);
    ASSERT_TRUE(section);
    auto read = [&](std::size_t offset) {
        return __atomic_load_n(reinterpret_cast<std::int32_t*>(static_cast<char*>(section->data()) + offset),
                               __ATOMIC_SEQ_CST);
    };

    ui::ControlWindow control({}, {});
    // A plain widget between the probe and the control window, so the kind has to be found further
    // up than the direct parent.
    QWidget surface(&control);
    Probe inner(&surface);
    ui::ApplicationWindow shell({}, {}, nullptr, nullptr);
    Probe outer(&shell);
    std::vector<std::pair<int, int>> seen;  // (event type, view kind) as the section held them
    inner.on_event = [&] { seen.emplace_back(read(8), read(20)); };
    outer.on_event = [&] {
        // Read once before and once after the nested press, while inner adds its own reading
        // between them, which gives the three pairs expected below.
        seen.emplace_back(read(8), read(20));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&inner, &press);
        seen.emplace_back(read(8), read(20));
    };
    deliver(&outer);
    const std::vector<std::pair<int, int>> expected = {
        {int(kProbeEvent), 3}, {int(QEvent::MouseButtonPress), 2}, {int(kProbeEvent), 3}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(read(8), 0);
    EXPECT_EQ(read(20), 0);
}

class SlowReceiver : public QObject {
public:
    int sleep_ms = 0;
    bool answer = true;
    bool event(QEvent* e) override
    {
        if (e->type() != kProbeEvent)
            return QObject::event(e);
        seen_kind = platform::current_view_kind();
        // Sleeping inside the handler makes the delivery itself take that long, which is the time
        // being measured.
        QThread::msleep(static_cast<unsigned long>(sleep_ms));
        return answer;
    }
    int seen_kind = -1;
};

TEST_F(ApplicationTest, SlowEventsAreLoggedOnTheUiThreadOnly)
{
    // The limit is exclusive: 300 ms is still not slow, 301 ms is.
    EXPECT_FALSE(app::is_slow_ui_event(299));
    EXPECT_FALSE(app::is_slow_ui_event(300));
    EXPECT_TRUE(app::is_slow_ui_event(301));

    SlowReceiver fast;
    deliver(&fast);
    EXPECT_TRUE(logged("[watchdog]").isEmpty());

    SlowReceiver slow;
    slow.setObjectName(QStringLiteral("sluggish"));
    // 50 ms above the limit, so the delivery counts as slow even if the clock is a little coarse.
    slow.sleep_ms = 350;
    deliver(&slow);
    const QStringList warnings = logged("[watchdog] slow UI event");
    ASSERT_EQ(warnings.size(), 1);
    // SlowReceiver has no Q_OBJECT macro, so its meta-object reports the base class name, QObject.
    EXPECT_TRUE(warnings[0].startsWith(
        QStringLiteral("[watchdog] slow UI event receiver= QObject name= sluggish type= %1 elapsed-ms= ")
            .arg(int(kProbeEvent))))
        << warnings[0].toStdString();
    EXPECT_GE(warnings[0].section(' ', -1).toInt(), 350);

    // Another thread: neither timed nor attributed.
    clear_log();
    QThread worker;
    worker.start();
    SlowReceiver remote;
    remote.sleep_ms = 350;
    remote.moveToThread(&worker);
    // Sets kind 2 on the UI thread only; the worker still reads 0 below, which shows that the kind
    // is kept per thread.
    platform::ViewKindScope ui_kind(2);
    // The lambda runs on the worker while this thread waits, so seen_kind can be read afterwards
    // without a race. This connection type would deadlock if the receiver lived on the calling
    // thread.
    QMetaObject::invokeMethod(&remote, [&remote] { deliver(&remote); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(remote.seen_kind, 0);
    EXPECT_TRUE(logged("[watchdog]").isEmpty());
    remote.moveToThread(QThread::currentThread());
    QMetaObject::invokeMethod(&remote, [&remote, &worker] { remote.moveToThread(worker.thread()); },
                              Qt::DirectConnection);
    // Destroying a QThread that is still running aborts the process, so the worker has to finish
    // before it goes out of scope.
    worker.quit();
    worker.wait();
}

class SelfDeleting : public QObject {
public:
    bool answer = true;
    bool event(QEvent* e) override
    {
        if (e->type() != kProbeEvent)
            return QObject::event(e);
        // Copied first, because the member is gone once the object has deleted itself.
        const bool a = answer;
        delete this;
        return a;
    }
};

TEST_F(ApplicationTest, DeliveryResultIsReturnedAndSelfDeletingReceiversAreLeftAlone)
{
    for (bool answer : {true, false}) {
        // On the heap because the handler deletes it. Delivery must still return the answer
        // without touching the receiver again.
        auto* r = new SelfDeleting;
        r->answer = answer;
        EXPECT_EQ(deliver(r), answer);
    }
    SlowReceiver refusing;
    refusing.answer = false;
    EXPECT_FALSE(deliver(&refusing));
}

// Creates the event the application is to signal and hands its name back through the pointer. The
// random UUID keeps tests and parallel runs from meeting in the same named event.
std::unique_ptr<sys::NamedEvent> make_ready_event(QString* name)
{
    *name = QStringLiteral("Local\\OrvaneClientReady-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::uint32_t error = 0;
    bool existed = false;
    return sys::NamedEvent::create(name->toStdString(), true, false, &existed, &error);
}

TEST_F(ApplicationTest, FirstPaintFadesInAndSignalsTheReadyEvent)
{
    QString name;
    auto ready = make_ready_event(&name);
    ASSERT_TRUE(ready);
    // Set before the window is shown: a pending name is what makes the window open at opacity 0
    // and fade in.
    application()->set_update_ready_event(name);

    ui::MainWindow window(nullptr);
    window.show();
    EXPECT_EQ(window.windowOpacity(), 0.0);
    ASSERT_TRUE(wait_until([] { return !logged("[update] new client first paint done").isEmpty(); }));
    ASSERT_TRUE(wait_until([] { return !logged("[update] new client fade-in presented").isEmpty(); }));
    EXPECT_TRUE(ready->is_set());
    EXPECT_EQ(window.windowOpacity(), 1.0);
    // Confirming empties the name, so the window opened below starts at full opacity.
    EXPECT_TRUE(application()->update_ready_event().isEmpty());
    EXPECT_EQ(logged("[update] new client first paint done, fading in main window").size(), 1);
    EXPECT_EQ(logged("[update] new client fade-in presented, closing restart animation").size(), 1);

    // Once confirmed, later windows open fully visible.
    ui::ApplicationWindow later({}, {}, nullptr, nullptr);
    later.show();
    EXPECT_EQ(later.windowOpacity(), 1.0);
}

TEST_F(ApplicationTest, FailedConfirmationWarnsAndAReshownWindowIsNotLeftTransparent)
{
    QString name;
    auto ready = make_ready_event(&name);
    application()->set_update_ready_event(name);
    // Makes the confirmation fail. The window must still end fully visible, while the event stays
    // unset and the name is kept for another attempt.
    qputenv("ORVANE_TEST_SEAMS", "signal-failed");

    ui::MainWindow window(nullptr);
    window.show();
    ASSERT_TRUE(wait_until([] { return !logged("[update] cannot confirm new client fade-in presentation").isEmpty(); }));
    EXPECT_FALSE(ready->is_set());
    EXPECT_EQ(application()->update_ready_event(), name);
    EXPECT_EQ(window.windowOpacity(), 1.0);

    window.hide();
    window.show();
    // The name is still pending, so showing the same window again starts transparent once more. It
    // has to return to 1.0 by itself, and the count of one below shows that this is not logged as
    // a second first paint.
    EXPECT_EQ(window.windowOpacity(), 0.0);
    window.update();
    ASSERT_TRUE(wait_until([&] { return window.windowOpacity() == 1.0; }));
    EXPECT_EQ(logged("[update] new client first paint done").size(), 1);

    // A different window repeats the fade-in and, now able to, signals.
    qunsetenv("ORVANE_TEST_SEAMS");
    ui::ApplicationWindow next({}, {}, nullptr, nullptr);
    next.show();
    EXPECT_EQ(next.windowOpacity(), 0.0);
    ASSERT_TRUE(wait_until([] { return !logged("[update] new client fade-in presented").isEmpty(); }));
    EXPECT_TRUE(ready->is_set());
    EXPECT_EQ(next.windowOpacity(), 1.0);
}

TEST_F(ApplicationTest, HidingMidFadeLetsTheNextPaintedWindowFadeIn)
{
    QString name;
    auto ready = make_ready_event(&name);
    application()->set_update_ready_event(name);

    ui::MainWindow first(nullptr);
    first.show();
    // Waiting for the first-paint line means that the fade has begun, so hiding now interrupts it
    // before it is presented.
    ASSERT_TRUE(wait_until([] { return !logged("[update] new client first paint done").isEmpty(); }));
    first.hide();
    ASSERT_TRUE(wait_until([] { return application()->fade_in_window() == nullptr; }));
    EXPECT_FALSE(ready->is_set());
    EXPECT_TRUE(logged("[update] new client fade-in presented").isEmpty());

    ui::ApplicationWindow second({}, {}, nullptr, nullptr);
    second.show();
    EXPECT_EQ(second.windowOpacity(), 0.0);
    ASSERT_TRUE(wait_until([] { return !logged("[update] new client fade-in presented").isEmpty(); }));
    EXPECT_TRUE(ready->is_set());
    // One line for each window: the interrupted fade does not use up the hand-off, and the second
    // window goes through it from the start.
    EXPECT_EQ(logged("[update] new client first paint done").size(), 2);
}

// Hides itself right after its first paint, before posted calls run.
class VanishingWindow : public QWidget {
public:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Qt::white);
        // Only the first paint schedules the hide, however often the window is repainted.
        if (!vanished) {
            vanished = true;
            QTimer::singleShot(0, this, [this] { hide(); });
        }
    }
    bool vanished = false;
};

TEST_F(ApplicationTest, SplashFadesOutOnTheFirstPaintOfARealWindow)
{
    auto splash = std::make_unique<ui::UpdateSplash>(QStringLiteral("2.0.4"), QString());
    splash->show();
    // The application gets a bare pointer while the test keeps ownership, so splash has to outlive
    // the fade.
    application()->set_handoff_splash(splash.get());
    ASSERT_TRUE(wait_until([&] { return splash->isVisible(); }));

    // Tooltips and popups are painted as well, but must not count as the real window that replaces
    // the splash.
    for (Qt::WindowType type : {Qt::ToolTip, Qt::Popup}) {
        QWidget transient(nullptr, type);
        transient.resize(50, 20);
        transient.show();
        transient.update();
        // There is no condition to wait for when nothing should happen, so the loop is pumped for
        // 20 rounds to give a wrong fade the chance to start.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(splash->windowOpacity(), 1.0) << int(type);
        EXPECT_EQ(application()->handoff_splash(), splash.get());
    }

    VanishingWindow vanishing;
    vanishing.resize(100, 100);
    vanishing.show();
    // The window did paint but is hidden again, so a paint alone must not start the fade: the
    // splash stays at full opacity.
    ASSERT_TRUE(wait_until([&] { return vanishing.vanished && !vanishing.isVisible(); }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(splash->windowOpacity(), 1.0);
    EXPECT_EQ(application()->handoff_splash(), splash.get());

    QWidget real;
    real.resize(100, 100);
    real.show();
    ASSERT_TRUE(wait_until([] { return application()->handoff_splash() == nullptr; }));
    EXPECT_EQ(splash->windowOpacity(), 0.0);
    // Closed as well: at opacity 0 a window without a compositor still shows.
    EXPECT_FALSE(splash->isVisible());
}

TEST(HostWindow, FindsTheNativeWindowBehindACanvas)
{
    EXPECT_EQ(ui::host_window(nullptr), nullptr);

    QWidget top;
    QWidget child(&top);
    EXPECT_EQ(ui::host_window(&child), &top);
    EXPECT_EQ(ui::host_window(&top), &top);

    QGraphicsScene scene;
    auto* embedded = new QWidget;
    auto* inner = new QWidget(embedded);
    // The scene's proxy takes ownership of the embedded widget, which must have no parent, so
    // neither widget is deleted here. With no host named on the scene there is no native window to
    // find.
    scene.addWidget(embedded);
    EXPECT_EQ(ui::host_window(inner), nullptr);

    QWidget host;
    scene.setProperty("nativeCanvasHost", QVariant::fromValue<QWidget*>(&host));
    EXPECT_EQ(ui::host_window(inner), &host);

    // A property of the wrong type must give null, not the host set before it.
    scene.setProperty("nativeCanvasHost", QStringLiteral("not a widget"));
    EXPECT_EQ(ui::host_window(inner), nullptr);
}

TEST(CommandLine, ReadyEventComesFromTheLastCompletePair)
{
    struct Case {
        std::vector<const char*> args;
        QString expected;
    };
    // A flag at the very end has no value and is ignored, so A followed by a bare flag still gives
    // A, while a second full pair replaces it with B. The form with an equals sign is not
    // recognised.
    const std::vector<Case> cases = {
        {{"quillmoor"}, {}},
        {{"quillmoor", "--update-ready-event"}, {}},
        {{"quillmoor", "--update-ready-event", "A"}, "A"},
        {{"quillmoor", "--update-ready-event", "A", "--update-ready-event"}, "A"},
        {{"quillmoor", "--update-ready-event", "A", "--update-ready-event", "B"}, "B"},
        {{"quillmoor", "-platform", "offscreen", "--update-ready-event", "Local\\OrvaneClientReady-x"},
         "Local\\OrvaneClientReady-x"},
        {{"quillmoor", "--update-ready-event=A"}, {}},
    };
    // Unlike a real argv, these arrays have no null at the end, so the count passed is the only
    // bound.
    for (const Case& c : cases)
        EXPECT_EQ(app::update_ready_event_from_arguments(int(c.args.size()), c.args.data()), c.expected);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvane::test::record_skipped_cases();
    OrvaneApplication app(argc, argv);
    // Installed before the tests run, because many of them wait for or count messages through
    // logged().
    qInstallMessageHandler(test::capture_log_message);
    return RUN_ALL_TESTS();
}
