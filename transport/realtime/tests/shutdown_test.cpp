// The realtime side of the client's end, on real peer connections with the
// media node's device peer: the warm pool's shut-down form stops every slot
// at once, sessions that only kept themselves alive to finish a close are
// stopped and destroyed, and once the workers are drained every connection
// has been torn down, without an event-loop turn in between. Also the
// backend's gate: a teardown from another thread ends a waiting offer, and a
// last reference dropped inside a callback tears down elsewhere.
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/rtc_warm_pool.h"
#include "transport/realtime/signalling_executor.h"
#include "transport/realtime/stream_config.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "transport/realtime/tests/session_recorder.h"

#include <QJsonDocument>
#include <QMutex>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace orvane;
using namespace orvane::test;
using transport::RealtimeSocket;
using transport::RtcWarmPool;

namespace {

core::RealtimePlan plan_for(const RtcNode& node, const QString& device, int channel, const std::string& session = "s1")
{
    const QString config = QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("{\"stream_config_hash\":\"h1\"}")));
    auto plan = make_plan(node.endpoint(device, "ticket=secret-ticket&config=" + config), channel);
    plan.device_id = device.toStdString();
    plan.session_id = session;
    return plan;
}

const RtcWarmPool::RequestPlan no_request = [](RtcWarmPool::PlanCompletion, const std::shared_ptr<bool>&) {};
const RtcWarmPool::CancelRequest no_cancel = [](const std::shared_ptr<bool>&) {};

QStringList types_sent(RtcNode& node, const QString& device)
{
    QStringList out;
    const QJsonArray connections = node.records();
    for (const QJsonValue& c : connections) {
        if (c.toObject().value("device").toString() != device)
            continue;
        for (const QString& t : node.texts(c.toObject()))
            out << QJsonDocument::fromJson(t.toUtf8()).object().value("type").toString();
    }
    return out;
}

// Lines written after the first one containing `marker`.
QStringList lines_after(const LogCapture& log, const QString& marker)
{
    const QStringList lines = log.lines();
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(marker))
            return lines.mid(i + 1);
    return {};
}

class RtcShutdown : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::set_rtc_loopback_only(true);
    }

    RtcNode node{{"--peer"}};
    LogCapture log;
};

}  // namespace

TEST_F(RtcShutdown, PoolShutDownStopsEveryConnectionWithoutAnEventLoop)
{
    for (const char* device : {"S1", "S2", "S3", "P1"})
        node.set_knobs(device, warm_peer_knobs());
    auto pool = std::make_unique<RtcWarmPool>();
    // S1 streams to a front, S2 is ready without one, P1 is a preview slot
    // its front has just opened and S3 a control slot still connecting.
    const auto streaming = plan_for(node, "S1", 1);
    const auto ready = plan_for(node, "S2", 1);
    pool->prepare(streaming, "S1", "route-1", no_request, no_cancel);
    pool->prepare(ready, "S2", "route-1", no_request, no_cancel);
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"S1\" media=0", 90000));
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"S2\" media=0", 90000));
    RealtimeSocket front(pool.get());
    Recorder recorder;
    std::atomic<int> units{0};
    front.set_media_sinks([&](const QByteArray&) { ++units; }, {});
    recorder.open(front, streaming);
    ASSERT_TRUE(wait_until([&] { return recorder.ready == 1 && units.load() > 3; }, 90000));

    const auto preview = plan_for(node, "P1", 0, "p1");
    pool->prepare(preview, "P1", "route-1", no_request, no_cancel);
    RealtimeSocket preview_front(pool.get());
    Recorder preview_recorder;
    preview_recorder.open(preview_front, preview);
    pool->prepare(plan_for(node, "S3", 1), "S3", "route-1", no_request, no_cancel);
    // The preview's connection is being built (its offer on the way).
    ASSERT_TRUE(wait_until([&] { return preview_front.claimed() && preview_front.claimed()->has_peer_connection(); }, 90000));

    std::vector<std::weak_ptr<RealtimeSocket>> sessions;
    int peer_connections = 0;
    for (const char* device : {"S1", "S2", "S3"}) {
        const auto slot = pool->slot(RtcWarmPool::slot_key_of(plan_for(node, device, 1)));
        ASSERT_TRUE(slot && slot->socket) << device;
        sessions.push_back(slot->socket);
        peer_connections += slot->socket->has_peer_connection() ? 1 : 0;
    }
    sessions.push_back(preview_front.claimed());
    ++peer_connections;

    log.clear();
    pool->shut_down();
    // Stopped and gone at once: no release wait, no self reference.
    for (const auto& session : sessions)
        EXPECT_TRUE(session.expired());
    EXPECT_FALSE(front.claimed());
    EXPECT_TRUE(front.slot_key().isEmpty());
    EXPECT_FALSE(preview_front.claimed());
    EXPECT_EQ(pool->size(), 0u);
    transport::drain_realtime_workers();
    EXPECT_EQ(log.count("[transport] RTC native teardown begin"), peer_connections) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count("[transport] RTC native teardown complete"), peer_connections);
    // Nothing of the peer connections reports after the drain.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QStringList after = lines_after(log, "[transport] realtime workers drained");
    EXPECT_TRUE(after.filter("RTC source failed").isEmpty()) << after.join('\n').toStdString();
    EXPECT_TRUE(after.filter("[rtc-native]").isEmpty()) << after.join('\n').toStdString();
    EXPECT_TRUE(after.filter("RTC native teardown").isEmpty()) << after.join('\n').toStdString();

    // The releases went out best-effort; the fronts heard nothing.
    EXPECT_TRUE(wait_until([&] { return types_sent(node, "S1").contains("release"); }, 15000));
    EXPECT_TRUE(wait_until([&] { return types_sent(node, "S2").contains("release"); }, 15000));
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_TRUE(preview_recorder.failures.isEmpty());
    pool.reset();
    front.close();
    preview_front.close();
}

