/*
 * Turns what arrives on the control channel into plain structs without throwing or keeping state.
 * Byte replies are told apart by marker, type byte and length, while text replies are parsed as
 * JSON, where a missing or mistyped member falls back to a default or stays unset. The parsed
 * object kept by read_control_text has the form read_editor_state takes, so an editor reply need
 * not be parsed twice. Heartbeat counters all pass through whole_number before they become
 * integers.
 */
#include "core/control_replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QtEndian>

#include <cmath>

namespace orvane::core {

DeviceReply read_device_reply(const QByteArray& bytes)
{
    // The length is given because the literal begins with zero bytes; measured as a C string it
    // would be empty, and every input would match.
    static const QByteArray marker("\x00\x00\x00\x02", 4);
    DeviceReply reply;
    if (!bytes.startsWith(marker))
        return reply;
    // A bare marker has no byte at index 4 to read, so this must come first; type stays -1.
    if (bytes.size() == marker.size()) {
        reply.kind = DeviceReply::Kind::protocol_error;
        reply.text = QStringLiteral("控制响应协议错误：缺少响应类型");
        return reply;
    }
    reply.type = static_cast<unsigned char>(bytes.at(4));
    if (reply.type == 0) {
        reply.kind = DeviceReply::Kind::clipboard_text;
        // An empty payload is still a clipboard reply, with empty text.
        reply.text = QString::fromUtf8(bytes.mid(5));
    } else if (reply.type == 1 && bytes.size() == 13) {
        // 13 bytes are 4 of marker, 1 of type and 8 of sequence; an acknowledgement of any other
        // length ends as a protocol error.
        reply.kind = DeviceReply::Kind::clipboard_ack;
        reply.sequence = qFromBigEndian<quint64>(bytes.constData() + 5);
    } else {
        reply.kind = DeviceReply::Kind::protocol_error;
        reply.text = QStringLiteral("控制响应协议错误：type=%1 bytes=%2").arg(reply.type).arg(bytes.size());
    }
    return reply;
}

ControlText read_control_text(const QString& text)
{
    ControlText out;
    // Text that is not a JSON object gives an empty object here, and so type 0, the same as a
    // message without msg_type.
    out.message = QJsonDocument::fromJson(text.toUtf8()).object();
    out.type = out.message.value(QLatin1String("msg_type")).toInt(0);
    if (out.type == 999) {
        const QJsonArray resolution = out.message.value(QLatin1String("resolution")).toArray();
        if (resolution.size() >= 2)
            out.resolution = QSize(resolution.at(0).toInt(), resolution.at(1).toInt());
    }
    return out;
}

EditorState read_editor_state(const QJsonObject& reply)
{
    EditorState out;
    out.type = reply.value(QLatin1String("msg_type")).toInt();
    out.sequence = reply.value(QLatin1String("sequence")).toInt(0);
    out.accepted = reply.value(QLatin1String("accepted")).toBool(false);
    const QJsonObject state = reply.value(QLatin1String("state")).toObject();
    out.editor = state.value(QLatin1String("editor")).toString();
    out.ready = state.value(QLatin1String("ready")).toBool(false);
    const QJsonObject regions = state.value(QLatin1String("regions")).toObject();
    out.regions = QSize(regions.value(QLatin1String("width")).toInt(0), regions.value(QLatin1String("height")).toInt(0));
    const QJsonArray fields = regions.value(QLatin1String("fields")).toArray();
    // A missing index becomes -1, which the range check below rejects along with indexes past the
    // end.
    const int focused = regions.value(QLatin1String("focused")).toInt(-1);
    if (focused >= 0 && focused < fields.size()) {
        const QJsonArray field = fields.at(focused).toArray();
        // The numbers are left, top, right and bottom. QRect counts both corners as inside, so
        // [10,20,109,59] is 100 wide and 40 high.
        if (field.size() >= 4)
            out.focused_field = QRect(QPoint(field.at(0).toInt(), field.at(1).toInt()),
                                      QPoint(field.at(2).toInt(), field.at(3).toInt()));
    }
    return out;
}

std::optional<qint64> whole_number(double value)
{
    // 2^63 is exact as a double; anything at or past it would not convert.
    constexpr double kLimit = 9223372036854775808.0;
    // The lower bound is allowed because -2^63 itself fits. The test has to precede the cast,
    // which is undefined for values out of range.
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit)
        return std::nullopt;
    return static_cast<qint64>(value);
}

HeartbeatReply read_heartbeat_reply(const QString& text)
{
    HeartbeatReply out;
    const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue stamp = reply.value(QLatin1String("timestamp"));
    qint64 timestamp = 0;
    if (stamp.isString()) {
        bool ok = false;
        timestamp = stamp.toString().toLongLong(&ok);
        if (!ok)
            timestamp = 0;
    } else if (stamp.isDouble()) {
        timestamp = whole_number(stamp.toDouble()).value_or(0);
    }
    // "now" counts by its presence, whatever its value. A timestamp of 0, 0.5 (truncated to 0) or
    // unreadable text does not make a reply by itself.
    out.is_reply = reply.contains(QLatin1String("now")) || timestamp != 0;
    if (!out.is_reply)
        return out;
    // Keeps a counter reported as 0 apart from one that is missing or not a number, which stays
    // unset.
    const auto count = [&reply](const char* key) -> std::optional<qint64> {
        const QJsonValue value = reply.value(QLatin1String(key));
        return value.isDouble() ? whole_number(value.toDouble()) : std::nullopt;
    };
    out.frames_sent = count("server_video_frames_sent");
    out.frame_gap_ms = count("server_video_frame_gap_ms");
    out.keyframe_age_ms = count("server_keyframe_age_ms");
    out.total_frames = count("frames_sent");
    out.dropped_frames = count("dropped_frames");
    const QJsonValue loss = reply.value(QLatin1String("packet_loss"));
    if (loss.isDouble())
        out.packet_loss = loss.toDouble();
    return out;
}

}  // namespace orvane::core
