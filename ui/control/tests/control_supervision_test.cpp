// A control window's supervision of its stream over scripted sockets, with
// the test's clocks and single shots: retries, latency re-races, network
// changes, the account, device operations and the share state.
#include "ui/control/tests/control_window_fixture.h"

#include "ui/components/button.h"
#include "ui/preview/device_preview.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

namespace orvane::ui {
namespace {

using Supervision = ControlWindowActions;

// The name ends up in the plan's endpoint, which lets a test tell which plan the surface has
// taken. The sockets are scripted, so nothing connects to the address.
core::RealtimePlan plan_named(const char* name)
{
    return ::orvane::test::make_plan(QStringLiteral("ws://127.0.0.1:9/ws/%1").arg(QLatin1String(name)), 1, false);
}

// The delay doubles from 1 s and is capped: after 16000 the next would be 32000 and becomes 30000.
// The route is a manual one, so each retry asks for a plan and no race is involved.
TEST_F(Supervision, FailuresRetryWithAGrowingDelayUntilALowLatencySampleResetsIt)
{
    make(demo_device(), {"联通", "10.0.0.3:443"});
    // Drops the request made on opening, so that retry i matches reply i + 1 in the checks below.
    replies_.clear();
    const std::vector<int> expected = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The stream on screen fails; its socket reports it.
        ASSERT_FALSE(sockets_.empty());
        // Each retry opens a new socket, and the newest one carries the stream on screen, so that
        // is the one made to fail.
        sockets_.back()->cb.on_failure(QStringLiteral("boom %1").arg(i));
        // Exactly one single shot is added per failure; a second would mean two retries running
        // side by side.
        ASSERT_EQ(window_shot_delays().size(), i + 1);
        EXPECT_EQ(window_shot_delays().back(), expected[i]);
        EXPECT_TRUE(log_.contains(QStringLiteral("[control-window] stream retry attempt= %1 delay_ms= %2 mode=prepare "
                                                 "reason= boom %3")
                                      .arg(i + 1)
                                      .arg(expected[i])
                                      .arg(i)))
            << i;
        EXPECT_EQ(spinner()->state(), 3);
        EXPECT_EQ(spinner()->status_text(), QStringLiteral("连接中断，%1 秒后重试").arg(expected[i] / 1000));
        // The delay passes: a plan for the same route opens a new stream.
        const std::size_t opened = sockets_.size();
        // Runs the pending single shot at once, so the test covers delays of up to 30 s without
        // waiting.
        fire_last_window_shot();
        ASSERT_EQ(replies_.size(), i + 1);
        EXPECT_EQ(requested_.back().address, "10.0.0.3:443");
        replies_.back()(plan_named("retry"), "");
        EXPECT_EQ(sockets_.size(), opened + 1);
    }
    EXPECT_EQ(window_->retry_attempt(), 7);

