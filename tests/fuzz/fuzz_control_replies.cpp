// What the device sends back on the control channel: the bytes as a byte
// reply (as sent, and behind the reply marker) and as a text message, read
// as a control message, a remote editor reply and a heartbeat's answer.
#include "core/control_replies.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonArray>

#include <cmath>
#include <optional>

using namespace orvane::core;

namespace {

// The length is given because the marker starts with NUL: read as a C string it would be empty,
// and startsWith would then match whatever bytes came in.
const QByteArray kMarker("\x00\x00\x00\x02", 4);

// Checks the reply against its byte layout: the marker in bytes 0 to 3, the type in byte 4 and the
// payload from byte 5. The bytes 00 00 00 02 00 41 42 read as clipboard text must therefore give
// "AB".
void check_reply(const QByteArray& bytes)
{
    const DeviceReply reply = read_device_reply(bytes);
    FUZZ_CHECK((reply.kind == DeviceReply::Kind::not_reply) == !bytes.startsWith(kMarker),
               "exactly the marked bytes are replies");
    switch (reply.kind) {
    case DeviceReply::Kind::not_reply:
        break;
    case DeviceReply::Kind::clipboard_text:
        FUZZ_CHECK(reply.type == 0 && reply.text == QString::fromUtf8(bytes.mid(5)), "clipboard text is the payload");
        break;
    case DeviceReply::Kind::clipboard_ack:
        FUZZ_CHECK(reply.type == 1 && bytes.size() == 13, "an acknowledgement is 13 bytes");
        break;
    case DeviceReply::Kind::protocol_error:
        FUZZ_CHECK(!reply.text.isEmpty(), "a bad reply says what is wrong");
        // The unsigned cast keeps a type byte of 0xFF at 255, distinct from the -1 that stands for
        // a reply ending right after the marker.
        FUZZ_CHECK(reply.type == (bytes.size() > 4 ? static_cast<unsigned char>(bytes.at(4)) : -1),
                   "a bad reply names its type byte");
        break;
    }
}

void check_count(const std::optional<qint64>& count, const QJsonObject& message, const char* key)
{
    const QJsonValue value = message.value(QLatin1String(key));
    // A missing count is accepted for an absent key, a value that is not a number, or a number
    // that whole_number refuses.
    if (!count) {
        FUZZ_CHECK(!value.isDouble() || !whole_number(value.toDouble()), "a fitting number is taken");
        return;
    }
    FUZZ_CHECK(value.isDouble(), "a count comes from a number");
    const double d = value.toDouble();
    // The strict bound leaves room for a dropped fraction: 7.9 read as 7 is off by 0.9 and passes,
    // while 7 read as 8 is off by 1.0 and fails.
    FUZZ_CHECK(std::fabs(d - double(*count)) < 1.0, "the count is the number, truncated");
}

void check_heartbeat(const QString& text)
{
    const HeartbeatReply heartbeat = read_heartbeat_reply(text);
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // This holds in one direction only: a message with either key may still be refused as an
    // answer.
    if (!message.contains(QLatin1String("now")) && !message.contains(QLatin1String("timestamp")))
        FUZZ_CHECK(!heartbeat.is_reply, "an answer names now or a timestamp");
    if (!heartbeat.is_reply) {
        FUZZ_CHECK(!heartbeat.frames_sent && !heartbeat.packet_loss, "no counters outside an answer");
        return;
    }
    check_count(heartbeat.frames_sent, message, "server_video_frames_sent");
    check_count(heartbeat.frame_gap_ms, message, "server_video_frame_gap_ms");
    check_count(heartbeat.keyframe_age_ms, message, "server_keyframe_age_ms");
    // The names cross here: the message's "frames_sent" fills total_frames, while the frames_sent
    // field comes from "server_video_frames_sent".
    check_count(heartbeat.total_frames, message, "frames_sent");
    check_count(heartbeat.dropped_frames, message, "dropped_frames");
    FUZZ_CHECK(bool(heartbeat.packet_loss) == message.value(QLatin1String("packet_loss")).isDouble(),
               "the loss is read when it is a number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = orvane::fuzz::bytes(data, size);
    check_reply(bytes);
    // Arbitrary bytes seldom begin with the marker, so it is put in front to reach the reply kinds
    // behind it.
    check_reply(kMarker + bytes);

    const ControlText text = read_control_text(QString::fromUtf8(bytes));
    FUZZ_CHECK(!text.resolution || text.type == 999, "only a resolution message sets the resolution");
    const EditorState state = read_editor_state(text.message);
    const QJsonObject regions =
        text.message.value(QLatin1String("state")).toObject().value(QLatin1String("regions")).toObject();
    const QJsonArray fields = regions.value(QLatin1String("fields")).toArray();
    const int focused = regions.value(QLatin1String("focused")).toInt(-1);
    // The range tests come first so that at() is never called outside the array. With focused 1
    // and a second field of [10, 20, 30, 40], the box must start at left 10, top 20; a focus that
    // is missing or no integer became -1 and names no field.
    const bool names_field = focused >= 0 && focused < fields.size() && fields.at(focused).toArray().size() >= 4;
    FUZZ_CHECK(bool(state.focused_field) == names_field, "a focused box exactly when the focus names a full field");
    if (state.focused_field) {
        const QJsonArray field = fields.at(focused).toArray();
        FUZZ_CHECK(state.focused_field->left() == field.at(0).toInt() && state.focused_field->top() == field.at(1).toInt(),
                   "the box starts at the field's first corner");
    }
    check_heartbeat(QString::fromUtf8(bytes));
    return 0;
}
