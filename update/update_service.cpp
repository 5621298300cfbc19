/*
 * Keeps a newer release package ready on disk: it asks an endpoint for the latest version,
 * downloads the package, verifies it and stores a record beside it. Control runs from start() or
 * the timer through check_now, handle_check_reply, start_download, finish_download and
 * record_download, and set_state reports the outcome to the handler. Files are hashed on a pool
 * thread by read_back, while the other steps run as callbacks on the service's own thread.
 * pending_version_ is non-empty while a package is held, and hold_generation_ changes with each
 * hold or drop so that a late read-back can be recognised.
 */
#include "update/update_service.h"

#include "transport/api/service_origins.h"
#include "update/release_reply.h"
#include "update/release_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QtConcurrent>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::update {

namespace {

// A release reply is a few hundred bytes; anything past this is not one.
constexpr qint64 kMaxCheckReplyBytes = 1024 * 1024;
// Names a dynamic property set on the reply itself, so the finished handler can tell an abort for
// size from other network errors.
const char kTooBig[] = "orvaneReplyTooBig";
constexpr qint64 kDownloadBufferBytes = 1024 * 1024;

std::string utf8(const QString& text) { return text.toStdString(); }
QString text_of(const std::string& text) { return QString::fromStdString(text); }

QNetworkRequest make_request(const QUrl& url, int timeout_ms, QNetworkRequest::RedirectPolicy policy)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    // Zero or a negative value leaves the request without a transfer timeout.
    if (timeout_ms > 0)
        request.setTransferTimeout(timeout_ms);
    return request;
}

// The network layer's own text for a redirect it will not follow.
QString refused_redirect_text()
{
    return QCoreApplication::translate("QHttp", "Insecure redirect");
}

// fsync of a folder, so that a rename in it survives a power cut.
bool sync_folder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // errno is read before close(), which may overwrite it. EINVAL and EROFS count as success
    // because they mean the file system cannot sync this descriptor, not that data was lost.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    ::close(fd);
    return ok;
}

// flush() hands Qt's own buffer to the system and fsync pushes it to the disk; in the other order
// the buffered bytes would miss the sync.
bool sync_file(QFileDevice& file)
{
    return file.flush() && (::fsync(file.handle()) == 0 || errno == EINVAL || errno == EROFS);
}

// A file that is missing, unreadable or not a JSON object gives an empty object, so callers see
// absent fields instead of a separate error.
QJsonObject read_record(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject();
}

}  // namespace

UpdateServiceSettings UpdateServiceSettings::defaults()
{
    transport::install_service_trust();
    UpdateServiceSettings settings;
    settings.base_url = transport::api_origin();
    settings.update_folder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/update");
    settings.current_version = QCoreApplication::applicationVersion();
    // The settings store reads "a,b" as a list of two.
    const QString configured =
        QSettings().value(QStringLiteral("update/packageHosts")).toStringList().join(QLatin1Char(','));
    settings.package_hosts = update::package_hosts(transport::default_file_origin(), configured);
    return settings;
}

UpdateService::UpdateService(QObject* parent) : UpdateService(UpdateServiceSettings::defaults(), parent) {}

UpdateService::UpdateService(UpdateServiceSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this))
{
    // read_back runs this function on a pool thread, so one supplied through the settings must not
    // rely on the service's thread.
    if (!settings_.digest_file)
        settings_.digest_file = digest_package_file;
    timer_.setInterval(kCheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { check_now(); });
}

UpdateService::~UpdateService()
{
    // Set first so that a running digest can stop early. The worker shares ownership of the flag,
    // which may therefore outlive the service.
    cancelled_->store(true);
    // A download cut short by the end of the service leaves no partial file,
    // also while its bytes are being read back.
    if (output_) {
        output_->close();
        output_.reset();
    }
    // State 2 lasts from the first byte to the end of the read-back, when output_ is already
    // closed, so the partial file is removed in both phases.
    if (status_.state == 2 && !partial_path_.isEmpty())
        QFile::remove(partial_path_);
}

