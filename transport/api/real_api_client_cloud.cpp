// Cloud disk: the storage server, storage figures, file list, delete and download.
#include "transport/api/api_envelope.h"
#include "transport/api/cloud_parsers.h"
#include "transport/api/cloud_support.h"
#include "transport/api/diagnostic_network.h"
#include "transport/api/multipart.h"
#include "transport/api/real_api_client_p.h"
#include "transport/api/service_origins.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrlQuery>
#include <QtDebug>

#include <algorithm>

namespace orvane::transport {

// The flag and the address must both hold. fetch_cloud_config() sets and clears the two together,
// and every write to the storage server depends on this answer.
bool RealApiClient::has_cloud_server() const { return cloud_server_known_ && !cloud_server_.empty(); }

// Returns true when the caller must stop; the failure has then already been delivered to done, so
// the caller must not deliver another. The callback is taken by value, which leaves the caller's
// own copy intact for the normal path.
bool RealApiClient::require_cloud_server(ResultCallback done)
{
    if (has_cloud_server())
        return false;
    deliver(done, false, std::string("云盘配置未就绪，无法执行写入操作"));
    return true;
}

// A path that starts with a slash, such as /api/app/cloud/del, replaces any path in the stored
// address and keeps its scheme, host and port. An address that cannot be parsed gives an empty
// URL.
QUrl RealApiClient::cloud_server_url(const QString& path) const
{
    const QUrl server(QString::fromStdString(cloud_server_), QUrl::TolerantMode);
    if (!server.isValid())
        return {};
    return server.resolved(QUrl(path));
}

// Asks the service where the storage server is and keeps the answer in cloud_server_ for the later
// calls. It should finish before a delete is tried, because post_cloud_form() refuses while no
// address is known. The callback is reached on each path, a session error included.
void RealApiClient::fetch_cloud_config(const core::UserSession& session,
                                       std::function<void(std::string address, std::string error)> callback)
{
    QNetworkReply* reply = send("GET", authorized_request(api_url(QStringLiteral("/api/config/5")), session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        QString address;
        std::string error;
        // Just one of the two is filled: a good envelope may give an address, a bad one gives the
        // error text.
        if (ok)
            address = read_cloud_config_address(top);
        else
            error = envelope_message(top, reply, "读取云盘配置失败");
        // The stored address goes with the session, so later writes are refused until the
        // configuration is fetched again.
        if (check_session_error(status, top)) {
            cloud_server_.clear();
            cloud_server_known_ = false;
            reply->deleteLater();
            deliver(callback, std::string(), error);
            return;
        }
        const QString normalized = normalize_server_address(address);
        // A good envelope is not enough: the address must also survive normalising.
        if (ok && !normalized.isEmpty()) {
            cloud_server_ = normalized.toStdString();
            cloud_server_known_ = true;
        } else {
            // A failed refresh also forgets an address learned earlier, so has_cloud_server()
            // reflects the latest attempt.
            cloud_server_.clear();
            cloud_server_known_ = false;
            // Still empty only when the envelope was good but held no usable address; an error
            // from the envelope is kept.
            if (error.empty())
                error = "云盘配置缺少可用的存储地址";
        }
        reply->deleteLater();
        deliver(callback, has_cloud_server() ? cloud_server_ : std::string(), error);
    });
}

// The storage figures come from the same userInfo reply that fetch_new_user_state() asks for, read
// here for other fields.
void RealApiClient::fetch_cloud_storage(const core::UserSession& session,
                                        std::function<void(core::CloudStorageInfo, std::string)> callback)
{
    QUrl url = api_url(QStringLiteral("/api/app/clientUser/userInfo"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::fromStdString(session.user_id));
    url.setQuery(query);
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        const core::CloudStorageInfo info = read_cloud_storage(top);
        const std::string error = ok ? std::string() : envelope_message(top, reply, "读取云盘空间失败");
        reply->deleteLater();
        // The session check stands first so that it also runs for failed replies; behind !ok the
        // short circuit would skip it. Either case delivers default figures.
        if (check_session_error(status, top) || !ok) {
            deliver(callback, core::CloudStorageInfo {}, error);
            return;
        }
        deliver(callback, info, error);
    });
}

