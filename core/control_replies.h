#pragma once

// Readers of what the device sends back on the control channel: byte
// replies and the JSON text messages. Pure functions, so any bytes can be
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

}  // namespace orvane::core