    // A high sample keeps the schedule, a low one (a negative one too) resets it.
    for (qint64 sample : {qint64(250), qint64(-1), qint64(150)}) {
        // The limit is 200 ms. After seven attempts, 250 leaves the delay at 30000. Then -1 resets
        // it and the next retry waits 1000; 150 resets it again, otherwise that retry would wait
        // 2000.
        window_->handle_latency_sample(sample);
        window_->schedule_stream_retry(QStringLiteral("again"));
        EXPECT_EQ(window_shot_delays().back(), sample >= 200 ? 30000 : 1000) << sample;
    }
}

TEST_F(Supervision, ARetryWithoutAPlanRetriesAgainWithTheErrorAsReason)
{
    make(demo_device(), {"电信", "10.0.0.1:443"});
    replies_.clear();
    window_->schedule_stream_retry(QStringLiteral("断开"));
    fire_last_window_shot();
    ASSERT_EQ(replies_.size(), 1u);
    // A reply without a plan counts as a failed attempt of its own: the second delay is 2000, and
    // the error text takes the place of the first reason.
    replies_.back()(std::nullopt, "没有票据");
    EXPECT_EQ(window_shot_delays(), (std::vector<int>{1000, 2000}));
    EXPECT_TRUE(log_.contains("[control-window] stream retry attempt= 2 delay_ms= 2000 mode=prepare reason= 没有票据"));
}

// A retry can be overtaken at two moments, while its timer waits and while its plan is being
// fetched. Both are tried for each overtaking event, with a fresh window each time, since these
// events leave the window in different states.
TEST_F(Supervision, AnOverriddenRetryDoesNothing)
{
    struct Case {
        const char* name;
        std::function<void(ControlWindow*)> overtake;
    };
    const std::vector<Case> cases = {
        {"reconnect", [](ControlWindow* w) { w->reconnect(); }},
        {"network", [](ControlWindow* w) { w->handle_network_change(); }},
        {"operation", [](ControlWindow* w) { w->set_operation_state(QStringLiteral("重启中"), QDateTime()); }},
        {"account", [](ControlWindow* w) { w->set_account_active(false); }},
        {"close", [](ControlWindow* w) { w->close(); }},
    };
    for (const Case& c : cases) {
        make();
        install_race_source();
        replies_.clear();
        race_replies_.clear();
        // Overtaken while the retry waits: the timer asks nothing.
        window_->schedule_stream_retry(QStringLiteral("x"));
        c.overtake(window_.get());
        // Counted after the overtaking event, because that event may itself ask for a plan, as
        // reconnect does. Only requests made by the stale timer would change the number.
        const std::size_t asked = replies_.size();
        fire_last_window_shot();
        EXPECT_EQ(replies_.size(), asked) << c.name;

        // Overtaken while the retry's plan is on its way: the plan is dropped.
        make();
        install_race_source();
        replies_.clear();
        window_->schedule_stream_retry(QStringLiteral("x"));
        fire_last_window_shot();
        ASSERT_EQ(replies_.size(), 1u) << c.name;
        // The callback is copied out because overtaking can append a newer reply, and back() would
        // then name that one.
        PlanReply late = replies_.back();
        c.overtake(window_.get());
        // The plan and socket count are taken after overtaking, so whatever the overtaking event
        // changed is part of the baseline and only the late reply can alter it.
        const core::RealtimePlan before = window_->surface()->plan();
        const std::size_t sockets = sockets_.size();
        late(plan_named("late"), "");
        // Applying the late plan would replace the newer stream or reopen one that was meant to
        // stay closed.
        EXPECT_EQ(window_->surface()->plan().stream_endpoint, before.stream_endpoint) << c.name;
        EXPECT_EQ(sockets_.size(), sockets) << c.name;
    }
}

// Five high samples in a row trigger a new race, and the races are at least 180 s apart by the
// test's clock.
TEST_F(Supervision, HighLatencyReRacesOnceAndThenOnlyAfterTheDebounce)
{
    make();
    install_race_source();
    race_replies_.clear();
    // A low sample in the middle restarts the count.
    for (qint64 ms : {300, 300, 300, 300, 120, 300, 300, 300, 300})
        sockets_.back()->cb.on_latency(ms);
    EXPECT_TRUE(race_replies_.empty());
    // Four samples, then the 120 that clears the count, then four more: the count is 4 and not 8.
    // The 410 that follows is the fifth.
    EXPECT_EQ(window_->high_latency_samples(), 4);
    sockets_.back()->cb.on_latency(410);
    ASSERT_EQ(race_replies_.size(), 1u);
    EXPECT_TRUE(log_.contains("[control-window] high latency 5 samples, re-racing routes latency= 410"));
    // The count starts over once it has triggered, so the sixth high sample does not race again.
    EXPECT_EQ(window_->high_latency_samples(), 0);
    EXPECT_EQ(window_->latency_ms(), 410);

    // Five more within 180 s only log.
    clock_ms_ += 179999;
    for (int i = 0; i < 5; ++i)
        window_->handle_latency_sample(220);
    // At 179999 ms the full run is still inside the period: no second race, only a log line.
    EXPECT_EQ(race_replies_.size(), 1u);
    EXPECT_TRUE(log_.contains("[control-window] high latency ignored by 180s debounce latency= 220"));
    // An ignored run is used up as well, so five fresh samples are needed after the period ends.
    EXPECT_EQ(window_->high_latency_samples(), 0);

    // Past the debounce the next run re-races again.
    clock_ms_ += 1;
    // Now exactly 180000 ms have passed since the race, and that is enough: the limit itself
    // counts as past.
    for (int i = 0; i < 5; ++i)
        window_->handle_latency_sample(230);
    EXPECT_EQ(race_replies_.size(), 2u);
}

TEST_F(Supervision, HighLatencyOnAManualRouteReopensThatRoute)
{
    make(demo_device(), {"联通", "10.0.0.3:443"});
    install_race_source();
    replies_.clear();
    race_replies_.clear();
    for (int i = 0; i < 5; ++i)
        window_->handle_latency_sample(500);
    // The user chose this route, so high latency must not move the window to another one. It asks
    // for a new plan for the same address instead of racing.
    EXPECT_TRUE(race_replies_.empty());
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(requested_.back().address, "10.0.0.3:443");
    EXPECT_EQ(spinner()->state(), 1);
    EXPECT_EQ(spinner()->status_text(), "正在切换到 联通…");
}

TEST_F(Supervision, SamplesReachTheTilesAndAClosingWindowWithdrawsThem)
{
    make();
    // Tiles that stream show the control window's latency in place of theirs.
    DevicePreview tile({}, nullptr, nullptr, nullptr);
    // State 0 is set by hand because this tile has no stream of its own, and the latency text is
    // meant for tiles that stream.
    tile.spinner()->set_state(0, QString());
    window_->handle_latency_sample(87);
    DevicePreview later({}, nullptr, nullptr, nullptr);
    later.spinner()->set_state(0, QString());
    // A tile built after the sample takes the published value too.
    for (DevicePreview* t : {&tile, &later}) {
        // The label is refreshed explicitly, so the check does not depend on a timer in the tile.
        t->refresh_latency_text();
        EXPECT_TRUE(t->latency_label()->text().contains("延迟 87ms")) << t->latency_label()->text().toStdString();
    }
    window_->close();
    // After the close the tile goes back to dashes; a value left behind would show a latency
    // nobody measures any more.
    tile.refresh_latency_text();
    EXPECT_TRUE(tile.latency_label()->text().contains("延迟 --ms")) << tile.latency_label()->text().toStdString();
}

TEST_F(Supervision, NetworkChangesReRaceOnlyTheAutomaticRouteOfAnActiveWindow)
{
    make();
    install_race_source();
    race_replies_.clear();
    // It also starts the retry schedule over.
    window_->schedule_stream_retry(QStringLiteral("x"));
    // Two scheduled retries put the attempt counter above zero, so the 0 checked after the network
    // change is a real reset.
    window_->schedule_stream_retry(QStringLiteral("x"));
    window_->handle_latency_sample(300);
    EXPECT_TRUE(window_->handle_network_change());
    EXPECT_EQ(race_replies_.size(), 1u);
    EXPECT_EQ(window_->retry_attempt(), 0);
    // The high latency count is left alone: the one sample from before the change still counts.
    EXPECT_EQ(window_->high_latency_samples(), 1);
    EXPECT_TRUE(log_.contains("[control-window] network changed, re-racing automatic route device= dev-7"));

    struct Case {
        const char* name;
        GlobalRouteSelection route;
        std::function<void(ControlWindow*)> prepare;
    };
    const std::vector<Case> cases = {
        {"manual", {"电信", "10.0.0.1:443"}, [](ControlWindow*) {}},
        {"inactive", {"自动选择", ""}, [](ControlWindow* w) { w->set_account_active(false); }},
        {"closing", {"自动选择", ""}, [](ControlWindow* w) { w->close(); }},
    };
    for (const Case& c : cases) {
        make(demo_device(), c.route);
        install_race_source();
        // Runs before the lists are cleared, so requests caused by the preparation are not
        // mistaken for a reaction to the network change.
        c.prepare(window_.get());
        replies_.clear();
        race_replies_.clear();
        // An unchanged generation shows that the current stream was not invalidated, which empty
        // request lists alone would not prove.
        const quint64 generation = window_->generation();
        const int state = spinner()->state();
        EXPECT_FALSE(window_->handle_network_change()) << c.name;
        EXPECT_TRUE(replies_.empty() && race_replies_.empty()) << c.name;
        EXPECT_EQ(window_->generation(), generation) << c.name;
        EXPECT_EQ(spinner()->state(), state) << c.name;
    }
}

TEST_F(Supervision, AnAccountSignedInElsewhereClosesTheStreamUntilItComesBack)
{
    make(demo_device(), {"移动", "10.0.0.2:443"});
    install_race_source();
    replies_.clear();
    // A QPointer becomes null if the socket is deleted, so the test does not hold a dangling
    // pointer after the stream is closed.
    QPointer<FakeStreamSocket> streaming = sockets_.back();
    window_->set_account_active(false);
    EXPECT_TRUE(window_->surface()->closing());
    EXPECT_TRUE(streaming->closed_with_release.has_value());
    EXPECT_EQ(spinner()->state(), 7);
    EXPECT_EQ(spinner()->status_text(), "账号已在别处登录");

    // Nothing restarts or retries while inactive; occlusion is left alone.
    int probes = 0;
    // The lambda counts the call and then returns false through the comma operator. The count
    // staying at 0 shows that refresh_occlusion returns before it looks.
    window_->set_visibility_probe([&](QWidget*) { return ++probes, false; });
    window_->restart_stream(true, false);
    window_->schedule_stream_retry(QStringLiteral("x"));
    window_->refresh_occlusion();
    window_->set_account_active(false);
    // Four calls, and none may ask for a plan or start a timer; otherwise this window would
    // compete with the sign-in elsewhere.
    EXPECT_TRUE(replies_.empty());
    EXPECT_TRUE(window_shot_delays().empty());
    EXPECT_EQ(probes, 0);

    // Back: a plan for the current route, no race, and it streams again.
    window_->set_account_active(true);
    ASSERT_EQ(replies_.size(), 1u);
    // Coming back asks for a plan for the selected route directly.
    EXPECT_TRUE(race_replies_.empty());
    EXPECT_EQ(requested_.back().address, "10.0.0.2:443");
    const std::size_t opened = sockets_.size();
    replies_.back()(plan_named("back"), "");
    EXPECT_EQ(sockets_.size(), opened + 1);
    EXPECT_FALSE(window_->surface()->closing());

    // During an operation the account's return requests nothing; the
    // operation's end restarts.
    window_->set_operation_state(QStringLiteral("重启中"), QDateTime());
    // Two reasons to stay closed now overlap. The sign-out message replaces the waiting text, and
    // the operation's timer stops so that a tick cannot write over it.
    window_->set_account_active(false);
    EXPECT_FALSE(window_->operation_timer().isActive());
    EXPECT_EQ(spinner()->state(), 7);
    replies_.clear();
    window_->set_account_active(true);
    // The account is back but the device is still restarting, so a stream would fail; the request
    // is left to the end of the operation.
    EXPECT_TRUE(replies_.empty());
    window_->set_operation_state(QString(), QDateTime());
    EXPECT_EQ(race_replies_.size(), 0u);  // a manual route asks its own plan
    EXPECT_EQ(replies_.size(), 1u);
}

// Runs each status text through a whole operation: start, waiting text, the limit at 600 s, and
// the end. The word reboot is treated like 重启中, and only the factory reset sets the restore flag.
TEST_F(Supervision, AnOperationShowsItsWaitAndItsEndRestartsTheStream)
{
    struct Case {
        QString status;
        const char* waiting;
        const char* unconfirmed;
        bool restore;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("恢复出厂中"), "云机恢复出厂中，已等待 %1 秒", "恢复出厂中，尚未确认完成，请联系管理员", true},
        {QStringLiteral("重启中"), "云机重启中，已等待 %1 秒", "重启中，尚未确认完成，请联系管理员", false},
        {QStringLiteral("reboot"), "云机重启中，已等待 %1 秒", "重启中，尚未确认完成，请联系管理员", false},
    };
    for (const Case& c : cases) {
        make();
        install_race_source();
        replies_.clear();
        race_replies_.clear();
        QPointer<FakeStreamSocket> streaming = sockets_.back();
        // An invalid start time means that the wait counts from now, which is why the text begins
        // at 0 seconds.
        window_->set_operation_state(c.status, QDateTime());
        EXPECT_TRUE(window_->operation_active());
        EXPECT_EQ(window_->operation_restore(), c.restore);
        EXPECT_TRUE(window_->surface()->operation_in_progress());
        // The old stream is closed at once instead of being left to fail, since a failure would
        // start the retry schedule.
        EXPECT_TRUE(streaming->closed_with_release.has_value());
        EXPECT_TRUE(window_->operation_timer().isActive());
        EXPECT_EQ(window_->operation_timer().interval(), 5000);
        EXPECT_EQ(spinner()->state(), 5);
        EXPECT_EQ(spinner()->status_text(), QString::fromUtf8(c.waiting).arg(0));

        // Ticks count from the start; failures and restarts wait.
        now_ = now_.addSecs(35);
        // The test's clock has moved 35 s, and the text is computed from the start time rather
        // than by counting ticks, so one late tick still shows 35.
        window_->refresh_operation_text();
        EXPECT_EQ(spinner()->status_text(), QString::fromUtf8(c.waiting).arg(35));
        window_->schedule_stream_retry(QStringLiteral("x"));
        window_->restart_stream(false, false);
        // Both calls are dropped while the operation runs. The restart comes from the operation's
        // end, so nothing needs to be queued.
        EXPECT_TRUE(window_shot_delays().empty());
        EXPECT_TRUE(replies_.empty());

        // A valid start time counts from there; from 600 s the final text stays.
        window_->set_operation_state(c.status, now_.addSecs(-599));
        // The new status carries a valid start 599 s back, which replaces the earlier one. One
        // second later the limit is reached.
        EXPECT_EQ(spinner()->status_text(), QString::fromUtf8(c.waiting).arg(599));
        now_ = now_.addSecs(1);
        window_->refresh_operation_text();
        EXPECT_EQ(spinner()->status_text(), QString::fromUtf8(c.unconfirmed));
        // The final text does not change any more, so the timer has no further work.
        EXPECT_FALSE(window_->operation_timer().isActive());

        // The end: the route races again.
        window_->set_operation_state(QString(), QDateTime());
        EXPECT_FALSE(window_->operation_active());
        EXPECT_FALSE(window_->surface()->operation_in_progress());
        // The start is cleared, or the next operation would go on counting from this one.
        EXPECT_FALSE(window_->operation_since().isValid());
        EXPECT_EQ(race_replies_.size(), 1u);
        // A second end changes nothing.
        window_->set_operation_state(QString(), QDateTime());
        // Repeated empty statuses must not race again, or each would interrupt the stream that has
        // just started.
        EXPECT_EQ(race_replies_.size(), 1u);
    }

