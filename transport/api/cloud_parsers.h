#pragma once

#include "core/cloud_records.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string>
#include <vector>

// Readers of the cloud-disk replies: storage server, files, install tasks and
// the install-task event stream.
namespace orvane::transport {

// Through a variant: a number or a numeric text, else 0.
std::int64_t variant_int64(const QJsonValue& value);
// Through a variant: a number gives its decimal text; absent or null gives "".
std::string variant_text(const QJsonValue& value);

// The storage server named in a successful "/api/config/5" reply (not yet
// normalised); "" when none is named.
QString read_cloud_config_address(const QJsonObject& top);
core::CloudStorageInfo read_cloud_storage(const QJsonObject& top);
// Files of the reply's "data" array; entries without a positive id are skipped.
std::vector<core::CloudFile> read_cloud_files(const QJsonArray& data);

// Reads {"data": [task, ...]}. False with the error text when the list or
// any one task is malformed; no partial list.
bool read_install_task_list(const QJsonDocument& doc, std::vector<core::CloudInstallTask>* tasks,
                            std::string* error);
bool read_install_task(const QJsonObject& object, core::CloudInstallTask* task);

// Reads one line of the stream. False with the error text when the event
// is malformed, unknown, or the service's "error" event.
bool read_install_event(const QByteArray& line, core::CloudInstallUpdate* update, std::string* error);

// Takes the next complete line (trimmed) out of an NDJSON buffer; false when
// no line feed has arrived yet.
bool take_ndjson_line(QByteArray& buffer, QByteArray* line);

}  // namespace orvane::transport
