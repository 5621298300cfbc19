/*
 * Gives tests a scripted node in a child process, recorders for log lines and session events, and
 * a wait that keeps Qt's event loop turning. A test reads the node's port from the child's output,
 * sends it reactions over loopback HTTP, then polls its records to see what each connection
 * carried. Those requests and waits run events on the calling thread, so slots and timers there
 * may fire inside a helper call. The recorders hook into process-wide state and undo that when
 * destroyed, so each must outlive the activity it watches.
 */
#include "transport/realtime/tests/rtc_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace orvane::test {

namespace {
// The sessions' threads log until the moment a test ends: a handler on one of
// them holds this while it writes, so a capture that has ended is never
// written to (nor its lock taken).
QBasicMutex capture_mutex;
// Null between captures and guarded by capture_mutex. It holds a single capture, and the
// destructor clears it instead of restoring an earlier one, so captures must not overlap.
LogCapture* active_capture = nullptr;

// Blocks its caller in a local event loop for at most 15 seconds. After a timeout it returns
// whatever has arrived, and status becomes 0 if no response headers came. The body is ignored
// unless the method is POST.
QByteArray http(const QString& method, const QUrl& url, const QByteArray& body = {}, int* status = nullptr)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = method == "POST" ? manager.post(request, body) : manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context, so a timer still pending when the reply finishes first is
    // dropped with the loop.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray data = reply->readAll();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return data;
}
}  // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&capture_mutex);
    active_capture = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

// A handler already waiting for the lock on another thread finds the null pointer afterwards and
// returns without touching this object.
LogCapture::~LogCapture()
{
    QMutexLocker lock(&capture_mutex);
    qInstallMessageHandler(previous_);
    active_capture = nullptr;
}

// Takes capture_mutex before mutex_; the readers take only mutex_. Messages are not passed on to
// the previous handler.
void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker capture(&capture_mutex);
    if (!active_capture)
        return;
    QMutexLocker lock(&active_capture->mutex_);
    active_capture->lines_.push_back({text, QThread::currentThread()});
    if (qEnvironmentVariableIsSet("ORVANE_TEST_ECHO_LOG"))
        fprintf(stderr, "%s\n", qPrintable(text));
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex_);
    QStringList out;
    for (const Line& line : lines_)
        out << line.text;
    return out;
}

std::vector<LogCapture::Line> LogCapture::entries() const
{
    QMutexLocker lock(&mutex_);
    return lines_;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex_);
    lines_.clear();
}

bool LogCapture::contains(const QString& fragment) const
{
    return count(fragment) > 0;
}

// Counts lines, not occurrences: one line holding the fragment twice adds 1.
int LogCapture::count(const QString& fragment) const
{
    QMutexLocker lock(&mutex_);
    int n = 0;
    for (const Line& line : lines_)
        n += line.text.contains(fragment) ? 1 : 0;
    return n;
}

// Lines captured before the call count too, so clear first when waiting for a repeat.
bool LogCapture::wait_for(const QString& fragment, int timeout_ms) const
{
    return wait_until([&] { return contains(fragment); }, timeout_ms);
}

// The observer keeps a pointer to this object until the destructor replaces it with an empty one.
EventCapture::EventCapture()
{
    transport::set_session_event_observer([this](const transport::RuntimeDiagnosticEvent& event) {
        QMutexLocker lock(&mutex_);
        events_.push_back(event);
    });
}

EventCapture::~EventCapture()
{
    transport::set_session_event_observer({});
}

std::vector<transport::RuntimeDiagnosticEvent> EventCapture::events() const
{
    QMutexLocker lock(&mutex_);
    return events_;
}

RtcNode::RtcNode(const QStringList& extra_args)
{
    const QString python = qEnvironmentVariable("ORVANE_PYTHON", QStringLiteral("/usr/bin/python3"));
    process_ = std::make_unique<ChildProcess>(python, QStringList{source_path("standin/rtc_node.py")} + extra_args);
    const QString line = process_->wait_for_line(QStringLiteral("{"), 30000);
    // A line that is not a JSON object leaves the port at 0.
    port_ = QJsonDocument::fromJson(line.toUtf8()).object().value("port").toInt();
}