void UpdateService::set_session(const core::UserSession& session)
{
    // Used from the next check on; a request already sent keeps the token it was built with.
    token_ = QString::fromStdString(session.token);
}

void UpdateService::set_status_handler(StatusHandler handler) { handler_ = std::move(handler); }

// The read-back reports through the event loop, so its callback cannot run before
// check_after_restore_ has been assigned here. The timer can start at once because check_now does
// nothing while a read-back is running.
void UpdateService::start()
{
    // A restored package is read back first; the check follows once it is
    // kept or dropped, so a damaged one is fetched again at once.
    check_after_restore_ = restore_pending();
    if (!check_after_restore_)
        check_now();
    timer_.start();
}

void UpdateService::check_now()
{
    // One operation at a time: a check during a download or read-back could replace the release
    // fields in status_ that the running step still compares against.
    if (status_.state == 2 || check_reply_ || verifying_)
        return;
    check();
}

void UpdateService::check()
{
    // Without a version of its own the program cannot tell whether a release is newer, so no
    // request is made.
    if (settings_.current_version.isEmpty())
        return;
    QUrl url = settings_.base_url.resolved(QUrl(QStringLiteral("/api/clientRelease/latest")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("pc"));
    query.addQueryItem(QStringLiteral("version"), settings_.current_version);
    url.setQuery(query);
    // Redirects are followed, but never from https down to http.
    QNetworkRequest request =
        make_request(url, settings_.transfer_timeout_ms, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + token_.toUtf8());

    status_.message = utf8(refetch_notice_);
    // With a package held the state stays as it is, so a routine check does not take a ready
    // update away from the user.
    if (pending_version_.isEmpty())
        set_state(1, refetch_notice_);

    QNetworkReply* reply = network_->get(request);
    check_reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kMaxCheckReplyBytes && !reply->property(kTooBig).toBool()) {
            // The mark goes on before abort(), because abort() emits finished, and
            // handle_check_reply looks for it there.
            reply->setProperty(kTooBig, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (check_reply_ == reply)
            check_reply_ = nullptr;
        handle_check_reply(reply);
        reply->deleteLater();
    });
}

// With a package held a failed check is only logged: the package is still good to install, and
// state 4 would hide that.
void UpdateService::fail_check(const QString& text)
{
    qWarning().noquote() << "[update] check failed:" << text;
    if (pending_version_.isEmpty())
        set_state(4, text);
}

