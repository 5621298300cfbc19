#pragma once

// Readers of what the device sends back on the control channel: byte
// replies, the JSON text messages and the heartbeat's answer. Pure functions, so any bytes can be
// checked apart from the control window.
#include <QByteArray>
#include <QJsonObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvane::core {

// A byte reply: four bytes 00 00 00 02, a type byte, then the payload.
struct DeviceReply {
    enum class Kind { not_reply, clipboard_text, clipboard_ack, protocol_error };
    Kind kind = Kind::not_reply;
    QString text;               // the clipboard text, or what is wrong
    std::uint64_t sequence = 0; // of an acknowledged clipboard set
    int type = -1;              // the type byte; -1 when it is missing
};

DeviceReply read_device_reply(const QByteArray& bytes);

// A text message: its msg_type (0 when there is none) and, for 999, the
// device's resolution when it names two numbers.
struct ControlText {
    int type = 0;
    std::optional<QSize> resolution;
    QJsonObject message;
};

ControlText read_control_text(const QString& text);

// The remote editor's reply (msg_type 1130 state, 1131 text accepted).
struct EditorState {
    int type = 0;
    int sequence = 0;
    bool accepted = false;
    QString editor;
    bool ready = false;
    QSize regions;                     // the size the field boxes are measured in
    std::optional<QRect> focused_field; // the focused field's box, when it names one
};

EditorState read_editor_state(const QJsonObject& reply);

// The answer to a latency heartbeat: a message naming "now" or a non-zero
// timestamp (a number, or digits as text). The sender's counters come with
// it; each is set only when it is a number that fits.
struct HeartbeatReply {
    bool is_reply = false;
    std::optional<qint64> frames_sent;     // "server_video_frames_sent"
    std::optional<qint64> frame_gap_ms;    // "server_video_frame_gap_ms"
    std::optional<qint64> keyframe_age_ms; // "server_keyframe_age_ms"
    std::optional<qint64> total_frames;    // "frames_sent"
    std::optional<qint64> dropped_frames;  // "dropped_frames"
    std::optional<double> packet_loss;     // "packet_loss"
};

HeartbeatReply read_heartbeat_reply(const QString& text);

// A JSON number as a whole 64-bit count: truncated toward zero; nothing for
// NaN, infinities and values out of range.
std::optional<qint64> whole_number(double value);

}  // namespace orvane::core
