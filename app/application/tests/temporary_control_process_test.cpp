// Temporary control of shared devices in the running client against the
// stand-in's demo service: the grantee's notice opens the request panel on
// the sharing page and the answer reaches the stand-in; the owner asks for
// control from the wall's device menu under the account password, which
// never shows in the client's output.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/file_environment.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using orvane::test::ChildProcess;
using orvane::test::StandIn;

const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

// The demo client, signed in with a saved session; every line it prints
// is kept.
class ControlClient {
public:
    explicit ControlClient(StandIn& standin)
    {
        orvane::test::save_demo_session(standin);
        client_ = orvane::test::start_seamed_client(standin);
        until("[boot] first event-loop turn");
    }

    // Lines up to the one starting with `prefix` (60 s).
    QString until(const QString& prefix)
    {
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
            const QString line = client_->read_line(1000);
            if (line.isEmpty())
                continue;
            lines_ << line;
            if (line.startsWith(prefix))
                return line;
        }
        return {};
    }
    QString ask(const QString& command)
    {
        client_->write_line(command);
        return until("[test-trace] ");
    }
    // Reads the widget until it shows `text` (30 s); returns the last reply.
    QString read_until(const QString& widget, const QString& text)
    {
        QString reply;
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
            reply = ask("read " + widget);
            if (reply.endsWith(" text= " + text) || (text.endsWith('*') && reply.contains(" text= " + text.chopped(1))))
                break;
        }
        return reply;
    }
    void command(const QString& line)
    {
        client_->write_line(line);
        until("[test-trace] ");
    }
    int quit()
    {
        client_->write_line("tray-quit");
        const int code = client_->wait_exit(30000);
        for (QString line = client_->read_line(200); !line.isEmpty(); line = client_->read_line(200))
            lines_ << line;
        return code;
    }
    const QStringList& lines() const { return lines_; }

private:
    std::unique_ptr<ChildProcess> client_;
    QStringList lines_;
};

bool waits_for(const std::function<bool()>& pred)
{
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        if (pred())
            return true;
    }
    return false;
}

QJsonObject body_of(const QJsonValue& request)
{
    return QJsonDocument::fromJson(StandIn::body(request.toObject())).object();
}

TEST(TemporaryControlProcess, TheGranteeApprovesFromTheNotice)
{
    StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    ControlClient client(standin);

    EXPECT_TRUE(client.read_until("shareControlNoticeTitle 0", "机主申请临时控制 · 1 台待处理")
                    .endsWith("机主申请临时控制 · 1 台待处理"));
    client.command("click shareControlNotice 0");
    const QString deadline = client.read_until("shareRequestDeadline 0", "机主申请 · 剩余 *");
    EXPECT_TRUE(deadline.contains("visible= true enabled= true")) << deadline.toStdString();
    EXPECT_TRUE(deadline.contains("text= 机主申请 · 剩余 ")) << deadline.toStdString();
    // The sharing page shows the received view with the share picked.
    EXPECT_TRUE(client.ask("read shareSegTab 1").contains("checked= true"));

    client.command("click shareRequestSubmit 0");
    ASSERT_TRUE(waits_for([&] { return standin.count("/api/app/share/respond", "POST") == 1; }));
    const QJsonObject body = body_of(standin.requests("/api/app/share/respond", "POST")[0]);
    EXPECT_EQ(body.value("share_id").toVariant().toString(), "1004");
    EXPECT_TRUE(body.value("approve").toBool());
    // Answered: the panel closes and, with the markers read again, the notice goes.
    EXPECT_TRUE(waits_for([&] { return client.ask("read shareRequestDialog 0").startsWith("[test-trace] no widget"); }));
    EXPECT_TRUE(waits_for([&] { return client.ask("read shareControlNotice 0").contains("visible= false"); }));
    EXPECT_EQ(client.quit(), 0);
}

TEST(TemporaryControlProcess, TheOwnerAsksFromTheWallWithThePassword)
{
    StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    ControlClient client(standin);
    ASSERT_TRUE(client.read_until("deviceListName 1", "演示二号").endsWith("演示二号"));

    // The demo's second device is granted out with time left.
    client.command("right-click deviceListRow 1");
    int entry = -1;
    for (QDeadlineTimer deadline(30000); entry < 0 && !deadline.hasExpired();) {
        for (int i = 0; i < 12 && entry < 0; ++i) {
            if (client.ask(QStringLiteral("read contextMenuEntry %1").arg(i)).endsWith(" text= 申请临时控制"))
                entry = i;
        }
    }
    ASSERT_GE(entry, 0);
    client.command(QStringLiteral("click contextMenuEntry %1").arg(entry));
    EXPECT_TRUE(client.read_until("shareControlOperation 0", "申请临时控制").endsWith("申请临时控制"));
    EXPECT_TRUE(client.ask("read shareControlDevice 0").endsWith("演示二号 · AX1-102"));

    // A wrong password: refused, the dialog stays with the service's message.
    client.command("type shareControlPassword 0 wrong-pass");
    client.command("click shareControlConfirm 0");
    EXPECT_TRUE(client.read_until("shareControlStatus 0", "登录密码错误").endsWith("登录密码错误"));
    client.command("type shareControlPassword 0 demo1234");
    client.command("click shareControlConfirm 0");
    ASSERT_TRUE(waits_for([&] { return standin.count("/api/app/share/requestControl", "POST") == 2; }));
    const QJsonArray requests = standin.requests("/api/app/share/requestControl", "POST");
    EXPECT_EQ(body_of(requests[0]).value("password").toString(), "wrong-pass");
    EXPECT_EQ(body_of(requests[1]).value("password").toString(), "demo1234");
    EXPECT_EQ(body_of(requests[1]).value("share_id").toVariant().toString(), "801");
    EXPECT_TRUE(waits_for([&] { return client.ask("read shareControlDialog 0").startsWith("[test-trace] no widget"); }));

    EXPECT_EQ(client.quit(), 0);
    EXPECT_TRUE(client.lines().filter("demo1234").isEmpty());
    EXPECT_TRUE(client.lines().filter("wrong-pass").isEmpty());
}

}  // namespace