void UpdateService::handle_check_reply(QNetworkReply* reply)
{
    // Tested before error(), since the abort also leaves a network error whose text would say
    // nothing about the size.
    if (reply->property(kTooBig).toBool()) {
        fail_check(QStringLiteral("更新接口返回异常"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail_check(reply->errorString());
        return;
    }
    const ReleaseReply release = read_release_reply(reply->readAll());
    if (release.code != 200) {
        fail_check(release.msg.isEmpty() ? QStringLiteral("更新接口返回异常") : release.msg);
        return;
    }
    const QString& latest = release.version;
    const QVersionNumber latest_number = read_version(latest);
    const QVersionNumber current_number = read_version(settings_.current_version);
    // The version names a folder: only a plain name is taken.
    if (!is_release_folder_name(latest) || current_number.isNull()) {
        fail_check(QStringLiteral("版本号格式不正确"));
        return;
    }

    // A held package meets three cases. The same version with the same identity is kept; an older
    // answer drops it; a newer version or a changed identity falls through, and the held package
    // stays until the new one has passed the checks below.
    if (!pending_version_.isEmpty()) {
        const QVersionNumber pending = read_version(pending_version_);
        if (latest_number == pending) {
            const bool same = utf8(release.kind) == status_.kind && utf8(release.base_version) == status_.base_version &&
                              utf8(release.sha256) == status_.sha256 && release.size == status_.size;
            if (same) {
                // The bytes are the same, so just the details that may change on the server are
                // refreshed, and nothing is downloaded.
                status_.version = utf8(latest);
                status_.notes = utf8(release.notes);
                status_.force_update = release.force_update;
                status_.url = utf8(release.url);
                qInfo().noquote() << "[update] verified pending release metadata calibrated version=" << latest;
                set_state(3, QString());
                return;
            }
            qInfo().noquote() << "[update] same version package identity changed version=" << latest;
        } else if (latest_number < pending) {
            qInfo().noquote() << "[update] server version went backwards, dropping pending version="
                              << pending_version_ << "latest=" << latest;
            // The lower version is then judged like a fresh one. With 1.0 running and 1.2 held, an
            // answer of 1.1 drops 1.2 and goes on to download 1.1.
            drop_pending();
        }
    }

    if (!(latest_number > current_number)) {
        if (!pending_version_.isEmpty())
            drop_pending();
        qInfo().noquote() << "[update] already latest version=" << settings_.current_version;
        set_state(0, QString());
        return;
    }

    // A package comes only over https from the service's own hosts: a
    // tampered reply can at most make the download fail.
    const QString problem = package_problem(release, settings_.package_hosts);
    if (!problem.isEmpty()) {
        if (problem == QString::fromUtf8(kBadPackageUrl)) {
            const QUrl url(release.url);
            // Only the host and scheme are logged, not the path or query of the address.
            qWarning().noquote() << "[update] package host refused host=" << url.host() << "scheme=" << url.scheme();
        }
        fail_check(problem);
        return;
    }

    // This must come before status_ is filled, because drop_pending clears the release fields and
    // reports state 0.
    if (!pending_version_.isEmpty())
        drop_pending();
    status_.version = utf8(latest);
    status_.notes = utf8(release.notes);
    status_.force_update = release.force_update;
    status_.kind = utf8(release.kind);
    status_.base_version = utf8(release.base_version);
    status_.url = utf8(release.url);
    status_.sha256 = utf8(release.sha256);
    status_.size = release.size;
    status_.progress = 0;
    qInfo().noquote() << "[update] new version found version=" << latest << "kind=" << release.kind
                      << "base=" << release.base_version << "size=" << release.size;
    start_download();
}

void UpdateService::start_download()
{
    // Cleared first: if the folder cannot be made, fail_download must not delete a path left over
    // from an earlier download.
    partial_path_.clear();
    const QString version = text_of(status_.version);
    const QString folder = release_folder(settings_.update_folder, version);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        fail_download(QStringLiteral("无法创建更新目录：%1").arg(folder.isEmpty() ? version : folder));
        return;
    }
    const QUrl url(text_of(status_.url));
    const QString name = package_file_name(url);
    partial_path_ = folder + QLatin1Char('/') + name + QStringLiteral(".part");
    package_path_ = folder + QLatin1Char('/') + name;
    record_path_ = folder + QStringLiteral("/pending.json");
    // Only the file name goes here; the full path of a held package is kept in pending_archive_
    // and in the record.
    status_.archive = utf8(name);

    QFile::remove(partial_path_);
    // Unbuffered: every block reaches the system at once, so a write the
    // disk refuses fails right there.
    auto output = std::make_unique<QFile>(partial_path_);
    if (!output->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fail_download(QStringLiteral("无法写入更新包：%1").arg(partial_path_));
        return;
    }
    output_ = std::move(output);
    hash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    received_ = 0;
    expected_ = status_.size;
    redirect_refused_ = false;
    status_.progress = 0;
    set_state(2, refetch_notice_);

    // Unlike the check, this request carries no Authorization header, so the session token is not
    // sent to the package hosts.
    QNetworkReply* reply = network_->get(
        make_request(url, settings_.transfer_timeout_ms, QNetworkRequest::UserVerifiedRedirectPolicy));
    // Memory stays flat whatever the package's size: the network side holds
    // at most this much before each block is hashed and written.
    reply->setReadBufferSize(kDownloadBufferBytes);
    download_reply_ = reply;
    // A redirect is followed only to https on one of the package hosts.
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        // fail_download clears download_reply_, so a signal from a reply already given up is
        // ignored.
        if (download_reply_ != reply)
            return;
        // A redirect target may be relative; resolving it first gives the host rule a complete
        // address to judge.
        const QUrl resolved = reply->url().resolved(target);
        if (is_allowed_package_url(resolved, settings_.package_hosts)) {
            emit reply->redirectAllowed();
            return;
        }
        qWarning().noquote() << "[update] package redirect refused host=" << resolved.host()
                             << "scheme=" << resolved.scheme();
        // Set before abort(), whose finished signal leads to finish_download, where the flag picks
        // the text shown.
        redirect_refused_ = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] { on_download_data(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // download_reply_ must still name this reply here, or finish_download would return at once
        // and leave the state at 2.
        finish_download();
        if (download_reply_ == reply)
            download_reply_ = nullptr;
        reply->deleteLater();
    });
}

