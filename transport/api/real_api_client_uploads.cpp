// Cloud uploads: hashing, validation, whole-file PUT and chunked POSTs.
#include "transport/api/api_envelope.h"
#include "transport/api/cloud_support.h"
#include "transport/api/hashing_file_device.h"
#include "transport/api/multipart.h"
#include "transport/api/real_api_client_p.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>
#include <numeric>

namespace orvane::transport {

namespace {

// 10 * 1024 * 1024 bytes. A file of exactly 10485760 bytes goes whole; one byte more makes two
// chunks, the second of 1 byte.
constexpr qint64 kChunkSize = 10485760;  // also the largest file sent whole
// A chunk is held in memory as a whole while it is sent, so two in flight mean about 20 MiB of
// file data. Raising this raises the memory use along with the parallel requests.
constexpr int kChunksInFlight = 2;

// A null flag counts as not cancelled, so callers without a cancel option can pass none. The load
// is atomic because read_chunk also tests flags on a worker thread.
bool is_set(const RealApiClient::CancelFlag& flag) { return flag && flag->load(); }

// File names may hold '"', CR or LF on Linux; inside filename="..." they
// would end the parameter or the header. Encode them as HTML forms do.
struct ChunkRead {
    QByteArray bytes;
    // Empty means bytes holds the complete range. On an error bytes is left empty, so this must be
    // looked at first.
    std::string error;
};

// Runs on a pool thread, so it works from copies and opens its own QFile. Two chunks may be read
// at the same time, and a shared QFile has one position that both would move.
ChunkRead read_chunk(const QString& path, const FileStamp& stamp, qint64 offset, qint64 length,
                     const RealApiClient::CancelFlag& cancel, const RealApiClient::CancelFlag& stop)
{
    if (is_set(cancel) || is_set(stop))
        return {{}, "已取消"};
    // Bytes of another file than the one hashed would be stored under the
    // old hash: the stamp must hold before and after the read.
    if (file_stamp(path) != stamp)
        return {{}, kFileChangedText};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {{}, "无法定位上传文件"};
    // read() may return fewer bytes than asked, for example when the file was cut short, and that
    // alone does not set an error. The size test turns a short read into a failure; otherwise a
    // truncated chunk would be sent as complete.
    QByteArray bytes = file.read(length);
    if (file.error() != QFileDevice::NoError || bytes.size() < length)
        return {{}, "无法读取完整上传文件"};
    if (file_stamp(path) != stamp)
        return {{}, kFileChangedText};
    return {std::move(bytes), {}};
}

// The refusal text when the file at `path` no longer has `stamp` (a stamp not
// taken checks nothing); empty when it has.
std::string changed_since(const QString& path, const FileStamp& stamp)
{
    if (!stamp.taken() || file_stamp(path) == stamp)
        return {};
    qWarning().noquote() << "[cloud] upload refused reason= file-changed";
    return kFileChangedText;
}

}  // namespace

// Progress of one chunked upload, shared by the callbacks of its chunks. The fields are plain and
// have no lock: read_chunk, the part that runs on a worker thread, is given none of them and sees
// just the two atomic flags.
struct RealApiClient::UploadState {
    int next_index = 0;
    int in_flight = 0;
    int completed = 0;
    // Set once, on the first failure or when the merge starts. Callbacks of chunks that come in
    // later test it and return, which keeps done from being called twice.
    bool finished = false;
    // File bytes sent so far, one entry per chunk. Chunks move forward in parallel, so the total
    // is the sum of the entries and not the position of the latest chunk.
    std::vector<qint64> chunk_sent;
};

// Runs in steps, where each starts from the callback of the one before: hash the file, let the
// server validate size and hash, then send it whole or in chunks. The stamp taken with the hash is
// carried through the later steps, which compare the file with it.
void RealApiClient::upload_cloud_file(const core::UserSession& session, const std::string& path,
                                      UploadProgress progress, ResultCallback done, CancelFlag cancel)
{
    if (require_cloud_server(done))
        return;
    if (is_set(cancel)) {
        deliver(done, false, std::string("已取消"));
        return;
    }
    // Opened early so that an unreadable path fails before the hashing starts. The shared pointer
    // is copied into the callbacks, which keeps the object alive across the asynchronous steps.
    auto file = std::make_shared<QFile>(QString::fromStdString(path));
    if (!file->open(QIODevice::ReadOnly)) {
        deliver(done, false, std::string("无法打开文件"));
        return;
    }
    // The last value tells the phase: 0 while hashing, 1 while bytes go out, 2 once they are out
    // and the server is finishing.
    if (progress)
        progress({0, file->size(), 0});
    hash_file_async(this, path, [this, session, file, progress, done, cancel](std::string hash, std::string error,
                                                                              FileStamp stamp) {
        if (!error.empty()) {
            deliver(done, false, error);
            return;
        }
        validate_file_upload(session, stamp.size, hash,
                             [this, session, file, hash, stamp, progress, done, cancel](bool ok, std::string text) {
                                 // The flag is not handed to validate_file_upload, so a cancel
                                 // during that request is noticed here, before any file data is
                                 // sent.
                                 if (is_set(cancel)) {
                                     deliver(done, false, std::string("已取消"));
                                     return;
                                 }
                                 if (!ok) {
                                     deliver(done, false, text);
                                     return;
                                 }
                                 // The size as hashed: the open file may have grown since.
                                 if (stamp.size <= kChunkSize) {
                                     // The name is taken and this handle closed because
                                     // push_small_file opens the path again for itself. The
                                     // chunked branch also reads through handles of its own and
                                     // uses this object for its name.
                                     const std::string file_path = file->fileName().toStdString();
                                     file->close();
                                     push_small_file(session, file_path, progress, done, cancel, hash, stamp);
                                 } else {
                                     // Division rounded up. For 25000000 bytes: (25000000 +
                                     // 10485759) / 10485760 gives 3, so two full chunks and a last
                                     // one of 4028480 bytes.
                                     const int total = static_cast<int>((stamp.size + kChunkSize - 1) / kChunkSize);
                                     upload_apk_chunk(session, file, hash, stamp, total, 0, progress, done, cancel);
                                 }
                             });
    }, cancel);
}

// Asks the server about the size and hash before any file data is sent. A false result ends the
// upload with the server's text.
void RealApiClient::validate_file_upload(const core::UserSession& session, qint64 file_size, const std::string& hash,
                                         ResultCallback done)
{
    // An empty file is refused here, so upload_cloud_file does not go on to send a file of 0
    // bytes.
    if (file_size < 1 || hash.empty()) {
        deliver(done, false, std::string("文件校验参数无效"));
        return;
    }
    QJsonObject body;
    body.insert(QStringLiteral("user_id"), user_id_json(session.user_id));
    // JSON numbers are doubles; a double holds whole numbers exactly up to 2^53, so the byte count
    // is not rounded.
    body.insert(QStringLiteral("file_size"), static_cast<double>(file_size));
    body.insert(QStringLiteral("hash_file"), QString::fromStdString(hash));
    QNetworkRequest request =
        authorized_request(api_url(QStringLiteral("/api/app/clientUser/validate_file_upload")), session);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    on_finished(reply, [this, done = std::move(done)](QNetworkReply* reply) {
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        const std::string text = envelope_message(top, reply, ok ? "校验通过" : "文件校验失败");
        reply->deleteLater();
        // Unlike the share lists, a session error is delivered as a failure. The upload is waiting
        // on this callback and would otherwise not report an end to its caller.
        if (check_session_error(status, top)) {
            deliver(done, false, text);
            return;
        }
        deliver(done, ok, text);
    });
}

// Streams the file from disk as one form request. With a stamp that was not taken, the size comes
// from the file itself and changed_since checks nothing; with an empty hash, the comparison of the
// sent bytes at the end is skipped.
void RealApiClient::push_small_file(const core::UserSession& session, const std::string& path,
                                    UploadProgress progress, ResultCallback done, CancelFlag cancel,
                                    const std::string& hash, FileStamp expected)
{
    if (require_cloud_server(done))
        return;
    if (is_set(cancel)) {
        deliver(done, false, std::string("已取消"));
        return;
    }
    const QString file_path = QString::fromStdString(path);
    // The size announced, else the file's own: never more is sent.
    const qint64 size = expected.taken() ? expected.size : QFileInfo(file_path).size();
    // Has no parent yet, so the early returns below must delete it by hand. That ends once it is
    // parented to the multipart.
    auto* body = new HashingFileDevice(file_path, size);
    if (!body->open(QIODevice::ReadOnly)) {
        delete body;
        deliver(done, false, std::string("无法打开文件"));
        return;
    }
    // Compared after the open, so that a file replaced between the hashing and the open is refused
    // before a request is built.
    const std::string changed = changed_since(file_path, expected);
    if (!changed.empty()) {
        delete body;
        deliver(done, false, changed);
        return;
    }
    QHttpMultiPart* multipart = make_form_multipart();
    QHttpPart part;
    // uploadProgress counts the whole request body, including the boundary and headers ahead of
    // the file data. This amount is taken off again below. The file part therefore has to stay
    // first: a field put before it would be counted as file bytes.
    const qint64 framing = set_file_part_headers(multipart, part, form_file_name(file_path));
    part.setBodyDevice(body);
    // QHttpPart does not own its body device. As a child of the multipart it lives as long as the
    // form that reads from it, and is freed with it.
    body->setParent(multipart);
    multipart->append(part);
    append_form_field(multipart, QStringLiteral("user_id"), QString::fromStdString(session.user_id));
    if (progress)
        progress({0, size, 1});

    QNetworkReply* reply =
        send_form(network(), cloud_server_url(QStringLiteral("/api/app/cloud/pushSmallFile")), session, multipart, true);
    watch_reply_cancel(reply, cancel);
    connect(reply, &QNetworkReply::uploadProgress, this, [progress, size, framing](qint64 sent, qint64 total) {
        // Qt may report a total of 0 or -1, when nothing is left to send or the size is unknown.
        // Such a signal is dropped so that the shown progress does not fall back.
        if (!progress || total < 1 || sent < 0)
            return;
        // Clamped to the range 0 to size, since the body also has bytes before and after the file.
        // With size 1000, framing 200 and a total of 1300: sent 150 gives 0, 700 gives 500, and
        // 1300 gives 1000 with phase 2.
        progress({std::max<qint64>(0, std::min(size, sent - framing)), size, sent == total ? 2 : 1});
    });
    // The device belongs to the multipart, not to the handler. QPointer becomes null if the form
    // is freed first, so the handler does not follow a dangling pointer.
    QPointer<HashingFileDevice> sent(body);
    const QByteArray announced = QByteArray::fromStdString(hash);
    on_finished(reply, [this, size, progress, cancel, sent, announced, done = std::move(done)](QNetworkReply* reply) {
        // Tested before the reply is judged, so a cancelled upload reports the cancel and not a
        // network error. This holds even if the server has already answered with success.
        if (is_set(cancel)) {
            reply->deleteLater();
            deliver(done, false, std::string("已取消"));
            return;
        }
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        const std::string text = envelope_message(top, reply, ok ? "上传完成" : "上传失败");
        if (check_session_error(status, top)) {
            reply->deleteLater();
            deliver(done, false, text);
            return;
        }
        // The body streams from the file: judged by the bytes that went
        // out, a file rewritten after they were sent is still the one
        // announced, and one rewritten while they were sent is not.
        if (!announced.isEmpty() && sent && sent->differs_from(announced)) {
            // Reached whatever the server answered: a mismatch turns even an ok reply into a
            // failure, so the caller is not told that the content matches the announced hash.
            qWarning().noquote() << "[cloud] upload refused reason= file-changed";
            reply->deleteLater();
            deliver(done, false, std::string(kFileChangedText));
            return;
        }
        if (ok && progress)
            progress({size, size, 2});
        reply->deleteLater();
        deliver(done, ok, text);
    });
}

// Keeps up to kChunksInFlight chunks running and starts the next when one ends. With three chunks,
// 0 and 1 start at once; when either is done, 2 starts; the third success starts the merge. The
// merge waits until completed equals chunk_total, so all chunks have to be sent in this run, and
// upload_cloud_file passes 0 as first_index.
void RealApiClient::upload_apk_chunk(const core::UserSession& session, const std::shared_ptr<QFile>& file,
                                     const std::string& hash, const FileStamp& stamp, int chunk_total,
                                     int first_index, UploadProgress progress, ResultCallback done,
                                     CancelFlag cancel)
{
    if (is_set(cancel)) {
        deliver(done, false, std::string("已取消"));
        return;
    }
    // Separate from cancel, which belongs to the caller. The first failed chunk sets it to end the
    // other one in flight, without marking the upload as cancelled by the user.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<UploadState>();
    state->next_index = first_index;
    state->chunk_sent.assign(static_cast<std::size_t>(chunk_total), 0);
    const qint64 size = stamp.size;

    auto report_total = [state, progress, size] {
        if (progress)
            progress({std::accumulate(state->chunk_sent.begin(), state->chunk_sent.end(), qint64(0)), size, 1});
    };
    auto pump = std::make_shared<std::function<void()>>();
    // The function needs to call itself later, but a strong pointer to itself in its own captures
    // would be a cycle that is never freed. It keeps a weak one, and the callbacks of running
    // chunks hold strong copies, so it lives as long as a chunk is still out.
    std::weak_ptr<std::function<void()>> weak_pump = pump;
    // Becomes null when the client is destroyed. The callbacks may outlive it, so they test this
    // before they use it.
    QPointer<RealApiClient> self(this);
    *pump = [self, session, file, hash, stamp, chunk_total, progress, done, cancel, stop, state, weak_pump,
             report_total, size] {
        if (!self)
            return;
        while (!state->finished && state->in_flight < kChunksInFlight && state->next_index < chunk_total) {
            // The index is taken and the count raised before send_cloud_chunk is called, so a
            // callback that comes back into this function finds both up to date and does not start
            // the same chunk again.
            const int index = state->next_index++;
            ++state->in_flight;
            auto strong = weak_pump.lock();
            auto chunk_progress = [state, index, report_total](core::CloudUploadProgress p) {
                if (state->finished)
                    return;
                // A chunk reports its position in the whole file, while the entry holds bytes
                // within the chunk, so the chunk's start is taken off. For index 2, a position of
                // 21000000 gives 21000000 - 20971520 = 28480.
                state->chunk_sent[static_cast<std::size_t>(index)] = p.sent_bytes - index * kChunkSize;
                report_total();
            };
            auto chunk_done = [self, session, file, hash, stamp, chunk_total, progress, done, cancel, stop, state,
                               index, report_total, size, strong](bool ok, std::string text) {
                // After a failure the other running chunk also ends, usually as cancelled through
                // stop. Returning here keeps its text from being delivered over the first error.
                if (state->finished || !self)
                    return;
                --state->in_flight;
                if (!ok) {
                    // Set before stop and before the delivery, so that whatever these set off
                    // already finds the upload closed.
                    state->finished = true;
                    stop->store(true);
                    deliver(done, false, text);
                    return;
                }
                // Sets the full length whatever the last progress signal said, so the sum reaches
                // size when the chunks are done. The last chunk may be shorter: for 25000000
                // bytes, index 2 gives min(4028480, 10485760) = 4028480.
                state->chunk_sent[static_cast<std::size_t>(index)] = std::min(size - index * kChunkSize, kChunkSize);
                report_total();
                // Chunks may end out of order, so completion is judged by the count and not by the
                // index.
                if (++state->completed == chunk_total) {
                    state->finished = true;
                    self->merge_cloud_chunks(session, file, hash, stamp, chunk_total, progress, done, cancel);
                } else {
                    (*strong)();
                }
            };
            self->send_cloud_chunk(session, file, hash, stamp, chunk_total, index, chunk_progress, chunk_done, cancel,
                                   stop);
        }
    };
    (*pump)();
}

// Reads one range on a worker thread, then posts it from the client's thread. The result reaches
// chunk_done as ok or as a text, and the flags are tested before the read, after it and after the
// reply.
void RealApiClient::send_cloud_chunk(const core::UserSession& session, const std::shared_ptr<QFile>& file,
                                     const std::string& hash, const FileStamp& stamp, int chunk_total, int index,
                                     UploadProgress chunk_progress, ResultCallback chunk_done, CancelFlag cancel,
                                     CancelFlag stop)
{
    if (is_set(cancel) || is_set(stop)) {
        deliver(chunk_done, false, std::string("已取消"));
        return;
    }
    const qint64 size = stamp.size;
    // Widened before the multiplication, so that the offset of a large file does not overflow an
    // int: index 205 already starts beyond 2147483647.
    const qint64 offset = static_cast<qint64>(index) * kChunkSize;
    const qint64 length = std::min(size - offset, kChunkSize);
    const QString path = file->fileName();
    auto* watcher = new QFutureWatcher<ChunkRead>(this);
    // Connected before setFuture is called at the end, so a read that finishes at once cannot end
    // before the signal has a receiver. With this as context, the lambda runs on the client's
    // thread.
    connect(watcher, &QFutureWatcher<ChunkRead>::finished, this,
            [this, watcher, session, path, hash, chunk_total, index, offset, length, size, chunk_progress,
             chunk_done, cancel, stop] {
                const ChunkRead read = watcher->result();
                watcher->deleteLater();
                // The read takes time, and the other chunk may have failed meanwhile. Testing
                // again saves sending up to 10 MiB for an upload that is already over.
                if (is_set(cancel) || is_set(stop)) {
                    deliver(chunk_done, false, std::string("已取消"));
                    return;
                }
                if (!read.error.empty()) {
                    if (read.error == kFileChangedText)
                        qWarning().noquote() << "[cloud] upload refused reason= file-changed chunk=" << index;
                    deliver(chunk_done, false, read.error);
                    return;
                }
                QHttpMultiPart* multipart = make_form_multipart();
                QHttpPart part;
                const qint64 framing = set_file_part_headers(multipart, part, form_file_name(path));
                // The bytes are sent from memory and not streamed from the file, so what goes out
                // is exactly what was read between the two stamp checks. A later change to the
                // file cannot alter this chunk.
                part.setBody(read.bytes);
                multipart->append(part);
                // Counts from 0, so the last chunk carries chunkTotal - 1. The fields are the same
                // for the chunks of a file except for this one.
                append_form_field(multipart, QStringLiteral("chunkIndex"), QString::number(index));
                append_form_field(multipart, QStringLiteral("chunkTotal"), QString::number(chunk_total));
                append_form_field(multipart, QStringLiteral("fileHash"), QString::fromStdString(hash));
                append_form_field(multipart, QStringLiteral("user_id"), QString::fromStdString(session.user_id));
                QNetworkReply* reply =
                    send_form(network(), cloud_server_url(QStringLiteral("/api/app/cloud/chunk")), session, multipart);
                watch_reply_cancel(reply, cancel, stop);
                // Reports the start of the chunk, which the receiver turns into 0 bytes for this
                // index.
                deliver(chunk_progress, core::CloudUploadProgress {offset, size, 1});
                connect(reply, &QNetworkReply::uploadProgress, this,
                        [chunk_progress, offset, length, size, framing](qint64 sent, qint64 total) {
                            if (total <= 0 || sent < 0)
                                return;
                            // Same correction as for a whole file, moved by the start of the
                            // chunk. With offset 10485760 and framing 300, sent 1000300 gives
                            // 11485760.
                            deliver(chunk_progress, core::CloudUploadProgress {
                                offset + std::max<qint64>(0, std::min(length, sent - framing)), size, 1});
                        });
                on_finished(reply, [this, cancel, stop, chunk_done](QNetworkReply* reply) {
                    if (is_set(cancel) || is_set(stop)) {
                        reply->deleteLater();
                        deliver(chunk_done, false, std::string("已取消"));
                        return;
                    }
                    const QJsonObject top = reply_body(reply).top();
                    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    // Asks for an HTTP status from 200 to 299 as well as a good envelope, since
                    // the chunk is counted as complete on this result and the merge relies on that
                    // count.
                    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299 &&
                                    envelope_ok(top, reply);
                    const std::string text = envelope_message(top, reply, ok ? "上传成功" : "上传失败");
                    reply->deleteLater();
                    // A session error fails the chunk even if the envelope was good, and through
                    // chunk_done that ends the whole upload.
                    if (check_session_error(status, top)) {
                        deliver(chunk_done, false, text);
                        return;
                    }
                    deliver(chunk_done, ok, text);
                });
            });
    // The captures are copies and leave out this, so a read still running when the client is
    // destroyed does not touch it.
    watcher->setFuture(QtConcurrent::run([path, stamp, offset, length, cancel, stop] {
        return read_chunk(path, stamp, offset, length, cancel, stop);
    }));
}

// Last step of a chunked upload, started once by upload_apk_chunk after the final chunk has
// succeeded. It sends no file data: the server gets the hash, the name and the chunk count, with
// the same hash the chunks carried.
void RealApiClient::merge_cloud_chunks(const core::UserSession& session, const std::shared_ptr<QFile>& file,
                                       const std::string& hash, const FileStamp& stamp, int chunk_total,
                                       UploadProgress progress, ResultCallback done, CancelFlag cancel)
{
    if (is_set(cancel)) {
        deliver(done, false, std::string("已取消"));
        return;
    }
    // Nothing is joined under the hash of a file that has changed since.
    const std::string changed = changed_since(file->fileName(), stamp);
    if (!changed.empty()) {
        deliver(done, false, changed);
        return;
    }
    const qint64 size = stamp.size;
    QHttpMultiPart* multipart = make_form_multipart();
    append_form_field(multipart, QStringLiteral("fileHash"), QString::fromStdString(hash));
    // Just the last part of the path is sent, so the local directory is not included.
    append_form_field(multipart, QStringLiteral("fileName"), QFileInfo(file->fileName()).fileName());
    append_form_field(multipart, QStringLiteral("chunkTotal"), QString::number(chunk_total));
    append_form_field(multipart, QStringLiteral("user_id"), QString::fromStdString(session.user_id));
    QNetworkReply* reply =
        send_form(network(), cloud_server_url(QStringLiteral("/api/app/cloud/merge")), session, multipart);
    watch_reply_cancel(reply, cancel);
    // The bytes are out, so progress shows the full size in phase 2 while the server joins the
    // chunks. Success is known only when done is called.
    if (progress)
        progress({size, size, 2});
    on_finished(reply, [this, size, progress, cancel, done = std::move(done)](QNetworkReply* reply) {
        // As with a whole file, a cancel wins over the reply, so done reports the cancel even if
        // the merge went through on the server.
        if (is_set(cancel)) {
            reply->deleteLater();
            deliver(done, false, std::string("已取消"));
            return;
        }
        const QJsonObject top = reply_body(reply).top();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = envelope_ok(top, reply);
        const std::string text = envelope_message(top, reply, ok ? "上传完成" : "文件保存失败");
        reply->deleteLater();
        // Ends the upload as a failure even if the envelope was good, and before the last progress
        // report, which is kept for a real success.
        if (check_session_error(status, top)) {
            deliver(done, false, text);
            return;
        }
        if (ok && progress)
            progress({size, size, 2});
        deliver(done, ok, text);
    });
}

}  // namespace orvane::transport