    // The hand-off tile goes aside; gone by the end, the stream restarts without it.
    make();
    install_race_source();
    auto tile = std::make_unique<DevicePreview>(std::function<void()>(), nullptr, nullptr, nullptr);
    // The tile is attached before the operation starts, so the window has something to put aside
    // and try to take back.
    window_->attach_preview_handoff(tile.get());
    window_->set_operation_state(QStringLiteral("重启中"), QDateTime());
    EXPECT_EQ(window_->handoff(), nullptr);
    EXPECT_EQ(window_->saved_handoff(), tile.get());
    // The tile is destroyed while the window still remembers it. The window must see this through
    // its saved reference; restoring a plain pointer here would reach a deleted widget.
    tile.reset();
    race_replies_.clear();
    window_->set_operation_state(QString(), QDateTime());
    EXPECT_EQ(window_->handoff(), nullptr);
    EXPECT_EQ(race_replies_.size(), 1u);

    // A later status keeps the start, changes the kind and restarts the period.
    make();
    window_->set_operation_state(QStringLiteral("重启中"), QDateTime());
    const QDateTime started = window_->operation_since();
    now_ = now_.addSecs(12);
    // The second status has no valid start either, but an operation is already running, so the
    // first start is kept and the text shows 12 seconds, not 0.
    window_->set_operation_state(QStringLiteral("恢复出厂中"), QDateTime());
    EXPECT_EQ(window_->operation_since(), started);
    EXPECT_TRUE(window_->operation_restore());
    EXPECT_EQ(spinner()->status_text(), "云机恢复出厂中，已等待 12 秒");
}

