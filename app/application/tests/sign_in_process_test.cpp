// The running client against the stand-in's demo service: without a saved
// session the sign-in window shows the login page, which the user can type
// into and sign in from (password or SMS code); a saved session opens the
// main window and the sign-in window never shows.
#include "app/platform/session_store.h"
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::lines_until;

// Fixture for tests that run the real client as a child process against one demo service. Tests
// drive the client by writing commands to it and reading its trace lines back, then compare what
// the service received. Clients started one after another in a test share the environment, so what
// the first saves, such as a session or the accepted agreement, is there for the next.
class SignInProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so the bodies may use standin_
        // without checking it again.
        standin_ = std::make_unique<orvane::test::StandIn>(QStringList {"--demo"});
        ASSERT_TRUE(standin_->started());
    }

    // The client is pointed at whatever service standin_ holds at the moment of the call. A test
    // that replaces standin_ must therefore do so before it starts the client.
    std::unique_ptr<ChildProcess> start_client(const QString& seams = "trace,control")
    {
        return orvane::test::start_seamed_client(*standin_, seams);
    }

    // Asks `command` until its reply line starts with `wanted`; the last reply.
    static QString ask_until(ChildProcess& client, const QString& command, const QString& reply,
                             const QString& wanted)
    {
        // The poll matches a prefix but hands back the whole line. A caller that compares the
        // result with the same string thus also checks that nothing follows it, and after a
        // timeout the failure shows the last reply.
        return orvane::test::ask_until(client, command, reply,
                                       [&](const QString& line) { return line.startsWith(wanted); });
    }

    // Ticks the agreement, presses "登录" and checks what follows a
    // newcomer's sign-in: one request at the service, the saved session, the
    // main window shown and active, the sign-in window hidden.
    void sign_in_and_check(ChildProcess& client, const QJsonObject& body)
    {
        EXPECT_EQ(ask(client, "click agreementCheck 0", "[test-trace] clicked "),
                  "[test-trace] clicked agreementCheck 0");
        // Written without waiting for a reply, so that lines_until collects the output from the
        // click up to the saved session.
        client.write_line("click loginButton 0");
        const QStringList lines = lines_until(client, "[app] saved session");
        // A fatal assertion leaves this helper but not the test that called it. Both callers make
        // it their last statement, so nothing runs on after a failure.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), "[app] saved session user= 10001 -> next start skips login")
            << lines.join('\n').toStdString();
        // The service has been up since before the client started, so a size of 1 also rules out
        // an earlier or repeated request. The size is asserted before the first element is taken.
        const QJsonArray sent = standin_->requests("/api/clientUser/register", "POST");
        ASSERT_EQ(sent.size(), 1);
        // Comparing whole objects ignores the order of the keys but fails on a missing, changed or
        // additional field.
        EXPECT_EQ(QJsonDocument::fromJson(orvane::test::StandIn::body(sent[0].toObject())).object(), body);
        // The window system activates the main window a little after it shows.
        const QString shown = "[test-trace] sign-in visible= false minimized= false opacity= 1 "
                              "windows= applicationWindow active= applicationWindow api-clients= 1";
        EXPECT_EQ(ask_until(client, "state", "[test-trace] sign-in ", shown), shown);

        client.write_line("close-sign-in");
        // The first client must be gone before the next one starts: it holds its single-instance
        // control until the end of its teardown.
        EXPECT_EQ(client.wait_exit(30000), 0);

        // The session was saved: the next start goes straight to the main
        // window. (Read by the client itself: this process's settings path
        // was fixed by an earlier test.)
        auto next = start_client();
        const QStringList start = lines_until(*next, "[boot] first event-loop turn");
        EXPECT_TRUE(start.contains("[app] restored saved session user= 10001 -> skip login"))
            << start.join('\n').toStdString();
        EXPECT_TRUE(start.filter("[boot] login phase").isEmpty());
        // The reply must be "no widget", not a read with visible= false: with a restored session
        // the login page is not built at all, rather than built and hidden.
        EXPECT_EQ(ask(*next, "read loginButton 0", "[test-trace] no widget"), "[test-trace] no widget loginButton 0");
        next->write_line("close-sign-in");
        EXPECT_EQ(next->wait_exit(30000), 0);
    }

    // Declared before standin_ and so destroyed after it: the service ends while the environment
    // still stands. Clients are locals of the tests and go before both.
    orvane::test::IsolatedEnvironment env_;
    std::unique_ptr<orvane::test::StandIn> standin_;
};