QString RtcNode::endpoint(const QString& device, const QString& query, bool warm, const QString& scheme) const
{
    // The two-argument arg() fills both places in one pass, so a percent sequence in the device
    // name is not substituted.
    QString url = QStringLiteral("%1://127.0.0.1:%2/rtc/full/%3/%4").arg(scheme).arg(port_).arg(warm ? "warm" : "secure", device);
    if (!query.isEmpty())
        url += "?" + query;
    return url;
}

void RtcNode::set_knobs(const QString& device, const QJsonObject& knobs)
{
    http("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/__rtc/knobs/%2").arg(port_).arg(device)),
         QJsonDocument(knobs).toJson(QJsonDocument::Compact));
}

bool RtcNode::peer_actions(const QString& device, const QJsonArray& actions)
{
    int status = 0;
    http("POST", QUrl(QStringLiteral("http://127.0.0.1:%1/__rtc/peer/%2").arg(port_).arg(device)),
         QJsonDocument(actions).toJson(QJsonDocument::Compact), &status);
    return status == 200;
}

QJsonArray RtcNode::records()
{
    return QJsonDocument::fromJson(http("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/__rtc/records").arg(port_))))
        .array();
}

// On timeout it returns what the last round found, possibly fewer than count, so callers check the
// size. A request under way is not cut short by timeout_ms.
QJsonArray RtcNode::connections(const QString& device, int count, int timeout_ms)
{
    QJsonArray found;
    wait_until(
        [&] {
            // Each round fetches the full list again; without this reset, earlier matches would be
            // counted twice.
            found = {};
            for (const QJsonValue& value : records())
                if (value.toObject().value("device").toString() == device)
                    found.append(value);
            return found.size() >= count;
        },
        timeout_ms);
    return found;
}

QStringList RtcNode::texts(const QJsonObject& connection)
{
    QStringList out;
    for (const QJsonValue& frame : connection.value("frames").toArray())
        if (frame.toObject().contains("text"))
            out << frame.toObject().value("text").toString();
    return out;
}

// The object travels as text inside the action: {"type": "warm_ready"} becomes a "send" string
// holding that JSON.
QJsonObject send_json_action(const QJsonObject& object)
{
    return QJsonObject{{"send", QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))}};
}

QJsonObject warm_peer_knobs(const QJsonObject& peer)
{
    QJsonObject reactions;
    reactions["offer"] = QJsonArray{QJsonObject{{"answer", "peer"}}, send_json_action({{"type", "warm_ready"}}),
                                    send_json_action({{"type", "warm_connected"}})};
    reactions["start"] = QJsonArray{QJsonObject{{"media", true}}, send_json_action({{"type", "media_started"}})};
    reactions["stop"] = QJsonArray{QJsonObject{{"media", false}}, send_json_action({{"type", "media_stopped"}})};
    reactions["renew"] = QJsonArray{send_json_action({{"type", "warm_renewed"}})};
    reactions["release"] = QJsonArray{QJsonObject{{"close", 1000}}};
    return {{"reactions", reactions}, {"peer", peer}};
}

core::RealtimePlan make_plan(const QString& endpoint, int channel, bool audio)
{
    core::RealtimePlan plan;
    plan.session_id = "session-1";
    plan.device_id = "dev";
    plan.node_id = "node-1";
    plan.stream_endpoint = endpoint.toStdString();
    plan.video_codec = "h264";
    plan.audio_codec = "opus";
    // Channel 2 gives "SyncHD"; any other value gives "HD".
    plan.profile_id = channel == 2 ? "SyncHD" : "HD";
    plan.max_size = 1280;
    plan.video_bitrate = 4000000;
    plan.audio_bitrate = 64000;
    plan.audio_enabled = audio;
    plan.max_fps = 30;
    plan.channel = channel;
    plan.picture = 1;
    return plan;
}

// The predicate is tested before the deadline, so a condition already true succeeds even with a
// timeout of 0.
bool wait_until(const std::function<bool()>& predicate, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace orvane::test