TEST_F(Supervision, TheShareStateDecidesTheEndButtonAndWhetherTheWindowStays)
{
    struct Case {
        const char* name;
        bool grantee;
        bool owner_in_control_before;
        core::DeviceShareHeartbeat beat;
        bool stays;
        const char* log;
        bool button;
    };
    // Fills a heartbeat for share s-1, the id given to the device below; the cases vary just the
    // four values that decide the outcome.
    const auto beat = [](std::int64_t remaining, int status, bool owner_may, bool grantee_may) {
        core::DeviceShareHeartbeat b;
        b.share_id = "s-1";
        b.remaining_seconds = remaining;
        b.control_status = status;
        b.owner_may_operate = owner_may;
        b.grantee_may_operate = grantee_may;
        b.end_at = "2026-05-02 10:00:00";
        return b;
    };
    // A grantee loses the window when it may no longer operate or when the share is over. An owner
    // loses it when a control it held ends or is no longer allowed. In the last case the owner
    // never held the control, so the same missing permission closes nothing and no end button is
    // offered.
    const std::vector<Case> cases = {
        {"grantee may operate", true, false, beat(600, 2, true, true), true, nullptr, true},
        {"grantee forbidden", true, false, beat(600, 2, true, false), false, "owner= false", false},
        {"grantee share over", true, false, beat(0, 0, false, true), false, "owner= false", false},
        {"owner in control", false, true, beat(600, 2, true, true), true, nullptr, true},
        {"owner no longer may", false, true, beat(600, 2, false, true), false, "owner= true", false},
        {"owner control ended", false, true, beat(600, 0, true, true), false, "owner= true", false},
        {"owner not in control", false, false, beat(600, 1, false, true), true, nullptr, false},
    };
    for (const Case& c : cases) {
        core::DeviceSummary device = demo_device();
        device.share_id = "s-1";
        device.is_shared = c.grantee;
        device.share_active = true;
        device.shared_out = !c.grantee;
        // A grantee starts with status 2, and so does an owner in control; an owner not in control
        // starts with 0. The window compares this earlier state with the heartbeat, so it has to
        // be set before make.
        device.control_status = c.owner_in_control_before ? 2 : (c.grantee ? 2 : 0);
        device.owner_may_operate = true;
        device.grantee_may_operate = true;
        make(device);
        log_.clear();
        // The counter runs on across the cases, so it is compared with its value from just before
        // the update.
        const int closed = closed_;
        window_->update_share_state(c.beat);
        EXPECT_EQ(closed_ == closed, c.stays) << c.name;
        EXPECT_EQ(window_->closing(), !c.stays) << c.name;
        if (c.log)
            EXPECT_TRUE(log_.contains(QStringLiteral("[control] share permission ended %1").arg(c.log))) << c.name;
        else
            EXPECT_FALSE(log_.contains("share permission ended")) << c.name;
        auto* end = child<components::Button>("controlShareEndButton");
        EXPECT_EQ(end->text(), c.grantee ? "结束控制" : "结束临时控制") << c.name;
        if (c.stays) {
            // isVisibleTo asks whether the button would show if its page did, so the result does
            // not depend on the window being on screen.
            EXPECT_EQ(end->isVisibleTo(window_->page()), c.button) << c.name;
        }
    }

    // A reloaded share record: the owner's ended control closes the window.
    core::DeviceSummary own = demo_device();
    own.share_id = "s-2";
    own.share_active = true;
    own.shared_out = true;
    own.control_status = 2;
    own.owner_may_operate = true;
    make(own);
    core::DeviceShareSummary share;
    share.id = "s-2";
    share.is_owner = true;
    share.active = true;
    share.status = 1;
    share.remaining_seconds = 300;
    share.control_status = 2;
    share.owner_may_operate = true;
    // This record confirms the control the owner already has, so the window stays; the next one
    // differs only in its control status.
    window_->update_device(share);
    EXPECT_FALSE(window_->closing());
    EXPECT_TRUE(child<components::Button>("controlShareEndButton")->isVisibleTo(window_->page()));
    // The share itself is still active with time left. The end of the owner's control is enough to
    // close the window.
    share.control_status = 0;
    window_->update_device(share);
    EXPECT_TRUE(window_->closing());
}

