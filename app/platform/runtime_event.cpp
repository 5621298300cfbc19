/*
 * Turns a runtime diagnostic event into one flat JSON object and submits it to the diagnostic
 * journal. report_runtime_event fills in a missing time and passes the event to
 * write_runtime_event, which adds the program version, OS build and run id before the event's own
 * fields. Category names and titles come from two tables indexed by the enum values. Unset numbers
 * and most empty strings leave their key out, so a reader can tell "not given" from zero.
 */
#include "app/platform/runtime_event.h"

#include "app/platform/diagnostic_journal.h"
#include "app/platform/os_build.h"
#include "app/platform/text_sanitizer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>

namespace orvane::transport {

namespace {

// Indexed by RuntimeDiagnosticEvent::Category, so the order must match the enum and a new category
// needs its name at the same position.
const char* const kCategoryNames[] = {
    "api_request", "preview_runtime", "control_runtime", "gpu_render", "ui_runtime", "process_exit",
};

// Indexed by RuntimeDiagnosticEvent::Code: slot 0 belongs to NoTitle and slot 10 to
// UiThreadBlocked. Inserting a title in the middle would shift the text of the codes after it.
const char* const kTitles[] = {
    "",
    "接口请求失败",
    "接口响应无效",
    "实时连接失败",
    "实时连接中断",
    "连续5秒无新画面",
    "视频解码失败",
    "画面渲染失败",
    "连接就绪后首帧超时",
    "控制命令发送失败",
    "界面线程阻塞",
    "帧参数无效",
    "连接计划无效",
    "异常采样失败",
    "Qt警告或错误",
    "进程异常退出",
};

void insert_optional(QJsonObject& object, const char* key, const std::optional<std::int64_t>& value)
{
    // A value that is set to 0 is still written. The conversion to double is exact for magnitudes
    // up to 2^53.
    if (value)
        object.insert(QLatin1String(key), double(*value));
}

}  // namespace

QString runtime_category_name(std::int32_t category)
{
    // The table size is cast to a signed type so that both bounds are compared as signed numbers;
    // with six names, 0 to 5 pass.
    if (category < 0 || category >= static_cast<std::int32_t>(std::size(kCategoryNames)))
        return {};
    return QString::fromLatin1(kCategoryNames[category]);
}

QString runtime_event_title(std::int32_t code)
{
    if (code < 0 || code >= static_cast<std::int32_t>(std::size(kTitles)))
        return {};
    return QString::fromUtf8(kTitles[code]);
}

void report_runtime_event(RuntimeDiagnosticEvent event)
{
    // The event is taken by value, so the stamp never reaches the caller's object. Calling
    // write_runtime_event directly skips this step and writes a zero time as it is.
    if (event.event_time == 0)
        event.event_time = QDateTime::currentMSecsSinceEpoch();
    write_runtime_event(event);
}

void write_runtime_event(const RuntimeDiagnosticEvent& e)
{
    const QString category = runtime_category_name(e.category);
    QJsonObject o;
    o.insert(QStringLiteral("app_version"), platform::diagnostic_app_version());
    o.insert(QStringLiteral("os_build"), platform::os_build());
    o.insert(QStringLiteral("category"), category);
    o.insert(QStringLiteral("stage"), QStringLiteral("runtime"));
    o.insert(QStringLiteral("run_id"), platform::diagnostic_run_id());
    o.insert(QStringLiteral("event_time"), double(e.event_time));
    o.insert(QStringLiteral("event_code"), e.event_code);
    if (!e.device_key.isEmpty())
        o.insert(QStringLiteral("device_key"), e.device_key);
    // Without a text, category 3 and code 7 give the fixed title and the type "gpu_render:7". With
    // a text, the type is the shape of error_type or, when that is empty, of the text itself.
    if (e.error_text.isEmpty()) {
        o.insert(QStringLiteral("error_text"), runtime_event_title(e.event_code));
        o.insert(QStringLiteral("error_type"), category + QLatin1Char(':') + QString::number(e.event_code));
    } else {
        o.insert(QStringLiteral("error_text"), platform::redact_text(e.error_text));
        o.insert(QStringLiteral("error_type"),
                 platform::message_shape(e.error_type.isEmpty() ? e.error_text : e.error_type));
    }
    if (!e.route_key.isEmpty())
        o.insert(QStringLiteral("route_key"), e.route_key);
    if (!e.message_hash.isEmpty())
        o.insert(QStringLiteral("message_hash"), e.message_hash);
    if (!e.source_file.isEmpty())
        o.insert(QStringLiteral("source_file"), e.source_file);
    if (!e.runtime_stack.isEmpty())
        o.insert(QStringLiteral("runtime_stack"), e.runtime_stack);

    // Each key equals its field's name. A new optional field needs a line here, or it never
    // reaches the report.
    insert_optional(o, "source_line", e.source_line);
    insert_optional(o, "qt_severity", e.qt_severity);
    insert_optional(o, "view_kind", e.view_kind);
    insert_optional(o, "instance_id", e.instance_id);
    insert_optional(o, "error_code", e.error_code);
    insert_optional(o, "operation", e.operation);
    insert_optional(o, "http_status", e.http_status);
    insert_optional(o, "api_code", e.api_code);
    insert_optional(o, "network_error", e.network_error);
    insert_optional(o, "raw_packets", e.raw_packets);
    insert_optional(o, "raw_bytes", e.raw_bytes);
    insert_optional(o, "raw_age_ms", e.raw_age_ms);
    insert_optional(o, "last_nal", e.last_nal);
    insert_optional(o, "last_packet_bytes", e.last_packet_bytes);
    insert_optional(o, "last_send", e.last_send);
    insert_optional(o, "last_receive", e.last_receive);
    insert_optional(o, "frames_5s", e.frames_5s);
    insert_optional(o, "packets_5s", e.packets_5s);
    insert_optional(o, "pending_work", e.pending_work);
    insert_optional(o, "server_frames", e.server_frames);
    insert_optional(o, "server_gap_ms", e.server_gap_ms);
    insert_optional(o, "server_dropped", e.server_dropped);
    insert_optional(o, "decode_step", e.decode_step);
    insert_optional(o, "packet_bytes", e.packet_bytes);
    insert_optional(o, "nal_type", e.nal_type);
    insert_optional(o, "send_result", e.send_result);
    insert_optional(o, "receive_result", e.receive_result);
    insert_optional(o, "frame_width", e.frame_width);
    insert_optional(o, "frame_height", e.frame_height);
    insert_optional(o, "elapsed_ms", e.elapsed_ms);
    insert_optional(o, "qt_event_type", e.qt_event_type);
    insert_optional(o, "render_step", e.render_step);

    platform::submit_diagnostic_event(o);
}

QString message_hash(const QString& text)
{
    // Empty text gives an empty string and not the digest of zero bytes, so an event carrying this
    // result omits its message_hash key.
    if (text.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace orvane::transport
