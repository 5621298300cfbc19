// A device peer that goes silent fails the session after 30 s, as WebRTC
// stacks with ICE consent freshness do; a quiet but live one never does.
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/tests/rtc_test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace orvane;
using namespace orvane::test;
using transport::RealtimeSocket;

namespace {

struct Outcome {
    int ready = 0;
    QStringList failures;

    void open(RealtimeSocket& socket, const core::RealtimePlan& plan)
    {
        socket.open(
            plan, [](const QByteArray&) {}, [](const QString&) {}, [this] { ++ready; },
            [this](const QString& f) { failures << f; }, {}, {}, [](const QByteArray&) {});
    }
};

// A "send" action carries the message as one string, so the object is serialised to compact JSON
// first instead of being nested.
QJsonObject send_json(const QJsonObject& object)
{
    return QJsonObject{{"send", QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))}};
}

// The node's peer answers the offer before it performs the extra actions. The list is taken by
// value, so the prepend changes only this copy.
QJsonObject peer_answer(const QJsonObject& peer = {}, QJsonArray more = {})
{
    more.prepend(QJsonObject{{"answer", "peer"}});
    return QJsonObject{{"reactions", QJsonObject{{"offer", more}}}, {"peer", peer}};
}

// Stops the node's process (signalling and every peer) until destroyed.
class Frozen {
public:
    // SIGSTOP cannot be caught and closes no socket, so the session sees silence and not a
    // disconnect.
    explicit Frozen(qint64 pid) : pid_(pid) { ::kill(static_cast<pid_t>(pid_), SIGSTOP); }
    // Resuming in the destructor also covers an ASSERT that leaves the scope early; otherwise the
    // node would stay stopped.
    ~Frozen() { ::kill(static_cast<pid_t>(pid_), SIGCONT); }

private:
    qint64 pid_;
};

const QString kFailed = QStringLiteral("RTC 媒体连接中断。");

class PeerLivenessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        transport::realtime_timing() = transport::RealtimeTiming{};
        transport::set_rtc_loopback_only(true);
    }

    LogCapture log;
    EventCapture events;
    RtcNode node{{"--peer"}};
};

}  // namespace

TEST_F(PeerLivenessTest, AFrozenPeerFailsTheReadySessionOnceAfterThirtySeconds)
{
    RealtimeSocket socket;
    Outcome outcome;
    node.set_knobs("frozen", peer_answer());
    outcome.open(socket, make_plan(node.endpoint("frozen")));
    ASSERT_TRUE(wait_until([&] { return outcome.ready == 1 || !outcome.failures.isEmpty(); }, 30000));
    ASSERT_EQ(outcome.ready, 1) << qPrintable(outcome.failures.join('|'));
    // The condition never holds, so this is a plain wait of two seconds.
    wait_until([] { return false; }, 2000);  // media flows
    {
        Frozen frozen(node.pid());
        QElapsedTimer silent;
        silent.start();
        // The 45 s limit lies beyond the 40 s upper bound, so a failure at 42 s is reported with
        // its elapsed time and not as a bare timeout.
        ASSERT_TRUE(wait_until([&] { return !outcome.failures.isEmpty(); }, 45000));
        EXPECT_GE(silent.elapsed(), 29000);
        EXPECT_LE(silent.elapsed(), 40000);
        // The peer stays frozen a little longer, so that a second report for the same silence
        // would show up in the exact comparison below.
        wait_until([] { return false; }, 2000);
    }
    EXPECT_EQ(outcome.failures, QStringList{kFailed});
    EXPECT_EQ(log.count("[transport] rtc peer silent ms="), 1);
    // The silence must also leave exactly one runtime event with code 4 and operation 11, however
    // many others were recorded.
    int connection_events = 0;
    for (const auto& e : events.events())
        connection_events += e.event_code == 4 && e.operation == 11 ? 1 : 0;
    EXPECT_EQ(connection_events, 1);
}

TEST_F(PeerLivenessTest, APeerThatClosesRightAfterItsAnswerEndsEverySessionFailed)
{
    const double delays[] = {0.05, 0.1, 0.2};
    std::vector<std::unique_ptr<RealtimeSocket>> sockets;
    // The callbacks capture the address of their Outcome, so each one is allocated separately and
    // stays put when the vector grows.
    std::vector<std::unique_ptr<Outcome>> outcomes;
    for (double delay : delays) {
        // Each delay gets its own device and so its own knobs: 0.05 becomes "drop50" and 0.2
        // becomes "drop200".
        const QString device = QStringLiteral("drop%1").arg(int(delay * 1000));
        node.set_knobs(device, peer_answer({{"close_after_answer", delay}}));
        sockets.push_back(std::make_unique<RealtimeSocket>());
        outcomes.push_back(std::make_unique<Outcome>());
        outcomes.back()->open(*sockets.back(), make_plan(node.endpoint(device)));
    }
    // Only failures are awaited. The ready count is left unchecked, as the close may come before
    // or after readiness.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& o : outcomes)
                if (o->failures.isEmpty())
                    return false;
            return true;
        },
        45000));
    wait_until([] { return false; }, 1500);
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_EQ(outcomes[i]->failures.size(), 1) << delays[i] << qPrintable(outcomes[i]->failures.join('|'));
    sockets.clear();  // must not hang or crash
    // Teardown may finish after the sockets are gone, so the test waits for one completion line
    // per session, three in all.
    ASSERT_TRUE(wait_until([&] { return log.count("[transport] RTC native teardown complete") >= 3; }, 30000));
}

TEST_F(PeerLivenessTest, AWarmSessionWithoutMediaAndALivePeerStaysUp)
{
    RealtimeSocket socket;
    Outcome outcome;
    // The warm path holds the peer's media until "start", which never comes.
    node.set_knobs("idle", peer_answer({}, {send_json({{"type", "warm_ready"}}), send_json({{"type", "warm_connected"}})}));
    outcome.open(socket, make_plan(node.endpoint("idle", QStringLiteral("ticket=secret-ticket"), true)));
    ASSERT_TRUE(wait_until([&] { return outcome.ready == 1 || !outcome.failures.isEmpty(); }, 30000));
    ASSERT_EQ(outcome.ready, 1) << qPrintable(outcome.failures.join('|'));
    // Ninety seconds is three times the silence limit of 30 s. The wait ends early only if a
    // failure arrives.
    wait_until([&] { return !outcome.failures.isEmpty(); }, 90000);
    EXPECT_TRUE(outcome.failures.isEmpty()) << qPrintable(outcome.failures.join('|'));
    EXPECT_EQ(log.count("[transport] rtc peer silent"), 0);
}