TEST_F(Supervision, TheEndButtonAndInputReachTheShellsHooks)
{
    core::DeviceSummary device = demo_device();
    device.is_shared = true;
    device.share_id = "s-3";
    device.share_active = true;
    device.control_status = 2;
    device.grantee_may_operate = true;
    make(device);
    std::vector<std::string> ended, active;
    std::vector<QWidget*> anchors;
    // The hook gets the device and the window as anchor; ending the share is left to the hook.
    window_->set_end_share_callback([&](const core::DeviceSummary& d, QWidget* anchor) {
        ended.push_back(d.share_id);
        anchors.push_back(anchor);
    });
    window_->set_share_activity_callback([&](const core::DeviceSummary& d) { active.push_back(d.share_id); });
    child<QAbstractButton>("controlShareEndButton")->click();
    EXPECT_EQ(ended, std::vector<std::string>{"s-3"});
    EXPECT_EQ(anchors, std::vector<QWidget*>{window_.get()});

    // Each sent input message keeps the control alive.
    sockets_.back()->cb.on_ready();
    // The socket was reported ready first, because input goes out over an open stream. The check
    // asks for at least one notification, so the number of messages per key is not fixed here.
    window_->surface()->send_key(4, 0);
    EXPECT_FALSE(active.empty());
    EXPECT_EQ(active.front(), "s-3");
}

