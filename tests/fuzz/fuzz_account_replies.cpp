// The sign-in reply and the media node's device-operation reply on any body.
#include "transport/api/account_readers.h"
#include "transport/api/api_envelope.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonObject>

using namespace orvane::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonObject top = orvane::fuzz::json(data, size).object();
    const bool limit = json_int(top.value(QLatin1String("code"))) == 423;
    for (const bool envelope_good : {true, false}) {
        const orvane::core::LoginResult login = read_login_reply(top, envelope_good, "13800000000", "网络错误");
        if (login.ok) {
            FUZZ_CHECK(envelope_good && !limit, "a sign-in succeeds only on a good envelope");
            bool numeric = false;
            FUZZ_CHECK(QString::fromStdString(login.user_id).toULongLong(&numeric) != 0 && numeric,
                       "a signed-in user has a non-zero user number");
            FUZZ_CHECK(!QString::fromStdString(login.token).trimmed().isEmpty(), "a signed-in user has a token");
            FUZZ_CHECK(login.error.empty() && login.sessions.empty(), "a sign-in has no error");
        } else {
            FUZZ_CHECK(login.token.empty() && login.user_id.empty(), "a failed sign-in holds no identity");
            FUZZ_CHECK(limit || login.sessions.empty(), "sessions come only at the device limit");
        }
    }
    const DeviceOperationReply operation =
        read_device_operation_reply(top, QStringLiteral("op-1"), QStringLiteral("reboot"));
    if (operation.succeeded)
        FUZZ_CHECK(operation.state == QLatin1String("succeeded"), "a finished operation says so");
    if (operation.confirmed) {
        FUZZ_CHECK(json_int(top.value(QLatin1String("code"))) == 200, "a confirmation carries code 200");
        FUZZ_CHECK(operation.state == QLatin1String("running") || operation.succeeded,
                   "a confirmed operation is running or finished");
    }
    return 0;
}
