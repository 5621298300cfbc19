// What the device sends back on the control channel: the bytes as a byte
// reply (as sent, and behind the reply marker) and as a text message, read
// both as a control message and as a remote editor reply.
#include "core/control_replies.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonArray>

using namespace orvane::core;

namespace {

const QByteArray kMarker("\x00\x00\x00\x02", 4);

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
        FUZZ_CHECK(reply.type == (bytes.size() > 4 ? static_cast<unsigned char>(bytes.at(4)) : -1),
                   "a bad reply names its type byte");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = orvane::fuzz::bytes(data, size);
    check_reply(bytes);
    check_reply(kMarker + bytes);

    const ControlText text = read_control_text(QString::fromUtf8(bytes));
    FUZZ_CHECK(!text.resolution || text.type == 999, "only a resolution message sets the resolution");
    const EditorState state = read_editor_state(text.message);
    const QJsonObject regions =
        text.message.value(QLatin1String("state")).toObject().value(QLatin1String("regions")).toObject();
    const QJsonArray fields = regions.value(QLatin1String("fields")).toArray();
    const int focused = regions.value(QLatin1String("focused")).toInt(-1);
    const bool names_field = focused >= 0 && focused < fields.size() && fields.at(focused).toArray().size() >= 4;
    FUZZ_CHECK(bool(state.focused_field) == names_field, "a focused box exactly when the focus names a full field");
    if (state.focused_field) {
        const QJsonArray field = fields.at(focused).toArray();
        FUZZ_CHECK(state.focused_field->left() == field.at(0).toInt() && state.focused_field->top() == field.at(1).toInt(),
                   "the box starts at the field's first corner");
    }
    return 0;
}
