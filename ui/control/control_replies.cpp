// What the device sends back on the control channel: byte replies
// (clipboard text, clipboard acknowledgement), the text messages that end the
// session or report the resolution, and the remote editor exchange that lets
// input-method text reach the device's focused text field.
#include "ui/control/control_surface.h"

#include "ui/video/connection_spinner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <utility>

namespace orvane::ui {

namespace {

const QByteArray kReplyMarker("\x00\x00\x00\x02", 4);
constexpr int kProbeReplies = 5;      // probes after the first before giving up
constexpr int kUnmatchedStates = 3;   // states past the awaited one before giving up

}  // namespace

// ---- byte replies ----------------------------------------------------------------

bool ControlSurface::handle_device_reply(const QByteArray& bytes)
{
    if (!bytes.startsWith(kReplyMarker))
        return false;
    if (bytes.size() == kReplyMarker.size()) {
        reply_error(QStringLiteral("控制响应协议错误：缺少响应类型"), bytes.size(), -1);
        return true;
    }
    const int type = static_cast<unsigned char>(bytes.at(4));
    if (type == 0) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(bytes.mid(5)), QClipboard::Clipboard);
    } else if (type == 1 && bytes.size() == 13) {
        const quint64 sequence = qFromBigEndian<quint64>(bytes.constData() + 5);
        qInfo() << "[control] clipboard set acknowledged sequence=" << sequence;
    } else {
        reply_error(QStringLiteral("控制响应协议错误：type=%1 bytes=%2").arg(type).arg(bytes.size()), bytes.size(), type);
    }
    return true;
}

void ControlSurface::reply_error(const QString& text, int length, int type)
{
    core::ClientException e;
    e.category = core::ClientException::control_protocol;
    e.stage = core::ClientException::control_reply;
    e.packet_bytes = length;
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
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const int type = message.value(QLatin1String("msg_type")).toInt(0);
    if (type == 1130 || type == 1131) {
        on_editor_state(message);
        return;
    }
    spinner_->note_activity();
    if (type == 401) {
        if (operation_in_progress_)
            return;
        qWarning() << "[control] control session ended msg_type=401";
        spinner_->set_state(8, QStringLiteral("设备会话已结束"));
    } else if (type == 999) {
        const QJsonArray resolution = message.value(QLatin1String("resolution")).toArray();
        if (resolution.size() >= 2)
            device_size_ = QSize(resolution.at(0).toInt(), resolution.at(1).toInt());
    }
}

// ---- remote editor ---------------------------------------------------------------

void ControlSurface::probe_editor()
{
    if (!socket_ready_) {
        end_editor_session();
        return;
    }
    if (editor_id_.isEmpty() && sequence_counter_ >= awaited_sequence_ + kProbeReplies) {
        end_editor_session();
        return;
    }
    ++sequence_counter_;
    const QJsonObject probe{{QStringLiteral("msg_type"), 1130}, {QStringLiteral("sequence"), sequence_counter_}};
    send_control(QJsonDocument(probe).toJson(QJsonDocument::Compact).toStdString(), false);
}

void ControlSurface::on_editor_state(const QJsonObject& reply)
{
    const int sequence = reply.value(QLatin1String("sequence")).toInt(0);
    if (awaited_sequence_ == 0 || sequence < awaited_sequence_)
        return;
    if (reply.value(QLatin1String("msg_type")).toInt() == 1131) {
        if (!reply.value(QLatin1String("accepted")).toBool(false)) {
            qWarning() << "[control] remote editor rejected text";
            end_editor_session();
        }
        return;
    }
    const QJsonObject state = reply.value(QLatin1String("state")).toObject();
    const QString editor = state.value(QLatin1String("editor")).toString();
    const bool ready = state.value(QLatin1String("ready")).toBool(false);
    if (!editor_id_.isEmpty()) {
        if (!ready || editor != editor_id_)
            end_editor_session();
        return;
    }
    const QJsonObject regions = state.value(QLatin1String("regions")).toObject();
    const QJsonArray fields = regions.value(QLatin1String("fields")).toArray();
    const int focused = regions.value(QLatin1String("focused")).toInt(-1);
    if (ready && !editor.isEmpty() && focused >= 0 && focused < fields.size()) {
        const QJsonArray field = fields.at(focused).toArray();
        const QPoint tap(int(tap_x_ * regions.value(QLatin1String("width")).toInt(0)),
                         int(tap_y_ * regions.value(QLatin1String("height")).toInt(0)));
        if (field.size() >= 4) {
            const QRect box(QPoint(field.at(0).toInt(), field.at(1).toInt()),
                            QPoint(field.at(2).toInt(), field.at(3).toInt()));
            if (box.contains(tap)) {
                editor_id_ = editor;
                const QStringList queued = std::exchange(queued_texts_, {});
                for (const QString& text : queued)
                    send_editor_text(text);
                return;
            }
        }
    }
    if (sequence > awaited_sequence_ + kUnmatchedStates)
        end_editor_session();
}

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
    if (composing_ && hasFocus())
        QGuiApplication::inputMethod()->reset();
    composing_ = false;
}

}  // namespace orvane::ui
