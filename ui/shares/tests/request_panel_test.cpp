// The grantee's request panel against the stand-in: its rows and footer,
// the countdown on its own 1000 ms timer from the share clock, the answer
// as the service sees it, refusals, replies for a closed panel, and the
// page's view of the request steering it.

#include "ui/shares/request_panel.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/tests/control_test_support.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/components/button.h"
#include "ui/components/line_label.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QPointer>

#include <memory>

using namespace orvane;
using namespace orvane::test;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new ApiTestEnvironment);

const QString kRespond = QStringLiteral("/api/app/share/respond");
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00"), Qt::ISODate);

// A request still waiting for its answer, made the given number of seconds before kStart. Requests
// run for 600 s, so pending_share(61) has 539 s left and reads 8:59.
core::DeviceShareSummary pending_share(qint64 requested_ago)
{
    core::DeviceShareSummary s = live_share("904", "104", "别人的设备", "13900000000", 1);
    s.control_requested_at = kStart.addSecs(-requested_ago).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    return s;
}

// Opens panels on a clock the tests set by hand, while the panel's timer runs in real time. Moving
// now_ therefore shows nothing until the next tick, and tests wait for the text to change.
class RequestPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        now_ = kStart;
        // The clock reads now_ through this fixture, so a test moves time by assigning to it.
        // TearDown() must take the clock away again before the fixture is destroyed.
        ui::set_share_clock([this] { return now_; });
        window_ = std::make_unique<QWidget>();
        window_->resize(1200, 800);
        window_->show();
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The panel goes first, while its window and client still exist. Deleting is harmless if
        // the panel has already closed, because the guarded pointer is then null.
        delete panel_.data();
        window_.reset();
        api_.reset();
        ui::set_share_clock({});
    }

    // Only the newest panel is tracked. An earlier one is not closed here, so a test that opens
    // two has to see to the first itself.
    ui::RequestPanel* open(const core::DeviceShareSummary& share)
    {
        panel_ = ui::open_request_panel_dialog(window_.get(), api_.get(), session_, share, [this] { ++done_; });
        return panel_;
    }
    // Searches the current panel and gives null once it is gone, so the helpers below that
    // dereference the result need an open panel.
    template <typename T>
    T* part(const char* name) const
    {
        return panel_ ? panel_->panel()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QString deadline() const { return part<QLabel>("shareRequestDeadline")->text(); }
    bool approve_enabled() const { return part<QPushButton>("shareRequestSubmit")->isEnabled(); }
    bool reject_enabled() const { return part<QPushButton>("shareRequestReject")->isEnabled(); }

    QDateTime now_;
    core::UserSession session_{"42", "Someone", "tok-1"};
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<transport::RealApiClient> api_;
    QPointer<ui::RequestPanel> panel_;
    int done_ = 0;
};

