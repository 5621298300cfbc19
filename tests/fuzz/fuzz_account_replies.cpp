// The account replies (sign-in, logout, SMS code, password change, new-user
// state, account viewer, announcement, desktop release) and the media node's
// device-operation reply on any body. The first byte picks the transfer's
// side: a network error or not, and whether Qt gave an error text.
#include "transport/api/account_readers.h"
#include "transport/api/api_envelope.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonObject>
#include <QUrl>
#include <QVersionNumber>

using namespace orvane::transport;

namespace {

// The yardstick for the reader checks below, worked out from the raw reply. The network flag is
// tested first, so a body holding code 200 still counts as a failure when the transfer had a
// network error.
bool code_200(const ReplyData& reply)
{
    return !reply.network_error && json_int(reply.top.value(QLatin1String("code"))) == 200;
}

void check_login(const QJsonObject& top)
{
    const bool limit = json_int(top.value(QLatin1String("code"))) == 423;
    // The reader takes the envelope's verdict as an argument, so both verdicts are tried whatever
    // the body says. A body with code 423 must fail even with a good verdict, and one with code
    // 200 must fail with a bad one.
    for (const bool envelope_good : {true, false}) {
        const orvane::core::LoginResult login = read_login_reply(top, envelope_good, "13800000000", "网络错误");
        if (login.ok) {
            FUZZ_CHECK(envelope_good && !limit, "a sign-in succeeds only on a good envelope");
            bool numeric = false;
            // The operand order matters: toULongLong fills numeric before && reads it. Text such
            // as "abc" converts to 0 and already fails the first test.
            FUZZ_CHECK(QString::fromStdString(login.user_id).toULongLong(&numeric) != 0 && numeric,
                       "a signed-in user has a non-zero user number");
            FUZZ_CHECK(!QString::fromStdString(login.token).trimmed().isEmpty(), "a signed-in user has a token");
            FUZZ_CHECK(login.error.empty() && login.sessions.empty(), "a sign-in has no error");
        } else {
            FUZZ_CHECK(login.token.empty() && login.user_id.empty(), "a failed sign-in holds no identity");
            FUZZ_CHECK(limit || login.sessions.empty(), "sessions come only at the device limit");
        }
    }
}

void check_operation(const QJsonObject& top)
{
    const DeviceOperationReply operation =
        read_device_operation_reply(top, QStringLiteral("op-1"), QStringLiteral("reboot"));
    if (operation.succeeded)
        FUZZ_CHECK(operation.state == QLatin1String("succeeded"), "a finished operation says so");
    if (operation.confirmed) {
        FUZZ_CHECK(json_int(top.value(QLatin1String("code"))) == 200, "a confirmation carries code 200");
        FUZZ_CHECK(operation.state == QLatin1String("running") || operation.succeeded,
                   "a confirmed operation is running or finished");
    }
}

void check_account(const ReplyData& reply)
{
    const ServiceAnswer logout = read_logout_reply(reply);
    // Success is tied only to the transfer here. Unlike the two answers below, a logout is not
    // compared with code 200.
    FUZZ_CHECK(!logout.ok || !reply.network_error, "a logout over a failed transfer fails");
    FUZZ_CHECK(logout.ok || !logout.message.empty(), "a failed logout says why");

    for (const ServiceAnswer& answer : {read_code_sent_reply(reply), read_password_changed_reply(reply)}) {
        FUZZ_CHECK(answer.ok == code_200(reply), "done exactly on code 200");
        FUZZ_CHECK(answer.ok || !answer.message.empty(), "a refusal says why");
    }

    const NewUserReply new_user = read_new_user_reply(reply);
    // Comparing with != demands exactly one of the two: ok with an empty error is true != false
    // and passes, while not ok with an empty error is false != false and fails.
    FUZZ_CHECK(new_user.ok != !new_user.error.empty(), "the new-user state or an error, never both");
    FUZZ_CHECK(new_user.ok || !new_user.is_new, "no flag without a state");
    if (new_user.ok)
        FUZZ_CHECK(code_200(reply), "a state only on code 200");

    const orvane::core::AccountViewer viewer = read_account_viewer(reply);
    FUZZ_CHECK(!viewer.ready || !reply.network_error, "nothing is ready over a failed transfer");

    const AnnouncementReply announcement = read_announcement_reply(reply);
    // Both may be empty, so a good reply with nothing to announce passes; the release below must
    // give one or the other.
    FUZZ_CHECK(announcement.error.empty() || announcement.announcement.empty(), "an announcement or an error");
    FUZZ_CHECK(!reply.network_error || !announcement.error.empty(), "a failed transfer is an error");
    FUZZ_CHECK(QString::fromStdString(announcement.announcement).trimmed().toStdString() == announcement.announcement,
               "the announcement is trimmed");

    const DesktopReleaseReply release = read_desktop_release_reply(reply);
    FUZZ_CHECK(release.error.empty() != release.release.version.empty(), "a release or an error, never both");
    if (release.error.empty()) {
        FUZZ_CHECK(code_200(reply), "a release only on code 200");
        FUZZ_CHECK(!QVersionNumber::fromString(QString::fromStdString(release.release.version)).isNull(),
                   "the release has a version number");
        const QUrl link(QString::fromStdString(release.release.download_link));
        FUZZ_CHECK(link.isValid() && !link.host().isEmpty()
                       && (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https")),
                   "the release downloads over http(s) from a host");
    } else {
        FUZZ_CHECK(release.release.download_link.empty(), "an error holds no link");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Bit 0 selects the network error and bit 1 the error text, so a leading '0', '1', '2' or '3'
    // (0x30 to 0x33) gives the four combinations in turn. Empty input has no first byte to read
    // and counts as 0.
    const std::uint8_t side = size > 0 ? data[0] : 0;
    const QJsonObject top = orvane::fuzz::json(data, size).object();
    check_login(top);
    check_operation(top);

    ReplyData reply;
    // Without the size test, size - 1 would wrap round to a huge length on empty input.
    reply.top = size > 0 ? orvane::fuzz::json(data + 1, size - 1).object() : QJsonObject();
    reply.network_error = (side & 1) != 0;
    reply.http_status = reply.network_error ? 0 : 200;
    reply.error_string = (side & 2) != 0 ? "Connection refused" : "";
    check_account(reply);
    // The whole input goes through again with a good transfer. An input that starts with '{'
    // (0x7B, an odd number) always selects the network error above, so this pass is what takes
    // such a body past the transfer check.
    check_account(ReplyData {top, 200, false, "Unknown error"});
    return 0;
}
