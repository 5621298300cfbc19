/*
 * Reads the cloud-disk replies and cuts the install-task stream into lines. File and storage
 * readers are lenient and fall back to zero or empty text, whereas install tasks are strict: one
 * bad task refuses its whole list. Stream bytes go through NdjsonLineReader, and each line it
 * yields can be given to read_install_event, which wraps its tasks as a list reply so that both
 * sources pass the same checks. Results are built in locals and moved out only on success.
 */
#include "transport/api/cloud_parsers.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QVariant>

#include <cmath>

namespace orvane::transport {

namespace {

const char* const kInvalidTasks = "安装任务包含无效状态或进度";

// Upper-case digits are refused; an id has to be exactly 32 lower-case hexadecimal digits.
bool is_task_id(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{32}$"));
    return pattern.match(id).hasMatch();
}

// "archived_success" is accepted only for a plain file, so a task with a package name in that
// state is invalid.
bool known_state(const std::string& state, bool plain_file)
{
    for (const char* word : {"success", "failed", "queued", "accepted", "downloading", "installing"}) {
        if (state == word)
            return true;
    }
    return state == "archived_success" && plain_file;
}

}  // namespace

std::int64_t variant_int64(const QJsonValue& value)
{
    bool ok = false;
    const qlonglong v = value.toVariant().toLongLong(&ok);
    return ok ? v : 0;
}

std::string variant_text(const QJsonValue& value) { return value.toVariant().toString().toStdString(); }

QString read_cloud_config_address(const QJsonObject& top)
{
    // config_info may be an object, an array, or a text holding either. Text is decoded first,
    // then an array is replaced by its first element, so "[{...}]" sent as text ends as the inner
    // object. Text that is not JSON stays a string and fails the object test below.
    QJsonValue value = top.value(QStringLiteral("data")).toObject().value(QStringLiteral("config_info"));
    if (value.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
        if (doc.isArray())
            value = doc.array();
        else if (doc.isObject())
            value = doc.object();
    }
    if (value.isArray() && !value.toArray().isEmpty())
        value = value.toArray().first();
    if (!value.isObject())
        return {};
    const QJsonValue server = value.toObject().value(QStringLiteral("cloud_storage_server"));
    return server.isString() ? server.toString() : QString();
}

core::CloudStorageInfo read_cloud_storage(const QJsonObject& top)
{
    const QJsonObject data = top.value(QStringLiteral("data")).toObject();
    return {variant_int64(data.value(QStringLiteral("max_storage"))),
            variant_int64(data.value(QStringLiteral("used_storage")))};
}

std::vector<core::CloudFile> read_cloud_files(const QJsonArray& data)
{
    std::vector<core::CloudFile> files;
    for (const QJsonValue& element : data) {
        const QJsonObject o = element.toObject();
        core::CloudFile file;
        file.id = variant_int64(o.value(QStringLiteral("id")));
        // Elements that are not objects have id 0 as well and are skipped here.
        if (file.id <= 0)
            continue;
        file.user_id = variant_int64(o.value(QStringLiteral("user_id")));
        file.file_name = variant_text(o.value(QStringLiteral("file_name")));
        file.file_size = variant_int64(o.value(QStringLiteral("file_size")));
        file.file_path = variant_text(o.value(QStringLiteral("file_path")));
        file.package_name = variant_text(o.value(QStringLiteral("package_name")));
        file.version_name = variant_text(o.value(QStringLiteral("version_name")));
        file.version_code = variant_int64(o.value(QStringLiteral("version_code")));
        file.app_icon_url = variant_text(o.value(QStringLiteral("app_icon_url")));
        file.log_info = variant_text(o.value(QStringLiteral("log_info")));
        file.type_file = variant_text(o.value(QStringLiteral("type_file")));
        file.hash_file = variant_text(o.value(QStringLiteral("hash_file")));
        file.created_at = variant_text(o.value(QStringLiteral("created_at")));
        file.updated_at = variant_text(o.value(QStringLiteral("updated_at")));
        file.deleted_at = variant_text(o.value(QStringLiteral("deleted_at")));
        files.push_back(std::move(file));
    }
    return files;
}

// Writes *task only when every check passes; on false the caller's task is left as it was.
bool read_install_task(const QJsonObject& o, core::CloudInstallTask* task)
{
    core::CloudInstallTask t;
    t.id = variant_text(o.value(QStringLiteral("id")));
    t.phone_id = variant_int64(o.value(QStringLiteral("phone_id")));
    t.file_id = variant_int64(o.value(QStringLiteral("file_id")));
    t.file_name = variant_text(o.value(QStringLiteral("file_name")));
    t.state = variant_text(o.value(QStringLiteral("state")));
    t.bytes = variant_int64(o.value(QStringLiteral("bytes")));
    t.downloaded = variant_int64(o.value(QStringLiteral("downloaded")));
    const QJsonValue progress = o.value(QStringLiteral("install_progress"));
    // A value that is not a JSON number becomes -1, which the range test below refuses, so
    // progress is mandatory.
    t.install_progress = progress.isDouble() ? progress.toDouble() : -1;
    const QJsonValue session = o.value(QStringLiteral("session_id"));
    t.session_id = -1;
    // The session is optional: an absent, fractional or out-of-range value leaves -1 without
    // making the task invalid. 3.0 gives 3 and 3.5 gives -1. The range is tested before the cast
    // because converting a double that does not fit is undefined.
    if (session.isDouble()) {
        const double d = session.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && d >= INT32_MIN && d <= INT32_MAX)
            t.session_id = static_cast<std::int32_t>(d);
    }
    t.message = variant_text(o.value(QStringLiteral("message")));
    // An ISO text without an offset is taken as local time. An unreadable time refuses the task,
    // so the 0 below does not reach a caller.
    const QDateTime created = QDateTime::fromString(o.value(QStringLiteral("created_at")).toVariant().toString(),
                                                    Qt::ISODateWithMs);
    t.created_at = created.isValid() ? created.toMSecsSinceEpoch() : 0;
    const QJsonValue package = o.value(QStringLiteral("package_name"));
    // Only a package_name that is present and empty marks a plain file; an absent or null one does
    // not.
    t.plain_file = package.isString() && package.toString().isEmpty();