// Hashes and writes what the reply has ready. A return of false means fail_download has already
// run and output_ and hash_ are gone, so the caller must stop at once.
bool UpdateService::take_download_data(QNetworkReply* reply)
{
    const QByteArray block = reply->readAll();
    if (block.isEmpty())
        return true;
    // With 1000 bytes announced and 900 taken, a block of 200 fails here before it is hashed or
    // written, and the message reads 1100/1000.
    if (received_ + block.size() > expected_) {
        // More than announced: stop the transfer instead of filling the disk.
        received_ += block.size();
        fail_download(QStringLiteral("更新包大小不符：%1/%2").arg(received_).arg(expected_));
        return false;
    }
    hash_->addData(block);
    if (output_->write(block) != block.size()) {
        fail_download(QStringLiteral("无法写入更新包：%1").arg(partial_path_));
        return false;
    }
    received_ += block.size();
    return true;
}

void UpdateService::on_download_data()
{
    if (!output_ || !download_reply_)
        return;
    if (!take_download_data(download_reply_))
        return;
    // Capped at 99, even when the last byte is in: 1000 of 1000 still shows 99. The value 100 is
    // left for a package that has been read back and recorded. The handler is told only when the
    // whole percentage changes, not for each block.
    const int percent = expected_ >= 1 ? int(std::min<std::int64_t>(received_ * 100 / expected_, 99)) : 0;
    if (percent != status_.progress) {
        status_.progress = percent;
        notify();
    }
}

// The file is closed and output_ released whatever the result, so a caller that gets false has
// nothing left to close.
bool UpdateService::close_output()
{
    // On disk before it may be renamed: a power cut must not leave a short
    // file under the package's name.
    const bool synced = sync_file(*output_);
    output_->close();
    const bool closed = output_->error() == QFileDevice::NoError;
    output_.reset();
    return synced && closed;
}

void UpdateService::finish_download()
{
    // After a failure output_ is already gone, so the finished signal that follows an abort ends
    // here and the first error text stays.
    if (!output_ || !download_reply_)
        return;
    QNetworkReply* reply = download_reply_;
    // Bytes can still be waiting when finished arrives; without this last read the size and hash
    // checks would miss them.
    if (!take_download_data(reply))
        return;
    if (!close_output()) {
        fail_download(QStringLiteral("无法写入更新包：%1").arg(partial_path_));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail_download(redirect_refused_ ? refused_redirect_text() : reply->errorString());
        return;
    }
    if (received_ != expected_) {
        fail_download(QStringLiteral("更新包大小不符：%1/%2").arg(received_).arg(expected_));
        return;
    }
    // toHex() writes lower-case digits and the comparison is exact, so status_.sha256 must be
    // lower case too.
    const QByteArray digest = hash_->result().toHex();
    hash_.reset();
    if (digest != QByteArray::fromStdString(status_.sha256)) {
        fail_download(QStringLiteral("更新包校验失败"));
        return;
    }
    // The transfer is over, so a failure from here on has no reply to abort.
    download_reply_ = nullptr;
    // What the disk holds decides, not what passed through memory. The
    // state stays 2 until the read-back ends.
    read_back(partial_path_, [this](const PackageDigest& on_disk) { record_download(on_disk); });
}

