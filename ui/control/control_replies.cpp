// What the device sends back on the control channel: byte replies
// (clipboard text, clipboard acknowledgement), the text messages that end the
// session or report the resolution, and the remote editor exchange that lets
// input-method text reach the device's focused text field.
#include "ui/control/control_surface.h"

#include "core/control_replies.h"

#include "ui/video/connection_spinner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QJsonDocument>

#include <utility>

namespace orvane::ui {

namespace {

// Both limits count sequence numbers from awaited_sequence_, one for probes sent and one for
// states received, so either side can end a session that never finds its field.
constexpr int kProbeReplies = 5;      // probes after the first before giving up
constexpr int kUnmatchedStates = 3;   // states past the awaited one before giving up

}  // namespace

// ---- byte replies ----------------------------------------------------------------

bool ControlSurface::handle_device_reply(const QByteArray& bytes)
{
    const core::DeviceReply reply = core::read_device_reply(bytes);
    switch (reply.kind) {
    case core::DeviceReply::Kind::not_reply:
        // False tells the caller that the bytes are something else. Every other kind counts as
        // handled, a protocol error included.
        return false;
    case core::DeviceReply::Kind::clipboard_text:
        QGuiApplication::clipboard()->setText(reply.text, QClipboard::Clipboard);
        break;
    case core::DeviceReply::Kind::clipboard_ack:
        qInfo() << "[control] clipboard set acknowledged sequence=" << reply.sequence;
        break;
    case core::DeviceReply::Kind::protocol_error:
        reply_error(reply.text, bytes.size(), reply.type);
        break;
    }
    return true;
}

void ControlSurface::reply_error(const QString& text, int length, int type)
{
    core::ClientException e;
    e.category = core::ClientException::control_protocol;
    e.stage = core::ClientException::control_reply;
    e.packet_bytes = length;
    // A negative type leaves control_reply_type untouched instead of recording a number that is no
    // type.
    if (type >= 0)
        e.control_reply_type = type;
    if (client_exception_sink_)
        client_exception_sink_(e);
    fail_with_message(text);
}

// ---- text messages ---------------------------------------------------------------

void ControlSurface::on_control_text(const QString& text)
{
    if (closing_)
        return;
    const core::ControlText message = core::read_control_text(text);
    const int type = message.type;
    // Editor replies return before note_activity, so answers to repeated probes do not count as
    // activity for the spinner.
    if (type == 1130 || type == 1131) {
        on_editor_state(message.message);
        return;
    }
    spinner_->note_activity();
    if (type == 401) {
        if (operation_in_progress_)
            return;
        qWarning() << "[control] control session ended msg_type=401";
        spinner_->set_state(8, QStringLiteral("设备会话已结束"));
    } else if (message.resolution) {
        device_size_ = *message.resolution;
    }
}

// ---- remote editor ---------------------------------------------------------------

void ControlSurface::probe_editor()
{
    if (!socket_ready_) {
        end_editor_session();
        return;
    }
    // With an awaited sequence of 10, probes go out up to sequence 15; the next call finds the
    // counter at 15 and ends the session. Once an editor is matched this limit no longer applies.
    if (editor_id_.isEmpty() && sequence_counter_ >= awaited_sequence_ + kProbeReplies) {
        end_editor_session();
        return;
    }
    ++sequence_counter_;
    const QJsonObject probe{{QStringLiteral("msg_type"), 1130}, {QStringLiteral("sequence"), sequence_counter_}};
    send_control(QJsonDocument(probe).toJson(QJsonDocument::Compact).toStdString(), false);
}

// Works in two phases told apart by editor_id_. While it is empty, states are searched for a
// focused field under the tap; once it is set, they only confirm that the same editor is still
// ready.
void ControlSurface::on_editor_state(const QJsonObject& reply)
{
    const core::EditorState state = core::read_editor_state(reply);
    // Zero means that no session is running, as end_editor_session leaves it, so late replies are
    // dropped. A lower sequence answers something sent before this session's first awaited number.
    if (awaited_sequence_ == 0 || state.sequence < awaited_sequence_)
        return;
    if (state.type == 1131) {
        if (!state.accepted) {
            qWarning() << "[control] remote editor rejected text";
            end_editor_session();
        }
        return;
    }
    if (!editor_id_.isEmpty()) {
        if (!state.ready || state.editor != editor_id_)
            end_editor_session();
        return;
    }
    if (state.ready && !state.editor.isEmpty() && state.focused_field) {
        // The tap is held as fractions of the picture: 0.5 and 0.25 on regions of 1080 x 1920 give
        // (540, 480).
        const QPoint tap(int(tap_x_ * state.regions.width()), int(tap_y_ * state.regions.height()));
        if (state.focused_field->contains(tap)) {
            // Must be set before the loop, since send_editor_text puts it into each message. The
            // queue is moved out first, so the loop is unaffected by anything that clears the
            // member.
            editor_id_ = state.editor;
            const QStringList queued = std::exchange(queued_texts_, {});
            for (const QString& text : queued)
                send_editor_text(text);
            return;
        }
    }
    // With an awaited sequence of 10, unmatched states 10 to 13 are tolerated and 14 ends the
    // session.
    if (state.sequence > awaited_sequence_ + kUnmatchedStates)
        end_editor_session();
}

// Needs a matched editor_id_. A failed send is only logged and returned as false; the session
// stays open and the sequence number is used up.
bool ControlSurface::send_editor_text(const QString& text)
{
    ++sequence_counter_;
    const QJsonObject message{{QStringLiteral("editor"), editor_id_},
                              {QStringLiteral("msg_type"), 1131},
                              {QStringLiteral("sequence"), sequence_counter_},
                              {QStringLiteral("text"), text}};
    if (send_control(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString(), true))
        return true;
    qWarning() << "[control] could not send remote editor text";
    return false;
}

void ControlSurface::end_editor_session()
{
    probe_timer_->stop();
    awaited_sequence_ = 0;
    editor_id_.clear();
    queued_texts_.clear();
    // The input method serves whichever object has focus, so resetting it without focus would drop
    // another widget's composition.
    if (composing_ && hasFocus())
        QGuiApplication::inputMethod()->reset();
    composing_ = false;
}

}  // namespace orvane::ui