TEST_F(Supervision, TheShellsSettersRotateAndReplaceTheFirstFrameCallback)
{
    make();
    window_->set_rotation(Landscape);
    EXPECT_EQ(window_->surface()->orientation(), Landscape);
    // The design size turns with the rotation; anything scaled from it would otherwise keep the
    // portrait proportions.
    EXPECT_EQ(window_->property("windowDesignSize").toSize(), QSize(1017, 584));

    int first = 0;
    window_->set_first_frame_callback([&] { ++first; });
    // Called directly, so the new callback is tested without decoding a frame.
    window_->handle_first_own_frame();
    EXPECT_EQ(first, 1);

    // reconnect keeps the hand-off picture on screen and reopens in place.
    QPixmap picture(360, 640);
    picture.fill(Qt::darkCyan);
    window_->surface()->show_handoff_pixmap(picture);
    // Reconnecting in place must not cover the picture with a new status, so the text before it is
    // kept for comparison.
    const QString shown = spinner()->status_text();
    replies_.clear();
    window_->reconnect();
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(spinner()->status_text(), shown);
    replies_.back()(plan_named("again"), "");
    // The new plan alone does not take the picture away, so the user sees no gap while the stream
    // opens.
    EXPECT_TRUE(window_->surface()->showing_handoff_picture());
}