// Turns a verified partial file into a held package. The order matters: the package takes its
// final name first, the record naming it is written next, and the members change last, so a record
// does not appear before its package.
void UpdateService::record_download(const PackageDigest& on_disk)
{
    const QString mismatch = package_mismatch(on_disk, expected_, QByteArray::fromStdString(status_.sha256));
    if (!mismatch.isEmpty()) {
        qWarning().noquote() << "[update] package read back differs from the download reason=" << mismatch;
        fail_download(QStringLiteral("无法写入更新包：%1").arg(partial_path_));
        return;
    }
    // QFile::rename does not overwrite, so a file already under this name would make it fail.
    QFile::remove(package_path_);
    const QString folder = QFileInfo(package_path_).absolutePath();
    if (!QFile::rename(partial_path_, package_path_) || !sync_folder(folder)) {
        fail_download(QStringLiteral("无法保存更新包：%1").arg(package_path_));
        return;
    }

    const QString archive = QDir::toNativeSeparators(QFileInfo(package_path_).absoluteFilePath());
    QJsonObject record;
    record.insert(QStringLiteral("version"), text_of(status_.version));
    record.insert(QStringLiteral("kind"), text_of(status_.kind));
    record.insert(QStringLiteral("base_version"), text_of(status_.base_version));
    record.insert(QStringLiteral("url"), text_of(status_.url));
    record.insert(QStringLiteral("archive"), archive);
    record.insert(QStringLiteral("sha256"), text_of(status_.sha256));
    // JSON numbers are doubles, which hold whole byte counts exactly up to 2^53.
    record.insert(QStringLiteral("size"), double(status_.size));
    record.insert(QStringLiteral("notes"), text_of(status_.notes));
    record.insert(QStringLiteral("force_update"), status_.force_update);
    // Written whole or not at all, and synced before it takes its name: the
    // updater never meets half a record.
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
    QSaveFile file(record_path_);
    file.setDirectWriteFallback(false);
    // The tests run left to right and stop at the first failure. Without commit() QSaveFile
    // discards its temporary file, so an earlier record stays untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !sync_file(file) || !file.commit() ||
        !sync_folder(folder)) {
        fail_download(QStringLiteral("无法写入待安装记录：%1").arg(record_path_));
        return;
    }

    pending_version_ = text_of(status_.version);
    pending_archive_ = archive;
    // A read-back begun for an earlier hold now carries an old number, and its result is not
    // applied to this package.
    ++hold_generation_;
    status_.pending_path = utf8(record_path_);
    status_.progress = 100;
    qInfo().noquote() << "[update] downloaded version=" << pending_version_ << "archive=" << package_path_
                      << "bytes=" << received_;
    set_state(3, QString());
}

// The single exit for a failed download, usable at any stage: each resource is released only if it
// exists, and the partial file is closed before it is removed.
void UpdateService::fail_download(const QString& text)
{
    if (output_) {
        output_->close();
        output_.reset();
    }
    hash_.reset();
    if (!partial_path_.isEmpty())
        QFile::remove(partial_path_);
    if (QNetworkReply* reply = download_reply_) {
        // Cleared before abort(), which emits finished; the handler then finds no current reply
        // and does not enter finish_download again.
        download_reply_ = nullptr;
        if (reply->isRunning())
            reply->abort();
    }
    qWarning().noquote() << "[update] download failed:" << text;
    set_state(4, text);
}

// Hashes a file on a pool thread and calls done later on the service's thread. done may use the
// service freely, because it is not called once the service is destroyed.
void UpdateService::read_back(const QString& path, std::function<void(const PackageDigest&)> done)
{
    // The watcher is a child: once the service is gone its result goes
    // nowhere, and the cancelled flag ends the read at its next block.
    auto* watcher = new QFutureWatcher<PackageDigest>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done = std::move(done)] {
        const PackageDigest digest = watcher->result();
        watcher->deleteLater();
        done(digest);
    });
    const auto digest_file = settings_.digest_file;
    // The worker gets copies of the function, the path and the flag, and no pointer to the
    // service, which may be destroyed while it runs.
    const std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
    watcher->setFuture(QtConcurrent::run([digest_file, path, cancelled] { return digest_file(path, cancelled.get()); }));
}

