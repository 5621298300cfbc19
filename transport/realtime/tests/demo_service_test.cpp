// The stand-in's demo as scripts/run starts it: a real API client with the
// environment from the stand-in's ready line signs in with the demo account
// and streams the demo devices over WebRTC on loopback.
#include "tests/support/child_process.h"
#include "tests/support/demo_standin.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "transport/realtime/tests/session_recorder.h"
#include "tests/support/file_environment.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::LogCapture;
using orvane::test::Recorder;
using orvane::test::wait_until;

namespace {

// The initialiser runs before main, so the environment is registered before gtest runs a test. No
// test reads the pointer.
const auto* const env = orvane::test::add_file_environment(__FILE__, new test::DemoStandIn);

// Each test gets its own signed-in client, session and device list. Replies come through
// callbacks, so SetUp waits for each one before it uses the result, and a failed step ends the
// test before its body runs.
class DemoService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // realtime_timing() hands out shared state, so values set by an earlier test in the same
        // process would otherwise carry over into this one.
        realtime_timing() = RealtimeTiming{};
        std::optional<core::LoginResult> login;
        // The optional doubles as the sign that an answer came: it stays empty until the callback
        // runs, then holds success and refusal alike. That is why the wait tests has_value() and
        // ok is checked separately.
        client.login({0, "13800000000", "demo1234", true, ""}, [&](core::LoginResult r) { login = r; });
        ASSERT_TRUE(wait_until([&] { return login.has_value(); }, 20000));
        ASSERT_TRUE(login->ok) << login->error;
        session = {login->user_id, login->display_name, login->token};

        // An empty string means success here, so only has_value() can tell "no reply yet" from
        // "replied without error". The callback fills devices before error, so the list is in
        // place once the wait ends.
        std::optional<std::string> error;
        client.fetch_devices(session, [&](std::vector<core::DeviceSummary> list, std::string e) {
            devices = std::move(list);
            error = e;
        });
        ASSERT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
        ASSERT_EQ(*error, "");
        // The date test alone needs four: one device ending soon, one expired and two with a later
        // end. Other tests take devices.front() without checking.
        ASSERT_GE(devices.size(), 4u);
    }

    // Waits for the reply and returns the plan by value. A function with a return value cannot use
    // ASSERT, so a refusal or timeout is recorded as a non-fatal failure and a default plan comes
    // back; callers that need a field must check it.
    core::RealtimePlan plan_for(const core::DeviceSummary& device, const std::string& route = {})
    {
        std::optional<core::RealtimePlan> plan;
        std::optional<std::string> error;
        client.request_control_plan(session, device, route, [&](std::optional<core::RealtimePlan> p, std::string e) {
            plan = std::move(p);
            error = e;
        });
        EXPECT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
        EXPECT_TRUE(plan.has_value()) << device.rent_id << " " << error.value_or("no reply");
        return plan.value_or(core::RealtimePlan{});
    }

    // A date that does not parse counts as not expired, so such a device is still streamed rather
    // than quietly skipped.
    static bool expired(const core::DeviceSummary& device)
    {
        // The pattern carries no time zone, so the text is read as local time, which matches
        // currentDateTime() below.
        const QDateTime ends = QDateTime::fromString(QString::fromStdString(device.expiry), "yyyy-MM-dd HH:mm:ss");
        return ends.isValid() && ends < QDateTime::currentDateTime();
    }

    RealApiClient client;
    core::UserSession session;
    std::vector<core::DeviceSummary> devices;
};

// Video access units of one session, counted off the GUI thread.
struct VideoCount {
    // Guards the count, which the sink raises on a media thread while the test polls count().
    QMutex mutex;
    int units = 0;
    // Latches: one unit without the four-byte start code turns it false, and later good units
    // cannot turn it back.
    bool annex_b = true;
    // The returned function keeps a pointer to this object, so the object must neither move nor go
    // away while a socket can still call the sink.
    std::function<void(const QByteArray&)> sink()
    {
        return [this](const QByteArray& au) {
            QMutexLocker lock(&mutex);
            ++units;
            // The length must be given because the literal begins with a zero byte. Without it the
            // array would be empty, and startsWith() is true for an empty prefix, so the check
            // would pass for any unit.
            annex_b = annex_b && au.startsWith(QByteArray("\x00\x00\x00\x01", 4));
        };
    }
    int count()
    {
        QMutexLocker lock(&mutex);
        return units;
    }
};

}  // namespace

TEST_F(DemoService, DatesAreRelativeToToday)
{
    int soon = 0;
    int gone = 0;
    int later = 0;
    const QDateTime now = QDateTime::currentDateTime();
    for (const core::DeviceSummary& d : devices) {
        // Shared devices are left out of the three counts, so their dates are free to be anything.
        if (d.is_shared)
            continue;
        const QDateTime ends = QDateTime::fromString(QString::fromStdString(d.expiry), "yyyy-MM-dd HH:mm:ss");
        ASSERT_TRUE(ends.isValid()) << d.expiry;
        // Division drops the fraction: an end 2 days and 23 hours away gives 2, and one that
        // passed 5 hours ago gives 0. Days alone therefore cannot tell past from soon, so the next
        // line also compares with now.
        const qint64 days = now.secsTo(ends) / 86400;
        soon += ends > now && days < 3 ? 1 : 0;
        gone += ends < now ? 1 : 0;
        // Ends from 3 to 13 whole days away fall in no group, so a device there does not disturb
        // the counts.
        later += days >= 14 ? 1 : 0;
    }
    EXPECT_EQ(soon, 1);
    EXPECT_EQ(gone, 1);
    EXPECT_GE(later, 2);
}

