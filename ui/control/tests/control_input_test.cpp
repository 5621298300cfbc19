// The control surface's input against a scripted socket: Qt events in, the
// messages handed to the socket out. The test fires every timer by hand.
#include "ui/control/control_surface.h"

#include "core/control_messages.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/components/button.h"
#include "ui/control/device_input.h"
#include "ui/control/tests/fake_stream_socket.h"
#include "ui/control/tests/manual_timer.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

using core::SynchronizedControl;
using FakeSocket = test::FakeStreamSocket;
using test::ManualTimer;

// Builds the exact text expected on the socket, in device pixels. The default 720x1280 is twice
// the 360x640 surface, so a widget point (100, 100) is expected as (200, 200).
std::string touch(int action, int x, int y, QSize resolution = QSize(720, 1280))
{
    core::TouchPoint t;
    t.action = action;
    t.x = x;
    t.y = y;
    t.touch_id = 0;
    // Only the up (action 1) has pressure 0; a down (0) and a move (2) carry 1.
    t.pressure = action == 1 ? 0 : 1;
    t.resolution = resolution;
    return core::touch_message(t);
}

// With meta 0 the message has no metaState member at all; a nonzero meta adds it. The literals in
// NavigationKeyMessages and KeysWithTheirOwnKeycodes pin both forms.
std::string key(int keycode, int action, int meta = 0)
{
    return core::key_message(keycode, action, meta);
}

// Spelled out by hand, so a change of member order or spacing in what the surface sends fails the
// comparison.
std::string probe(int sequence)
{
    return "{\"msg_type\":1130,\"sequence\":" + std::to_string(sequence) + "}";
}

// Plays the device's answer to a probe. Each field is four edges, left, top, right, bottom, in the
// 720x1280 space given beside them, and focused is an index into fields, with -1 for none. The
// defaults describe a ready editor whose first field has the focus.
QString editor_state(int sequence, const QJsonArray& fields, int focused = 0, bool ready = true,
                     const QString& editor = "e1")
{
    const QJsonObject regions{{"width", 720}, {"height", 1280}, {"focused", focused}, {"fields", fields}};
    const QJsonObject reply{{"msg_type", 1130},
                            {"sequence", sequence},
                            {"state", QJsonObject{{"ready", ready}, {"editor", editor}, {"regions", regions}}}};
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

QString text_of(const SynchronizedControl& c)
{
    return QString::fromStdString(c.text);
}

// Drives a real surface whose outside world is replaced through its Environment: sockets, single
// shots and timers land in the members below instead of running. A test sends Qt events, reads
// sent(), mirrored and activity, and moves time on with run_shots() or a timer's fire(). Input
// reaches sent() only once the socket is ready and a picture has given the mapping its size, which
// go_live() arranges.
class ControlInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(journal.opened);
        // The clipboard belongs to the whole process, so text left by an earlier test would
        // otherwise make the first Ctrl+V of the paste test send something.
        QGuiApplication::clipboard()->clear();
        surface = make();
    }

    // Can be called again in one test. The new surface is built while the old one still exists,
    // and its socket and timers then take over what socket() and timers refer to.
    std::unique_ptr<ControlSurface> make()
    {
        ControlSurface::Environment env;
        env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeSocket>(&sockets); };
        // Jobs are queued with their delay and the context object is ignored, so an entry goes
        // away only through run_shots() or when the list is cleared.
        env.single_shot = [this](int ms, QObject*, std::function<void()> job) { shots.push_back({ms, std::move(job)}); };
        env.timers = [this](int ms, bool repeating, QObject*, std::function<void()> fire) {
            auto timer = std::make_unique<ManualTimer>(ms, repeating, std::move(fire));
            // The interval is the key: 16 is the move timer, 25 the typed text and 400 the editor
            // probe. Two timers with one interval would hide each other. The surface gets the
            // ownership on return, so this raw pointer is good only as long as the surface keeps
            // the timer.
            timers[ms] = timer.get();
            return timer;
        };
        env.client_exceptions = [this](core::ClientException e) { exceptions.push_back(e); };
        auto s = std::make_unique<ControlSurface>(plan, [](DisplayOrientation) {}, nullptr, nullptr, nullptr, env);
        s->set_activity_callback([this] { ++activity; });
        s->set_synchronized_control_callback([this](const SynchronizedControl& c) { mirrored.push_back(c); });
        // Half the picture's size in both directions, so a live picture fills the surface without
        // bars and one widget pixel is two device pixels.
        s->resize(360, 640);
        s->show();
        // Qt gives keyboard focus only within the active window, and both the hasFocus() checks
        // and the focus loss case depend on it.
        QApplication::setActiveWindow(s.get());
        return s;
    }

    // Ready, with a 720x1280 picture filling the surface.
    void go_live()
    {
        // Until this callback runs, the surface drops what it would send, though it still mirrors
        // touches.
        socket()->cb.on_ready();
        media::ControlVideoDecoder::Result r;
        // The result must name the stream the surface is on now, so the id is read at each call
        // rather than kept from before a reopen.
        r.stream_id = surface->hd_stream();
        r.ok = true;
        r.image = QImage(720, 1280, QImage::Format_RGB32);
        r.image.fill(Qt::darkGreen);
        surface->handle_decoder_result(r);
        // The coordinates expected in the tests rest on these two sizes. A failed ASSERT here
        // leaves go_live() only; the calling test runs on.
        ASSERT_EQ(surface->video_rect(), QRect(0, 0, 360, 640));
        ASSERT_EQ(surface->device_size(), QSize(720, 1280));
        // Tests that count shots, such as the copy test with its exact two, need to start from an
        // empty list.
        shots.clear();  // the first-frame check
    }

    // Returns the newest socket. The list holds QPointers, which turn null when a fake is deleted,
    // so a test that looks at a socket after closing the stream keeps a QPointer of its own.
    FakeSocket* socket() { return sockets.back().data(); }
    std::vector<std::string>& sent() { return socket()->sent; }
    // Runs the single shots of ms that are due, in order.
    int run_shots(int ms)
    {
        // The count returned lets a test assert how many shots were waiting, including none. Shots
        // with another delay stay queued; nothing is sorted by time, so a test with several delays
        // runs the shorter one first.
        int n = 0;
        for (auto it = shots.begin(); it != shots.end();) {
            if (it->first == ms) {
                // Moved out before the erase, which destroys the entry the job lives in.
                auto job = std::move(it->second);
                it = shots.erase(it);
                job();
                ++n;
            } else {
                ++it;
            }
        }
        return n;
    }
    void click(const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(surface.get(), button, Qt::NoModifier, at);
    }
    // Moves with the left button held.
    void move(const QPoint& at)
    {
        // As Qt does for real moves, the event's own button is NoButton and the held one is given
        // in the buttons state.
        QMouseEvent e(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface.get(), &e);
    }
    // An empty text with a preedit starts or continues a composition; both empty clear it without
    // committing anything.
    void commit(const QString& text, const QString& preedit = {})
    {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(text);
        QApplication::sendEvent(surface.get(), &event);
    }
    void reply_text(const QString& text) { socket()->cb.on_text(text); }

    test::SurfaceJournal journal;
    test::LogCapture log;
    core::RealtimePlan plan = test::make_plan("ws://127.0.0.1:9/ws/dev", 1, false);
    std::vector<QPointer<FakeSocket>> sockets;
    std::vector<std::pair<int, std::function<void()>>> shots;
    std::map<int, ManualTimer*> timers;
    std::vector<core::ClientException> exceptions;
    // Filled by the synchronized control callback. Touches, scrolls, keys, pastes and typed text
    // arrive here even when the send is dropped or fails; probes, clipboard fetches and editor
    // texts do not.
    std::vector<SynchronizedControl> mirrored;
    // Counts sends that succeeded and asked for a notice. A key's up and a probe ask for none, so
    // one key click adds 1 and a left click adds 2.
    int activity = 0;
    // Declared last and so destroyed first, while the lists its hooks write to still exist.
    std::unique_ptr<ControlSurface> surface;
};

