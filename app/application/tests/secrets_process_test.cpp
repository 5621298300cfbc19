// The running client with real secrets against the stand-in's demo: a
// password sign-in, an SMS code requested (with its sign) and used, the
// tokens the service hands out, a file uploaded to the cloud disk with its
// token, a device granted to another account with a wrong and then the
// right password, a realtime session on a demo device and a crash at the end.
// Afterwards every file the runs left in the client's folders (data, logs,
// journal, crash reports, settings), everything the client printed and the
// crash reports it sent are searched: none holds a secret. The saved
// session is there, but only sealed.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/file_tree.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::is_visible;
using orvane::test::read_widget_until;
using orvane::test::shows_text;
using orvane::test::text_of;
using orvane::test::StandIn;

const QString kPhone = QStringLiteral("13800000000");
const QString kPassword = QStringLiteral("demo1234");
const QString kSmsCode = QStringLiteral("1234");
// Typed into the grant's password dialog and refused by the service.
const QString kWrongPassword = QStringLiteral("Wr0ngShare58");

// Settings paths are fixed at this process's first use of them.
const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

// Every line the client prints until `last` (or its end), kept for the search.
QString read_until(ChildProcess& client, const QString& last, QStringList& printed, int timeout_ms = 60000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        const QString line = client.read_line(int(qMax<qint64>(1, deadline.remainingTime())));
        if (line.isEmpty() && client.process().state() == QProcess::NotRunning)
            return QString();
        printed << line;
        if (line.startsWith(last))
            return line;
    }
    return QString();
}

QString said(ChildProcess& client, const QString& command, const QString& reply, QStringList& printed)
{
    client.write_line(command);
    return read_until(client, reply, printed, 30000);
}

QJsonObject standin_data(StandIn& standin)
{
    return QJsonDocument::fromJson(standin.control("GET", "/__control/data")).object();
}

QStringList tokens_of(StandIn& standin)
{
    return standin_data(standin).value("tokens").toObject().keys();
}

// The tickets the media node was reached with.
QStringList tickets_of(StandIn& standin)
{
    QStringList tickets;
    const QJsonArray records = QJsonDocument::fromJson(standin.control("GET", "/__control/media/records")).array();
    for (const QJsonValue& record : records) {
        const QString ticket = QUrlQuery(record.toObject().value("query").toString()).queryItemValue("ticket");
        if (!ticket.isEmpty())
            tickets << ticket;
    }
    return tickets;
}

// Where a secret shows in some bytes: as UTF-8 or UTF-16 text. A short
// code (the demo's SMS code is four digits) also turns up as any number the
// client measures (a "total_ns= 1234", a thread id 0x1234), so it counts
// only where a code would leak: after a name that says code, SMS, captcha,
// verification, password or PIN; as a URL query's value; or quoted as a
// JSON string.
bool holds(const QByteArray& bytes, const QString& secret)
{
    if (secret.size() <= 6) {
        const QString code = QRegularExpression::escape(secret);
        const QRegularExpression leak(
            QStringLiteral("(?:(?:code|sms|captcha|verif|passw|pin)[A-Za-z_]*[\\\"' ]*[=:]\\s*[\\\"']?%1"
                           "|[?&][A-Za-z_]+=%1"
                           "|\"%1\""
                           "|(?:code|sms|验证码)\\s+%1)(?![0-9A-Za-z])")
                .arg(code),
            QRegularExpression::CaseInsensitiveOption);
        return QString::fromUtf8(bytes).contains(leak) || QString::fromLatin1(bytes).contains(leak);
    }
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    return bytes.contains(secret.toUtf8()) || bytes.contains(utf16);
}