TEST_F(DemoService, EveryLiveDeviceStreamsItsOwnPictureAndSound)
{
    QSet<QString> resolutions;
    int streamed = 0;
    for (const core::DeviceSummary& device : devices) {
        // Skipped devices do not raise streamed, and the lower bound after the loop keeps the test
        // from passing when nearly all are skipped.
        if (!device.online || expired(device))
            continue;
        SCOPED_TRACE(device.rent_id);
        const core::RealtimePlan plan = plan_for(device);
        ASSERT_FALSE(plan.stream_endpoint.empty());
        EXPECT_TRUE(plan.audio_enabled);
        RealtimeSocket socket;
        Recorder recorder;
        VideoCount video;
        QMutex audio_mutex;
        int audio = 0;
        socket.set_media_sinks(video.sink(), [&](const QByteArray&) { QMutexLocker l(&audio_mutex); ++audio; });
        recorder.open(socket, plan);
        // Waiting for ready or a failure lets a refused session end the wait at once instead of
        // using up the 30 seconds.
        ASSERT_TRUE(wait_until([&] { return recorder.ready == 1 || !recorder.failures.isEmpty(); }, 30000));
        ASSERT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
        ASSERT_TRUE(wait_until([&] { return video.count() > 0; }, 15000));

        // The picture keeps coming: 60 more access units (2 s of video at
        // 30 frames a second; the limit leaves room for a loaded machine).
        const int first = video.count();
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(wait_until([&] { return video.count() - first >= 60; }, 30000))
            << (video.count() - first) << " access units in " << clock.elapsed() << " ms";
        EXPECT_TRUE(video.annex_b);
        EXPECT_TRUE(wait_until([&] { QMutexLocker l(&audio_mutex); return audio > 0; }, 5000));

        // The device reports its own screen size on the control channel.
        EXPECT_TRUE(wait_until([&] {
            // Each poll scans the texts from the start, so a report that arrived during the video
            // checks is found too. Text that is not a JSON object yields msg_type 0 and is passed
            // over.
            for (const QString& text : recorder.texts) {
                const QJsonObject report = QJsonDocument::fromJson(text.toUtf8()).object();
                if (report.value("msg_type").toInt() == 999) {
                    // The compact form makes the array a comparable key, such as [720,1280]. Two
                    // devices with equal sizes would share one entry and leave the set smaller
                    // than streamed.
                    resolutions.insert(QJsonDocument(report.value("resolution").toArray()).toJson(QJsonDocument::Compact));
                    return true;
                }
            }
            return false;
        }, 10000));
        socket.close();
        ++streamed;
    }
    EXPECT_GE(streamed, 3);
    EXPECT_EQ(resolutions.size(), streamed) << "each device its own resolution";
}

TEST_F(DemoService, EachRouteReachesItsOwnNode)
{
    const core::DeviceSummary& device = devices.front();
    ASSERT_EQ(device.nodes.size(), 3u);
    QSet<QString> endpoints;
    QSet<QString> nodes;
    core::RealtimePlan last;
    for (const core::RouteNode& route : device.nodes) {
        last = plan_for(device, route.second);
        const QUrl endpoint(QString::fromStdString(last.stream_endpoint));
        EXPECT_EQ(endpoint.authority(), QString::fromStdString(route.second));
        endpoints.insert(endpoint.authority());
        nodes.insert(QString::fromStdString(last.node_id));
    }
    EXPECT_EQ(endpoints.size(), 3);
    EXPECT_EQ(nodes.size(), 3);

    // The last route streams too.
    RealtimeSocket socket;
    Recorder recorder;
    VideoCount video;
    socket.set_media_sinks(video.sink(), {});
    recorder.open(socket, last);
    ASSERT_TRUE(wait_until([&] { return video.count() >= 5 || !recorder.failures.isEmpty(); }, 30000));
    EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();

    // An address that is none of the device's routes gets no ticket.
    std::optional<std::string> error;
    client.request_control_plan(session, device, "127.0.0.1:1", [&](std::optional<core::RealtimePlan> p, std::string e) {
        EXPECT_FALSE(p.has_value());
        error = e;
    });
    ASSERT_TRUE(wait_until([&] { return error.has_value(); }, 20000));
    // An empty text stands for success in these callbacks, so a refusal has to carry a message.
    EXPECT_FALSE(error->empty());
}