// The probe is asked on each refresh, but the media is switched just when its answer changes.
TEST_F(Supervision, HiddenOrShownMediaFollowsTheVisibilityProbeOnceEachWay)
{
    make();
    bool seen = true;
    int probes = 0;
    window_->set_visibility_probe([&](QWidget* w) {
        EXPECT_EQ(w, window_.get());
        ++probes;
        return seen;
    });
    window_->refresh_occlusion();
    EXPECT_TRUE(window_->surface()->media_active());
    seen = false;
    window_->refresh_occlusion();
    window_->refresh_occlusion();
    EXPECT_FALSE(window_->visible_on_screen());
    EXPECT_FALSE(window_->surface()->media_active());
    // Two refreshes found the window hidden, yet the pause was logged once; the second changed
    // nothing.
    EXPECT_EQ(log_.lines().filter("[control] media paused").size(), 1);
    seen = true;
    window_->refresh_occlusion();
    EXPECT_TRUE(window_->surface()->media_active());
    // One refresh while visible, two while hidden and one after it is visible again make four.
    EXPECT_EQ(probes, 4);
    // A closing window no longer looks.
    window_->close();
    window_->refresh_occlusion();
    EXPECT_EQ(probes, 4);
}

}  // namespace
}  // namespace orvane::ui