// The check itself: planted leaks of a short code are found, the client's
// own measurements that happen to hold the same digits are not.
TEST(SecretsCheck, ShortCodesCountWhereTheyWouldLeak)
{
    const struct {
        const char* text;
        bool leak;
    } cases[] = {
        {"POST /api/clientUser/register {\"phone\":\"13800000000\",\"code\":\"1234\"}", true},
        {"GET /generateCode?phone=13800000000&code=1234&sign=ab", true},
        {"[account] sms code 1234 accepted", true},
        {"[login] verifyCode= 1234", true},
        {"[login] captcha: 1234", true},
        {"{\"value\": \"1234\"}", true},
        {"[control] frame total_ns= 1234 max_ns= 1234 delta_ms= 1234", false},
        {"2026-12-15 [INFO] [pid=1234 tid=0x1234] [stage] table 1234 ms", false},
        {"[transport] SCTP control buffered bytes= 1234", false},
        {"[boot] exit code 0 after 12345 ms", false},
        {"[login] code= 12345", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holds(QByteArray(c.text), QStringLiteral("1234")), c.leak) << c.text;
}

TEST(SecretsProcess, NoSecretReachesAnyFileTheClientWrote)
{
    StandIn standin({"--demo"});
    ASSERT_TRUE(standin.started());
    QStringList printed;
    QStringList tokens;

    // A password sign-in through the login page.
    {
        auto client = orvane::test::start_seamed_client(standin, "trace,control,captcha-pass");
        ASSERT_FALSE(read_until(*client, "[boot] first event-loop turn", printed).isEmpty());
        said(*client, "type loginInput 0 " + kPhone, "[test-trace] typed ", printed);
        said(*client, "type loginInput 1 " + kPassword, "[test-trace] typed ", printed);
        said(*client, "click agreementCheck 0", "[test-trace] clicked ", printed);
        client->write_line("click loginButton 0");
        ASSERT_EQ(read_until(*client, "[app] saved session", printed),
                  "[app] saved session user= 10001 -> next start skips login");
        tokens << tokens_of(standin);
        client->write_line("close-sign-in");
        EXPECT_EQ(client->wait_exit(30000), 0);
    }
    ASSERT_EQ(tokens.size(), 1);

    // The service forgets that token: the next start returns to the login
    // page, where an SMS code is asked for and used.
    standin.set_data(QJsonObject {{"tokens", QJsonObject {}}});
    {
        auto client = orvane::test::start_seamed_client(standin, "trace,control,captcha-pass");
        ASSERT_FALSE(read_until(*client, "[app] cleared saved session", printed).isEmpty());
        said(*client, "click loginTab 1", "[test-trace] clicked ", printed);
        said(*client, "type loginInput 0 " + kPhone, "[test-trace] typed ", printed);
        ASSERT_EQ(said(*client, "click sendCodeButton 0", "[test-trace] captcha passed", printed),
                  "[test-trace] captcha passed");
        ASSERT_TRUE(orvane::test::wait_until([&] { return standin.count("/generateCode", "GET") == 1; }, 30000));
        said(*client, "type loginInput 1 " + kSmsCode, "[test-trace] typed ", printed);
        if (said(*client, "read agreementCheck 0", "[test-trace] read ", printed).contains("checked= false"))
            said(*client, "click agreementCheck 0", "[test-trace] clicked ", printed);
        client->write_line("click loginButton 0");
        ASSERT_EQ(read_until(*client, "[app] saved session", printed),
                  "[app] saved session user= 10001 -> next start skips login");
        tokens << tokens_of(standin);
        client->write_line("close-sign-in");
        EXPECT_EQ(client->wait_exit(30000), 0);
    }
    const QJsonArray code_sign_ins = standin.requests("/api/clientUser/register", "POST");
    ASSERT_EQ(code_sign_ins.size(), 2);
    EXPECT_EQ(code_sign_ins[1].toObject().value("json").toObject().value("code").toString(), kSmsCode);
    const QJsonArray code_requests = standin.requests("/generateCode", "GET");
    ASSERT_EQ(code_requests.size(), 1);
    const QString sms_sign = QUrlQuery(code_requests[0].toObject().value("raw_query").toString())
                                 .queryItemValue("sign", QUrl::FullyDecoded);
    ASSERT_FALSE(sms_sign.isEmpty());

    // The saved session opens the main window. A device is granted from the
    // wall's menu: a wrong password first, then the account's own. A file
    // dropped on the cloud disk goes to the storage server under the
    // session's token.
    QTemporaryDir upload_dir;
    const QString upload_path = upload_dir.filePath("holiday.png");
    {
        QFile file(upload_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(300000, 'p'));
    }
    {
        auto client = orvane::test::start_seamed_client(standin, "trace,control");
        ASSERT_FALSE(read_until(*client, "[boot] application window first paint done", printed).isEmpty());
        ASSERT_FALSE(orvane::test::choose_device_menu_entry(*client, "演示四号", "授权给他人").isEmpty());
        ASSERT_TRUE(is_visible(read_widget_until(*client, "shareGrantPhone 0", is_visible)));
        client->write_line("type shareGrantPhone 0 13900000009");
        client->write_line("click shareGrantConfirm 0");
        ASSERT_TRUE(is_visible(read_widget_until(*client, "shareGrantIdentityPassword 0", is_visible)));
        client->write_line("type shareGrantIdentityPassword 0 " + kWrongPassword);
        client->write_line("click shareGrantIdentityConfirm 0");
        const QString refused = "已授权 0 台；失败 1 台：登录密码错误";
        ASSERT_EQ(text_of(read_widget_until(*client, "shareGrantIdentityStatus 0", shows_text(refused))), refused);
        client->write_line("type shareGrantIdentityPassword 0 " + kPassword);
        client->write_line("click shareGrantIdentityConfirm 0");
        const QString granted = "授权完成：1 台";
        ASSERT_EQ(text_of(read_widget_until(*client, "shareStandaloneToast 0", shows_text(granted))), granted);
        ASSERT_EQ(standin.count("/api/app/share/create", "POST"), 2);

        int rail = 0;
        while (rail < 10 && !said(*client, QStringLiteral("read navigationButton %1").arg(rail), "[test-trace] ", printed)
                                 .endsWith(" text= 云盘"))
            ++rail;
        ASSERT_LT(rail, 10);
        said(*client, QStringLiteral("click navigationButton %1").arg(rail), "[test-trace] clicked ", printed);
        QString button;
        for (QDeadlineTimer deadline(60000); !button.contains(" enabled= true ") && !deadline.hasExpired();)
            button = said(*client, "read cloudDiskUploadButton 0", "[test-trace] ", printed);
        ASSERT_TRUE(button.contains(" enabled= true ")) << button.toStdString();
        ASSERT_EQ(said(*client, "cloud-drop " + upload_path, "[test-trace] cloud-drop ", printed),
                  "[test-trace] cloud-drop entered= true queued= 1");
        QString uploads;
        for (QDeadlineTimer deadline(60000); !uploads.contains(" finished= 1 ") && !deadline.hasExpired();)
            uploads = said(*client, "cloud-uploads", "[test-trace] cloud-uploads ", printed);
        ASSERT_TRUE(uploads.contains(" finished= 1 ")) << uploads.toStdString();
        client->write_line("tray-quit");
        EXPECT_EQ(client->wait_exit(30000), 0);
        while (!client->read_line(200).isEmpty()) {
        }
        printed << client->transcript();
    }
    QStringList upload_tokens;
    const QJsonArray pushes = standin.requests("/api/app/cloud/pushSmallFile", "PUT");
    ASSERT_EQ(pushes.size(), 1);
    for (const QJsonValue& header : pushes[0].toObject().value("headers").toArray()) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare("Authorization", Qt::CaseInsensitive) == 0)
            upload_tokens << pair.at(1).toString().section(' ', 1);
    }
    ASSERT_EQ(upload_tokens.size(), 1);
    EXPECT_TRUE(tokens.contains(upload_tokens[0]));

    // A realtime session on a demo device (the test build's own sign-in),
    // then a crash while it streams: the crash filter writes its report.
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QJsonObject origins = standin.ready_line().value("environment").toObject();
        for (auto it = origins.begin(); it != origins.end(); ++it)
            env.insert(it.key(), it.value().toString());
        env.insert("ORVANE_RTC_LOOPBACK", "1");
        env.insert("ORVANE_TEST_SEAMS", "control");
        env.insert("ORVANE_TEST_ACCOUNT", kPhone + ":" + kPassword);
        ChildProcess client("/bin/sh",
                            {"-c", "exec \"$0\" \"$@\" 2>&1", orvane::test::bin_path("quillmoor-test"),
                             "--open-device", "101"},
                            env);
        ASSERT_TRUE(client.started());
        ASSERT_FALSE(read_until(client, "[test-control] control window opened rent= 101", printed).isEmpty());
        ASSERT_FALSE(read_until(client, "[control] first HD frame received", printed).isEmpty());
        ::kill(pid_t(client.pid()), SIGSEGV);
        read_until(client, "\x01never", printed, 30000);
        EXPECT_NE(client.wait_exit(30000), 0);
    }
    for (const QString& token : tokens_of(standin)) {
        if (!tokens.contains(token))
            tokens << token;
    }
    const QStringList tickets = tickets_of(standin);
    ASSERT_EQ(tokens.size(), 3);
    ASSERT_FALSE(tickets.isEmpty());
    // The crash report goes out through the report publisher.
    orvane::test::wait_until([&] { return standin.count("/api/clientException/report", "POST") > 0; }, 30000);

    QStringList secrets {kPassword, kWrongPassword, kSmsCode, sms_sign};
    secrets << tokens << upload_tokens << tickets;

    // Every file in the client's folders.
    const orvane::test::FileTree tree = orvane::test::snapshot_tree(orvane::test::IsolatedSuite::environment()->root());
    bool sealed_session = false;
    bool log_file = false;
    bool crash_text = false;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (it.value().link)
            continue;
        sealed_session = sealed_session || it.value().content.contains("Tarvo.Orvane.Session");
        log_file = log_file || it.key().endsWith(".log");
        crash_text = crash_text || it.key().contains("crash", Qt::CaseInsensitive);
        for (const QString& secret : secrets)
            EXPECT_FALSE(holds(it.value().content, secret)) << "secret " << secret.toStdString() << " in "
                                                            << it.key().toStdString();
    }
    EXPECT_TRUE(sealed_session) << tree.keys().join('\n').toStdString();
    EXPECT_TRUE(log_file) << tree.keys().join('\n').toStdString();

    // What it printed and the crash reports it sent.
    const QByteArray output = printed.join('\n').toUtf8();
    QByteArray reports;
    for (const QJsonValue& report : standin.requests("/api/clientException/report", "POST"))
        reports += StandIn::body(report.toObject());
    EXPECT_TRUE(crash_text || !reports.isEmpty()) << tree.keys().join('\n').toStdString();
    for (const QString& secret : secrets) {
        EXPECT_FALSE(holds(output, secret)) << "secret " << secret.toStdString() << " printed";
        EXPECT_FALSE(holds(reports, secret)) << "secret " << secret.toStdString() << " in a crash report";
    }
}

}  // namespace