TEST_F(DemoService, WarmPlanPreparesAndIsClaimed)
{
    // Comes before the pool and client because the waits below look for log lines that those
    // produce.
    LogCapture log;
    warm_pool_timing() = WarmPoolTiming{};
    // The pool must be installed before the client enables it; the cast below then checks that the
    // client really holds this kind of pool.
    ApiWarmPool::install();
    RealApiClient warm_client;
    warm_client.enable_warm_pool();
    auto* pool = dynamic_cast<ApiWarmPool*>(warm_client.warm_pool());
    ASSERT_NE(pool, nullptr);
    const core::DeviceSummary& device = devices.front();
    const std::string route = device.nodes.at(1).second;

    std::optional<core::RealtimePlan> preview;
    warm_client.request_stream_plan(session, device, 0, route,
                                    [&](std::optional<core::RealtimePlan> plan, std::string) { preview = plan; });
    ASSERT_TRUE(wait_until([&] { return preview.has_value(); }, 20000));
    const QString rent = QString::fromStdString(device.rent_id);
    // The claim below needs a finished connection, so the test waits for the pool to report one.
    // The space and quotes around the rent id are how qDebug-style streams print a QString.
    ASSERT_TRUE(log.wait_for("[rtc-warm] ready rent= \"" + rent + "\" media=0", 30000));

    std::optional<core::RealtimePlan> control;
    warm_client.request_stream_plan(session, device, 1, route,
                                    [&](std::optional<core::RealtimePlan> plan, std::string) { control = plan; });
    // There is no wait here on purpose: the callback must have run before request_stream_plan
    // returned, which a network round trip would not allow.
    ASSERT_TRUE(control.has_value()) << "answered from the pool";
    // The socket is given the pool so that open() can take over the prepared connection instead of
    // building a new one.
    RealtimeSocket front(pool->pool());
    Recorder recorder;
    VideoCount video;
    front.set_media_sinks(video.sink(), {});
    recorder.open(front, *control);
    ASSERT_TRUE(log.wait_for("[rtc-warm] claimed existing HD connection ready= true", 20000));
    ASSERT_TRUE(wait_until([&] { return video.count() >= 10; }, 20000))
        << recorder.failures.join("; ").toStdString();
    warm_client.cancel_stream_requests(device.rent_id);
    front.close();
    // The factory is set on the class, not on one client, so it is cleared here to keep clients in
    // later tests from getting a pool.
    RealApiClient::set_warm_pool_factory({});
}

TEST_F(DemoService, AnUnknownDeviceIsClosedNotLeftHanging)
{
    core::RealtimePlan plan = plan_for(devices.front());
    QUrl endpoint(QString::fromStdString(plan.stream_endpoint));
    // Only the path and the device id change. Host, port and any query stay as the real plan had
    // them, so the unknown device is the one thing wrong with the request.
    endpoint.setPath("/rtc/full/secure/dev-999");
    plan.stream_endpoint = endpoint.toString().toStdString();
    plan.device_id = "dev-999";
    RealtimeSocket socket;
    Recorder recorder;
    recorder.open(socket, plan);
    // Either a failure or a close will do; what counts is that one of them arrives and ready never
    // does.
    ASSERT_TRUE(wait_until([&] { return !recorder.failures.isEmpty() || recorder.closed > 0; }, 20000));
    EXPECT_EQ(recorder.ready, 0);
}

// A stand-in that cannot start says why in one line and exits non-zero,
// leaving nothing half started: a taken port, or no openssl program.
TEST(DemoServiceStart, FailureIsOneLineAndAnExitCode)
{
    QTcpServer taken;
    // No port is given, so the system picks a free one, and it stays occupied for as long as this
    // object lives, through both port cases.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    QProcessEnvironment no_openssl = QProcessEnvironment::systemEnvironment();
    // Python is started by its absolute path below, so it still runs with this PATH while a lookup
    // of openssl finds nothing.
    no_openssl.insert("PATH", "/nonexistent");
    const struct {
        QStringList args;
        QProcessEnvironment env;
        QString says;
    } cases[] = {
        {{"--media-port", QString::number(taken.serverPort())}, QProcessEnvironment::systemEnvironment(),
         QString("stand-in: cannot listen on 127.0.0.1:%1").arg(taken.serverPort())},
        {{"--port", QString::number(taken.serverPort())}, QProcessEnvironment::systemEnvironment(),
         QString("stand-in: cannot listen on 127.0.0.1:%1").arg(taken.serverPort())},
        {{}, no_openssl, "stand-in: the openssl program is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says.toStdString());
        test::ChildProcess standin("/usr/bin/python3", QStringList{test::source_path("standin/server.py"), "--demo"} + c.args,
                                   c.env);
        ASSERT_TRUE(standin.started());
        EXPECT_EQ(standin.wait_exit(60000), 2);
        EXPECT_TRUE(standin.read_line(100).isEmpty()) << "no ready line";
        const QStringList lines = standin.all_stderr().split('\n', Qt::SkipEmptyParts);
        // A Python traceback would span several lines, so exactly one line shows that the error
        // was handled. The prefix match below leaves room for detail after the expected text.
        ASSERT_EQ(lines.size(), 1) << lines.join(" | ").toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.says)) << lines[0].toStdString();
    }
}