// Compares the record on disk with the values in memory, then the digest with those same values. A
// record that has vanished reads as empty and fails on the archive path. The reason in why is
// meant for the log.
bool UpdateService::hold_matches(const PackageDigest& digest, QString* why) const
{
    // The updater trusts the record on disk: it must still be the one held.
    const QJsonObject record = read_record(text_of(status_.pending_path));
    if (record.value(QStringLiteral("archive")).toString() != pending_archive_ ||
        record.value(QStringLiteral("sha256")).toString() != text_of(status_.sha256) ||
        read_byte_count(record.value(QStringLiteral("size"))) != status_.size) {
        *why = QStringLiteral("record changed");
        return false;
    }
    *why = package_mismatch(digest, status_.size, QByteArray::fromStdString(status_.sha256));
    return why->isEmpty();
}

// Checks again that the held package is intact, for a caller about to use it. With nothing held
// done(false) runs before this returns; otherwise done runs later. While another read-back is
// running the call returns and done is not called.
void UpdateService::verify_pending(std::function<void(bool matches)> done)
{
    if (verifying_)
        return;
    if (pending_version_.isEmpty()) {
        done(false);
        return;
    }
    verifying_ = true;
    const int generation = hold_generation_;
    read_back(pending_archive_, [this, generation, done = std::move(done)](const PackageDigest& digest) {
        verifying_ = false;
        // The package was replaced or dropped while it was being read, so the digest says nothing
        // about the one held now.
        if (generation != hold_generation_) {
            done(false);
            return;
        }
        QString why;
        if (!hold_matches(digest, &why)) {
            qWarning().noquote() << "[update] pending package does not match its record, dropping version="
                                 << pending_version_ << "reason=" << why;
            // Files go and a new fetch begins before done(false) runs, so the caller already finds
            // the new state.
            refetch_damaged();
            done(false);
            return;
        }
        done(true);
    });
}

