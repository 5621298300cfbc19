#include "update/update_service.h"

#include "transport/api/service_origins.h"
#include "update/release_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QtDebug>

#include <cmath>

namespace orvane::update {

namespace {

// A release reply is a few hundred bytes; anything past this is not one.
constexpr qint64 kMaxCheckReplyBytes = 1024 * 1024;
const char kTooBig[] = "orvaneReplyTooBig";
constexpr qint64 kDownloadBufferBytes = 1024 * 1024;

std::string utf8(const QString& text) { return text.toStdString(); }
QString text_of(const std::string& text) { return QString::fromStdString(text); }

// A JSON number as a byte count: truncated; 0 for anything that is not a
// finite number in range.
std::int64_t byte_count(const QJsonValue& value)
{
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > 9.0e15)
        return 0;
    return static_cast<std::int64_t>(number);
}

bool is_hex_digest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QNetworkRequest make_request(const QUrl& url, int timeout_ms)
{
    QNetworkRequest request(url);
    // Redirects are followed, but never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (timeout_ms > 0)
        request.setTransferTimeout(timeout_ms);
    return request;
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
    return settings;
}

UpdateService::UpdateService(QObject* parent) : UpdateService(UpdateServiceSettings::defaults(), parent) {}

UpdateService::UpdateService(UpdateServiceSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this))
{
    timer_.setInterval(kCheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { check_now(); });
}

UpdateService::~UpdateService()
{
    // A download cut short by the end of the service leaves no partial file.
    if (output_) {
        output_->close();
        output_.reset();
        QFile::remove(partial_path_);
    }
}

void UpdateService::set_session(const core::UserSession& session)
{
    token_ = QString::fromStdString(session.token);
}

void UpdateService::set_status_handler(StatusHandler handler) { handler_ = std::move(handler); }

void UpdateService::start()
{
    restore_pending();
    check_now();
    timer_.start();
}

void UpdateService::check_now()
{
    if (status_.state == 2 || check_reply_)
        return;
    check();
}