// Reads the file list of one category. The checks run in the order session, envelope, shape of the
// data, and each failure delivers an empty vector with its own text, so an empty vector with an
// empty error means there are no files.
void RealApiClient::fetch_cloud_files(const core::UserSession& session, const std::string& category,
                                      std::function<void(std::vector<core::CloudFile>, std::string)> callback)
{
    QUrl url = api_url(QStringLiteral("/api/cloud/get"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user_id"), QString::fromStdString(session.user_id));
    query.addQueryItem(QStringLiteral("type_path"), QString::fromStdString(category));
    url.setQuery(query);
    QNetworkReply* reply = send("GET", authorized_request(url, session));
    using Files = std::optional<std::vector<core::CloudFile>>;
    // The optional keeps two cases apart: an empty array is a valid list without files, while a
    // "data" that is no array gives nullopt and is reported as a format error.
    const auto read = [](const ReplyBody& body) -> Files {
        const QJsonValue data = body.top().value(QStringLiteral("data"));
        return data.isArray() ? Files(read_cloud_files(data.toArray())) : std::nullopt;
    };
    on_finished(reply, read, [this, callback = std::move(callback)](QNetworkReply* reply, Files files) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        const std::string error = ok ? std::string() : envelope_message(top, reply, "获取云盘文件失败");
        reply->deleteLater();
        if (check_session_error(status, top)) {
            deliver(callback, std::vector<core::CloudFile> {}, error);
            return;
        }
        if (!ok) {
            deliver(callback, std::vector<core::CloudFile> {}, error);
            return;
        }
        // Checked after the envelope, since a refused request may well have no array, and the
        // server's message then says more than a format error.
        if (!files) {
            deliver(callback, std::vector<core::CloudFile> {}, std::string("云盘文件响应格式错误"));
            return;
        }
        deliver(callback, std::move(*files), std::string());
    });
}

// Sends the user and file ids as a multipart form to the storage server, not to the API host.
// Without a known storage server nothing is sent, and require_cloud_server() has already answered
// the callback.
void RealApiClient::post_cloud_form(const core::UserSession& session, const QString& path, std::uint64_t file_id,
                                    ResultCallback callback)
{
    if (require_cloud_server(callback))
        return;
    QHttpMultiPart* multipart = make_form_multipart();
    append_form_field(multipart, QStringLiteral("user_id"), QString::fromStdString(session.user_id));
    append_form_field(multipart, QStringLiteral("file_id"), QString::number(file_id));
    QNetworkReply* reply = send_form(network(), cloud_server_url(path), session, multipart);
    on_finished(reply, [this, callback = std::move(callback)](QNetworkReply* reply) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        // The fallback text depends on the outcome, so a reply without a message of its own still
        // yields a fitting sentence.
        const std::string text = envelope_message(top, reply, ok ? "操作成功" : "云盘操作失败，响应未确认成功");
        reply->deleteLater();
        // Forces false, even if the envelope itself looked good.
        if (check_session_error(status, top)) {
            deliver(callback, false, text);
            return;
        }
        deliver(callback, ok, text);
    });
}

// For an id that is not negative the cast changes no digit of the number sent in the form.
void RealApiClient::delete_cloud_file(const core::UserSession& session, std::int64_t file_id, ResultCallback callback)
{
    post_cloud_form(session, QStringLiteral("/api/app/cloud/del"), static_cast<std::uint64_t>(file_id),
                    std::move(callback));
}