namespace orvane::ui {
namespace {

TEST_F(Supervision, TheHandOffTilesViewFailingEndsTheNativeStreamWithoutARetry)
{
    // The native path needs a real video device, shared by the window and the tile. The test stops
    // here if none can be had.
    ui::test::SessionDevices devices;
    const std::shared_ptr<media::D3d11VideoDevice> gpu = devices.acquire();
    ASSERT_TRUE(gpu);
    make(demo_device(), {"自动选择", ""}, true, gpu);
    ASSERT_NE(window_->surface()->d3d_video(), nullptr);
    DevicePreview tile({}, nullptr, nullptr, gpu);
    ASSERT_NE(tile.native_view(), nullptr);
    window_->attach_preview_handoff(&tile);
    // The error is raised on the tile's view, not the window's. While attached, the tile shows the
    // picture on the window's behalf, so its failure ends the window's stream.
    tile.native_view()->report_error(QStringLiteral("预览画面初始化失败"));
    EXPECT_EQ(spinner()->state(), 8);
    EXPECT_EQ(spinner()->status_text(), "预览画面初始化失败");
    EXPECT_TRUE(window_->surface()->closing());
    // A view that failed to initialise would fail again, so the window shows the error in state 8
    // and schedules no retry.
    EXPECT_TRUE(window_shot_delays().empty());
    // The tile stays attached after its failure; only the stream is closed.
    EXPECT_EQ(window_->handoff(), &tile);

    // A restart opens the stream again.
    replies_.clear();
    // An explicit reconnect is the way out of this state: it asks for a plan, and applying that
    // plan reopens the closed surface.
    window_->reconnect();
    ASSERT_EQ(replies_.size(), 1u);
    replies_.back()(plan_named("again"), "");
    EXPECT_FALSE(window_->surface()->closing());
    window_->close();

    // On the software path the window listens to pictures only.
    make();
    ASSERT_EQ(window_->surface()->d3d_video(), nullptr);
    DevicePreview other({}, nullptr, nullptr, gpu);
    window_->attach_preview_handoff(&other);
    // The tile has a native view but this window does not, so an error from that view must neither
    // change the window's status nor close its stream.
    other.native_view()->report_error(QStringLiteral("另一个失败"));
    EXPECT_NE(spinner()->status_text(), "另一个失败");
    EXPECT_FALSE(window_->surface()->closing());
}

}  // namespace
}  // namespace orvane::ui
