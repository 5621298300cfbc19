// Peer connections still open when the application object goes are torn down
// in its destructor, before Qt's own teardown and the process's exit: a
// webrtcbin thread left running would call back into Qt while it exits. This
// program runs the application object's post routines itself, as its
// destructor does, so it holds this one test alone.
#include "tests/support/wait.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/rtc_backend.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// Exported by QtCore: what QCoreApplication's destructor runs first.
void qt_call_post_routines();

using namespace orvane;

namespace {

TEST(RtcExit, OpenPeerConnectionsAreTornDownWithTheApplicationObject)
{
    transport::gstreamer_preparation().waitForFinished();
    QString error;
    auto closed = transport::make_gst_rtc_backend({}, {}, &error);
    ASSERT_TRUE(closed) << error.toStdString();
    closed->teardown();
    EXPECT_EQ(transport::open_gst_rtc_backends(), 0) << "a torn-down connection is not open";

    // Two open ones, one of them making its offer (ICE gathering under way
    // on webrtcbin's threads, calling back when it completes).
    std::atomic<int> callbacks_after{0};
    std::atomic<bool> swept{false};
    transport::RtcBackend::Callbacks watched;
    watched.gathering_complete = [&] { callbacks_after += swept.load() ? 1 : 0; };
    watched.state_changed = [&](int) { callbacks_after += swept.load() ? 1 : 0; };
    auto offering = transport::make_gst_rtc_backend({}, watched, &error);
    auto idle = transport::make_gst_rtc_backend({true}, {}, &error);
    ASSERT_TRUE(offering && idle) << error.toStdString();
    ASSERT_TRUE(offering->create_offer(&error)) << error.toStdString();
    EXPECT_EQ(transport::open_gst_rtc_backends(), 2);

    qt_call_post_routines();
    swept = true;
    EXPECT_EQ(transport::open_gst_rtc_backends(), 0);
    // Torn down: nothing calls back any more, and the owners still let go
    // of them as usual.
    test::spin_for(500);
    EXPECT_EQ(callbacks_after.load(), 0);
    QString send_error;
    qint64 buffered = 0;
    EXPECT_FALSE(offering->send_text("{}", &send_error, &buffered));
    offering.reset();
    idle.reset();

    // One made afterwards is swept the next time (the routines ran once).
    auto later = transport::make_gst_rtc_backend({}, {}, &error);
    ASSERT_TRUE(later) << error.toStdString();
    EXPECT_EQ(transport::open_gst_rtc_backends(), 1);
    qt_call_post_routines();
    EXPECT_EQ(transport::open_gst_rtc_backends(), 0);
}

}  // namespace
