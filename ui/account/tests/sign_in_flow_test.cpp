// The sign-in flow behind the login page's buttons, in a real sign-in window
// against the stand-in service: the checks, the three outcomes of a sign-in,
// the session list at the device limit, the SMS code behind the captcha with
// its countdown, and replies that arrive after the page was rebuilt.
#include "app/platform/session_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/standin.h"
#include "tests/support/wait.h"
#include "ui/account/login_settings.h"
#include "ui/account/tests/sign_in_test_util.h"
#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/input.h"
#include "ui/components/login_sessions_dialog.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/selection_button.h"
#include "ui/shell/application_window.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using namespace orvane::test;
using ui::components::Button;
using ui::components::LoginSessionCard;
using ui::components::LoginSessionsDialog;

namespace {

// Both kinds of sign-in post to this path; the "type" field in the body tells them apart, "Login"
// for a password and "phone" for an SMS code.
const char* const kRegister = "/api/clientUser/register";
const char* const kRed = "#b2463e";
const char* const kGrey = "#9a9a9a";

// One stand-in for the whole run: the client reads its origin once.
class FlowEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        standin_ = std::make_unique<StandIn>();
        // A failed start leaves SetUp here, so instance_ stays null and standin() must not be
        // called.
        ASSERT_TRUE(standin_->started());
        qputenv("ORVANE_API_ORIGIN", standin_->http_origin().toUtf8());
        instance_ = this;
    }
    void TearDown() override { standin_.reset(); }
    static StandIn& standin() { return *instance_->standin_; }

private:
    std::unique_ptr<StandIn> standin_;
    static inline FlowEnvironment* instance_ = nullptr;
};

// The initialiser runs before main, which gets the environment registered without touching the
// test runner's own code. The pointer itself is not read again.
const auto* const flow_env = orvane::test::add_file_environment(__FILE__, new FlowEnvironment);

StandIn& standin()
{
    return FlowEnvironment::standin();
}

// A body that is not a JSON object gives an empty object, so a comparison fails with a readable
// difference instead of crashing.
QJsonObject body_of(const QJsonValue& request)
{
    return QJsonDocument::fromJson(StandIn::body(request.toObject())).object();
}

QJsonObject session_entry(const char* id, const char* name)
{
    return {{"id", id}, {"client_name", name}, {"created_at", "2026-03-01T08:00:00Z"}};
}

// Answers the next slider captcha from inside its own loop: passed or closed.
void answer_captcha(bool pass)
{
    // Start this before the click that opens the captcha: the click does not return until the
    // dialog is closed, so nothing after it could answer.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, pass] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && w->objectName() == QLatin1String("captchaSliderDialog") && w->isVisible()) {
                pass ? dialog->accept() : dialog->reject();
                poll->deleteLater();
                // Stop at once: closing the dialog may destroy widgets that this copy of the
                // window list still points to.
                return;
            }
        }
    });
    poll->start();
}

class SignInFlowTest : public SignInTest {
protected:
    void SetUp() override
    {
        // The base class sets up first and, in TearDown, finishes last, so the window lives
        // entirely inside what the base provides.
        SignInTest::SetUp();
        standin().reset();
        window = make_window();
        window->show();
        ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    }
    void TearDown() override
    {
        // The main window is reached through the login window, so it has to go while that one
        // still exists. The null check covers a SetUp that failed before the window was made.
        if (window && window->application_window())
            delete window->application_window();
        window.reset();
        SignInTest::TearDown();
    }

    void fill(bool sms, const QString& identifier, const QString& secret, bool agreement)
    {
        // The mode is settled before the fields are fetched and filled. The tab is clicked only
        // when the mode differs, so filling twice in one mode causes no switch.
        if (sms != window->sms_mode())
            (sms ? window->sms_tab() : window->password_tab())->click();
        window->account_input()->setText(identifier);
        window->secret_input()->setText(secret);
        window->agreement_check()->setChecked(agreement);
    }

    QString status() const { return window->status_label()->text(); }
    bool status_is(const char* colour) const
    {
        // A case-sensitive search in the style sheet text, so the colour must be spelled exactly
        // as the page writes it.
        return window->status_label()->styleSheet().contains(QLatin1String(colour));
    }

