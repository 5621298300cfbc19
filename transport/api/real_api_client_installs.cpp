// Cloud install tasks: creating them and following the NDJSON event stream.
#include "transport/api/api_envelope.h"
#include "transport/api/cloud_parsers.h"
#include "transport/api/cloud_support.h"
#include "transport/api/diagnostic_network.h"
#include "transport/api/real_api_client_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QtDebug>

namespace orvane::transport {

namespace {

// A line of the stream may not grow past this without its line feed.
constexpr int kMaxStreamLine = 1024 * 1024;

// One instance per watch, shared by all its handlers. terminated is set once, by the first
// failure, and keeps later events from reporting a second one.
struct StreamState {
    NdjsonLineReader lines{kMaxStreamLine};
    bool content_type_ok = false;
    bool terminated = false;
};

// Logs the host alone, not the full address.
void log_refusal(const QNetworkReply* reply, const char* reason)
{
    qWarning().noquote() << "[cloud] install stream refused host=" << reply->url().host() << "reason=" << reason;
}

}  // namespace

// Creates one install task per device for a single file and returns the tasks the service lists.
// Unlike the inventory edits, it also answers the callback when the session has ended, so a caller
// waiting for the result is released.
void RealApiClient::start_cloud_installs(const core::UserSession& session, std::int64_t file_id,
                                         const std::vector<std::int64_t>& device_ids,
                                         std::function<void(std::vector<core::CloudInstallTask>, std::string)> callback)
{
    QJsonArray devices;
    for (const std::int64_t id : device_ids)
        devices.append(static_cast<qint64>(id));
    QJsonObject body;
    body.insert(QStringLiteral("file_id"), static_cast<qint64>(file_id));
    body.insert(QStringLiteral("device_id"), devices);
    QNetworkRequest request = authorized_request(install_tasks_url(), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact), 60000);
    struct Read {
        std::vector<core::CloudInstallTask> tasks;
        std::string error;  // empty when the list was read
    };
    const auto read = [](const ReplyBody& body) {
        Read read;
        // A failed read that gives no reason gets a default text, so an empty error can be taken
        // to mean the list was read.
        if (!read_install_task_list(body.document, &read.tasks, &read.error) && read.error.empty())
            read.error = "创建安装任务失败";
        return read;
    };
    on_finished(reply, read, [this, callback = std::move(callback)](QNetworkReply* reply, Read read) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        const std::string text = envelope_message(top, reply, "创建安装任务失败");
        reply->deleteLater();
        // check_session_error stands first so that it runs for every reply; behind !ok it would be
        // skipped for exactly the failures it looks for.
        if (check_session_error(status, top) || !ok) {
            deliver(callback, std::vector<core::CloudInstallTask> {}, text);
            return;
        }
        if (!read.error.empty()) {
            deliver(callback, std::vector<core::CloudInstallTask> {}, read.error);
            return;
        }
        deliver(callback, std::move(read.tasks), std::string());
    });
}

// Follows the event stream until it fails or the caller sets the returned flag. Updates arrive one
// per line; on_error is called at most once, and not after a cancel. There is no callback for a
// normal end, because the stream closing is itself reported as an error.
RealApiClient::CancelFlag RealApiClient::watch_cloud_installs(
    const core::UserSession& session, std::function<void(core::CloudInstallUpdate)> on_update,
    std::function<void(std::string)> on_error)
{
    auto state = std::make_shared<StreamState>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QUrl url = install_tasks_url();
    url.setPath(url.path() + QStringLiteral("/stream"));
    QNetworkRequest request = authorized_request(url, session);
    request.setRawHeader("Accept", "application/x-ndjson");
    request.setRawHeader("X-Cloud-File-Tasks", "1");
    request.setAttribute(DiagnosticNetwork::kUnboundedReply, true);  // read line by line as it comes
    QNetworkReply* reply = send("GET", request, {}, 15000);
    watch_reply_cancel(reply, cancel);

    auto fail = [state, cancel, reply, on_error](const std::string& text) {
        if (state->terminated || cancel->load())
            return;
        // Set before abort(), which emits finished() itself: the finished handler then sees the
        // flag and only disposes of the reply, where it would otherwise report a second error.
        state->terminated = true;
        reply->abort();
        deliver(on_error, text);
    };

    // A refusal's body is read whole at the end: it may not outgrow the
    // client's cap meanwhile.
    const auto refuse_large_refusal = [state, cancel, reply, fail] {
        if (state->terminated || cancel->load())
            return true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200 || status == 0)
            return false;
        // The declared length catches an oversized body early. The bytes already buffered are
        // checked as well, since a reply may declare no length, in which case this reads 0.
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > DiagnosticNetwork::kReplyLimitBytes || reply->bytesAvailable() > DiagnosticNetwork::kReplyLimitBytes) {
            log_refusal(reply, "refusal-too-large");
            fail(DiagnosticNetwork::kReplyTooLargeText);
        }
        return true;
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, refuse_large_refusal);
    connect(reply, &QNetworkReply::readyRead, this, [state, cancel, reply, on_update, fail, refuse_large_refusal] {
        // The body of a refusal is left unread in the reply, because the finished handler takes
        // the service's message from it.
        if (refuse_large_refusal())
            return;
        if (!state->content_type_ok) {
            const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            // Parameters after the semicolon are ignored, so "application/x-ndjson; charset=utf-8"
            // passes. The check is made once, before the first bytes reach the line reader.
            if (type.section(QLatin1Char(';'), 0, 0).trimmed() != QLatin1String("application/x-ndjson")) {
                fail("安装进度接口未返回实时数据流");
                return;
            }
            state->content_type_ok = true;
        }
        state->lines.append(reply->readAll());
        QByteArray line;
        // One readyRead may bring several lines or only part of one. The loop hands out the
        // complete lines, and the reader keeps the rest for the next signal. A cancel is noticed
        // between lines, and those left are not delivered.
        while (!cancel->load()) {
            const NdjsonLineReader::Next next = state->lines.next(&line);
            if (next == NdjsonLineReader::Next::NeedMore)
                return;
            if (next == NdjsonLineReader::Next::TooLong) {
                log_refusal(reply, "line-too-long");
                fail("安装进度事件过长");
                return;
            }
            // Blank lines carry no event and are skipped before the parser can reject them.
            if (line.isEmpty())
                continue;
            core::CloudInstallUpdate update;
            std::string error;
            if (!read_install_event(line, &update, &error)) {
                fail(error);
                return;
            }
            deliver(on_update, std::move(update));
            // The update callback may have cancelled or the client may
            // have failed the stream meanwhile.
            if (state->terminated)
                return;
        }
    });
    // Reached with neither flag set only when the connection ended by itself, whether after a good
    // start or as a refusal.
    on_finished(reply, [this, state, cancel, fail](QNetworkReply* reply) {
        if (cancel->load() || state->terminated) {
            reply->deleteLater();
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) {
            // Bytes still pending mean the last line broke off before its line feed, which gets a
            // different text from a stream that ended between two events.
            fail(state->lines.pending_bytes() == 0 ? "安装进度连接已断开" : "安装进度事件未完整接收");
        } else {
            const QJsonObject top = reply_body(reply).top();
            // The service's own text, else ours: not the transport's wording.
            const std::string text = msg_or(top, "读取安装进度失败");
            // The result is not used: the session check runs for its own effect, and the watcher
            // is told of the failure either way.
            check_session_error(status, top);
            fail(text);
        }
        reply->deleteLater();
    });
    // The handlers hold the same flag, so setting it from outside silences both callbacks from
    // then on.
    return cancel;
}

}  // namespace orvane::transport