// A point is scaled by device size over view size and kept on the screen: 359 * 720 / 360 gives
// 718, while 400 would give 800 and is held at 719. A view or device side that is zero or negative
// gives (0, 0) instead of a division by it.
TEST(DeviceInputHelpers, MapToDevicePointTable)
{
    struct Case {
        QSize view, device;
        int orientation;
        QPoint point, expected;
    };
    // When view and device are turned against each other, the point is rotated, and the
    // orientation picks the direction. With 1, view (0, 0) becomes (719, 0): device x runs down
    // the view backwards and y runs along it. With 0 it becomes (0, 719), the opposite turn. Where
    // both are landscape, as in the fifth row, orientation 1 turns nothing.
    const Case cases[] = {
        {{360, 640}, {720, 1280}, 0, {180, 320}, {360, 640}},
        {{360, 640}, {720, 1280}, 0, {359, 639}, {718, 1278}},
        {{360, 640}, {720, 1280}, 0, {0, 0}, {0, 0}},
        {{360, 640}, {720, 1280}, 0, {400, 700}, {719, 1279}},  // clamped onto the screen
        {{640, 360}, {1280, 720}, 1, {320, 180}, {640, 360}},
        {{1280, 720}, {720, 1280}, 1, {0, 0}, {719, 0}},
        {{1280, 720}, {720, 1280}, 1, {1279, 719}, {0, 1279}},
        {{720, 1280}, {1280, 720}, 0, {0, 0}, {0, 719}},
        {{720, 1280}, {1280, 720}, 0, {719, 1279}, {1279, 0}},
        {{0, 640}, {720, 1280}, 0, {10, 10}, {0, 0}},
        {{360, -1}, {720, 1280}, 0, {10, 10}, {0, 0}},
        {{360, 640}, {0, 1280}, 0, {10, 10}, {0, 0}},
        {{360, 640}, {720, -5}, 0, {10, 10}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map_to_device_point(c.point, c.view, c.device, c.orientation), c.expected)
            << c.view.width() << "x" << c.view.height() << " " << c.point.x() << "," << c.point.y();
}

// Only 1, 2 and 3 have a key of their own; any other value falls back to 4, which 0, 4 and -1
// stand for here.
TEST(DeviceInputHelpers, NavigationKeyMessages)
{
    const std::pair<int, int> cases[] = {{1, 3}, {2, 187}, {3, 26}, {0, 4}, {4, 4}, {-1, 4}};
    for (const auto& [navigation, keycode] : cases) {
        EXPECT_EQ(navigation_key_message(navigation, 0), key(keycode, 0)) << navigation;
        EXPECT_EQ(navigation_key_message(navigation, 1), key(keycode, 1)) << navigation;
    }
    EXPECT_EQ(navigation_key_message(1, 0), "{\"msg_type\":0,\"keycode\":3,\"action\":0}");
}

TEST_F(ControlInputTest, NavigationButtonsSendBackHomeRecentDownThenUp)
{
    go_live();
    const auto buttons = surface->navigation_toolbar()->findChildren<components::Button*>("controlNavigationButton");
    ASSERT_EQ(buttons.size(), 3);
    const int keycodes[] = {4, 3, 187};
    for (int i = 0; i < 3; ++i) {
        sent().clear();
        buttons[i]->click();
        EXPECT_EQ(sent(), std::vector<std::string>{key(keycodes[i], 0)}) << i;
        // The up waits in an 80 ms shot, so a result of 1 shows that the button queued exactly one
        // up and nothing else with that delay.
        EXPECT_EQ(run_shots(80), 1);
        EXPECT_EQ(sent(), (std::vector<std::string>{key(keycodes[i], 0), key(keycodes[i], 1)})) << i;
    }
    EXPECT_EQ(activity, 3);  // downs only
}

TEST_F(ControlInputTest, AClickIsATouchAndAnEditorProbeThatGivesUpAfterSix)
{
    go_live();
    click({180, 320});
    const std::vector<std::string> expected{touch(0, 360, 640), touch(1, 360, 640), probe(1)};
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(sent()[0], "{\"msg_type\":2,\"action\":0,\"x\":360,\"y\":640,\"touch_id\":0,\"pressure\":1,"
                         "\"resolution\":[720,1280]}");
    EXPECT_EQ(activity, 2);  // the probe goes without notify
    ASSERT_EQ(mirrored.size(), 2u);  // and is not mirrored
    EXPECT_EQ(mirrored[0].kind, SynchronizedControl::Touch);
    EXPECT_EQ(mirrored[0].action, 0);
    // Mirrored points are fractions of the picture, not pixels: 180 / 360 and 320 / 640 both give
    // 0.5.
    EXPECT_DOUBLE_EQ(mirrored[0].x, 0.5);
    EXPECT_DOUBLE_EQ(mirrored[1].y, 0.5);
    EXPECT_EQ(mirrored[1].action, 1);
    EXPECT_TRUE(surface->hasFocus());
    EXPECT_EQ(surface->awaited_sequence(), 1);

    ManualTimer* probe_timer = timers.at(400);
    EXPECT_TRUE(probe_timer->repeating);
    // Probe 1 went out with the release itself, without waiting for the timer, so five ticks bring
    // the count to six.
    for (int n = 2; n <= 6; ++n) {
        ASSERT_TRUE(probe_timer->fire());
        EXPECT_EQ(sent().back(), probe(n));
    }
    ASSERT_TRUE(probe_timer->fire());  // gives up
    // The down, the up and six probes; the sixth tick sent nothing and stopped the timer.
    EXPECT_EQ(sent().size(), 8u);
    EXPECT_FALSE(probe_timer->is_active());
    EXPECT_EQ(surface->awaited_sequence(), 0);

    // The next tap probes from the counter on.
    click({10, 10});
    // Giving up does not reset the counter, so a late answer to probes 1 to 6 is older than the 7
    // now awaited.
    EXPECT_EQ(sent().back(), probe(7));
    EXPECT_EQ(surface->awaited_sequence(), 7);
}

TEST_F(ControlInputTest, TheKeyboardHintShowsOnceForAClickOnThePicture)
{
    go_live();
    auto* hint = surface->findChild<QLabel*>("keyboardInputHint");
    click({100, 100});
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(run_shots(1600), 1);
    EXPECT_FALSE(hint->isVisible());
    click({100, 100});
    EXPECT_FALSE(hint->isVisible());
    // No new shot means that the second click did not start the hint at all, rather than showing
    // and hiding it.
    EXPECT_EQ(run_shots(1600), 0);
}

TEST_F(ControlInputTest, MovesAreCoalescedToTheLatestPointAndAReleaseSendsThePendingOne)
{
    go_live();
    QTest::mousePress(surface.get(), Qt::LeftButton, Qt::NoModifier, {100, 100});
    ManualTimer* move_timer = timers.at(16);
    move({110, 100});
    move({120, 100});
    move({130, 100});
    // Later moves replace only the stored point. Were the timer restarted by each of them, a drag
    // with moves closer than 16 ms apart would send nothing until it paused.
    EXPECT_EQ(move_timer->starts, 1);  // started once, not restarted
    EXPECT_EQ(sent(), std::vector<std::string>{touch(0, 200, 200)});
    ASSERT_TRUE(move_timer->fire());
    EXPECT_EQ(sent().back(), touch(2, 260, 200));
    // A manual timer that is not running refuses to fire, so this also proves that the move timer
    // does not repeat.
    EXPECT_FALSE(move_timer->fire());  // nothing pending, nothing running
    move({140, 110});
    // The waiting move to (140, 110) must go out before the up, or the device would lose the last
    // stretch of the drag. It arrives as (280, 220), followed by the up at (300, 240).
    QTest::mouseRelease(surface.get(), Qt::LeftButton, Qt::NoModifier, {150, 120});
    EXPECT_FALSE(move_timer->is_active());
    const std::vector<std::string> expected{touch(0, 200, 200), touch(2, 260, 200), touch(2, 280, 220),
                                            touch(1, 300, 240)};
    EXPECT_EQ(sent(), expected);  // a drag: no editor probe
    EXPECT_FALSE(timers.at(400)->is_active());
    EXPECT_EQ(mirrored.size(), 4u);
    EXPECT_EQ(activity, 4);
}

// The press is tracked even though it is not sent. That lets the release clear the pressed state
// without sending an up the device has seen no down for.
TEST_F(ControlInputTest, APressOutsideThePictureSendsNothingButEndsTheEditorSession)
{
    go_live();
    surface->resize(500, 640);  // the picture sits in the middle: 70..429
    // The picture keeps its 360 pixels of width and is centred: (500 - 360) / 2 leaves a bar of 70
    // on each side, so x = 20 below lies on a bar.
    ASSERT_EQ(surface->video_rect(), QRect(70, 0, 360, 640));
    click({250, 320});
    ASSERT_NE(surface->awaited_sequence(), 0);
    sent().clear();
    QTest::mousePress(surface.get(), Qt::LeftButton, Qt::NoModifier, {20, 320});
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(surface->touch_pressed());
    EXPECT_EQ(surface->awaited_sequence(), 0);
    EXPECT_FALSE(timers.at(400)->is_active());
    QTest::mouseRelease(surface.get(), Qt::LeftButton, Qt::NoModifier, {20, 320});
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(surface->touch_pressed());
}

// A finger that went down on the device must come up there: a drag that
// leaves the picture ends at its edge.
TEST_F(ControlInputTest, AReleaseOutsideThePictureLiftsTheTouchAtItsEdge)
{
    go_live();
    surface->resize(500, 640);
    QTest::mousePress(surface.get(), Qt::LeftButton, Qt::NoModifier, {250, 320});
    QTest::mouseRelease(surface.get(), Qt::LeftButton, Qt::NoModifier, {480, 700});
    // The release is first held at the picture's edge in widget pixels: 480 - 70 = 410 becomes 359
    // and 700 becomes 639. Doubling gives (718, 1278), not the device's own last pixel (719,
    // 1279).
    const std::vector<std::string> expected{touch(0, 360, 640), touch(1, 718, 1278)};
    EXPECT_EQ(sent(), expected);
    EXPECT_FALSE(timers.at(400)->is_active());
}

TEST_F(ControlInputTest, MiddleAndRightButtonsAreHomeAndBack)
{
    go_live();
    click({100, 100}, Qt::MiddleButton);
    click({100, 100}, Qt::RightButton);
    EXPECT_EQ(sent(), (std::vector<std::string>{key(3, 0), key(4, 0)}));
    // Both ups are due after the same 80 ms and leave in the order of their downs.
    EXPECT_EQ(run_shots(80), 2);
    EXPECT_EQ(sent(), (std::vector<std::string>{key(3, 0), key(4, 0), key(3, 1), key(4, 1)}));
    EXPECT_FALSE(surface->touch_pressed());
}

TEST_F(ControlInputTest, WheelScrollsTwoStepsEachWay)
{
    go_live();
    auto wheel = [&](int dy, QPoint at) {
        QWheelEvent e(QPointF(at), QPointF(surface->mapToGlobal(at)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface.get(), &e);
    };
    // 120 is one notch of a common wheel in Qt's eighths of a degree, and one notch scrolls two
    // steps. The sign carries over: 120 gives 2 and -120 gives -2.
    wheel(120, {180, 320});
    wheel(-120, {0, 0});
    const std::vector<std::string> expected{core::scroll_message(360, 640, 0, 2, QSize(720, 1280)),
                                            core::scroll_message(0, 0, 0, -2, QSize(720, 1280))};
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(sent()[0], "{\"msg_type\":3,\"x\":360,\"y\":640,\"h_scroll\":0,\"v_scroll\":2,\"resolution\":[720,1280]}");
    ASSERT_EQ(mirrored.size(), 2u);
    EXPECT_EQ(mirrored[0].kind, SynchronizedControl::Scroll);
    EXPECT_EQ(mirrored[1].v_scroll, -2);
    EXPECT_EQ(activity, 2);
}

// These keys go out at once as a key down, past the typed text buffer, with the up in an 80 ms
// shot. The modifier state has to be the same on both, so Ctrl+A carries 4096 on its up as well.
TEST_F(ControlInputTest, KeysWithTheirOwnKeycodes)
{
    go_live();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int keycode;
        int meta;
    };
    const Case cases[] = {
        {Qt::Key_Tab, Qt::NoModifier, 61, 0},      {Qt::Key_Backspace, Qt::NoModifier, 67, 0},
        {Qt::Key_Return, Qt::NoModifier, 66, 0},   {Qt::Key_Enter, Qt::KeypadModifier, 66, 0},
        {Qt::Key_Delete, Qt::NoModifier, 112, 0},  {Qt::Key_Home, Qt::NoModifier, 122, 0},
        {Qt::Key_End, Qt::NoModifier, 123, 0},     {Qt::Key_Left, Qt::NoModifier, 21, 0},
        {Qt::Key_Up, Qt::NoModifier, 19, 0},       {Qt::Key_Right, Qt::NoModifier, 22, 0},
        {Qt::Key_Down, Qt::NoModifier, 20, 0},     {Qt::Key_A, Qt::ControlModifier, 29, 4096},
    };
    // Qt's usual handling of Tab would move the focus to another widget; the check after the loop
    // needs the surface to have had it first.
    surface->setFocus();
    for (const Case& c : cases) {
        sent().clear();
        mirrored.clear();
        activity = 0;
        QTest::keyClick(surface.get(), c.key, c.modifiers);
        EXPECT_EQ(sent(), std::vector<std::string>{key(c.keycode, 0, c.meta)}) << c.keycode;
        EXPECT_EQ(run_shots(80), 1);
        EXPECT_EQ(sent(), (std::vector<std::string>{key(c.keycode, 0, c.meta), key(c.keycode, 1, c.meta)}));
        EXPECT_EQ(activity, 1) << c.keycode;  // no notify on the up
        ASSERT_EQ(mirrored.size(), 2u);
        EXPECT_EQ(mirrored[1].kind, SynchronizedControl::Key);
        EXPECT_EQ(mirrored[1].action, 1);
        EXPECT_EQ(mirrored[1].meta_state, c.meta);
        EXPECT_TRUE(surface->typed_text().isEmpty());
    }
    EXPECT_EQ(key(29, 0, 4096), "{\"msg_type\":0,\"keycode\":29,\"action\":0,\"metaState\":4096}");
    EXPECT_TRUE(surface->hasFocus());  // Tab stayed with the device
}

TEST_F(ControlInputTest, CopyAndCutFetchTheDevicesClipboard)
{
    go_live();
    for (const auto& [qt_key, keycode] : {std::pair{Qt::Key_C, 278}, std::pair{Qt::Key_X, 277}}) {
        sent().clear();
        mirrored.clear();
        QTest::keyClick(surface.get(), qt_key, Qt::ControlModifier);
        EXPECT_EQ(sent(), std::vector<std::string>{key(keycode, 0)});
        // The key's up is due at 80 ms and the fetch at 120, counted from the down. Fetching at
        // once could return the clipboard as it was before the device handled the copy.
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_EQ(shots[0].first, 80);
        EXPECT_EQ(shots[1].first, 120);
        run_shots(80);
        run_shots(120);
        EXPECT_EQ(sent(), (std::vector<std::string>{key(keycode, 0), key(keycode, 1), "{\"msg_type\":8}"}));
        EXPECT_EQ(mirrored.size(), 2u);  // the fetch is not mirrored
    }
    // One for each key down over both rounds; neither the ups nor the fetches count.
    EXPECT_EQ(activity, 2);
    // A clipboard reply is the four marker bytes, a type byte of 0 and then the text as UTF-8. The
    // length 5 is spelled out because the zero bytes would end a C string.
    socket()->cb.on_binary(QByteArray("\x00\x00\x00\x02\x00", 5) + QString("设备的文字 ✓").toUtf8());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "设备的文字 ✓");
    EXPECT_FALSE(surface->closing());
}

