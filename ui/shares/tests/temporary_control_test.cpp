// The owner's temporary control against the stand-in: the confirmation
// that asks for or ends it under the account password, and the ending
// without confirmation with its toast on the host.

#include "ui/shares/temporary_control.h"
#include "ui/shares/tests/control_test_support.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>

#include <memory>

using namespace orvane;
using namespace orvane::test;
namespace components = orvane::ui::components;

namespace {

// Used by the ending without confirmation. The confirmed ending posts to returnControl instead.
const QString kCloseOwner = QStringLiteral("/api/app/share/closeOwnerControl");

// Both request bodies must carry "801" as share_id, and the "102" shows up again in the dialog's
// device line, "AX1-102".
core::DeviceShareSummary controlled_share()
{
    return live_share("801", "102", "演示二号", "13900000001", 2);
}

class TemporaryControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        host_ = new QWidget;
        host_->resize(900, 600);
        host_->show();
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // data() is null when the test has already deleted the host, and deleting null does
        // nothing. The host goes before the client because it was handed the client as a raw
        // pointer.
        delete host_.data();
        api_.reset();
    }
    // Looked up afresh on each call, so a wait can poll it before a toast exists. It gives null
    // once the host is gone.
    QLabel* toast() const
    {
        return host_ ? host_->findChild<QLabel*>(QStringLiteral("shareStandaloneToast"), Qt::FindDirectChildrenOnly)
                     : nullptr;
    }

    core::UserSession session_{"42", "Someone", "tok-1"};
    // Clears itself when the host is deleted, which toast() and TearDown rely on.
    QPointer<QWidget> host_;
    std::unique_ptr<transport::RealApiClient> api_;
};

TEST_F(TemporaryControlTest, TellsTheServiceAtOnceAndToastsEveryOutcome)
{
    struct Case {
        QJsonObject reply;
        QString toast;
        int done;
    };
    // A 200 without a msg falls back to the general success text, a 200 with one shows it, and a
    // 400 shows its msg and leaves the done callback uncalled.
    const Case cases[] = {
        {QJsonObject{{"code", 200}}, "操作成功", 1},
        {QJsonObject{{"code", 200}, {"msg", "已结束机主临时控制"}}, "已结束机主临时控制", 1},
        {QJsonObject{{"code", 400}, {"msg", "当前没有临时控制"}}, "当前没有临时控制", 0},
    };
    for (const Case& c : cases) {
        standin().script_json("POST", kCloseOwner, c.reply);
        const int before = standin().count(kCloseOwner, "POST");
        int done = 0;
        QWidget* dialog =
            ui::end_temporary_control(host_, api_.get(), session_, controlled_share(), false, [&] { ++done; });
        EXPECT_EQ(dialog, nullptr);
        // The toast of the case before may still be up, so visibility alone proves nothing; the
        // text has to match, and it differs in every case.
        ASSERT_TRUE(wait_until([&] { return toast() && toast()->isVisible() && toast()->text() == c.toast; }))
            << c.toast.toStdString();
        EXPECT_EQ(done, c.done) << c.toast.toStdString();
        ASSERT_EQ(standin().count(kCloseOwner, "POST"), before + 1);
        const QJsonObject body = body_of(standin().requests(kCloseOwner, "POST").last());
        EXPECT_EQ(body.value("share_id").toVariant().toString(), "801");
        // toString gives "x" when the field is missing or not a string, so a body without a
        // password cannot pass.
        EXPECT_EQ(body.value("password").toString("x"), "");
    }
}

TEST_F(TemporaryControlTest, AHostGoneBeforeTheReplyGetsNothing)
{
    standin().script("POST", kCloseOwner, QJsonObject{{"hold", "gone"}, {"json", QJsonObject{{"code", 200}}}});
    int done = 0;
    ui::end_temporary_control(host_, api_.get(), session_, controlled_share(), false, [&] { ++done; });
    // The host may go only after the request has arrived; the held reply then surely comes too
    // late for it.
    ASSERT_TRUE(wait_until([] { return standin().count(kCloseOwner, "POST") == 1; }));
    delete host_.data();
    standin().release("gone");
    // An absent callback cannot be waited for, so the late reply gets a fixed spell to arrive.
    spin_for(300);
    EXPECT_EQ(done, 0);
}