void UpdateService::check()
{
    if (settings_.current_version.isEmpty())
        return;
    QUrl url = settings_.base_url.resolved(QUrl(QStringLiteral("/api/clientRelease/latest")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("pc"));
    query.addQueryItem(QStringLiteral("version"), settings_.current_version);
    url.setQuery(query);
    QNetworkRequest request = make_request(url, settings_.transfer_timeout_ms);
    request.setRawHeader("Authorization", "Bearer " + token_.toUtf8());

    status_.message.clear();
    if (pending_version_.isEmpty())
        set_state(1, QString());

    QNetworkReply* reply = network_->get(request);
    check_reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kMaxCheckReplyBytes && !reply->property(kTooBig).toBool()) {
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

void UpdateService::fail_check(const QString& text)
{
    qWarning().noquote() << "[update] check failed:" << text;
    if (pending_version_.isEmpty())
        set_state(4, text);
}

void UpdateService::handle_check_reply(QNetworkReply* reply)
{
    if (reply->property(kTooBig).toBool()) {
        fail_check(QStringLiteral("更新接口返回异常"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail_check(reply->errorString());
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject top = document.isObject() ? document.object() : QJsonObject();
    if (top.value(QStringLiteral("code")).toInt(0) != 200) {
        const QString msg = top.value(QStringLiteral("msg")).toString();
        fail_check(msg.isEmpty() ? QStringLiteral("更新接口返回异常") : msg);
        return;
    }
    const QJsonObject data = top.value(QStringLiteral("data")).toObject();
    const QJsonObject package = data.value(QStringLiteral("package")).toObject();
    const QString latest = data.value(QStringLiteral("version")).toString();
    const QVersionNumber latest_number = read_version(latest);
    const QVersionNumber current_number = read_version(settings_.current_version);
    // The version names a folder: only a plain name is taken.
    if (!is_release_folder_name(latest) || current_number.isNull()) {
        fail_check(QStringLiteral("版本号格式不正确"));
        return;
    }

    const QString kind = package.value(QStringLiteral("kind")).toString();
    const QString base_version = package.value(QStringLiteral("base_version")).toString();
    const QString url = package.value(QStringLiteral("url")).toString();
    const QString sha256 = package.value(QStringLiteral("sha256")).toString().toLower();
    const std::int64_t size = byte_count(package.value(QStringLiteral("size")));
    const QString notes = data.value(QStringLiteral("notes")).toString();
    const bool force_update = data.value(QStringLiteral("force_update")).toBool(false);

    if (!pending_version_.isEmpty()) {
        const QVersionNumber pending = read_version(pending_version_);
        if (latest_number == pending) {
            const bool same = utf8(kind) == status_.kind && utf8(base_version) == status_.base_version &&
                              utf8(sha256) == status_.sha256 && size == status_.size;
            if (same) {
                status_.version = utf8(latest);
                status_.notes = utf8(notes);
                status_.force_update = force_update;
                status_.url = utf8(url);
                qInfo().noquote() << "[update] verified pending release metadata calibrated version=" << latest;
                set_state(3, QString());
                return;
            }
            qInfo().noquote() << "[update] same version package identity changed version=" << latest;
        } else if (latest_number < pending) {
            qInfo().noquote() << "[update] server version went backwards, dropping pending version="
                              << pending_version_ << "latest=" << latest;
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

    if (kind != QLatin1String("patch") && kind != QLatin1String("full")) {
        fail_check(QStringLiteral("更新包类型不正确"));
        return;
    }
    const QUrl package_url(url);
    const QString scheme = package_url.scheme();
    if (!package_url.isValid() || package_url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail_check(QStringLiteral("更新包下载地址不正确"));
        return;
    }
    if (!is_hex_digest(sha256)) {
        fail_check(QStringLiteral("更新包校验值不正确"));
        return;
    }
    if (size <= 0) {
        fail_check(QStringLiteral("更新包大小不正确"));
        return;
    }

    if (!pending_version_.isEmpty())
        drop_pending();
    status_.version = utf8(latest);
    status_.notes = utf8(notes);
    status_.force_update = force_update;
    status_.kind = utf8(kind);
    status_.base_version = utf8(base_version);
    status_.url = utf8(url);
    status_.sha256 = utf8(sha256);
    status_.size = size;
    status_.progress = 0;
    qInfo().noquote() << "[update] new version found version=" << latest << "kind=" << kind << "base=" << base_version
                      << "size=" << size;
    start_download();
}

void UpdateService::start_download()
{
    partial_path_.clear();
    const QString version = text_of(status_.version);
    const QString folder = release_folder(settings_.update_folder, version);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        fail_download(QStringLiteral("无法创建更新目录：%1").arg(folder.isEmpty() ? version : folder));
        return;
    }
    const QString name = package_file_name(QUrl(text_of(status_.url)));
    partial_path_ = folder + QLatin1Char('/') + name + QStringLiteral(".part");
    package_path_ = folder + QLatin1Char('/') + name;
    record_path_ = folder + QStringLiteral("/pending.json");
    status_.archive = utf8(name);

    QFile::remove(partial_path_);
    auto output = std::make_unique<QFile>(partial_path_);
    if (!output->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail_download(QStringLiteral("无法写入更新包：%1").arg(partial_path_));
        return;
    }
    output_ = std::move(output);
    hash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    received_ = 0;
    expected_ = status_.size;
    status_.progress = 0;
    set_state(2, QString());

    QNetworkReply* reply = network_->get(make_request(QUrl(text_of(status_.url)), settings_.transfer_timeout_ms));
    // Memory stays flat whatever the package's size: the network side holds
    // at most this much before each block is hashed and written.
    reply->setReadBufferSize(kDownloadBufferBytes);
    download_reply_ = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this] { on_download_data(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        finish_download();
        if (download_reply_ == reply)
            download_reply_ = nullptr;
        reply->deleteLater();
    });
}

bool UpdateService::take_download_data(QNetworkReply* reply)
{
    const QByteArray block = reply->readAll();
    if (block.isEmpty())
        return true;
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
    const int percent = expected_ >= 1 ? int(std::min<std::int64_t>(received_ * 100 / expected_, 99)) : 0;
    if (percent != status_.progress) {
        status_.progress = percent;
        notify();
    }
}

void UpdateService::finish_download()
{
    if (!output_ || !download_reply_)
        return;
    QNetworkReply* reply = download_reply_;
    if (!take_download_data(reply))
        return;
    output_->flush();
    output_->close();
    output_.reset();

    if (reply->error() != QNetworkReply::NoError) {
        fail_download(reply->errorString());
        return;
    }
    if (received_ != expected_) {
        fail_download(QStringLiteral("更新包大小不符：%1/%2").arg(received_).arg(expected_));
        return;
    }
    const QByteArray digest = hash_->result().toHex();
    hash_.reset();
    if (digest != QByteArray::fromStdString(status_.sha256)) {
        fail_download(QStringLiteral("更新包校验失败"));
        return;
    }
    QFile::remove(package_path_);
    if (!QFile::rename(partial_path_, package_path_)) {
        fail_download(QStringLiteral("无法保存更新包：%1").arg(package_path_));
        return;
    }

    QJsonObject record;
    record.insert(QStringLiteral("version"), text_of(status_.version));
    record.insert(QStringLiteral("kind"), text_of(status_.kind));
    record.insert(QStringLiteral("base_version"), text_of(status_.base_version));
    record.insert(QStringLiteral("url"), text_of(status_.url));
    record.insert(QStringLiteral("archive"), QDir::toNativeSeparators(QFileInfo(package_path_).absoluteFilePath()));
    record.insert(QStringLiteral("sha256"), text_of(status_.sha256));
    record.insert(QStringLiteral("size"), double(status_.size));
    record.insert(QStringLiteral("notes"), text_of(status_.notes));
    record.insert(QStringLiteral("force_update"), status_.force_update);
    // Written whole or not at all: the updater never meets half a record.
    QSaveFile file(record_path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(record).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit()) {
        fail_download(QStringLiteral("无法写入待安装记录：%1").arg(record_path_));
        return;
    }

    pending_version_ = text_of(status_.version);
    status_.pending_path = utf8(record_path_);
    status_.progress = 100;
    qInfo().noquote() << "[update] downloaded version=" << pending_version_ << "archive=" << package_path_
                      << "bytes=" << received_;
    set_state(3, QString());
}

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
        download_reply_ = nullptr;
        if (reply->isRunning())
            reply->abort();
    }
    qWarning().noquote() << "[update] download failed:" << text;
    set_state(4, text);
}

void UpdateService::restore_pending()
{
    const QDir root(settings_.update_folder);
    if (settings_.update_folder.isEmpty() || !root.exists())
        return;
    QString best_name;
    QVersionNumber best;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!is_release_folder_name(name) || !QFileInfo::exists(root.filePath(name + QStringLiteral("/pending.json"))))
            continue;
        const QVersionNumber number = read_version(name);
        if (best_name.isEmpty() || number > best) {
            best_name = name;
            best = number;
        }
    }
    if (best_name.isEmpty())
        return;

    const QString path = root.absoluteFilePath(best_name + QStringLiteral("/pending.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject record = document.isObject() ? document.object() : QJsonObject();
    const QString version = record.value(QStringLiteral("version")).toString();
    const QString archive = record.value(QStringLiteral("archive")).toString();
    // A record whose version cannot name a folder of its own is not ours.
    if (version.isEmpty() || archive.isEmpty() || !QFileInfo(archive).isFile() ||
        (!read_version(version).isNull() && !is_release_folder_name(version)))
        return;

    const QVersionNumber number = read_version(version);
    const QVersionNumber current = read_version(settings_.current_version);
    if (number.isNull() || (!settings_.current_version.isEmpty() && !(number > current))) {
        qInfo().noquote() << "[update] stale pending dropped version=" << version << "current="
                          << settings_.current_version;
        clear_release();
        remove_release_folder(settings_.update_folder, version);
        return;
    }

    pending_version_ = version;
    status_.version = utf8(version);
    status_.notes = utf8(record.value(QStringLiteral("notes")).toString());
    status_.force_update = record.value(QStringLiteral("force_update")).toBool(false);
    status_.kind = utf8(record.value(QStringLiteral("kind")).toString());
    status_.base_version = utf8(record.value(QStringLiteral("base_version")).toString());
    status_.url = utf8(record.value(QStringLiteral("url")).toString());
    status_.sha256 = utf8(record.value(QStringLiteral("sha256")).toString());
    status_.size = byte_count(record.value(QStringLiteral("size")));
    status_.pending_path = utf8(path);
    status_.archive = utf8(QFileInfo(archive).fileName());
    status_.progress = 100;
    qInfo().noquote() << "[update] pending update restored version=" << version;
    set_state(3, QString());
}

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

void UpdateService::drop_pending()
{
    if (pending_version_.isEmpty())
        return;
    remove_release_folder(settings_.update_folder, pending_version_);
    qInfo().noquote() << "[update] dropped pending update version=" << pending_version_;
    pending_version_.clear();
    clear_release();
    status_.progress = 0;
    status_.pending_path.clear();
    set_state(0, QString());
}

void UpdateService::set_state(int state, const QString& message)
{
    status_.state = state;
    status_.message = utf8(message);
    notify();
}

void UpdateService::notify()
{
    if (handler_)
        handler_(status_);
}

}  // namespace orvane::update