TEST_F(ControlInputTest, PasteSendsTheLocalClipboardWhenItHoldsText)
{
    go_live();
    // The local clipboard is still empty here, so the shortcut is swallowed: no message, and no
    // key press passed on in its place.
    QTest::keyClick(surface.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(sent().empty());
    QGuiApplication::clipboard()->setText("粘贴 \"x\"");
    QTest::keyClick(surface.get(), Qt::Key_V, Qt::ControlModifier);
    // The text and the request to paste travel in one message, so there is no key up to wait for
    // and no shot is queued.
    EXPECT_EQ(sent(), std::vector<std::string>{core::paste_message("粘贴 \"x\"", true)});
    EXPECT_EQ(sent()[0], "{\"msg_type\":9,\"text\":\"粘贴 \\\"x\\\"\",\"paste\":true}");
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(mirrored[0].kind, SynchronizedControl::Paste);
    EXPECT_EQ(text_of(mirrored[0]), "粘贴 \"x\"");
    EXPECT_EQ(activity, 1);
    EXPECT_TRUE(shots.empty());
}

TEST_F(ControlInputTest, TypedTextIsBatchedUntilTheKeysPause)
{
    go_live();
    ManualTimer* text_timer = timers.at(25);
    QTest::keyClicks(surface.get(), "ab");
    EXPECT_TRUE(sent().empty());
    // Unlike the move timer, this one starts over with each key, so the batch leaves 25 ms after
    // the last of them.
    EXPECT_EQ(text_timer->starts, 2);  // restarted by the b
    ASSERT_TRUE(text_timer->fire());
    EXPECT_EQ(sent(), std::vector<std::string>{core::text_message("ab")});
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(mirrored[0].kind, SynchronizedControl::Text);
    EXPECT_EQ(text_of(mirrored[0]), "ab");
    EXPECT_TRUE(surface->typed_text().isEmpty());

    // Control characters are no text: Escape and Ctrl+letters type nothing.
    QTest::keyClick(surface.get(), Qt::Key_Escape);
    // The key event is given the control character 0x1a as its text, so the filter has to look at
    // the character and not just at whether the text is empty.
    QTest::sendKeyEvent(QTest::Click, surface.get(), Qt::Key_Z, QString(QChar(0x1a)), Qt::ControlModifier);
    EXPECT_TRUE(surface->typed_text().isEmpty());

    // Nothing while a composition runs; the keys go to the input method.
    commit({}, "ni");
    // While this holds, a key must not also be taken as typed text, or its letter would reach the
    // device beside the composed result.
    EXPECT_TRUE(surface->composing());
    QTest::keyClicks(surface.get(), "c");
    EXPECT_TRUE(surface->typed_text().isEmpty());
    // A composition cleared without a commit ends it.
    commit({}, {});
    EXPECT_FALSE(surface->composing());
    QTest::keyClicks(surface.get(), "d");
    ASSERT_TRUE(text_timer->fire());
    EXPECT_EQ(sent().back(), core::text_message("d"));
}

TEST_F(ControlInputTest, ComposedTextGoesToTheEditorUnderTheTap)
{
    go_live();
    const QJsonArray field{0, 0, 720, 200};  // the top of the screen
    commit("丢弃");  // no session, no probe: dropped
    click({180, 50});  // device (360, 100): inside the field
    ASSERT_EQ(sent().back(), probe(1));
    commit("你好");
    commit("世界");
    // The session is not open yet, since no reply has come, so both commits wait in order.
    EXPECT_EQ(surface->queued_editor_texts(), 2);
    timers.at(400)->fire();
    // Probe 2 is already out, yet the answer to probe 1 still opens the session. Probes and editor
    // texts share one counter, so the two waiting texts leave as 3 and 4.
    reply_text(editor_state(1, QJsonArray{field}));
    EXPECT_EQ(surface->editor_id(), "e1");
    const std::vector<std::string> tail(sent().end() - 2, sent().end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        R"({"editor":"e1","msg_type":1131,"sequence":3,"text":"你好"})",
                        R"({"editor":"e1","msg_type":1131,"sequence":4,"text":"世界"})"}));
    EXPECT_EQ(surface->queued_editor_texts(), 0);
    // In a session the text goes at once, and probes go on.
    commit("!");
    EXPECT_EQ(sent().back(), R"({"editor":"e1","msg_type":1131,"sequence":5,"text":"!"})");
    // The limit of six applies only while a session is being sought. The text above took 5, so
    // these eight ticks send probes 6 to 13.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(timers.at(400)->fire());
    EXPECT_EQ(sent().back(), probe(13));
    // Editor texts are not mirrored; touches are.
    for (const SynchronizedControl& c : mirrored)
        EXPECT_EQ(c.kind, SynchronizedControl::Touch);
    reply_text(R"({"msg_type":1131,"sequence":5,"accepted":true})");
    EXPECT_EQ(surface->editor_id(), "e1");
    // A refusal ends the session and stops the probes; with neither running, the next commit is
    // dropped instead of queued.
    reply_text(R"({"msg_type":1131,"sequence":5,"accepted":false})");
    EXPECT_TRUE(log.contains("[control] remote editor rejected text"));
    EXPECT_TRUE(surface->editor_id().isEmpty());
    EXPECT_FALSE(timers.at(400)->is_active());
    const size_t count = sent().size();
    commit("late");
    EXPECT_EQ(sent().size(), count);
}