// The cast relies on the object name alone. Hidden dialogs are skipped, so one left from an
// earlier case is not picked up.
components::FormDialog* shown_confirmation()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("shareControlDialog") && top->isVisible())
            return static_cast<components::FormDialog*>(top);
    }
    return nullptr;
}

template <typename T>
T* in(components::FormDialog* dialog, const char* name)
{
    return dialog ? dialog->panel()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Each case sends twice from one dialog: first refused, then accepted.
TEST_F(TemporaryControlTest, TheConfirmationSendsThePasswordAsTyped)
{
    struct Case {
        bool request;
        QString path;
        QString title;
        QString note;
    };
    const Case cases[] = {
        {true, "/api/app/share/requestControl", "申请临时控制",
         "申请 10 分钟有效。对方同意后双方可同时操作，空闲 10 分钟后结束临时控制。"},
        {false, "/api/app/share/returnControl", "结束临时控制",
         "只结束本次临时控制，被授权人继续正常使用设备，原授权保持有效。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        standin().reset();
        standin().script_json("POST", c.path, QJsonObject{{"code", 400}, {"msg", "登录密码错误"}});
        int done = 0;
        core::DeviceShareSummary share = controlled_share();
        // Without a phone the counterparty line must show a dash.
        share.counterparty_phone.clear();
        QWidget* returned = c.request
                                ? ui::request_temporary_control(host_, api_.get(), session_, share, [&] { ++done; })
                                : ui::end_temporary_control(host_, api_.get(), session_, share, true, [&] { ++done; });
        // Fetched without waiting, so the dialog has to be visible as soon as the call returns.
        components::FormDialog* dialog = shown_confirmation();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(returned, dialog);
        EXPECT_EQ(dialog->title_label()->text(), "确认身份");
        EXPECT_EQ(in<QLabel>(dialog, "shareControlOperation")->text(), c.title);
        EXPECT_EQ(in<QLabel>(dialog, "shareControlDevice")->text(), "演示二号 · AX1-102");
        EXPECT_EQ(in<QLabel>(dialog, "shareControlCounterparty")->text(), "—");
        EXPECT_EQ(in<QLabel>(dialog, "shareControlStatus")->text(), c.note);
        EXPECT_EQ(standin().count(c.path, "POST"), 0);

        // Refused: the message in red, the dialog stays, nothing is done.
        in<QLineEdit>(dialog, "shareControlPassword")->setText(" pass 1");
        in<QPushButton>(dialog, "shareControlConfirm")->click();
        ASSERT_TRUE(wait_until([&] { return in<QLabel>(dialog, "shareControlStatus")->text() == "登录密码错误"; }));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(done, 0);
        // The leading space must survive; a trimmed password would fail here.
        EXPECT_EQ(body_of(standin().requests(c.path, "POST")[0]).value("password").toString(), " pass 1");
        EXPECT_EQ(body_of(standin().requests(c.path, "POST")[0]).value("share_id").toVariant().toString(), "801");

        // Accepted: closed, done once.
        standin().unscript("POST", c.path);
        // An accepted password may delete the dialog, so the check after it goes through a guarded
        // pointer and takes either gone or hidden.
        QPointer<components::FormDialog> open(dialog);
        in<QLineEdit>(dialog, "shareControlPassword")->setText("pass-two");
        in<QPushButton>(dialog, "shareControlConfirm")->click();
        ASSERT_TRUE(wait_until([&] { return done == 1; }));
        EXPECT_TRUE(!open || !open->isVisible());
        // Index 1 is the second try, as the refused one stays recorded at 0.
        EXPECT_EQ(body_of(standin().requests(c.path, "POST")[1]).value("password").toString(), "pass-two");
        EXPECT_EQ(standin().count("/api/app/share/closeOwnerControl", "POST"), 0);
    }
}

}  // namespace
