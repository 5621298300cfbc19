/*
 * Builds a control window whose sockets, timers, clocks and callbacks all belong to the test, so a
 * test can drive it step by step. make() wires hooks that write into the fixture's members; the
 * test reads those members and answers a request by calling the reply stored there. Single shots
 * are only queued, and run when the test asks for it. The helpers that reach into the window
 * dereference it, so make() has to come first. The hooks capture the fixture, so the window must
 * be destroyed before the records they write to.
 */
#pragma once

// A control window over scripted sockets, with every hook recorded.
#include "ui/control/control_window.h"

#include "sys/gl_faults.h"
#include "tests/support/log_capture.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/tests/fake_stream_socket.h"
#include "ui/control/tests/surface_fixture.h"
#include "ui/video/connection_spinner.h"

#include <QDateTime>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvane::ui {

using ::orvane::test::FakeStreamSocket;
using PlanReply = ControlWindow::PlanReply;

inline core::DeviceSummary demo_device()
{
    core::DeviceSummary device;
    device.rent_id = "7";
    device.nick_name = "云机 7";
    device.phone_identify = "dev-7";
    // The routes are out of address order (.3, .4, .1, .2), so a list that was sorted can be told
    // from one kept as given.
    device.nodes = {{"联通", "10.0.0.3:443"}, {"移动B", "10.0.0.4:443"}, {"电信", "10.0.0.1:443"}, {"移动", "10.0.0.2:443"}};
    return device;
}

class ControlWindowActions : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The window goes first, while the records its hooks write to are still alive. Disarming
        // afterwards keeps a fault armed by one test from reaching the next.
        window_.reset();
        sys::disarm_gl_fault("orvaneDCompPrepareUiDevice");
    }

    // Replaces any earlier window. Without with_plan_request the window gets an empty function as
    // its plan request hook.
    ControlWindow* make(core::DeviceSummary device = demo_device(), GlobalRouteSelection route = {"自动选择", ""},
                        bool with_plan_request = true, std::shared_ptr<media::D3d11VideoDevice> gpu = {},
                        QWidget* owner = nullptr)
    {
        // Queued shots hold raw pointers to the old window as context, so they are dropped with
        // it. The other records are kept and add up over several make() calls in one test.
        window_.reset();
        shots_.clear();
        ControlSurface::Environment env;
        env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeStreamSocket>(&sockets_); };
        // Single shots wait for the test; the clocks are the test's.
        env.single_shot = [this](int ms, QObject* context, std::function<void()> job) {
            shots_.push_back({ms, context, std::move(job)});
        };
        // Both clocks read the member at each call, so a test moves time by assigning to clock_ms_
        // or now_, without a new window.
        env.clock = [this] { return clock_ms_; };
        env.now = [this] { return now_; };
        ControlWindow::RoutePlanRequest request;
        if (with_plan_request) {
            request = [this](GlobalRouteSelection r, PlanReply reply) {
                requested_.push_back(r);
                replies_.push_back(std::move(reply));
            };
        }
        window_.reset(new ControlWindow(
            std::move(device), plan_, std::move(route), [this](GlobalRouteSelection r) { global_.push_back(r); },
            std::move(request), [this] { ++closed_; }, nullptr,
            [this](bool on) {
                sync_calls_.push_back(on);
                return true;
            },
            [this](const core::SynchronizedControl& c) { mirrored_.push_back(c); },
            [this](QWidget* anchor, std::function<void()> done) {
                restart_anchors_.push_back(anchor);
                // Completes inside the hook, so the window sees the restart finished before its
                // call returns.
                done();
            },
            [this] { ++cloud_disk_; }, nullptr, std::move(gpu), owner, env));
        // With the attribute left on, close() would delete an object that the unique_ptr deletes
        // again.
        window_->setAttribute(Qt::WA_DeleteOnClose, false);  // the test owns it
        return window_.get();
    }
    // The race source records each request; its replies answer them.
    void install_race_source()
    {
        window_->set_race_plans_source(
            [this](ControlWindow::PlansReply reply) { race_replies_.push_back(std::move(reply)); });
    }
    template <class T = QWidget>
    T* child(const char* name) const
    {
        // The page is shown through the canvas, not as the window's child.
        if (T* found = window_->page()->findChild<T*>(QLatin1String(name)))
            return found;
        return window_->findChild<T*>(QLatin1String(name));
    }
    ConnectionSpinner* spinner() const { return window_->surface()->spinner(); }

    // The window's own single shots (not the surface's), in order.
    std::vector<int> window_shot_delays() const
    {
        std::vector<int> out;
        for (const Shot& shot : shots_)
            if (shot.context == window_.get())
                out.push_back(shot.ms);
        return out;
    }
    // Runs the last single shot the window started.
    void fire_last_window_shot()
    {
        for (auto it = shots_.rbegin(); it != shots_.rend(); ++it) {
            if (it->context == window_.get()) {
                // The job is copied before it runs because it may start another single shot, and
                // growing the vector would invalidate the iterator. The entry stays queued, so a
                // second call runs the same job again unless a newer one was added.
                std::function<void()> job = it->job;
                job();
                return;
            }
        }
        ADD_FAILURE() << "no single shot of the window";
    }

    struct Shot {
        int ms = 0;
        QObject* context = nullptr;
        std::function<void()> job;
    };
    std::vector<Shot> shots_;
    qint64 clock_ms_ = 1000;
    QDateTime now_ = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0));
    ::orvane::test::SurfaceJournal journal_;
    ::orvane::test::LogCapture log_;
    core::RealtimePlan plan_ = ::orvane::test::make_plan("ws://127.0.0.1:9/ws/dev-7", 1, false);
    // Guarded pointers, because the window side owns the sockets: an entry turns null when its
    // socket is destroyed.
    std::vector<QPointer<FakeStreamSocket>> sockets_;
    std::vector<GlobalRouteSelection> requested_;
    std::vector<PlanReply> replies_;
    std::vector<ControlWindow::PlansReply> race_replies_;
    std::vector<GlobalRouteSelection> global_;
    std::vector<bool> sync_calls_;
    std::vector<core::SynchronizedControl> mirrored_;
    std::vector<QWidget*> restart_anchors_;
    int closed_ = 0;
    int cloud_disk_ = 0;
    // Declared last, so it is destroyed before the members its hooks refer to even without
    // TearDown().
    std::unique_ptr<ControlWindow> window_;
};

}  // namespace orvane::ui