TEST_F(ControlInputTest, EditorSessionsEndTable)
{
    go_live();
    const QJsonArray top{0, 0, 720, 200};
    struct Case {
        const char* name;
        std::function<void()> act;
        bool session_left;
    };
    // Opens a session as a user would: a tap at device (360, 100), inside the top field, then a
    // matching answer to the probe it sent.
    auto start = [&] {
        click({180, 50});
        const int n = surface->awaited_sequence();
        reply_text(editor_state(n, QJsonArray{top}));
        return n;
    };
    // Replies built from sequence_counter() answer the newest probe, so their state counts. The
    // last row reports an editor that is not ready but with sequence 0, older than the session,
    // and must be ignored.
    const Case cases[] = {
        {"left press", [&] { QTest::mousePress(surface.get(), Qt::LeftButton, Qt::NoModifier, {5, 600}); }, false},
        {"focus loss", [&] { surface->clearFocus(); }, false},
        {"state not ready", [&] { reply_text(editor_state(surface->sequence_counter(), QJsonArray{top}, 0, false)); }, false},
        {"another editor", [&] { reply_text(editor_state(surface->sequence_counter(), QJsonArray{top}, 0, true, "e2")); }, false},
        {"stream closed", [&] { surface->close_stream(); }, false},
        {"same state", [&] { reply_text(editor_state(surface->sequence_counter(), QJsonArray{top})); }, true},
        {"old sequence", [&] { reply_text(editor_state(0, QJsonArray{top}, 0, false)); }, true},
    };
    for (const Case& c : cases) {
        if (surface->closing()) {
            // Needed after the row that closes the stream; the reopened surface has a new socket
            // that must be made ready again.
            surface->reopen_with_plan(plan);
            go_live();
        }
        // The focus loss row leaves the surface without focus, so it is restored before each case.
        surface->setFocus();
        start();
        ASSERT_EQ(surface->editor_id(), "e1") << c.name;
        c.act();
        EXPECT_EQ(!surface->editor_id().isEmpty(), c.session_left) << c.name;
        EXPECT_EQ(timers.at(400)->is_active(), c.session_left) << c.name;
        // Releases the left button that the first row leaves pressed. The click itself starts a
        // new probe, which the next call ends, so the following case begins without a pending tap.
        QTest::mouseClick(surface.get(), Qt::LeftButton, Qt::NoModifier, {5, 600});
        surface->end_editor_session();
    }
}