    // Waits for the reply of the sign-in just sent: the button is usable
    // again, or the session list or the main window opened.
    bool signed_in() { return wait_until([&] { return window->application_window() != nullptr; }); }
    // Searches below the login page, not among the top-level windows. Closed lists still awaiting
    // deletion are skipped by the visibility test. Null means none appeared in time, so callers
    // assert on the result before using it.
    LoginSessionsDialog* session_list()
    {
        LoginSessionsDialog* found = nullptr;
        wait_until([&] {
            for (auto* d : page_of(*window)->findChildren<LoginSessionsDialog*>())
                if (d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }

    std::unique_ptr<ui::MainWindow> window;
};

TEST_F(SignInFlowTest, ChecksStopInOrderAndSendNothing)
{
    // Each row breaks one check or several, and the text shows which came first: identifier, then
    // secret, then agreement. The second row has eleven digits and still fails, so length alone is
    // not enough; "12a4" has the right length but a letter. Two spaces count as no password.
    const struct {
        bool sms;
        const char* identifier;
        const char* secret;
        bool agreement;
        const char* text;
    } cases[] = {
        {true, "", "1234", true, "请输入手机号"},
        {true, "12345678901", "1234", true, "手机号格式不对"},
        {true, "13800000000", "", true, "请输入验证码"},
        {true, "13800000000", "12a4", true, "验证码为 4 位数字"},
        {true, "", "", false, "请输入手机号"},  // fields before the agreement
        {false, "", "demo1234", true, "请输入账号和密码。"},
        {false, "13800000000", "  ", true, "请输入账号和密码。"},
        {false, "13800000000", "demo1234", false, "请先阅读并同意相关协议。"},
        {true, "13800000000", "1234", false, "请先阅读并同意相关协议。"},
    };
    for (const auto& c : cases) {
        fill(c.sms, c.identifier, c.secret, c.agreement);
        window->login_button()->click();
        EXPECT_EQ(status(), QString::fromUtf8(c.text)) << c.identifier << " / " << c.secret;
        EXPECT_TRUE(status_is(kRed)) << c.text;
        // A failed check leaves the button as it was; it must not get stuck in the busy state
        // meant for a request.
        EXPECT_TRUE(window->login_button()->isEnabled());
        EXPECT_EQ(window->login_button()->text(), "登录");
    }
    // A request sent by mistake would need the event loop to get out, so give it time before
    // counting. Zero here covers all the rows above.
    spin_for(100);
    EXPECT_EQ(standin().count(kRegister), 0);

    // No length check on a password: three characters go out.
    fill(false, "13800000000", "abc", true);
    window->login_button()->click();
    // The click disables the button at once, so seeing it enabled again means the reply has been
    // handled.
    ASSERT_TRUE(wait_until([&] { return window->login_button()->isEnabled(); }));
    EXPECT_EQ(standin().count(kRegister), 1);
    EXPECT_EQ(status(), "账号或密码错误");
    EXPECT_TRUE(status_is(kRed));
}

TEST_F(SignInFlowTest, PasswordSignInSavesTheSessionAndRemembersThePassword)
{
    // The spaces around the password are there to be trimmed: the request and the stored pair
    // below both hold "demo1234".
    fill(false, "13800000000", " demo1234 ", true);
    window->remember_check()->setChecked(true);
    window->login_button()->click();
    // These four checks run before the event loop turns again, so they see the busy state with no
    // reply able to interfere.
    EXPECT_FALSE(window->login_button()->isEnabled());
    EXPECT_EQ(window->login_button()->text(), "登录中…");
    EXPECT_EQ(status(), "正在登录...");
    EXPECT_TRUE(status_is(kGrey));

    ASSERT_TRUE(signed_in());
    const QJsonArray sent = standin().requests(kRegister, "POST");
    ASSERT_EQ(sent.size(), 1);
    // Compares the whole object, so an extra field, such as a replace_session_id on a first
    // attempt, fails as well.
    EXPECT_EQ(body_of(sent[0]),
              QJsonObject({{"type", "Login"}, {"phone", "13800000000"}, {"password", "demo1234"}}));
    // No session exists yet, so the request must not carry credentials from an earlier one.
    EXPECT_FALSE(StandIn::header_names(sent[0].toObject()).contains("Authorization"));

    EXPECT_EQ(logged("[app] saved session"), QStringList({"[app] saved session user= 10001 -> next start skips login"}));
    const std::optional<core::UserSession> saved = platform::load_saved_session();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->user_id, "10001");
    EXPECT_EQ(settings()->value("account").toString(), "13800000000");
    EXPECT_EQ(settings()->value("remember_password").toBool(), true);
    // The password is kept as a pair with its account in the protected store, while the plain
    // settings hold the account and the checkbox state.
    const auto pair = platform::read_protected_value(ui::kLoginEntry);
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair, std::make_pair(QString("13800000000"), QString("demo1234")));

    // The main window object exists before it is shown, so visibility needs its own wait. The
    // login window hides by then but is not destroyed.
    ASSERT_TRUE(wait_until([&] { return window->application_window()->isVisible(); }));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SignInFlowTest, PasswordSignInWithoutRememberingRemovesTheStoredPassword)
{
    // Plants a password first, so the last check proves that signing in removes an old entry and
    // does not merely skip writing a new one. The account is still remembered.
    ASSERT_TRUE(platform::write_protected_value(ui::kLoginEntry, "13800000000", "old"));
    fill(false, "13800000000", "demo1234", true);
    window->remember_check()->setChecked(false);
    window->login_button()->click();
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(settings()->value("account").toString(), "13800000000");
    EXPECT_EQ(settings()->value("remember_password").toBool(), false);
    EXPECT_FALSE(platform::read_protected_value(ui::kLoginEntry));
}

TEST_F(SignInFlowTest, SmsCodeBehindTheCaptchaWithItsCountdown)
{
    fill(true, "13800000000", "", true);
    Button* send = window->send_code_button();

    // The refusal comes first, while the button is fresh. It must leave the button usable for the
    // second attempt and send nothing.
    answer_captcha(false);
    send->click();
    EXPECT_EQ(status(), "已取消验证，验证码未发送。");
    EXPECT_TRUE(status_is(kRed));
    EXPECT_TRUE(send->isEnabled());
    spin_for(100);
    EXPECT_EQ(standin().count("/generateCode"), 0);

    answer_captcha(true);
    send->click();
    // The click returns once the captcha has been passed, with the request out and its reply not
    // yet processed, so the sending state can be read here.
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(status(), "正在发送验证码...");
    EXPECT_TRUE(status_is(kGrey));
    // Wait for the text, not for the enabled state: the button is disabled both while sending and
    // during the countdown.
    ASSERT_TRUE(wait_until([&] { return send->text() != "获取验证码"; }));
    EXPECT_EQ(status(), "验证码已发送");
    EXPECT_TRUE(status_is(kGrey));
    EXPECT_EQ(send->text(), "重新获取(60s)");
    EXPECT_FALSE(send->isEnabled());
    const QJsonArray asked = standin().requests("/generateCode", "GET");
    ASSERT_EQ(asked.size(), 1);
    const QJsonArray query = asked[0].toObject().value("query").toArray();
    // The order of the two parameters is fixed, phone and then sign. For sign only the name is
    // checked, not its value.
    ASSERT_EQ(query.size(), 2);
    EXPECT_EQ(query[0].toArray()[0].toString(), "phone");
    EXPECT_EQ(query[0].toArray()[1].toString(), "13800000000");
    EXPECT_EQ(query[1].toArray()[0].toString(), "sign");
    EXPECT_FALSE(StandIn::header_names(asked[0].toObject()).contains("Authorization"));

    // Tick by tick, read from the button itself.
    QTimer* countdown = window->countdown_timer();
    EXPECT_TRUE(countdown->isActive());
    EXPECT_EQ(countdown->interval(), 1000);
    // The timeout signal cannot be emitted from outside QTimer, so it is invoked by name, which
    // spares a minute of waiting. It runs directly, and no event loop turns here, so real ticks
    // cannot slip in. Tick 1 shows 59 and tick 59 shows 1. ASSERT stops at the first wrong tick.
    for (int tick = 1; tick < 60; ++tick) {
        QMetaObject::invokeMethod(countdown, "timeout");
        ASSERT_EQ(send->text(), QString("重新获取(%1s)").arg(60 - tick)) << tick;
        ASSERT_FALSE(send->isEnabled());
    }
    // The sixtieth tick goes from 1 straight to the plain label, so 0 is never shown; the timer
    // must stop as well.
    QMetaObject::invokeMethod(countdown, "timeout");
    EXPECT_EQ(send->text(), "获取验证码");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(countdown->isActive());

    // The code the stand-in issued signs in; the phone is kept when asked.
    window->remember_phone_check()->setChecked(true);
    window->secret_input()->setText("1234");
    window->login_button()->click();
    ASSERT_TRUE(signed_in());
    // An SMS sign-in sends the code under "code" and has no password field.
    EXPECT_EQ(body_of(standin().requests(kRegister).last()),
              QJsonObject({{"type", "phone"}, {"phone", "13800000000"}, {"code", "1234"}}));
    EXPECT_EQ(settings()->value("remember_phone").toBool(), true);
    EXPECT_EQ(settings()->value("sms_account").toString(), "13800000000");
}

TEST_F(SignInFlowTest, SmsSignInWithoutKeepingThePhone)
{
    {
        auto s = settings();
        // A different number from the one signing in: the key must be gone afterwards, neither
        // left alone nor overwritten with the new phone.
        s->setValue("sms_account", "13900000000");
    }
    // Seeding the code directly lets the test sign in without the captcha and the code request.
    standin().set_data({{"sms_codes", QJsonObject{{"13800000000", "4321"}}}});
    fill(true, "13800000000", "4321", true);
    window->remember_phone_check()->setChecked(false);
    window->login_button()->click();
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(settings()->value("remember_phone").toBool(), false);
    EXPECT_FALSE(settings()->contains("sms_account"));
}

TEST_F(SignInFlowTest, FailedCodeRequestGivesTheButtonBack)
{
    // The refusal sits in the JSON code, and its msg has to reach the status line word for word.
    standin().script_json("GET", "/generateCode", QJsonObject{{"code", 400}, {"msg", "请求过于频繁"}});
    fill(true, "13800000000", "", true);
    answer_captcha(true);
    window->send_code_button()->click();
    // Here the enabled state does mark the reply, since a failed request starts no countdown to
    // keep the button disabled.
    ASSERT_TRUE(wait_until([&] { return window->send_code_button()->isEnabled(); }));
    EXPECT_EQ(status(), "请求过于频繁");
    EXPECT_TRUE(status_is(kRed));
    EXPECT_EQ(window->send_code_button()->text(), "获取验证码");
    EXPECT_FALSE(window->countdown_timer()->isActive());
}

TEST_F(SignInFlowTest, RefusalsShowTheReasonAndGiveTheButtonBack)
{
    // Four ways to fail: the service says no, an HTTP error, a body that is not JSON, and a reply
    // cut off midway. They must all end in the same usable page.
    const struct {
        const char* what;
        QJsonObject reply;
    } cases[] = {
        {"refused", QJsonObject{{"json", QJsonObject{{"code", 400}, {"msg", "账号已冻结"}}}}},
        {"http 500", QJsonObject{{"status", 500}, {"body", "oops"}}},
        {"not json", QJsonObject{{"body", "<html>"}}},
        {"cut off", QJsonObject{{"json", QJsonObject{{"code", 200}}}, {"close_after", 3}}},
    };
    for (const auto& c : cases) {
        standin().script("POST", kRegister, c.reply);
        fill(false, "13800000000", "demo1234", true);
        window->login_button()->click();
        ASSERT_TRUE(wait_until([&] { return window->login_button()->isEnabled(); })) << c.what;
        EXPECT_EQ(window->login_button()->text(), "登录") << c.what;
        // Only the first case has a text of its own to show, so the check is loose: some red text,
        // and not the progress line left standing.
        EXPECT_FALSE(status().isEmpty()) << c.what;
        EXPECT_NE(status(), "正在登录...") << c.what;
        EXPECT_TRUE(status_is(kRed)) << c.what;
        EXPECT_EQ(window->application_window(), nullptr) << c.what;
    }
    // Checked once after the loop, so it covers all four failures together.
    EXPECT_FALSE(platform::load_saved_session());
}

TEST_F(SignInFlowTest, DeviceLimitListPicksADeviceToSignOut)
{
    // The third name holds markup on purpose; a later step picks it to see that it is treated as
    // text.
    const QJsonArray three{session_entry("s-1", "Windows 11"), session_entry("s-2", "iPhone 15"),
                           session_entry("s-3", "<b>x</b>")};
    standin().set_data({{"device_limit", three}});
    fill(false, "13800000000", "demo1234", true);
    window->login_button()->click();

    LoginSessionsDialog* list = session_list();
    ASSERT_TRUE(list);
    // The sign-in is still pending while the list is open, so the button stays disabled with a
    // text of its own.
    EXPECT_EQ(window->login_button()->text(), "等待选择设备…");
    EXPECT_FALSE(window->login_button()->isEnabled());
    EXPECT_EQ(list->findChild<ui::components::ParagraphLabel*>("loginSessionsTitle")->text(), "已登录 3 台设备");
    EXPECT_EQ(list->status_label()->text(), "请选择要退出的设备");
    // Nothing is picked yet, and confirming without a pick would have no session to replace.
    EXPECT_FALSE(list->confirm_button()->isEnabled());

    // Cancel and Escape give the button back and clear the status.
    for (bool escape : {false, true}) {
        // Watches the dialog through its deletion, as list is about to point to a new one.
        QPointer<LoginSessionsDialog> open = list;
        if (escape)
            QTest::keyClick(list, Qt::Key_Escape);
        else
            list->findChild<Button*>("loginSessionsCancel")->click();
        EXPECT_TRUE(window->login_button()->isEnabled()) << escape;
        EXPECT_EQ(window->login_button()->text(), "登录");
        EXPECT_TRUE(status().isEmpty());
        // The closed dialog is deleted later, not inside the click. Flushing those deletions makes
        // the null check below reliable.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(open.isNull());
        // Opens a new list for the next round, and after the last round leaves one open for the
        // steps below.
        window->login_button()->click();
        list = session_list();
        ASSERT_TRUE(list);
    }
    // One sign-in before the loop and one in each of its two rounds: 1 + 2 = 3. Closing the list
    // therefore sends nothing.
    EXPECT_EQ(standin().count(kRegister), 3);

    // A pick whose device is gone meanwhile meets a second limit: a new list.
    list->cards()[0]->on_click();
    EXPECT_EQ(list->status_label()->text(), "已选择：Windows 11");
    ASSERT_TRUE(list->confirm_button()->isEnabled());
    // Swaps s-1 for s-4 after s-1 was picked. The session to replace no longer exists and three
    // others still fill the limit, so the retry is refused again.
    standin().set_data({{"device_limit", QJsonArray{session_entry("s-2", "iPhone 15"), session_entry("s-3", "<b>x</b>"),
                                                     session_entry("s-4", "Mac")}}});
    QPointer<LoginSessionsDialog> first = list;
    list->confirm_button()->click();
    EXPECT_EQ(window->login_button()->text(), "登录中…");
    // Gets rid of the first list, so the search that follows can only find the one opened by the
    // second refusal.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    list = session_list();
    ASSERT_TRUE(list);
    // The retry repeats the original credentials and adds the picked id, so the user does not type
    // them again.
    EXPECT_EQ(body_of(standin().requests(kRegister).last()),
              QJsonObject({{"type", "Login"}, {"phone", "13800000000"}, {"password", "demo1234"},
                           {"replace_session_id", "s-1"}}));

    // The name picked as plain text; confirm signs in in its place.
    LoginSessionCard* odd = nullptr;
    // Found by session id, not by position, so the order of the cards does not matter.
    for (auto* card : list->cards())
        if (card->property("sessionId") == "s-3")
            odd = card;
    ASSERT_TRUE(odd);
    odd->on_click();
    // The tags appear in the expected text unchanged, neither stripped nor escaped.
    EXPECT_EQ(list->status_label()->text(), "已选择：<b>x</b>");
    list->confirm_button()->click();
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(body_of(standin().requests(kRegister).last()).value("replace_session_id").toString(), "s-3");
}

// The page is rebuilt (as a session error does) while a reply is out: the
// reply touches nothing of either page.
TEST_F(SignInFlowTest, LateSignInRepliesTouchNoWidget)
{
    // The device limit as a complete reply, scripted directly so that it can be delayed like the
    // plain refusal.
    const QJsonObject limit{{"code", 423}, {"msg", "登录设备已达上限"},
                            {"data", QJsonObject{{"sessions", QJsonArray{session_entry("s-1", "Mac")}}}}};
    const struct {
        const char* what;
        QJsonObject json;
        const char* line;
    } cases[] = {
        {"refused", QJsonObject{{"code", 400}, {"msg", "账号或密码错误"}},
         "[app] sign-in reply for a replaced login page dropped refused"},
        {"device limit", limit, "[app] sign-in reply for a replaced login page dropped device-limit"},
    };
    for (const auto& c : cases) {
        // The wait below expects exactly one matching line, so lines from before this case must
        // not count.
        clear_log();
        // The delay holds the reply back long enough for the page to be rebuilt first.
        standin().script("POST", kRegister, QJsonObject{{"json", c.json}, {"delay", 0.4}});
        fill(false, "13800000000", "demo1234", true);
        window->login_button()->click();
        // Taken before the rebuild. It is null right after show_login_page, so the old page is
        // destroyed at once and the reply arrives with its widgets gone.
        QPointer<Button> old_button = window->login_button();
        window->show_login_page();
        EXPECT_TRUE(old_button.isNull());
        // A dropped reply changes nothing on screen, so the log line is the sign that it arrived.
        // Without this wait the checks below could pass too early.
        ASSERT_TRUE(wait_until([&] { return logged(c.line).size() == 1; })) << c.what;
        EXPECT_TRUE(window->login_button()->isEnabled());
        EXPECT_EQ(window->login_button()->text(), "登录");
        EXPECT_TRUE(status().isEmpty()) << c.what;
        EXPECT_TRUE(page_of(*window)->findChildren<LoginSessionsDialog*>().isEmpty());
    }

    // A late success still signs in, without writing the remembered values.
    standin().unscript("POST", kRegister);
    standin().script("POST", kRegister,
                     QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"userid", 10001}, {"tokne", "tok-late"}}}}},
                                 {"delay", 0.4}});
    fill(false, "13800000000", "demo1234", true);
    // Ticked so that the missing password below comes from the rebuild, not from the user's
    // choice.
    window->remember_check()->setChecked(true);
    window->login_button()->click();
    window->show_login_page();
    // The main window hangs on the login window, not on the page, so a success can still open it
    // after the rebuild.
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(platform::load_saved_session()->token, "tok-late");
    // The session is saved but the account and password are not. This also shows that the two
    // refused cases above stored no account.
    EXPECT_FALSE(settings()->contains("account"));
    EXPECT_FALSE(platform::read_protected_value(ui::kLoginEntry));
    EXPECT_TRUE(window->login_button()->isEnabled());
    EXPECT_EQ(window->login_button()->text(), "登录");
}

TEST_F(SignInFlowTest, LateCodeReplyChangesNothing)
{
    // Long enough for the page to be replaced while the code request is still unanswered.
    standin().script("GET", "/generateCode", QJsonObject{{"json", QJsonObject{{"code", 200}}}, {"delay", 0.4}});
    fill(true, "13800000000", "", true);
    answer_captcha(true);
    window->send_code_button()->click();
    EXPECT_FALSE(window->send_code_button()->isEnabled());
    window->show_login_page();
    // Brings the new page to SMS mode, where the code button checked below belongs.
    window->sms_tab()->click();
    ASSERT_TRUE(wait_until([&] { return standin().count("/generateCode") == 1; }));
    // The count speaks of the request, not of its reply, so a fixed wait longer than the scripted
    // delay follows. An untouched page gives no event to wait for.
    spin_for(700);
    EXPECT_TRUE(status().isEmpty());
    EXPECT_EQ(window->send_code_button()->text(), "获取验证码");
    EXPECT_TRUE(window->send_code_button()->isEnabled());
    // A late success must not start a countdown on a page that never asked for a code.
    EXPECT_FALSE(window->countdown_timer()->isActive());
}

}  // namespace