TEST_F(RtcShutdown, SessionsClosingOnTheirOwnAreStoppedAndDestroyed)
{
    // The node never confirms the release: the session would wait for it.
    QJsonObject knobs = warm_peer_knobs();
    QJsonObject reactions = knobs["reactions"].toObject();
    reactions["release"] = QJsonArray{};
    knobs["reactions"] = reactions;
    node.set_knobs("W1", knobs);
    RtcWarmPool pool;
    pool.prepare(plan_for(node, "W1", 1), "W1", "route-1", no_request, no_cancel);
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"W1\" media=0", 90000));
    const std::weak_ptr<RealtimeSocket> session = pool.slot(RtcWarmPool::slot_key_of(plan_for(node, "W1", 1)))->socket;

    // A sign-out's clear: the session keeps itself alive for the release.
    pool.clear();
    ASSERT_TRUE(wait_until([&] { return types_sent(node, "W1").contains("release"); }, 15000));
    ASSERT_FALSE(session.expired());
    EXPECT_TRUE(session.lock()->release_wait_active());
    EXPECT_TRUE(session.lock()->has_peer_connection());

    log.clear();
    RealtimeSocket::shut_down_all();
    EXPECT_TRUE(session.expired());
    EXPECT_EQ(log.count("[transport] realtime sessions shut down"), 1);
    EXPECT_TRUE(log.contains("peer-connections= 1 closing= 1")) << log.lines().join('\n').toStdString();
    transport::drain_realtime_workers();
    EXPECT_EQ(log.count("[transport] RTC native teardown complete"), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(types_sent(node, "W1").count("release"), 1) << "one release, not a second";
}

// Offers made on one thread while another tears the connection down, at
// varied moments: both always return, and no offer is made once torn down.
TEST_F(RtcShutdown, TeardownFromAnotherThreadEndsAWaitingOffer)
{
    transport::gstreamer_preparation().waitForFinished();
    for (int round = 0; round < 24; ++round) {
        QString error;
        auto backend = transport::make_gst_rtc_backend({round % 2 == 0}, {}, &error);
        ASSERT_TRUE(backend) << error.toStdString();
        std::atomic<bool> offered{false};
        auto offer = std::async(std::launch::async, [&] {
            QString failure;
            offered = backend->create_offer(&failure);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 8)));
        auto teardown = std::async(std::launch::async, [&] { backend->teardown(); });
        ASSERT_EQ(teardown.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "teardown hung, round " << round;
        ASSERT_EQ(offer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "offer hung, round " << round;
        QString after;
        EXPECT_FALSE(backend->create_offer(&after));
        EXPECT_EQ(after, "closed");
        EXPECT_TRUE(backend->local_description().isEmpty());
    }
}

namespace {

// A backend that records the thread its teardown ran on.
class ThreadRecordingBackend : public transport::RtcBackend {
public:
    bool create_offer(QString*) override { return true; }
    QString local_description() const override { return {}; }
    bool set_remote_description(const QString&, std::uint32_t, QString*) override { return true; }
    bool request_keyframe(QString*) override { return true; }
    bool control_open() const override { return false; }
    int state() const override { return New; }
    bool send_text(const QByteArray&, QString*, qint64*) override { return false; }
    Counters counters() const override { return {}; }
    void teardown() override
    {
        QMutexLocker lock(&mutex);
        threads << QThread::currentThread();
    }

    QMutex mutex;
    QList<QThread*> threads;
};

}  // namespace

TEST(RtcShutdownCallbacks, ALastReferenceDroppedInsideACallbackTearsDownOnTheSignallingWorker)
{
    QThread* const worker_thread = transport::signalling_executor()->thread_handle();
    auto recording = std::make_shared<ThreadRecordingBackend>();
    auto session = std::make_shared<RealtimeSocket::RtcSession>();
    session->backend = recording;
    std::weak_ptr<RealtimeSocket::RtcSession> weak = session;
    std::thread library([held = std::move(session)]() mutable {
        const transport::RtcCallbackScope inside_a_callback;
        EXPECT_TRUE(transport::in_rtc_callback());
        held.reset();  // the last reference
    });
    library.join();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(transport::in_rtc_callback());
    transport::drain_realtime_workers();
    QMutexLocker lock(&recording->mutex);
    ASSERT_EQ(recording->threads.size(), 1);
    EXPECT_EQ(recording->threads.first(), worker_thread);
}
