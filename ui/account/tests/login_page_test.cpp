// The login page: remembered values, fields, tabs, check boxes and rebuilds,
// against the real settings file and protected storage.
#include "app/platform/session_store.h"
#include "sys/protected_data.h"
#include "tests/support/log_capture.h"
#include "ui/components/legal_document_dialog.h"
#include "ui/account/login_page.h"
#include "ui/account/login_settings.h"
#include "ui/account/tests/sign_in_test_util.h"
#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/input.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/selection_button.h"
#include "ui/components/window_canvas.h"

#include <QFile>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <functional>

namespace orvane::test {
namespace {

using ui::components::Button;
using ui::components::CheckBox;
using ui::components::Input;
using ui::components::ParagraphLabel;
using ui::components::SelectionButton;

// Names the sealed account and password pair. The same string is also a key in the settings file,
// which is how the damage cases below can spoil the sealed bytes through QSettings.
const QString kLogin = QString::fromLatin1(ui::kLoginEntry);

// Reads the file itself rather than asking QSettings, so a test sees what really reached the disk.
// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray settings_file_bytes(const IsolatedEnvironment& env)
{
    QFile f(env.config_home() + "/Tarvo/Orvane.conf");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One case of the restore test: what is stored before the page is built, then what the page must
// show. `account` and `password` are the texts on the password tab, and the three flags are the
// expected states of the check boxes.
struct Restore {
    const char* name;
    std::function<void(QSettings&)> prepare;  // runs before the page is built
    QString account;
    QString password;
    bool remember;
    bool remember_phone;
    QString kept_phone;  // what the SMS tab shows
    bool agreement;
};

class LoginRestoreTest : public SignInTest, public ::testing::WithParamInterface<Restore> {};

// Stores the case's values, builds the window and compares the password tab first, then the SMS
// tab. The order matters because both tabs use the same two inputs, so the click at the end
// replaces the texts checked before it.
TEST_P(LoginRestoreTest, RestoresWhatWasRemembered)
{
    const Restore& r = GetParam();
    {
        // The block ends the life of this settings object, and sync() writes it out first, so the
        // window reads finished values.
        auto s = settings();
        r.prepare(*s);
        s->sync();
    }
    auto window = make_window();
    // Both inputs have the object name "loginInput", so only the index tells them apart: 0 is the
    // account or phone, 1 the password or code.
    auto* account = page_child<Input>(*window, "loginInput", 0);
    auto* secret = page_child<Input>(*window, "loginInput", 1);
    ASSERT_TRUE(account && secret);
    EXPECT_EQ(account->text(), r.account);
    EXPECT_EQ(secret->text(), r.password);
    EXPECT_EQ(window->remember_check()->isChecked(), r.remember);
    EXPECT_EQ(window->remember_phone_check()->isChecked(), r.remember_phone);
    EXPECT_EQ(window->agreement_check()->isChecked(), r.agreement);
    // Building the page must drop the older key. The cases that stored it check the removal, and
    // the others check that it is not created.
    EXPECT_FALSE(settings()->contains("remember_account"));

    // Restoring fired no handler: nothing was forgotten or written.
    if (r.remember) {
        // The sealed pair must survive the restore. Cases that expect an empty password pass here
        // whatever is stored, because some of them never seal a pair.
        EXPECT_TRUE(platform::read_protected_value(kLogin) || r.password.isEmpty());
    }

    window->sms_tab()->click();
    // The click swaps in the SMS tab's own texts. The phone comes from the settings when it was
    // remembered, while the code always starts empty.
    EXPECT_EQ(account->text(), r.kept_phone);
    EXPECT_EQ(secret->text(), "");
}

// Seals an account together with its password. ASSERT_TRUE leaves only this helper, so a failed
// write marks the test as failed but the caller still goes on.
void pair(const QString& first, const QString& second)
{
    ASSERT_TRUE(platform::write_protected_value(kLogin, first, second));
}

INSTANTIATE_TEST_SUITE_P(
    SignIn, LoginRestoreTest,
    ::testing::Values(
        Restore {"Nothing", [](QSettings&) {}, "", "", false, false, "", false},
        Restore {"AccountAndPassword",
                 [](QSettings& s) {
                     s.setValue("account", "13800000000");
                     s.setValue("remember_password", true);
                     pair("13800000000", "demo1234");
                 },
                 "13800000000", "demo1234", true, false, "", false},
        Restore {"OlderKeyRemembers",
                 [](QSettings& s) {
                     // Only the older key is present, and it alone is enough to tick the box and
                     // bring the password back.
                     s.setValue("account", "a");
                     s.setValue("remember_account", true);
                     pair("a", "pw");
                 },
                 "a", "pw", true, false, "", false},
        Restore {"NewKeyWinsOverOlder",
                 [](QSettings& s) {
                     s.setValue("account", "a");
                     s.setValue("remember_account", true);
                     // The newer key says no while the older says yes. The newer one decides, so
                     // the box is off and the password stays hidden although a matching pair is
                     // sealed.
                     s.setValue("remember_password", false);
                     pair("a", "pw");
                 },
                 "a", "", false, false, "", false},
        Restore {"PairMustMatchExactly",
                 [](QSettings& s) {
                     // The trailing space is kept in the field, and "a " is not the sealed "a".
                     // The password therefore stays empty, yet the box keeps its stored state.
                     s.setValue("account", "a ");
                     s.setValue("remember_password", true);
                     pair("a", "pw");
                 },
                 "a ", "", true, false, "", false},
        Restore {"PairOfAnotherAccount",
                 [](QSettings& s) {
                     s.setValue("account", "13800000000");
                     s.setValue("remember_password", true);
                     // The sealed pair belongs to a different number than the stored account, so
                     // its password must not appear beside that account.
                     pair("13900000000", "other");
                 },
                 "13800000000", "", true, false, "", false},
        Restore {"PhoneKeptWhenRemembered",
                 [](QSettings& s) {
                     s.setValue("remember_phone", true);
                     s.setValue("sms_account", "13912345678");
                     s.setValue("agreement_accepted", true);
                 },
                 "", "", false, true, "13912345678", true},
        Restore {"PhoneIgnoredWhenNotRemembered",
                 [](QSettings& s) {
                     s.setValue("remember_phone", false);
                     // A number is stored but remembering is off, so the SMS tab must start empty
                     // instead of showing it.
                     s.setValue("sms_account", "13912345678");
                 },
                 "", "", false, false, "", false},
        Restore {"AccountLongerThanTheFieldNeverMatches",
                 [](QSettings& s) {
                     // Twelve digits in a field that holds 11: the text becomes "13800000000". The
                     // sealed account still has all twelve, so it differs from what the field
                     // shows and the password is not filled in.
                     s.setValue("account", "138000000001");
                     s.setValue("remember_password", true);
                     pair("138000000001", "pw");
                 },
                 "13800000000", "", true, false, "", false}),
    [](const ::testing::TestParamInfo<Restore>& info) { return std::string(info.param.name); });

// Damaged or foreign values: the page builds with an empty password and
// nothing in the settings changes but the older key's removal.
struct Damage {
    // One way to spoil a good remembered login. `spoil` gets the settings and the environment
    // because some cases edit stored values and others act on the key file.
    const char* name;
    std::function<void(QSettings&, const IsolatedEnvironment&)> spoil;
};

class LoginDamageTest : public SignInTest, public ::testing::WithParamInterface<Damage> {};

// Each case starts from a login that would restore, spoils it and then builds the page. Comparing
// whole file bytes catches any key that is rewritten, added or dropped, not just the ones a case
// touched.
TEST_P(LoginDamageTest, BuildsWithAnEmptyPasswordAndRewritesNothing)
{
    {
        // A complete, valid login comes first, so an empty password later can only be due to the
        // damage.
        auto s = settings();
        s->setValue("account", "a");
        s->setValue("remember_password", true);
        pair("a", "pw");
        s->sync();
    }
    {
        auto s = settings();
        GetParam().spoil(*s, env);
        // Added in each case after the spoiling, so the page has one permitted change to make
        // while everything else must stay as it was.
        s->setValue("remember_account", true);
        s->sync();
    }
    // Taken before the window exists. Further down the older key's line is cut from this copy, and
    // the result must equal the file after the build, byte for byte.
    QByteArray before = settings_file_bytes(env);
    auto window = make_window();
    ASSERT_TRUE(page_child<Input>(*window, "loginInput", 1));
    EXPECT_EQ(page_child<Input>(*window, "loginInput", 1)->text(), "");
    before.replace("remember_account=true\n", "");
    EXPECT_EQ(settings_file_bytes(env), before);
}

INSTANTIATE_TEST_SUITE_P(
    SignIn, LoginDamageTest,
    ::testing::Values(
        Damage {"NotBase64", [](QSettings& s, const IsolatedEnvironment&) { s.setValue(kLogin, "*not base64*"); }},
        Damage {"CutShort",
                [](QSettings& s, const IsolatedEnvironment&) {
                    // The cut is made on the decoded bytes, which are then encoded again. The
                    // value stays valid base64, so this case gets past decoding and fails on the
                    // sealed data, unlike the one above.
                    const QByteArray sealed = QByteArray::fromBase64(s.value(kLogin).toByteArray());
                    s.setValue(kLogin, sealed.left(sealed.size() - 5).toBase64());
                }},
        Damage {"AnotherKey",
                [](QSettings&, const IsolatedEnvironment&) {
                    // Once the key file is gone, sealing anything creates a new key. The stored
                    // entry is itself untouched, but it was sealed with the key that was removed.
                    QFile::remove(sys::protection_key_path());
                    ASSERT_TRUE(sys::protect_data("x", "y"));  // a fresh key
                }},
        Damage {"KeyFileMissing",
                [](QSettings&, const IsolatedEnvironment&) { QFile::remove(sys::protection_key_path()); }},
        Damage {"WrongTypes",
                [](QSettings& s, const IsolatedEnvironment&) {
                    // Lists where the page expects a string and two booleans. It must still build,
                    // and must not write converted values back.
                    s.setValue("account", QStringList {"a", "b"});
                    s.setValue("remember_password", QStringList {"x", "y"});
                    s.setValue("agreement_accepted", QStringList {"x", "y"});
                }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Walks through both tabs and checks that the same two inputs take on each mode's labels, hints,
// length limits and echo mode, and that only that mode's extra controls show.
TEST_F(SignInTest, FieldsFollowTheMode)
{
    auto window = make_window();
    auto* account = page_child<Input>(*window, "loginInput", 0);
    auto* secret = page_child<Input>(*window, "loginInput", 1);
    auto* account_label = page_child<ParagraphLabel>(*window, "loginAccountLabel");
    auto* secret_label = page_child<ParagraphLabel>(*window, "loginSecretLabel");
    ASSERT_TRUE(account && secret && account_label && secret_label);
    QWidget* page = page_of(*window);
    // isVisibleTo(page) asks whether the control would show if the page did, so the result does
    // not depend on the window being on screen. A missing control counts as not shown.
    const auto shown = [page](const char* name) {
        QWidget* w = page->findChild<QWidget*>(name);
        return w && w->isVisibleTo(page);
    };

    struct Mode {
        std::function<void()> select;
        QString account_label, secret_label, account_hint, secret_hint;
        int secret_max;
        QLineEdit::EchoMode echo;
        bool send_code, remember_phone, remember;
    };
    // The SMS tab comes first because the page starts on the password tab. This way both clicks
    // really change the mode, and the second also proves that the SMS settings are undone.
    const Mode modes[] = {
        {[&] { window->sms_tab()->click(); }, "手机号", "验证码", "未注册将自动注册", "4 位数字", 4, QLineEdit::Normal,
         true, true, false},
        {[&] { window->password_tab()->click(); }, "账号", "密码", "请输入账号或手机号", "6-20 位密码", 20,
         QLineEdit::Password, false, false, true},
    };
    for (const Mode& m : modes) {
        m.select();
        EXPECT_EQ(account_label->text(), m.account_label);
        EXPECT_EQ(secret_label->text(), m.secret_label);
        EXPECT_EQ(account->placeholderText(), m.account_hint);
        EXPECT_EQ(secret->placeholderText(), m.secret_hint);
        EXPECT_EQ(account->maxLength(), 11);
        EXPECT_EQ(secret->maxLength(), m.secret_max);
        EXPECT_EQ(secret->echoMode(), m.echo);
        EXPECT_EQ(shown("sendCodeButton"), m.send_code);
        EXPECT_EQ(shown("rememberPhoneCheck"), m.remember_phone);
        EXPECT_EQ(shown("rememberCheck"), m.remember);
        // Typing more than the field holds keeps its length.
        account->clear();
        // insert() obeys maxLength as typing does: 15 ones leave 11, and 25 twos leave 4 in SMS
        // mode or 20 in password mode.
        account->insert(QString(15, '1'));
        EXPECT_EQ(account->text().size(), 11);
        secret->clear();
        secret->insert(QString(25, '2'));
        EXPECT_EQ(secret->text().size(), m.secret_max);
    }
}

// Gives each mode its own texts and switches back and forth. The inputs are shared, so a text
// survives only if it is saved on leaving a tab and put back on return.
TEST_F(SignInTest, TabsKeepEachModesTextsWithoutRebuilding)
{
    auto window = make_window();
    auto* account = page_child<Input>(*window, "loginInput", 0);
    auto* secret = page_child<Input>(*window, "loginInput", 1);
    // Goes null if the page is destroyed, so the comparison at the end cannot be fooled by a new
    // page at the same address.
    QPointer<QWidget> page = page_of(*window);
    account->setText("acct");
    secret->setText("password1");
    window->sms_tab()->click();
    EXPECT_TRUE(window->sms_mode());
    EXPECT_EQ(account->text(), "");
    account->setText("13912345678");
    secret->setText("1234");
    window->password_tab()->click();
    EXPECT_EQ(account->text(), "acct");
    EXPECT_EQ(secret->text(), "password1");
    window->sms_tab()->click();
    EXPECT_EQ(account->text(), "13912345678");
    EXPECT_EQ(secret->text(), "1234");
    EXPECT_TRUE(window->sms_tab()->isChecked());
    EXPECT_FALSE(window->password_tab()->isChecked());

    // The current tab again: nothing saved or restored, the status cleared.
    account->setText("139");
    // Puts a message in place first, so that the clearing by the next click can be seen.
    ui::show_login_message(window->status_label(), "x", true);
    window->sms_tab()->click();
    EXPECT_EQ(account->text(), "139");
    EXPECT_TRUE(window->sms_tab()->isChecked());
    EXPECT_EQ(window->status_label()->text(), "");
    // Leaving and returning must bring back "139", the edit made since the last switch, and not
    // the earlier "13912345678".
    window->password_tab()->click();
    window->sms_tab()->click();
    EXPECT_EQ(account->text(), "139");
    EXPECT_EQ(page_of(*window), page.data());
    EXPECT_EQ(page_child<Input>(*window, "loginInput", 0), account);
}

// Clicks each box and reads the settings straight afterwards, without a sign-in. The two remember
// boxes differ: the phone box stores both states, the password box only the off state.
TEST_F(SignInTest, CheckBoxesWriteTheSettingsAtOnce)
{
    {
        auto s = settings();
        s->setValue("account", "a");
        s->setValue("remember_password", true);
        s->setValue("remember_phone", true);
        s->setValue("sms_account", "139");
        pair("a", "pw");
    }
    auto window = make_window();
    ASSERT_TRUE(window->remember_check()->isChecked());

    window->remember_check()->click();  // off
    // Compared as text on purpose: a missing key would read as "", while toBool() would call both
    // cases false.
    EXPECT_EQ(settings()->value("remember_password").toString(), "false");
    // Switching off also forgets the sealed pair, checked as a settings key and through the
    // protected storage.
    EXPECT_FALSE(settings()->contains(kLogin));
    EXPECT_FALSE(platform::read_protected_value(kLogin));
    window->remember_check()->click();  // on: written only after a sign-in
    EXPECT_EQ(settings()->value("remember_password").toString(), "false");

    window->sms_tab()->click();
    window->remember_phone_check()->click();  // off
    EXPECT_EQ(settings()->value("remember_phone").toString(), "false");
    // Switching off deletes the kept number too, so nothing is left to restore if the box is
    // ticked again.
    EXPECT_FALSE(settings()->contains("sms_account"));
    window->remember_phone_check()->click();
    EXPECT_EQ(settings()->value("remember_phone").toString(), "true");

    window->agreement_check()->click();
    EXPECT_EQ(settings()->value("agreement_accepted").toString(), "true");
    // Looks in the file, because a value could be visible through QSettings before it has been
    // written to disk.
    EXPECT_TRUE(settings_file_bytes(env).contains("agreement_accepted=true"));
    window->agreement_check()->click();
    EXPECT_TRUE(settings_file_bytes(env).contains("agreement_accepted=false"));
}

TEST_F(SignInTest, ErrorsShowInRedAndARebuildReplacesThePage)
{
    auto window = make_window();
    window->show();
    // These pointers go null on destruction. Finding them null right after show_login_page()
    // proves that the old page, canvas and input are destroyed before it returns, not merely
    // hidden.
    QPointer<QWidget> old_page = page_of(*window);
    QPointer<ui::WindowCanvas> old_canvas = window->canvas();
    QPointer<Input> old_input = window->account_input();
    old_input->setText("typed");

    core::ApiError expired {core::ApiError::LoginExpired, "登录已过期，请重新登录"};
    window->show_login_page(expired);
    EXPECT_FALSE(old_page);
    EXPECT_FALSE(old_canvas);
    EXPECT_FALSE(old_input);
    ParagraphLabel* status = window->status_label();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), QString::fromUtf8("登录已过期，请重新登录"));
    EXPECT_TRUE(renders_colour(status, QColor("#b2463e")));
    EXPECT_EQ(window->account_input()->text(), "");  // the page starts from the settings
    EXPECT_FALSE(window->sms_mode());

    // An error of kind None with no text must leave the status empty, so the previous message does
    // not carry over to the new page.
    window->show_login_page(core::ApiError {core::ApiError::None, ""});
    EXPECT_EQ(window->status_label()->text(), "");

    // Service text is never markup.
    window->show_login_page(core::ApiError {core::ApiError::Server, "<b>x</b>"});
    // With PlainText the label shows "<b>" as characters, whereas Qt's automatic format could
    // render it as bold.
    EXPECT_EQ(window->status_label()->textFormat(), Qt::PlainText);
}

// Opens both documents in turn from the login page and checks title, document, page count, owner
// and closing button for each.
TEST_F(SignInTest, TheAgreementLinksOpenTheirDocuments)
{
    auto window = make_window();
    QWidget* page = page_of(*window);
    const QList<Button*> links = page->findChildren<Button*>("agreementLink");
    ASSERT_EQ(links.size(), 2);
    const struct {
        int link;
        const char* title;
        const char* document;
        int pages;
    } cases[] = {{0, "用户协议", "user", 8}, {1, "隐私政策", "privacy", 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(links[c.link]->text(), QString::fromUtf8(c.title));
        links[c.link]->click();
        ui::components::LegalDocumentDialog* dialog = nullptr;
        // The dialog is found among the application's top-level widgets. Hidden ones are skipped,
        // so a dialog closed earlier is not taken for the new one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ui::components::LegalDocumentDialog*>(w); d && d->isVisible())
                dialog = d;
        ASSERT_NE(dialog, nullptr) << c.document;
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog->property("document").toString(), QString::fromLatin1(c.document));
        EXPECT_EQ(dialog->property("documentPageCount").toInt(), c.pages);
        EXPECT_EQ(dialog->owner(), ui::components::find_dialog_host(page));
        auto* done = dialog->panel()->findChild<QAbstractButton*>("legalDocumentDone");
        EXPECT_EQ(done->text(), "返回登录");
        EXPECT_EQ(dialog->panel()->findChild<QWidget*>("legalDocumentError"), nullptr);
        done->click();
        EXPECT_FALSE(dialog->isVisible());
        // Runs pending deleteLater() calls now, since no event loop turns between the rounds. The
        // closed dialog does not linger into the next search.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace orvane::test