TEST_F(ControlInputTest, AProbeFindsNoSessionOutsideTheFocusedField)
{
    go_live();
    const QJsonArray top{0, 0, 720, 200};
    const QJsonArray bottom{0, 1100, 720, 1279};
    click({180, 50});  // device (360, 100)
    commit("x");
    // Replies that do not match: the focused field is elsewhere, nothing focused,
    // a field of three numbers. Each keeps probing up to awaited + 3.
    reply_text(editor_state(1, QJsonArray{top, bottom}, 1));
    // Only the focused field counts. In reply 1 that was index 1, from y 1100 to 1279, far from
    // the tap at y 100; here -1 names none, although the tap lies in the top field.
    reply_text(editor_state(2, QJsonArray{top}, -1));
    reply_text(editor_state(3, QJsonArray{QJsonArray{0, 0, 720}}));
    // The field matches this time, but an empty editor id still opens no session.
    reply_text(editor_state(4, QJsonArray{top}, 0, true, ""));
    EXPECT_TRUE(timers.at(400)->is_active());
    // Reply 4 is exactly awaited + 3 (1 + 3), the last one that leaves the search running.
    EXPECT_EQ(surface->awaited_sequence(), 1);
    reply_text(editor_state(5, QJsonArray{bottom}));  // beyond awaited + 3: gives up
    EXPECT_EQ(surface->awaited_sequence(), 0);
    EXPECT_FALSE(timers.at(400)->is_active());
    // The waiting "x" is discarded with the search, so it cannot slip into a field tapped later.
    EXPECT_EQ(surface->queued_editor_texts(), 0);
    for (const std::string& m : sent())
        EXPECT_EQ(m.find("1131"), std::string::npos) << m;
}