TEST_F(RequestPanelTest, ShowsTheRequestAndItsAnswers)
{
    ui::RequestPanel* panel = open(pending_share(61));
    ASSERT_TRUE(wait_until([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->objectName(), "shareRequestDialog");
    EXPECT_EQ(panel->title_label()->text(), "机主申请临时控制");
    QStringList summary;
    // The labels come as caption and value in turn, so the list checks the order of the rows as
    // well as their texts.
    for (QLabel* label : part<QWidget>("shareRequestSummary")->findChildren<QLabel*>())
        summary << label->text();
    EXPECT_EQ(summary, (QStringList{"设备", "别人的设备 · AX1-104", "机主", "13900000000", "申请有效期",
                                    "机主申请 · 剩余 8:59"}));
    EXPECT_TRUE(panel->property("requestActionable").toBool());
    EXPECT_FALSE(panel->property("submitting").toBool());

    // Footer: 取消, 拒绝控制, 同意控制 from left to right.
    auto* cancel = part<QPushButton>("shareRequestCancel");
    auto* reject = part<QPushButton>("shareRequestReject");
    auto* approve = part<QPushButton>("shareRequestSubmit");
    ASSERT_TRUE(cancel && reject && approve);
    EXPECT_EQ(reject->text(), "拒绝控制");
    EXPECT_EQ(approve->text(), "同意控制");
    QLayout* footer = approve->parentWidget()->layout();
    EXPECT_LT(footer->indexOf(cancel), footer->indexOf(reject));
    EXPECT_EQ(footer->indexOf(reject) + 1, footer->indexOf(approve));
    EXPECT_TRUE(approve->isEnabled() && reject->isEnabled());

    // Empty fields read "—"; the status line starts empty.
    core::DeviceShareSummary bare = pending_share(61);
    // Only the name and the phone are cleared; the designation stays, which is why the device line
    // still shows its second half.
    bare.device_name.clear();
    bare.counterparty_phone.clear();
    ui::RequestPanel* second = open(bare);
    summary.clear();
    for (QLabel* label : second->panel()->findChild<QWidget*>("shareRequestSummary")->findChildren<QLabel*>())
        summary << label->text();
    EXPECT_EQ(summary.mid(1, 3), (QStringList{"— · AX1-104", "机主", "—"}));
    EXPECT_EQ(part<QLabel>("shareRequestStatus")->text(), "");
    // panel_ now points to the second panel, so TearDown() would not delete this one by name.
    delete panel;
}

TEST_F(RequestPanelTest, CountsDownOnItsOwnTimerFromTheClock)
{
    open(pending_share(9 * 60 + 5));
    // The request is 545 s old, which leaves 55 of its 600 s.
    EXPECT_EQ(deadline(), "机主申请 · 剩余 0:55");
    // The clock, not a count of ticks: ten seconds pass between two ticks.
    now_ = kStart.addSecs(10);
    // Ten seconds on, 45 s are left. A panel that took one second off per tick would read 0:54 at
    // its next tick.
    ASSERT_TRUE(wait_until([&] { return deadline() == "机主申请 · 剩余 0:45"; }, 5000)) << deadline().toStdString();
    EXPECT_TRUE(approve_enabled());
    // 545 s and 55 s make exactly 600, and the request counts as expired at that very moment, not
    // one second later.
    now_ = kStart.addSecs(55);
    ASSERT_TRUE(wait_until([&] { return !approve_enabled(); }, 5000));
    EXPECT_FALSE(reject_enabled());
    EXPECT_EQ(deadline(), "申请已过期");

    // A request without a readable time cannot be answered; nothing counts.
    core::DeviceShareSummary unknown = pending_share(0);
    // The status still says the request is waiting, so it is the unreadable time alone that turns
    // the buttons off.
    unknown.control_requested_at = "soon";
    open(unknown);
    EXPECT_EQ(deadline(), "服务端未返回申请时间");
    EXPECT_FALSE(approve_enabled());
    EXPECT_FALSE(reject_enabled());
}

TEST_F(RequestPanelTest, AnswersAsTheServiceSeesThem)
{
    struct Case {
        const char* button;
        bool approve;
    };
    for (const Case& c : {Case{"shareRequestSubmit", true}, Case{"shareRequestReject", false}}) {
        standin().reset();
        standin().script("POST", kRespond, QJsonObject{{"hold", "answer"}, {"json", QJsonObject{{"code", 200}}}});
        done_ = 0;
        ui::RequestPanel* panel = open(pending_share(30));
        part<QPushButton>(c.button)->click();
        EXPECT_TRUE(panel->property("submitting").toBool());
        EXPECT_EQ(part<QLabel>("shareRequestStatus")->text(), "提交中…");
        EXPECT_FALSE(approve_enabled());
        EXPECT_FALSE(reject_enabled());
        ASSERT_TRUE(wait_until([] { return standin().count(kRespond, "POST") == 1; }));
        const QJsonObject body = body_of(standin().requests(kRespond, "POST")[0]);
        EXPECT_EQ(body.value("share_id").toVariant().toString(), "904");
        // The default is the opposite of the expected value, so a body without the approve field
        // fails for both buttons.
        EXPECT_EQ(body.value("approve").toBool(!c.approve), c.approve) << c.button;
        EXPECT_TRUE(body.value("password").toString().isEmpty());

        // While the reply is out the ticks keep both buttons off.
        spin_for(1300);
        // 1300 ms span at least one 1000 ms tick. The request still has time left, so a tick that
        // looked only at the countdown would turn the button on again here.
        EXPECT_FALSE(approve_enabled());
        EXPECT_EQ(part<QLabel>("shareRequestStatus")->text(), "提交中…");

        standin().release("answer");
        // An accepted answer closes and deletes the panel, which empties the guarded pointer, and
        // runs the callback once.
        ASSERT_TRUE(wait_until([&] { return !panel_; })) << c.button;
        EXPECT_EQ(done_, 1);
    }
}

TEST_F(RequestPanelTest, ARefusalShowsItsMessageAndGivesTheAnswerBack)
{
    standin().script_json("POST", kRespond, QJsonObject{{"code", 400}, {"msg", "申请已被撤回"}});
    ui::RequestPanel* panel = open(pending_share(30));
    part<QPushButton>("shareRequestSubmit")->click();
    ASSERT_TRUE(wait_until([&] { return part<QLabel>("shareRequestStatus")->text() == "申请已被撤回"; }));
    // After a refusal the panel stays open and the request still has 570 s, so both answers are
    // offered again.
    EXPECT_FALSE(panel->property("submitting").toBool());
    EXPECT_TRUE(approve_enabled());
    EXPECT_TRUE(reject_enabled());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(done_, 0);

    // A refusal after the request ran out leaves the buttons off.
    standin().script("POST", kRespond, QJsonObject{{"hold", "late"}, {"json", QJsonObject{{"code", 400}, {"msg", "已过期"}}}});
    part<QPushButton>("shareRequestReject")->click();
    // The time moves before the reply is released: the request is 630 s old when the refusal
    // arrives, so the panel must weigh the clock before giving the buttons back.
    now_ = kStart.addSecs(600);
    standin().release("late");
    ASSERT_TRUE(wait_until([&] { return part<QLabel>("shareRequestStatus")->text() == "已过期"; }));
    EXPECT_FALSE(approve_enabled());
    EXPECT_FALSE(reject_enabled());
}

TEST_F(RequestPanelTest, RepliesForAClosedPanelAreDropped)
{
    standin().script("POST", kRespond, QJsonObject{{"hold", "closed"}, {"json", QJsonObject{{"code", 200}}}});
    ui::RequestPanel* panel = open(pending_share(30));
    part<QPushButton>("shareRequestSubmit")->click();
    ASSERT_TRUE(wait_until([] { return standin().count(kRespond, "POST") == 1; }));
    part<QPushButton>("shareRequestCancel")->click();
    // Clicked outside any event loop: the deferred deletion runs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Makes sure the panel is deleted and not merely hidden before the reply is let go.
    ASSERT_FALSE(panel_);
    (void)panel;
    // The late success has 300 ms to arrive; the callback must stay unused even though the service
    // accepted the answer.
    standin().release("closed");
    spin_for(300);
    EXPECT_EQ(done_, 0);
}

TEST_F(RequestPanelTest, FollowsThePagesViewOfTheRequest)
{
    ui::RequestPanel* panel = open(pending_share(30));
    ASSERT_TRUE(approve_enabled());

    // Gone from the list.
    panel->follow(nullptr, QString());
    EXPECT_EQ(deadline(), "申请记录已不在当前列表");
    EXPECT_FALSE(panel->property("requestActionable").toBool());
    EXPECT_FALSE(approve_enabled());
    EXPECT_FALSE(reject_enabled());
    // The tick leaves the page's text alone while the request is closed.
    spin_for(1200);
    // 1200 ms cover one tick, which would have brought back the countdown if it ignored that the
    // page had closed the request.
    EXPECT_EQ(deadline(), "申请记录已不在当前列表");

    // The list failed to load.
    core::DeviceShareSummary listed = pending_share(30);
    // The share is listed and still waiting, so this shows that a load error outweighs what the
    // list says.
    panel->follow(&listed, QStringLiteral("网络异常"));
    EXPECT_EQ(deadline(), "读取申请状态失败：网络异常");
    EXPECT_FALSE(approve_enabled());

    // The service closed the request.
    for (int status : {0, 4}) {
        listed.control_status = status;
        panel->follow(&listed, QString());
        EXPECT_EQ(deadline(), "本次申请已结束") << status;
        EXPECT_FALSE(approve_enabled()) << status;
    }
    // An approved request can't be answered again, but it keeps its own state text and does not
    // read as ended.
    listed.control_status = 2;
    panel->follow(&listed, QString());
    EXPECT_EQ(deadline(), "机主已获准 · 双方可同时操作");
    EXPECT_FALSE(approve_enabled());

    // A new request: the panel takes the listed copy and counts from it.
    core::DeviceShareSummary renewed = pending_share(0);
    // Following a waiting share makes the panel answerable again after it was closed, with a full
    // 600 s from kStart.
    panel->follow(&renewed, QString());
    EXPECT_TRUE(panel->property("requestActionable").toBool());
    EXPECT_TRUE(approve_enabled());
    EXPECT_EQ(panel->share().control_requested_at, renewed.control_requested_at);
    now_ = kStart.addSecs(5);
    // Five seconds later the new request has 595 s left. Counting from the first request, made 30
    // s earlier, would read 9:25.
    ASSERT_TRUE(wait_until([&] { return deadline() == "机主申请 · 剩余 9:55"; }, 5000)) << deadline().toStdString();
}

}  // namespace