    // t.bytes is 0 both for a real zero and for an unreadable value, so the raw value is consulted
    // again: an empty plain file must state the number 0 itself.
    const QJsonValue bytes = o.value(QStringLiteral("bytes"));
    // With bytes 100, downloaded 40 and progress 0.5 pass; downloaded 101 or progress 50 refuses
    // the task, since progress is a fraction and not a percentage.
    const bool valid = created.isValid() && is_task_id(QString::fromStdString(t.id)) && t.phone_id > 0 &&
                       t.file_id > 0 && (t.bytes > 0 || (t.plain_file && bytes.isDouble() && bytes.toDouble() == 0)) &&
                       t.downloaded >= 0 && t.downloaded <= t.bytes && known_state(t.state, t.plain_file) &&
                       std::isfinite(t.install_progress) && t.install_progress >= 0 && t.install_progress <= 1;
    if (valid)
        *task = std::move(t);
    return valid;
}

bool read_install_task_list(const QJsonDocument& doc, std::vector<core::CloudInstallTask>* tasks, std::string* error)
{
    // Cleared before any check, so a caller sees an empty list after a failure and not the
    // previous one.
    tasks->clear();
    if (!doc.isObject() || !doc.object().value(QStringLiteral("data")).isArray()) {
        *error = "安装任务响应格式错误";
        return false;
    }
    std::vector<core::CloudInstallTask> list;
    for (const QJsonValue& element : doc.object().value(QStringLiteral("data")).toArray()) {
        // An element that is not an object reads as an empty object, fails the checks and refuses
        // the list.
        core::CloudInstallTask task;
        if (!read_install_task(element.toObject(), &task)) {
            *error = kInvalidTasks;
            return false;
        }
        list.push_back(std::move(task));
    }
    *tasks = std::move(list);
    error->clear();
    return true;
}

// On false *update is untouched and *error holds the text. A heartbeat succeeds with only its type
// set, so callers must look at the type before using tasks or id.
bool read_install_event(const QByteArray& line, core::CloudInstallUpdate* update, std::string* error)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject()) {
        *error = "安装进度事件格式错误";
        return false;
    }
    const QJsonObject event = doc.object();
    core::CloudInstallUpdate result;
    result.type = variant_text(event.value(QStringLiteral("type")));
    if (result.type == "snapshot") {
        QJsonObject wrapped;
        // A snapshot without a "tasks" array is refused by the list reader, while an empty array
        // is a valid snapshot with no tasks.
        wrapped.insert(QStringLiteral("data"), event.value(QStringLiteral("tasks")));
        if (!read_install_task_list(QJsonDocument(wrapped), &result.tasks, error))
            return false;
    } else if (result.type == "task") {
        const QJsonValue task = event.value(QStringLiteral("task"));
        if (!task.isObject()) {
            *error = "安装进度任务格式错误";
            return false;
        }
        QJsonObject wrapped;
        // A single task travels as a list of one, so result.tasks holds exactly one entry on
        // success.
        wrapped.insert(QStringLiteral("data"), QJsonArray {task});
        if (!read_install_task_list(QJsonDocument(wrapped), &result.tasks, error))
            return false;
    } else if (result.type == "remove") {
        result.id = variant_text(event.value(QStringLiteral("id")));
        if (!is_task_id(QString::fromStdString(result.id))) {
            *error = "安装进度移除事件格式错误";
            return false;
        }
    } else if (result.type == "error") {
        // The service's own error also returns false, with its message as the error text when it
        // sent one.
        const std::string message = variant_text(event.value(QStringLiteral("message")));
        *error = message.empty() ? "安装进度连接失败" : message;
        return false;
    } else if (result.type != "heartbeat") {
        *error = "安装进度事件类型无效";
        return false;
    }
    *update = std::move(result);
    error->clear();
    return true;
}

NdjsonLineReader::NdjsonLineReader(int max_line_bytes) : max_line_(max_line_bytes) {}

void NdjsonLineReader::append(const QByteArray& bytes)
{
    // Lines already taken go before the buffer grows: what is kept is at
    // most one unfinished line.
    if (start_ > 0) {
        // Both offsets count from the front of the buffer, so they must move with the removed
        // bytes. scanned_ is never below start_, so it cannot turn negative here.
        buffer_.remove(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    buffer_ += bytes;
}

// Call repeatedly after each append until it stops returning Line. With limit 5, "abc\nde" gives
// "abc", then NeedMore with 2 bytes pending; appending "f\n" leaves "def\n" in the buffer, the
// search resumes at offset 2 and gives "def". An empty line is returned as Line too.
NdjsonLineReader::Next NdjsonLineReader::next(QByteArray* line)
{
    const int end = int(buffer_.indexOf('\n', scanned_));
    if (end < 0) {
        scanned_ = int(buffer_.size());
        // The limit also applies without a line feed, so a peer that never ends its line cannot
        // make the buffer grow unnoticed. TooLong skips nothing: the next call reports it again.
        return pending_bytes() > max_line_ ? Next::TooLong : Next::NeedMore;
    }
    if (end - start_ > max_line_)
        return Next::TooLong;
    *line = buffer_.mid(start_, end - start_).trimmed();
    start_ = scanned_ = end + 1;
    return Next::Line;
}

}  // namespace orvane::transport