TEST_F(ControlInputTest, InputMethodQueries)
{
    surface->resize(400, 700);
    EXPECT_EQ(surface->inputMethodQuery(Qt::ImEnabled).toBool(), true);
    // One pixel in the middle of the bottom edge: x is 400 / 2 and y is 700 - 1. Input methods
    // place their candidate window by this rectangle.
    EXPECT_EQ(surface->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(200, 699, 1, 1));
    EXPECT_TRUE(surface->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(ControlInputTest, DeviceByteReplies)
{
    const QByteArray marker("\x00\x00\x00\x02", 4);
    struct Case {
        QByteArray bytes;
        QString error;  // empty: no error
        int type;       // -1: none in the exception
    };
    // A type 1 reply is exactly 13 bytes: marker, type and an eight-byte sequence with the high
    // byte first, so 01 02 at its end reads as 258. One byte fewer or more is a protocol error, as
    // are a missing type and an unknown one. The sizes reported include the marker.
    const Case cases[] = {
        {marker + QByteArray("\x01\x00\x00\x00\x00\x00\x00\x01\x02", 9), {}, 0},
        {marker + QByteArray("\x01\x00\x00\x00\x00\x00\x00\x01", 8), "控制响应协议错误：type=1 bytes=12", 1},
        {marker + QByteArray("\x01\x00\x00\x00\x00\x00\x00\x01\x02\x03", 10), "控制响应协议错误：type=1 bytes=14", 1},
        {marker, "控制响应协议错误：缺少响应类型", -1},
        {marker + QByteArray("\x07z", 2), "控制响应协议错误：type=7 bytes=6", 7},
    };
    for (const Case& c : cases) {
        // A protocol error closes the stream, so each case gets a surface of its own.
        surface = make();
        go_live();
        exceptions.clear();
        EXPECT_TRUE(surface->handle_device_reply(c.bytes));
        if (c.error.isEmpty()) {
            EXPECT_TRUE(log.contains("[control] clipboard set acknowledged sequence= 258"));
            EXPECT_FALSE(surface->closing());
            EXPECT_TRUE(exceptions.empty());
            continue;
        }
        EXPECT_TRUE(surface->closing()) << qPrintable(c.error);
        EXPECT_EQ(surface->spinner()->state(), 8);
        EXPECT_EQ(surface->spinner()->status_text(), c.error);
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_EQ(exceptions[0].category, core::ClientException::control_protocol);
        EXPECT_EQ(exceptions[0].stage, core::ClientException::control_reply);
        EXPECT_EQ(exceptions[0].packet_bytes.value_or(-1), c.bytes.size());
        // With the marker alone there is no type to report, and the optional must stay empty
        // rather than hold a made-up value.
        EXPECT_EQ(exceptions[0].control_reply_type.has_value(), c.type >= 0);
        if (c.type >= 0) {
            EXPECT_EQ(*exceptions[0].control_reply_type, c.type);
        }
    }
    // Bytes without the marker are video that came before its sink.
    surface = make();
    go_live();
    // False tells the caller that the bytes are not a control reply; the stream must then stay
    // open.
    EXPECT_FALSE(surface->handle_device_reply(QByteArray("\x00\x00\x00\x01\x67", 5)));
    socket()->cb.on_binary(QByteArray("\x00\x00\x00\x01\x67", 5));
    EXPECT_FALSE(surface->closing());
}

TEST_F(ControlInputTest, TextMessagesOfTheDevice)
{
    go_live();
    reply_text(R"({"msg_type":999,"resolution":[1080,1920]})");
    EXPECT_EQ(surface->device_size(), QSize(1080, 1920));
    click({180, 320});
    // The new size applies from the next touch on: 1080 / 360 is 3, so (180, 320) becomes (540,
    // 960), and the message names the new resolution.
    EXPECT_EQ(sent()[0], touch(0, 540, 960, QSize(1080, 1920)));
    // A resolution with one number, text that is no JSON, an array in place of an object and an
    // unknown type are each ignored without touching the size or the spinner.
    reply_text(R"({"msg_type":999,"resolution":[5]})");
    reply_text("not json");
    reply_text("[1,2]");
    reply_text(R"({"msg_type":77})");
    EXPECT_EQ(surface->device_size(), QSize(1080, 1920));
    EXPECT_EQ(surface->spinner()->state(), 0);

    // While an operation is under way, the end of the session is passed over without even a log
    // line; after leaving that state the same message takes effect.
    surface->enter_operation_state(false);
    surface->on_control_text(R"({"msg_type":401})");
    EXPECT_FALSE(log.contains("[control] control session ended msg_type=401"));
    surface->leave_operation_state();
    surface->reopen_with_plan(plan);
    socket()->cb.on_ready();
    reply_text(R"({"msg_type":401})");
    EXPECT_TRUE(log.contains("[control] control session ended msg_type=401"));
    EXPECT_EQ(surface->spinner()->state(), 8);
    EXPECT_EQ(surface->spinner()->status_text(), "设备会话已结束");
    // Spinner state 8 is also what a protocol error shows, but here the stream and its socket stay
    // up.
    EXPECT_FALSE(surface->closing());
    EXPECT_TRUE(surface->socket_ready());
}

TEST_F(ControlInputTest, SendingNeedsAReadySocketAndReportsFailures)
{
    // Not ready: dropped, but still mirrored.
    media::ControlVideoDecoder::Result r;
    r.stream_id = surface->hd_stream();
    r.ok = true;
    r.image = QImage(720, 1280, QImage::Format_RGB32);
    surface->handle_decoder_result(r);
    click({180, 320});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(mirrored.size(), 2u);
    EXPECT_EQ(activity, 0);
    EXPECT_FALSE(surface->send_control("{}", true));
    // Dropping input because the socket is not ready is no failure and leaves no event; only a
    // refused send on a ready socket is reported, as below.
    EXPECT_TRUE(journal.events(9).isEmpty());

    socket()->cb.on_ready();
    socket()->send_result = false;
    mirrored.clear();
    QTest::keyClick(surface.get(), Qt::Key_Home);
    const std::string down = key(122, 0);
    // The log and the event give the size of the message, not its content.
    EXPECT_TRUE(log.contains(QString("[control] HD control message failed bytes= %1").arg(down.size())));
    const auto events = journal.events(9);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].value("packet_bytes").toInt(), int(down.size()));
    EXPECT_EQ(events[0].value("operation").toInt(), 1);
    EXPECT_EQ(events[0].value("category").toString(), "control_runtime");
    EXPECT_EQ(mirrored.size(), 1u);  // mirrored although the send failed
    EXPECT_EQ(activity, 0);
    socket()->send_result = true;
    // The second argument decides whether a successful send runs the activity callback.
    EXPECT_TRUE(surface->send_control("{}", false));
    EXPECT_EQ(activity, 0);
    EXPECT_TRUE(surface->send_control("{}", true));
    EXPECT_EQ(activity, 1);
}

