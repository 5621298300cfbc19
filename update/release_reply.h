#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

namespace orvane::update {

// A release check's reply body, read but not judged. A body that is not a
// JSON object reads as an empty one (code 0).
struct ReleaseReply {
    int code = 0;
    QString msg;
    QString version;  // data.version
    QString notes;
    bool force_update = false;
    QString kind;
    QString base_version;
    QString url;
    QString sha256;  // lower-cased
    std::int64_t size = 0;
};

ReleaseReply read_release_reply(const QByteArray& body);

// A JSON number as a byte count: truncated; 0 for anything that is not a
// finite number in range.
std::int64_t read_byte_count(const QJsonValue& value);

bool is_hex_digest(const QString& text);

// The hosts a package may be fetched from: the file origin's host and the
// comma-separated hosts configured in "update/packageHosts", lower-case.
QStringList package_hosts(const QUrl& file_origin, const QString& configured);

// An https URL whose host is one of `hosts` (compared without case).
bool is_allowed_package_url(const QUrl& url, const QStringList& hosts);

// The status text of the first fault of the announced package, in the order
// kind, download URL, digest, size; empty when it may be downloaded.
QString package_problem(const ReleaseReply& reply, const QStringList& hosts);

extern const char* const kBadPackageUrl;  // "更新包下载地址不正确"

}  // namespace orvane::update