// Takes up the package left by an earlier run. True means a read-back has started and its callback
// will finish the job; false means nothing is held and the caller may check at once.
bool UpdateService::restore_pending()
{
    const QDir root(settings_.update_folder);
    if (settings_.update_folder.isEmpty() || !root.exists())
        return false;
    QString best_name;
    QVersionNumber best;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!is_release_folder_name(name) || !QFileInfo::exists(root.filePath(name + QStringLiteral("/pending.json"))))
            continue;
        const QVersionNumber number = read_version(name);
        // Versions are compared as numbers, not as text: 1.10 beats 1.9, though it sorts before it
        // by name.
        if (best_name.isEmpty() || number > best) {
            best_name = name;
            best = number;
        }
    }
    if (best_name.isEmpty())
        return false;

    const QString path = root.absoluteFilePath(best_name + QStringLiteral("/pending.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject record = document.isObject() ? document.object() : QJsonObject();
    const QString version = record.value(QStringLiteral("version")).toString();
    const QString archive = record.value(QStringLiteral("archive")).toString();
    // A record whose version cannot name a folder of its own is not ours.
    if (version.isEmpty() || archive.isEmpty() || !QFileInfo(archive).isFile() ||
        (!read_version(version).isNull() && !is_release_folder_name(version)))
        return false;

    const QVersionNumber number = read_version(version);
    const QVersionNumber current = read_version(settings_.current_version);
    // Equal counts as stale: once 2.0 is running, a stored 2.0 has nothing left to install. If the
    // running version is unknown this comparison is skipped and the package is kept.
    if (number.isNull() || (!settings_.current_version.isEmpty() && !(number > current))) {
        qInfo().noquote() << "[update] stale pending dropped version=" << version << "current="
                          << settings_.current_version;
        clear_release();
        remove_release_folder(settings_.update_folder, version);
        return false;
    }

    // Held from here on, announced only once the package has been read back.
    pending_version_ = version;
    pending_archive_ = archive;
    ++hold_generation_;
    status_.version = utf8(version);
    status_.notes = utf8(record.value(QStringLiteral("notes")).toString());
    status_.force_update = record.value(QStringLiteral("force_update")).toBool(false);
    status_.kind = utf8(record.value(QStringLiteral("kind")).toString());
    status_.base_version = utf8(record.value(QStringLiteral("base_version")).toString());
    status_.url = utf8(record.value(QStringLiteral("url")).toString());
    status_.sha256 = utf8(record.value(QStringLiteral("sha256")).toString());
    status_.size = read_byte_count(record.value(QStringLiteral("size")));
    status_.pending_path = utf8(path);
    status_.archive = utf8(QFileInfo(archive).fileName());
    status_.progress = 100;
    // Keeps check_now and verify_pending out until the callback below clears it.
    verifying_ = true;
    const int generation = hold_generation_;
    read_back(archive, [this, generation](const PackageDigest& digest) {
        verifying_ = false;
        QString why;
        if (generation == hold_generation_)
            finish_restore(hold_matches(digest, &why) ? QString() : why);
        // Cleared before the call so that the check runs once. It comes after finish_restore, so a
        // damaged package is already dropped and its release counts as new.
        if (check_after_restore_) {
            check_after_restore_ = false;
            check_now();
        }
    });
    return true;
}

void UpdateService::finish_restore(const QString& mismatch)
{
    if (!mismatch.isEmpty()) {
        qWarning().noquote() << "[update] pending package does not match its record, dropping version="
                             << pending_version_ << "reason=" << mismatch;
        drop_pending();
        return;
    }
    qInfo().noquote() << "[update] pending update restored version=" << pending_version_;
    set_state(3, QString());
}

// Clears just the release's own fields; state, message, progress and pending_path are left to the
// caller.
void UpdateService::clear_release()
{
    status_.version.clear();
    status_.notes.clear();
    status_.force_update = false;
    status_.kind.clear();
    status_.base_version.clear();
    status_.url.clear();
    status_.sha256.clear();
    status_.size = 0;
    status_.archive.clear();
}

// Gives up the package and its release together and reports state 0. The folder is removed first,
// while pending_version_ still names it.
void UpdateService::drop_pending()
{
    if (pending_version_.isEmpty())
        return;
    remove_release_folder(settings_.update_folder, pending_version_);
    qInfo().noquote() << "[update] dropped pending update version=" << pending_version_;
    pending_version_.clear();
    pending_archive_.clear();
    ++hold_generation_;
    clear_release();
    status_.progress = 0;
    status_.pending_path.clear();
    set_state(0, QString());
}

void UpdateService::refetch_damaged()
{
    // The release stays announced (a mandatory one stays mandatory); only
    // its files go, and the check that follows fetches it again.
    remove_release_folder(settings_.update_folder, pending_version_);
    qInfo().noquote() << "[update] dropped pending update version=" << pending_version_;
    // From here a check sees no held package, so the same version is downloaded again instead of
    // being recognised as already held.
    pending_version_.clear();
    pending_archive_.clear();
    ++hold_generation_;
    status_.progress = 0;
    status_.pending_path.clear();
    const QString notice = QString::fromUtf8(kDamagedPackageText);
    if (settings_.current_version.isEmpty()) {
        set_state(4, notice);  // nothing to ask the service with
        return;
    }
    // Stored so that check and start_download repeat it with states 1 and 2, and the user sees why
    // the download starts over.
    refetch_notice_ = notice;
    if (check_reply_)
        set_state(1, notice);  // the check under way brings the release back
    else
        check();
}

// The states as used here: 0 no update, 1 checking, 2 downloading or reading back, 3 package
// ready, 4 failed.
void UpdateService::set_state(int state, const QString& message)
{
    // The notice of a damaged package lasts until the new one is held or
    // the fetch ends otherwise.
    if (state != 1 && state != 2)
        refetch_notice_.clear();
    status_.state = state;
    status_.message = utf8(message);
    notify();
}

// The handler runs inside the call that changed the status, so status_ must be complete before
// this is reached.
void UpdateService::notify()
{
    if (handler_)
        handler_(status_);
}

}  // namespace orvane::update