TEST_F(ControlInputTest, WhileAHandoffPictureShowsWithoutASocketInputIsDropped)
{
    surface->show_handoff_pixmap(QPixmap::fromImage(QImage(720, 1280, QImage::Format_RGB32)));
    ASSERT_TRUE(surface->input_gated());
    QGuiApplication::clipboard()->setText("clip");
    QTest::mousePress(surface.get(), Qt::LeftButton, Qt::NoModifier, {100, 100});
    EXPECT_FALSE(surface->touch_pressed());
    move({150, 150});
    QTest::mouseRelease(surface.get(), Qt::LeftButton, Qt::NoModifier, {150, 150});
    click({100, 100}, Qt::RightButton);
    QTest::keyClick(surface.get(), Qt::Key_Return);
    QTest::keyClick(surface.get(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(surface.get(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClicks(surface.get(), "xy");
    commit("z");
    surface->navigation_toolbar()->findChild<components::Button*>("controlNavigationButton")->click();
    // The gate stops input before it is mirrored, unlike a surface that merely has no ready
    // socket, which drops the send but still mirrors the touch.
    EXPECT_TRUE(mirrored.empty());
    EXPECT_TRUE(shots.empty());
    EXPECT_TRUE(surface->typed_text().isEmpty());
    EXPECT_FALSE(timers.at(16)->is_active());
    EXPECT_FALSE(timers.at(400)->is_active());
    // Once the socket is ready the gate opens.
    socket()->cb.on_ready();
    EXPECT_FALSE(surface->input_gated());
    click({100, 100});
    EXPECT_EQ(sent().size(), 3u);  // down, up, probe
}

TEST_F(ControlInputTest, CloseStreamDropsWhatWasPending)
{
    go_live();
    QTest::mousePress(surface.get(), Qt::LeftButton, Qt::NoModifier, {100, 100});
    move({150, 100});
    QTest::keyClicks(surface.get(), "q");
    // Closing may delete the fake, so its messages are compared later only if this pointer still
    // holds.
    QPointer<FakeSocket> old = socket();
    const size_t before = sent().size();
    surface->close_stream();
    EXPECT_FALSE(timers.at(16)->is_active());
    EXPECT_FALSE(timers.at(25)->is_active());
    EXPECT_FALSE(surface->move_pending());
    EXPECT_TRUE(surface->typed_text().isEmpty());
    // Without the clean-up in close_stream() this release would send the waiting move and the up.
    QTest::mouseRelease(surface.get(), Qt::LeftButton, Qt::NoModifier, {150, 100});
    click({100, 100});
    QTest::keyClick(surface.get(), Qt::Key_Return);
    run_shots(80);
    if (old) {
        EXPECT_EQ(old->sent.size(), before);
    }
    EXPECT_EQ(surface->hd_socket(), nullptr);
    EXPECT_FALSE(timers.at(400)->is_active());
}

TEST_F(ControlInputTest, TextNeverReachesTheLogOrTheJournal)
{
    go_live();
    const QString secret = "MARKER-7731-secret";
    socket()->send_result = false;  // failures are logged and reported
    QTest::keyClicks(surface.get(), secret);
    timers.at(25)->fire();
    QGuiApplication::clipboard()->setText(secret);
    QTest::keyClick(surface.get(), Qt::Key_V, Qt::ControlModifier);
    // The probe has to go out normally so that the reply can open a session; the first commit
    // waits for it and is then sent. Failure is switched back on for the second commit, which goes
    // straight to the open editor.
    socket()->send_result = true;
    click({180, 50});
    commit(secret);
    reply_text(editor_state(1, QJsonArray{QJsonArray{0, 0, 720, 200}}));
    socket()->send_result = false;
    commit(secret);
    EXPECT_TRUE(log.contains("[control] could not send remote editor text"));
    socket()->cb.on_binary(QByteArray("\x00\x00\x00\x02\x00", 5) + secret.toUtf8());
    // The typed text, the paste and the editor text each failed. Without this count, the searches
    // below could pass simply because nothing had been reported.
    EXPECT_GE(journal.events(9).size(), 3);
    // Looks for the start of the marker only, so a shortened copy of the text would be found too.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("MARKER-7731")) << qPrintable(line);
    for (const QJsonObject& e : journal.events())
        EXPECT_FALSE(QJsonDocument(e).toJson().contains("MARKER-7731"));
}

}  // namespace
}  // namespace orvane::ui