TEST_F(SignInProcessTest, WithoutASavedSessionTheLoginPageShowsAndTakesInput)
{
    auto client = start_client();
    const QStringList start = lines_until(*client, "[boot] first event-loop turn");
    // indexOf matches whole lines and gives -1 for an absent one. Asserting decided >= 0 first
    // means that returned > decided also fails when the constructor line is missing.
    const int decided = start.indexOf("[app] no saved session -> show login page");
    const int returned = start.indexOf("[boot] main window ctor returned");
    ASSERT_GE(decided, 0) << start.join('\n').toStdString();
    ASSERT_GT(returned, decided);
    QStringList phases;
    // Only the lines between the decision and the return of the constructor are taken, which
    // proves that the login page is built inside the constructor and after the session check.
    for (int i = decided + 1; i < returned; ++i) {
        // Fields are counted from 0 between spaces: in "[boot] login phase loginCard ..." field 0
        // is "[boot]" and field 3 is "loginCard". Whatever follows the name is dropped.
        if (start[i].startsWith("[boot] login phase "))
            phases << start[i].section(' ', 3, 3);
    }
    EXPECT_EQ(phases, QStringList({"loginCard", "form:tabs-start", "form:tabs-done", "form:inputs-done",
                                   "form:sendcode-done", "form:widgets-done", "form:settings-done", "formPanel",
                                   "beforeQss", "afterQss"}));
    // The list above holds ten phases from inside the constructor. Ten in the whole start-up
    // output means that none was logged outside it or a second time.
    EXPECT_TRUE(start.filter("[boot] login phase ").size() == 10);
    EXPECT_FALSE(client->wait_for_line("[test-trace] first paint of the sign-in window", 30000).isEmpty());

    const QString state = ask(*client, "state", "[test-trace] sign-in ");
    // The start and the end of the line are checked apart. What lies between them includes the
    // active window, which the window system may settle later.
    EXPECT_TRUE(state.startsWith("[test-trace] sign-in visible= true minimized= false opacity= 1 windows= signInWindow "))
        << state.toStdString();
    EXPECT_TRUE(state.endsWith(" api-clients= 1")) << state.toStdString();

    // The user's view of the page: the two modes' fields, typed into.
    EXPECT_EQ(ask(*client, "read loginButton 0", "[test-trace] read "),
              "[test-trace] read loginButton 0 visible= true enabled= true checked= false text= 登录");
    // Fifteen digits are typed and the read below expects the first eleven, 13800000000: the field
    // drops the surplus "1234".
    EXPECT_EQ(ask(*client, "type loginInput 0 138000000001234", "[test-trace] typed "),
              "[test-trace] typed loginInput 0");
    EXPECT_EQ(ask(*client, "read loginInput 0", "[test-trace] read "),
              "[test-trace] read loginInput 0 visible= true enabled= true checked= false text= 13800000000");
    // In password mode the code button exists but cannot be clicked, hence "not usable" and not
    // "no widget". The same button reads as visible and enabled once the second tab is chosen.
    EXPECT_EQ(ask(*client, "click sendCodeButton 0", "[test-trace] not usable"),
              "[test-trace] not usable sendCodeButton 0");
    EXPECT_EQ(ask(*client, "click loginTab 1", "[test-trace] clicked "), "[test-trace] clicked loginTab 1");
    EXPECT_EQ(ask(*client, "read sendCodeButton 0", "[test-trace] read "),
              "[test-trace] read sendCodeButton 0 visible= true enabled= true checked= false text= 获取验证码");
    // The number typed in password mode does not carry over to the code mode, and going back to
    // the first tab must bring it back. Switching tabs neither copies nor loses input.
    EXPECT_EQ(ask(*client, "read loginInput 0", "[test-trace] read "),
              "[test-trace] read loginInput 0 visible= true enabled= true checked= false text=");
    EXPECT_EQ(ask(*client, "click loginTab 0", "[test-trace] clicked "), "[test-trace] clicked loginTab 0");
    EXPECT_EQ(ask(*client, "read loginInput 0", "[test-trace] read "),
              "[test-trace] read loginInput 0 visible= true enabled= true checked= false text= 13800000000");
    // This tick is what the second client at the end of the test must find still set, although no
    // sign-in took place.
    EXPECT_EQ(ask(*client, "click agreementCheck 0", "[test-trace] clicked "),
              "[test-trace] clicked agreementCheck 0");
    // An unknown name gets an answer of its own, which is what lets other checks tell an absent
    // widget from a hidden or disabled one.
    EXPECT_EQ(ask(*client, "click nothingLikeThis 0", "[test-trace] no widget"),
              "[test-trace] no widget nothingLikeThis 0");

    // Nothing reached the service before a sign-in.
    EXPECT_EQ(standin_->count("/api/clientUser/register"), 0);

    // The title bar's close cell ends the client.
    EXPECT_EQ(ask(*client, "click windowTitleCell 1", "[test-trace] clicked "),
              "[test-trace] clicked windowTitleCell 1");
    EXPECT_EQ(client->wait_exit(30000), 0);

    // The agreement stays accepted for the next start.
    auto next = start_client();
    ASSERT_FALSE(next->wait_for_line("[boot] first event-loop turn", 60000).isEmpty());
    EXPECT_EQ(ask(*next, "read agreementCheck 0", "[test-trace] read "),
              "[test-trace] read agreementCheck 0 visible= true enabled= true checked= true text=");
    next->write_line("close-sign-in");
    EXPECT_EQ(next->wait_exit(30000), 0);
}

