#include "transport/api/account_readers.h"

#include "transport/api/api_envelope.h"

#include <QJsonArray>
#include <QVariant>

namespace orvane::transport {

core::LoginResult read_login_reply(const QJsonObject& top, bool envelope_good, const std::string& phone,
                                   const std::string& fallback_error)
{
    const QJsonObject data = top.value(QLatin1String("data")).toObject();
    core::LoginResult result;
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
    const QString user_id = user_value.toVariant().toString();
    const QString token = token_value.toString();
    bool numeric = false;
    const qulonglong user_number = user_id.toULongLong(&numeric, 10);
    const bool identity_valid = (user_value.isDouble() || user_value.isString()) && numeric && user_number != 0
        && token_value.isString() && !token.trimmed().isEmpty();
    if (envelope_good && identity_valid) {
        result.ok = true;
        result.user_id = user_id.toStdString();
        result.display_name = phone;
        result.token = token.toStdString();
    } else {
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
    out.succeeded = out.state == QLatin1String("succeeded") && data.value(QLatin1String("completed_at")).toDouble(0) > 0;
    out.confirmed = json_int(top.value(QLatin1String("code"))) == 200
        && data.value(QLatin1String("operation_id")).toString() == operation_id
        && data.value(QLatin1String("kind")).toString() == kind
        && (out.state == QLatin1String("running") || out.succeeded);
    return out;
}

}  // namespace orvane::transport