// Decides whether a download request carries the session. Host names are compared without regard
// to case, first with the API origin, then with the storage server, which counts only while
// has_cloud_server() holds.
bool RealApiClient::is_service_host(const QUrl& url) const
{
    const QString host = url.host(QUrl::FullyDecoded);
    // Needed because two empty strings compare equal: a URL without a host could otherwise match
    // an origin that has none.
    if (host.isEmpty())
        return false;
    if (host.compare(api_origin().host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0)
        return true;
    if (!has_cloud_server())
        return false;
    const QUrl server(QString::fromStdString(cloud_server_), QUrl::TolerantMode);
    return host.compare(server.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0;
}

// Streams the body into a QSaveFile and puts it in place only after status, length and disk writes
// have all been checked. Until commit() succeeds, a file already at save_path stays as it was. The
// readyRead handler and the finish handler share the file and the counters, and each way out
// delivers done once.
void RealApiClient::download_cloud_file(const core::UserSession& session, const std::string& address,
                                        const std::string& save_path,
                                        std::function<void(int percent, std::string text)> progress,
                                        ResultCallback done, CancelFlag cancel, std::int64_t expected_size)
{
    const QUrl url(QString::fromStdString(address));
    // The host is tested separately, because a relative address is a valid QUrl but names no
    // server.
    if (!url.isValid() || url.host().isEmpty() || save_path.empty()) {
        deliver(done, false, std::string("下载地址或保存路径无效"));
        return;
    }
    // A cancel that came before the start ends here, before a file is opened or a request sent.
    if (cancel && cancel->load()) {
        deliver(done, false, std::string("已取消"));
        return;
    }
    // Shared ownership, because the file must outlive this call and both handlers use it.
    auto file = std::make_shared<QSaveFile>(QString::fromStdString(save_path));
    // With the fallback off, open() fails where no temporary file can be made, instead of writing
    // straight over the existing target.
    file->setDirectWriteFallback(false);
    if (!file->open(QIODevice::WriteOnly)) {
        deliver(done, false, std::string("无法创建下载文件"));
        return;
    }
    // The token goes only to the service's own hosts: a file address may
    // name any host, and the Bearer token must not leak to a third party.
    QNetworkRequest request(url);
    if (is_service_host(url))
        request = authorized_request(url, session);
    request.setAttribute(DiagnosticNetwork::kUnboundedReply, true);  // written to the file as it comes
    QNetworkReply* reply = send("GET", request);
    watch_reply_cancel(reply, cancel);
    // write_ok turns false at the first short write and stays so. received counts the body bytes
    // that arrived and drives the progress; written counts the bytes the file accepted and is what
    // the length check uses.
    auto write_ok = std::make_shared<bool>(true);
    auto received = std::make_shared<qint64>(0);
    auto written = std::make_shared<qint64>(0);
    // Counted from the bytes taken, not from downloadProgress: the network
    // layer throttles that signal, so a body that stalls after a fast start
    // would never show what arrived. Without an announced length there is
    // no percentage to show before 100.
    const auto take = [reply, file, write_ok, received, written, progress](const QByteArray& bytes) {
        if (bytes.isEmpty())
            return;
        // An error page (a 404's body) is no part of the file: it neither
        // goes to disk nor moves the progress.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means that no status is known yet, so such bytes are kept; 404 or 500 drops
        // them.
        if (status != 0 && (status < 200 || status > 299))
            return;
        if (*write_ok) {
            // write() may return -1 or fewer bytes than asked; both count as failed, and later
            // chunks are then no longer written.
            const qint64 count = file->write(bytes);
            if (count < bytes.size())
                *write_ok = false;
            else
                *written += count;
        }
        *received += bytes.size();
        const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // Stops at 95, because 100 is reported only after commit(). With 5000000 of 10000000 bytes
        // the result is 47, the fraction being cut off. min() holds the limit if more arrives than
        // was announced.
        if (progress && total > 0)
            progress(static_cast<int>(std::min(*received, total) * 95 / total), std::string("正在下载文件..."));
    };
    connect(reply, &QNetworkReply::readyRead, this, [reply, take] { take(reply->readAll()); });
    on_finished(reply, [this, file, write_ok, written, expected_size, cancel, progress, take,
                        done = std::move(done)](QNetworkReply* reply) {
        // Comes before the error checks, so a transfer ended by the user reads as cancelled and
        // not as a network failure. A complete body is discarded too if the flag is set by now.
        if (cancel && cancel->load()) {
            file->cancelWriting();
            reply->deleteLater();
            deliver(done, false, std::string("已取消"));
            return;
        }
        // Picks up bytes that no readyRead has taken yet; without this the length check below
        // could miss the tail.
        take(reply->readAll());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool network_error = reply->error() != QNetworkReply::NoError;
        const bool http_ok = !network_error && status >= 200 && status <= 299;
        const std::string text = network_error ? reply_error_text(reply)
                                               : (http_ok ? std::string("下载完成") : std::string("下载失败"));
        // The body went to the file and not into JSON, so an empty object is passed and the check
        // has the status to go by. The callback still gets its failure.
        if (check_session_error(status, QJsonObject())) {
            file->cancelWriting();
            reply->deleteLater();
            deliver(done, false, text);
            return;
        }
        // A body that ends early without an error (no length announced, or
        // a connection closed at a chunk boundary) is no complete file.
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        // Each known length must match: 800 bytes written against 1000 declared is incomplete. A
        // length that is not declared, or an expected_size of 0 or less, is not compared, so with
        // neither known the body is taken as whole.
        const bool whole = (!declared.isValid() || declared.toLongLong() == *written) &&
                           (expected_size <= 0 || expected_size == *written);
        // Limited to good transfers with good writes, so that HTTP and disk failures keep their
        // own texts further down.
        if (http_ok && *write_ok && !whole) {
            // The log names only the host and the sizes, with -1 standing for a length that was
            // not declared.
            qWarning().noquote() << "[cloud] download refused host=" << reply->url().host()
                                 << "reason= incomplete written=" << *written << "declared="
                                 << (declared.isValid() ? declared.toLongLong() : -1) << "expected=" << expected_size;
            file->cancelWriting();
            reply->deleteLater();
            deliver(done, false, std::string("文件下载不完整"));
            return;
        }
        // flush() first: commit() would not notice a failed buffer flush.
        if (http_ok && *write_ok && file->flush() && file->commit()) {
            if (progress)
                progress(100, text);
            reply->deleteLater();
            deliver(done, true, text);
            return;
        }
        // Read before the cleanup, so the text belongs to the write, flush or commit that failed.
        const std::string save_error = file->errorString().toStdString();
        file->cancelWriting();
        reply->deleteLater();
        // If the HTTP side was good, the failure lies with the disk and the file's error is shown;
        // otherwise the transfer's text is.
        deliver(done, false, http_ok ? save_error : text);
    });
}

}  // namespace orvane::transport