TEST_F(SignInProcessTest, TheUserAgreementLinkOpensTheShippedDocument)
{
    auto client = start_client();
    ASSERT_FALSE(client->wait_for_line("[test-trace] first paint of the sign-in window", 60000).isEmpty());
    EXPECT_EQ(ask(*client, "read agreementLink 0", "[test-trace] read "),
              "[test-trace] read agreementLink 0 visible= true enabled= true checked= false text= 用户协议");
    // Waiting for the bare "[test-trace] " prefix accepts a refusal too, so a link that cannot be
    // clicked fails the comparison at once instead of running into the timeout.
    EXPECT_EQ(ask(*client, "click agreementLink 0", "[test-trace] "), "[test-trace] clicked agreementLink 0");
    EXPECT_EQ(ask(*client, "prop legalDocumentDialog 0 documentPageCount", "[test-trace] "),
              "[test-trace] prop legalDocumentDialog 0 documentPageCount= 8");
    EXPECT_EQ(ask(*client, "prop legalDocumentDialog 0 document", "[test-trace] "),
              "[test-trace] prop legalDocumentDialog 0 document= user");
    // The error widget's absence, together with the page count of 8 above, shows that the document
    // loaded.
    EXPECT_EQ(ask(*client, "read legalDocumentError 0", "[test-trace] "), "[test-trace] no widget legalDocumentError 0");
    EXPECT_EQ(ask(*client, "read legalDocumentTitle 0", "[test-trace] read "),
              "[test-trace] read legalDocumentTitle 0 visible= true enabled= true checked= false text= 用户协议");
    EXPECT_EQ(ask(*client, "click legalDocumentDone 0", "[test-trace] "), "[test-trace] clicked legalDocumentDone 0");
    // The dialog may outlive the click for a moment, so the button is polled until it no longer
    // exists.
    EXPECT_EQ(ask_until(*client, "read legalDocumentDone 0", "[test-trace] ", "[test-trace] no widget"),
              "[test-trace] no widget legalDocumentDone 0");
    client->write_line("close-sign-in");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

TEST_F(SignInProcessTest, ASavedSessionOpensTheMainWindowAndTheSignInWindowStaysHidden)
{
    // The session has to be saved before the client starts, because the client decides between
    // login page and main window during start-up.
    orvane::test::save_demo_session(*standin_);
    auto client = start_client();
    const QStringList start = lines_until(*client, "[boot] first event-loop turn");
    ASSERT_TRUE(start.contains("[app] restored saved session user= 10001 -> skip login"))
        << start.join('\n').toStdString();
    EXPECT_TRUE(start.filter("[app] no saved session").isEmpty());
    EXPECT_TRUE(start.filter("[boot] login phase").isEmpty());
    // The restore must be decided before the main window's constructor returns. A missing
    // constructor line gives -1 and fails here as well.
    EXPECT_LT(start.indexOf("[app] restored saved session user= 10001 -> skip login"),
              start.indexOf("[boot] main window ctor returned"));

    // The window system activates the main window a little after it shows.
    const QString shown = "[test-trace] sign-in visible= false minimized= false opacity= 1 "
                          "windows= applicationWindow active= applicationWindow api-clients= 1";
    EXPECT_EQ(ask_until(*client, "state", "[test-trace] sign-in ", shown), shown);
    EXPECT_EQ(ask(*client, "read loginButton 0", "[test-trace] no widget"), "[test-trace] no widget loginButton 0");

    // Closing the hidden sign-in window ends the client in the usual order
    // and keeps the session for the next start.
    client->write_line("close-sign-in");
    // The control's line is the last of the expected teardown, so reading up to it gathers the
    // whole sequence.
    const QStringList end = lines_until(*client, "[test-trace] destroy single-instance control");
    EXPECT_EQ(client->wait_exit(30000), 0);
    // Comparing the filtered list checks the order and also that no other destroy line appears
    // among these seven.
    EXPECT_EQ(end.filter("[test-trace] destroy"),
              QStringList({"[test-trace] destroy application window", "[test-trace] destroy sign-in window",
                           "[test-trace] destroy preflight result",
                           "[test-trace] destroy stage timer", "[test-trace] destroy application object",
                           "[test-trace] destroy hang monitor", "[test-trace] destroy single-instance control"}));
    // Read in this process after the client has exited, so it shows that the shutdown did not
    // clear the session.
    EXPECT_TRUE(orvane::platform::load_saved_session());
}

TEST_F(SignInProcessTest, ANewcomerSignsInWithThePassword)
{
    auto client = start_client();
    ASSERT_FALSE(client->wait_for_line("[boot] first event-loop turn", 60000).isEmpty());
    EXPECT_EQ(ask(*client, "type loginInput 0 13800000000", "[test-trace] typed "), "[test-trace] typed loginInput 0");
    EXPECT_EQ(ask(*client, "type loginInput 1 demo1234", "[test-trace] typed "), "[test-trace] typed loginInput 1");
    // The password mode sends type "Login" with a password field, whereas the code mode below
    // sends type "phone" with a code field.
    sign_in_and_check(*client, QJsonObject {{"type", "Login"}, {"phone", "13800000000"}, {"password", "demo1234"}});
}

TEST_F(SignInProcessTest, ANewcomerSignsInWithAnSmsCode)
{
    // The additional seam gets the client past the captcha, which the test could not solve itself.
    // The trace line "captcha passed" then answers the click on the code button in place of
    // "clicked".
    auto client = start_client("trace,control,captcha-pass");
    ASSERT_FALSE(client->wait_for_line("[boot] first event-loop turn", 60000).isEmpty());
    EXPECT_EQ(ask(*client, "click loginTab 1", "[test-trace] clicked "), "[test-trace] clicked loginTab 1");
    EXPECT_EQ(ask(*client, "type loginInput 0 13800000000", "[test-trace] typed "), "[test-trace] typed loginInput 0");
    EXPECT_EQ(ask(*client, "click sendCodeButton 0", "[test-trace] captcha passed"), "[test-trace] captcha passed");
    // The prefix ends at the bracket, so polling stops at the first reply that shows a countdown,
    // whatever its seconds. The comparison then demands that this reply still stands at the full
    // 60.
    EXPECT_EQ(ask_until(*client, "read sendCodeButton 0", "[test-trace] read ",
                        "[test-trace] read sendCodeButton 0 visible= true enabled= false checked= false text= 重新获取("),
              "[test-trace] read sendCodeButton 0 visible= true enabled= false checked= false text= 重新获取(60s)");
    EXPECT_EQ(standin_->count("/generateCode", "GET"), 1);
    EXPECT_EQ(ask(*client, "type loginInput 1 1234", "[test-trace] typed "), "[test-trace] typed loginInput 1");
    sign_in_and_check(*client, QJsonObject {{"type", "phone"}, {"phone", "13800000000"}, {"code", "1234"}});
}

// The demo as scripts/run starts it keeps its state in a folder: a session
// signed in on one run of the demo still opens the wall after the demo and
// the client restarted; a fresh demo does not know it, and the client treats
// it as any expired session.
TEST_F(SignInProcessTest, ASessionSurvivesARestartOfTheDemoThatKeepsItsState)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    // The same arguments serve each service started below, so they share one state folder. The
    // service from SetUp, which keeps no such folder, is replaced.
    const QStringList kept{"--demo", "--state-dir", state.path()};
    standin_ = std::make_unique<orvane::test::StandIn>(kept);
    ASSERT_TRUE(standin_->started());
    {
        auto client = start_client();
        ASSERT_FALSE(client->wait_for_line("[boot] first event-loop turn", 60000).isEmpty());
        EXPECT_EQ(ask(*client, "type loginInput 0 13800000000", "[test-trace] typed "),
                  "[test-trace] typed loginInput 0");
        EXPECT_EQ(ask(*client, "type loginInput 1 demo1234", "[test-trace] typed "), "[test-trace] typed loginInput 1");
        EXPECT_EQ(ask(*client, "click agreementCheck 0", "[test-trace] clicked "),
                  "[test-trace] clicked agreementCheck 0");
        client->write_line("click loginButton 0");
        // The session must be saved before the client is told to close, since the second half of
        // the test depends on it.
        const QStringList lines = lines_until(*client, "[app] saved session");
        ASSERT_FALSE(lines.isEmpty());
        client->write_line("close-sign-in");
        EXPECT_EQ(client->wait_exit(30000), 0);
    }

    // The demo ends and starts again (on other ports) from its saved state.
    standin_.reset();
    // The old service was reset first on purpose. Assigning alone would start the new one before
    // the old one ended, with both on the same state folder.
    standin_ = std::make_unique<orvane::test::StandIn>(kept);
    ASSERT_TRUE(standin_->started());
    {
        auto client = start_client();
        ASSERT_TRUE(orvane::test::shell_ready(*client));
        // The wall lists the demo's devices: the saved token was accepted.
        const QString cells = orvane::test::ask_until(*client, "wall-cells", "[test-trace] wall-cells ",
                                                      [](const QString& line) { return line.count(':') >= 5; });
        // The poll above only waits for five colons; this checks the ids. The pattern counts
        // "101:" to "105:" and, because of the word boundary, would not count the end of a longer
        // number such as "1101:".
        EXPECT_EQ(cells.count(QRegularExpression("\\b10[1-5]:")), 5) << cells.toStdString();
        const QString shown = "[test-trace] sign-in visible= false minimized= false opacity= 1 "
                              "windows= applicationWindow active= applicationWindow api-clients= 1";
        EXPECT_EQ(ask_until(*client, "state", "[test-trace] sign-in ", shown), shown);
        // The new service counts from its own start, so 0 means that the wall opened on the saved
        // token without another sign-in.
        EXPECT_EQ(standin_->count("/api/clientUser/register", "POST"), 0);
        client->write_line("close-sign-in");
        EXPECT_EQ(client->wait_exit(30000), 0);
    }

    // A fresh demo has never seen the token: back to the login page.
    standin_.reset();
    standin_ = std::make_unique<orvane::test::StandIn>(kept + QStringList{"--fresh-demo"});
    ASSERT_TRUE(standin_->started());
    auto client = start_client();
    // The client still has its saved session and shows the login page only after the service has
    // turned the token down. Early replies may therefore say "no widget", and the read is repeated
    // until the button is visible.
    EXPECT_EQ(ask_until(*client, "read loginButton 0", "[test-trace] ", "[test-trace] read loginButton 0 visible= true"),
              "[test-trace] read loginButton 0 visible= true enabled= true checked= false text= 登录");
    client->write_line("close-sign-in");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
