/*
 * Turns account replies that have already arrived into plain results, without touching the
 * network. The ReplyData readers weigh the transfer error and the envelope's code, then take their
 * fields from "data"; the small helpers at the top hold the checks they share. Message texts come
 * from the service where it gave one, otherwise from the network error or a fixed sentence. The
 * login and device readers take the bare JSON object, so what they know of the transfer is only
 * what the caller passes in.
 */
#include "transport/api/account_readers.h"

#include "transport/api/api_envelope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QVersionNumber>
#include <QVariant>

namespace orvane::transport {

namespace {

// The null reply makes envelope_ok look at the code alone; the transfer's outcome is already in
// network_error.
bool good_envelope(const ReplyData& reply)
{
    return !reply.network_error && envelope_ok(reply.top, nullptr);
}

// A missing code, or "200" as text, reads as 0 and so counts as failure.
bool code_200(const ReplyData& reply)
{
    return !reply.network_error && json_int(reply.top.value(QLatin1String("code"))) == 200;
}

// A missing or non-object "data" gives an empty object, so readers can look fields up without a
// check of their own.
QJsonObject data_of(const QJsonObject& top)
{
    return top.value(QLatin1String("data")).toObject();
}

// What a failed reply says: the service's text, else the network error,
// else `fallback`. Never empty, so the user always reads why.
std::string failure_text(const ReplyData& reply, const std::string& fallback)
{
    // An empty "msg" is returned as it is by msg_or, so the test for empty is what lets the next
    // text through.
    const std::string msg = msg_or(reply.top, std::string());
    if (!msg.empty())
        return msg;
    return reply.error_string.empty() ? fallback : reply.error_string;
}

}  // namespace

ServiceAnswer read_logout_reply(const ReplyData& reply)
{
    ServiceAnswer out;
    out.ok = good_envelope(reply);
    if (reply.network_error)
        out.message = reply.error_string;
    else if (reply.top.contains(QLatin1String("code")))
        out.message = msg_or(reply.top, std::string());
    else
        out.message = "退出登录响应缺少业务状态";
    // A reply with code 500 and no "msg" gets this text; one with code 200 and no "msg" stays ok
    // with an empty message.
    if (!out.ok && out.message.empty())
        out.message = "退出登录失败";
    return out;
}

ServiceAnswer read_code_sent_reply(const ReplyData& reply)
{
    ServiceAnswer out;
    out.ok = code_200(reply);
    out.message = out.ok ? msg_or(reply.top, "验证码已发送") : failure_text(reply, "验证码发送失败");
    return out;
}

ServiceAnswer read_password_changed_reply(const ReplyData& reply)
{
    ServiceAnswer out;
    out.ok = code_200(reply);
    out.message = out.ok ? msg_or(reply.top, "密码修改成功") : failure_text(reply, "密码修改失败");
    return out;
}

NewUserReply read_new_user_reply(const ReplyData& reply)
{
    NewUserReply out;
    if (!code_200(reply)) {
        out.error = failure_text(reply, "读取个人信息失败");
        return out;
    }
    // The flag must be a JSON boolean: 1 or "true" ends in the error instead of being taken for
    // either state.
    const QJsonValue flag = data_of(reply.top).value(QLatin1String("is_new_user"));
    if (flag.isBool()) {
        out.ok = true;
        out.is_new = flag.toBool();
    } else {
        out.error = "个人信息缺少有效的新用户标记";
    }
    return out;
}

// Has no early return: every field is filled even after a failure. `ready` needs the flag, a
// second code of 200 inside "data" and a transfer without error, while `active` is the bare flag
// and the outer code is handed on for the caller to judge.
core::AccountViewer read_account_viewer(const ReplyData& reply)
{
    const QJsonObject inner = data_of(reply.top);
    core::AccountViewer viewer;
    viewer.code = json_int(reply.top.value(QLatin1String("code")));
    viewer.active = inner.value(QLatin1String("active")).toBool(false);
    viewer.ready = inner.value(QLatin1String("ready")).toBool(false)
        && json_int(inner.value(QLatin1String("code"))) == 200 && !reply.network_error;
    viewer.message = msg_or(reply.top, reply.error_string);
    return viewer;
}

AnnouncementReply read_announcement_reply(const ReplyData& reply)
{
    AnnouncementReply out;
    if (!good_envelope(reply)) {
        // With a null reply, envelope_message cannot see the transfer error itself, so it is
        // passed in as the fallback.
        out.error = envelope_message(reply.top, nullptr, reply.network_error ? reply.error_string : std::string());
        if (out.error.empty())
            out.error = "读取公告失败";
        return out;
    }
    // "config_info" is a list of entries, one entry, or either as JSON text.
    QJsonValue value = data_of(reply.top).value(QLatin1String("config_info"));
    // Text holding [{"announcement_content":" Hi "}] becomes an array, then its first entry, then
    // "Hi". Text that does not parse stays a string and gives an empty announcement without an
    // error.
    if (value.isString()) {
        const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
        if (document.isArray())
            value = document.array();
        else if (document.isObject())
            value = document.object();
    }
    if (value.isArray() && !value.toArray().isEmpty())
        value = value.toArray().first();
    if (value.isObject())
        out.announcement =
            value.toObject().value(QLatin1String("announcement_content")).toString().trimmed().toStdString();
    return out;
}

DesktopReleaseReply read_desktop_release_reply(const ReplyData& reply)
{
    DesktopReleaseReply out;
    if (!code_200(reply)) {
        out.error = failure_text(reply, "读取桌面版本配置失败");
        return out;
    }
    const QString info = data_of(reply.top).value(QLatin1String("config_info")).toString();
    // Here "config_info" is read only as JSON text holding an array, and only its first entry is
    // used; anything else gives an empty array and the error below.
    const QJsonArray entries = QJsonDocument::fromJson(info.toUtf8()).array();
    if (entries.isEmpty()) {
        out.error = "桌面版本配置为空";
        return out;
    }
    const QJsonObject entry = entries.first().toObject();
    const QString version = entry.value(QLatin1String("version_num")).toString();
    const QString link = entry.value(QLatin1String("download_link")).toString();
    if (version.isEmpty() || link.isEmpty()) {
        out.error = "桌面版本配置缺少版本号或下载地址";
        return out;
    }
    const QUrl url(link);
    // QVersionNumber reads the leading numbers, so "1.2.3" passes and "v1.2" is null. QUrl lowers
    // the scheme's case, so "HTTPS" matches too.
    const bool well_formed = !QVersionNumber::fromString(version).isNull() && url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    if (!well_formed) {
        out.error = "桌面版本配置的版本号或下载地址格式错误";
        return out;
    }
    out.release = {version.toStdString(), link.toStdString(),
                   entry.value(QLatin1String("up_date_content")).toString().toStdString()};
    return out;
}

core::LoginResult read_login_reply(const QJsonObject& top, bool envelope_good, const std::string& phone,
                                   const std::string& fallback_error)
{
    const QJsonObject data = top.value(QLatin1String("data")).toObject();
    core::LoginResult result;
    // The device limit is handled before the envelope check, since 423 is no good envelope yet
    // carries the session list the caller needs. `ok` is not set on this path.
    if (json_int(top.value(QLatin1String("code"))) == 423) {
        result.error = msg_or(top, std::string());
        for (const QJsonValue& element : data.value(QLatin1String("sessions")).toArray()) {
            const QJsonObject entry = element.toObject();
            result.sessions.push_back({entry.value(QLatin1String("id")).toString().toStdString(),
                                       entry.value(QLatin1String("client_name")).toString().toStdString(),
                                       entry.value(QLatin1String("created_at")).toString().toStdString()});
        }
        return result;
    }
    const QJsonValue user_value = data.value(QLatin1String("userid"));
    const QJsonValue token_value = data.value(QLatin1String("tokne"));  // the service's spelling
    // The number 42 and the text "42" both become "42" here, so one parse serves either form.
    const QString user_id = user_value.toVariant().toString();
    const QString token = token_value.toString();
    bool numeric = false;
    const qulonglong user_number = user_id.toULongLong(&numeric, 10);
    // Refuses 0, "-5", "1.5" and a token of blanks only. The trim is just for this test; the token
    // is stored as received.
    const bool identity_valid = (user_value.isDouble() || user_value.isString()) && numeric && user_number != 0
        && token_value.isString() && !token.trimmed().isEmpty();
    if (envelope_good && identity_valid) {
        result.ok = true;
        result.user_id = user_id.toStdString();
        result.display_name = phone;
        result.token = token.toStdString();
    } else {
        // After a good envelope the service's text does not explain a missing user number or
        // token, so a fixed one is used.
        result.error = envelope_good ? std::string("登录响应缺少有效的用户编号或令牌。") : msg_or(top, fallback_error);
    }
    return result;
}

DeviceOperationReply read_device_operation_reply(const QJsonObject& top, const QString& operation_id,
                                                 const QString& kind)
{
    const QJsonObject data = top.value(QLatin1String("data")).toObject();
    DeviceOperationReply out;
    out.state = data.value(QLatin1String("state")).toString();
    // A state of "succeeded" without a positive completion time counts as neither succeeded nor
    // confirmed.
    out.succeeded = out.state == QLatin1String("succeeded") && data.value(QLatin1String("completed_at")).toDouble(0) > 0;
    // Code, operation id and kind must all match, so an answer about another operation is not
    // taken for ours. `succeeded` ignores these three; read it together with `confirmed`.
    out.confirmed = json_int(top.value(QLatin1String("code"))) == 200
        && data.value(QLatin1String("operation_id")).toString() == operation_id
        && data.value(QLatin1String("kind")).toString() == kind
        && (out.state == QLatin1String("running") || out.succeeded);
    return out;
}

}  // namespace orvane::transport
