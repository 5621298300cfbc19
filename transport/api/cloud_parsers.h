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

// Splits an NDJSON byte stream into lines as its bytes arrive. Every byte is
// looked at once, however the stream is cut into reads, and a line that
// grows past the limit (with or without its line feed) is refused.
class NdjsonLineReader {
public:
    enum class Next { Line, NeedMore, TooLong };

    explicit NdjsonLineReader(int max_line_bytes);

    void append(const QByteArray& bytes);
    // The next complete line, trimmed of white space (a carriage return
    // included); NeedMore until its line feed has arrived.
    Next next(QByteArray* line);
    // Bytes of a line whose line feed has not arrived.
    int pending_bytes() const { return int(buffer_.size()) - start_; }

private:
    QByteArray buffer_;
    int start_ = 0;    // first byte of the current line
    int scanned_ = 0;  // bytes before this hold no line feed of the current line
    int max_line_;
};

}  // namespace orvane::transport
