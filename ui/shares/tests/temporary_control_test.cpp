// The owner's temporary control against the stand-in: the confirmation
// that asks for or ends it under the account password, and the ending
// without confirmation with its toast on the host.

#include "ui/shares/temporary_control.h"
#include "ui/shares/tests/control_test_support.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>

#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString kCloseOwner = QStringLiteral("/api/app/share/closeOwnerControl");

core::DeviceShareSummary controlled_share()
{
    return live_share("801", "102", "演示二号", "13900000001", 2);
}

class EndWithoutConfirmationTest : public ::testing::Test {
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
        delete host_.data();
        api_.reset();
    }
    QLabel* toast() const
    {
        return host_ ? host_->findChild<QLabel*>(QStringLiteral("shareStandaloneToast"), Qt::FindDirectChildrenOnly)
                     : nullptr;
    }

    core::UserSession session_{"42", "Someone", "tok-1"};
    QPointer<QWidget> host_;
    std::unique_ptr<transport::RealApiClient> api_;
};

TEST_F(EndWithoutConfirmationTest, TellsTheServiceAtOnceAndToastsEveryOutcome)
{
    struct Case {
        QJsonObject reply;
        QString toast;
        int done;
    };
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
        ASSERT_TRUE(wait_until([&] { return toast() && toast()->isVisible() && toast()->text() == c.toast; }))
            << c.toast.toStdString();
        EXPECT_EQ(done, c.done) << c.toast.toStdString();
        ASSERT_EQ(standin().count(kCloseOwner, "POST"), before + 1);
        const QJsonObject body = body_of(standin().requests(kCloseOwner, "POST").last());
        EXPECT_EQ(body.value("share_id").toVariant().toString(), "801");
        EXPECT_EQ(body.value("password").toString("x"), "");
    }
}

TEST_F(EndWithoutConfirmationTest, AHostGoneBeforeTheReplyGetsNothing)
{
    standin().script("POST", kCloseOwner, QJsonObject{{"hold", "gone"}, {"json", QJsonObject{{"code", 200}}}});
    int done = 0;
    ui::end_temporary_control(host_, api_.get(), session_, controlled_share(), false, [&] { ++done; });
    ASSERT_TRUE(wait_until([] { return standin().count(kCloseOwner, "POST") == 1; }));
    delete host_.data();
    standin().release("gone");
    spin_for(300);
    EXPECT_EQ(done, 0);
}

}  // namespace
