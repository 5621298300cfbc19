// The settings page and its dialogs on real widgets against the stand-in:
// the page's tree and rows, the close hint where the close dialog writes it,
// the support number on the clipboard with its toast, sign-out, the password
// change behind a really dragged captcha, and the kept version dialog.
#include "ui/account/settings_page.h"
#include "ui/account/tests/settings_test_util.h"
#include "ui/account/settings_rows.h"

#include "tests/support/log_capture.h"
#include "tests/support/pointer.h"
#include "tests/support/qstring_print.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/close_behaviour_dialog.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/line_label.h"
#include "ui/components/tests/captcha_puzzle.h"
#include "ui/components/tests/kit_test_util.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace orvane;
using namespace orvane::test;
using ui::components::FormDialog;

namespace {

using namespace settings_test;

const char kUpdate[] = "/api/app/clientUser/update";

// The release list travels as JSON text inside a string value, so the array is serialised
// compactly here and not nested as an object. Version "2.0.10" gives a link ending in
// "Tarvossa%20Setup%202.0.10.exe", whose decoded last part the installer row is expected to show.
QString release_reply_info(const QString& version, const QString& notes = QStringLiteral("修复问题"))
{
    const QJsonArray entries{QJsonObject{
        {"version_num", version},
        {"download_link", "https://dl.example.com/files/Tarvossa%20Setup%20" + version + ".exe"},
        {"up_date_content", notes}}};
    return QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

QJsonObject release_reply(const QString& version, const QString& notes = QStringLiteral("修复问题"))
{
    return QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"config_info",
                                                                                release_reply_info(version, notes)}}}}}};
}

// Masking needs exactly eleven digits once outer spaces are trimmed, and keeps the first three and
// last four. Whatever fails that test comes back as given, spaces included: " abc " stays " abc ",
// and "138 1234 5678" is kept because its spaces are inside.
TEST(MaskPhoneNumber, ElevenDigitsAreMaskedAnythingElseKept)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"13812345678", "138****5678"}, {" 13812345678 ", "138****5678"}, {"1381234567", "1381234567"},
        {"138123456789", "138123456789"}, {"abc", "abc"},  {" abc ", " abc "},
        {"+8613812345678", "+8613812345678"}, {"", ""},   {"138 1234 5678", "138 1234 5678"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::mask_phone_number(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(SettingsPageTest, TreeRowsAndDetails)
{
    make_page();
    EXPECT_EQ(page->objectName(), "settingsPage");
    auto* scroll = child<QScrollArea>("settingsScroll");
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->widgetResizable());
    EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
    QWidget* content = scroll->widget();
    ASSERT_EQ(content->objectName(), "settingsContent");
    EXPECT_EQ(content->layout()->contentsMargins(), QMargins(26, 24, 26, 29));
    EXPECT_EQ(content->layout()->itemAt(0)->widget()->objectName(), "settingsStatus");
    EXPECT_FALSE(child("settingsStatus")->isVisible());
    QWidget* card = content->layout()->itemAt(1)->widget();
    ASSERT_EQ(card->objectName(), "settingsCard");
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(26, 21, 26, 21));

    QWidget* account = card->findChild<QWidget*>(QStringLiteral("settingsAccountSection"));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->findChild<QWidget*>(QStringLiteral("settingsAvatar"))->size(), QSize(95, 95));
    auto* name = account->findChild<ui::components::LineLabel*>(QStringLiteral("settingsAccountName"));
    EXPECT_EQ(name->text(), "138****5678");
    EXPECT_EQ(name->toolTip(), "ID 10001");
    auto* sign_out = account->findChild<ui::components::Button*>(QStringLiteral("settingsSignOut"));
    ASSERT_TRUE(sign_out);
    EXPECT_EQ(sign_out->text(), "退出登录");
    EXPECT_EQ(sign_out->kind(), 0);

    const struct {
        const char* group;
        const char* title;
        const char* row;
        const char* label;
        QString detail;
    } rows[] = {
        {"settingsSecurityGroup", "账户与安全", "settingsChangePassword", "修改密码", "6-20 位字符"},
        {"settingsSecurityGroup", "账户与安全", "settingsTransfer", "转移云设备", "设备间转移"},
        // The tray choice as this desktop can carry it out (Xvfb: no tray).
        {"settingsApplicationGroup", "应用设置", "settingsCloseRow", "关闭应用时", "当前：" + ui::close_choice_text(true)},
        {"settingsApplicationGroup", "应用设置", "settingsVersion", "当前版本", "v2.0.4"},
        {"settingsRecordsGroup", "订单与帮助", "settingsOrderFoldSummary", "订单与续费记录", "总数 0 · 成功 0 · 失败 0"},
        {"settingsRecordsGroup", "订单与帮助", "settingsHelpFoldSummary", "帮助与关于",
         QStringLiteral("官方 QQ 群 %1").arg(kGroupNumber)},
    };
    // The order summary is waited for before the table is compared, because it may still be
    // loading when the page has just been built.
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") == "总数 0 · 成功 0 · 失败 0"; }));
    int previous_y = -1;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        QWidget* group = card->findChild<QWidget*>(QString::fromLatin1(r.group));
        ASSERT_TRUE(group);
        EXPECT_EQ(group->findChild<QLabel*>(QStringLiteral("settingsCardTitle"))->text(), QString::fromUtf8(r.title));
        auto* row = group->findChild<QPushButton*>(QString::fromLatin1(r.row));
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->property("settingRow").toBool());
        // Rows live in different groups, so their own y values can't be compared. Mapping to the
        // page gives one scale, and the strict increase proves the order of the table from top to
        // bottom. The start at -1 lets a first row at 0 pass.
        const int y = row->mapTo(page, QPoint(0, 0)).y();
        EXPECT_GT(y, previous_y);
        previous_y = y;
        EXPECT_EQ(row->findChild<QWidget*>(QStringLiteral("settingsRowIcon"))->size(), QSize(40, 40));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("settingsRowLabel"))->text(), QString::fromUtf8(r.label));
        // The close row's detail label has an object name of its own, so the generic name would
        // find nothing there.
        const char* detail_name = QLatin1String(r.row) == QLatin1String("settingsCloseRow") ? "settingsCloseHint"
                                                                                            : "settingsRowDetail";
        EXPECT_EQ(row->findChild<QLabel*>(QString::fromLatin1(detail_name))->text(), r.detail);
        ASSERT_TRUE(row->findChild<QWidget*>(QStringLiteral("settingsFoldArrow")));
    }
    EXPECT_EQ(child("settingsHelpFoldSummary")->property("copyText").toString(), kGroupNumber);

    // As drawn: the icon's pale plate, the grey arrow, the avatar's ring.
    const QImage icon = grab_image(child("settingsChangePassword")->findChild<QWidget*>("settingsRowIcon"));
    // In the 40 by 40 icon this point is near the left edge at mid-height, on the plate and clear
    // of the glyph. The glyph and arrow are counted with a colour tolerance instead, since
    // smoothed edges blend their colour into the background.
    EXPECT_EQ(pixel(icon, 3, 20), QColor("#fafafa"));
    EXPECT_GT(count_near(icon, QColor("#6b6b6b"), 40), 10);
    EXPECT_GT(count_near(grab_image(child("settingsChangePassword")->findChild<QWidget*>("settingsFoldArrow")),
                         QColor("#c0c0c0"), 20),
              3);
    const QImage avatar = grab_image(child("settingsAvatar"));
    // The avatar is 95 by 95, so (15, 47) lies inside at mid-height and (47, 0) is the top of the
    // ring. The ring gets a tolerance of 24 because its edge pixels are blended.
    EXPECT_EQ(pixel(avatar, 15, 47), QColor("#fafafa"));
    EXPECT_TRUE(close_to(pixel(avatar, 47, 0), QColor("#e8e8e8"), 24));
}

TEST_F(SettingsPageTest, CloseHintReadsWhereTheCloseDialogWrites)
{
    // The application's own default store says "tray": not where the choice lives.
    QSettings().setValue(QStringLiteral("ui/closeToTray"), true);
    // The two stores now disagree, so a hint that says "exit" can have come from the client store
    // alone.
    client_settings().setValue(QStringLiteral("ui/closeToTray"), false);
    make_page();
    EXPECT_EQ(detail_of("settingsCloseRow"), "当前：退出应用");
    // A missing key must read as the tray choice. The expected wording comes from
    // close_choice_text(true), because it depends on whether the desktop has a tray.
    client_settings().remove(QStringLiteral("ui/closeToTray"));
    make_page();
    EXPECT_EQ(detail_of("settingsCloseRow"), "当前：" + ui::close_choice_text(true));
    QSettings().remove(QStringLiteral("ui/closeToTray"));

    // "退出应用" + "完成" in the dialog changes the row at once.
    child<QPushButton>("settingsCloseRow")->click();
    // The dialog is looked up after click() has returned, so the row must open it without
    // blocking. A nested event loop here would stop the test before it could press the buttons.
    FormDialog* dialog = shown_dialog("settingsCloseDialog");
    ASSERT_TRUE(dialog);
    part<QAbstractButton>(dialog, QStringLiteral("settingsCloseExit"))->click();
    part<QAbstractButton>(dialog, QStringLiteral("settingsCloseDone"))->click();
    EXPECT_EQ(detail_of("settingsCloseRow"), "当前：退出应用");
    EXPECT_EQ(client_settings().value(QStringLiteral("ui/closeToTray")), QVariant(false));
    // The row changed above without a rebuild; a fresh page then shows that the choice was stored
    // and not just painted on the old row.
    make_page();
    EXPECT_EQ(detail_of("settingsCloseRow"), "当前：退出应用");
}

TEST_F(SettingsPageTest, HelpRowCopiesTheNumberAndCentresItsToast)
{
    make_page();
    auto* help = child<QPushButton>("settingsHelpFoldSummary");
    auto* toast = child<QLabel>("settingsHelpToast");
    ASSERT_TRUE(toast);
    EXPECT_FALSE(toast->isVisible());
    EXPECT_EQ(toast->text(), QStringLiteral("已复制 QQ 群号 %1").arg(kGroupNumber));
    // Two sizes show that the toast is placed anew on each click. Its centre lies at two thirds of
    // the height in whole pixels: 2 * 640 / 3 = 426, and 2 * 811 / 3 = 540. The expected position
    // repeats that integer rounding, so another order of the divisions could be one pixel off.
    for (const QSize size : {QSize(900, 640), QSize(733, 811)}) {
        SCOPED_TRACE(size.width());
        host->resize(size);
        ASSERT_TRUE(wait_until([&] { return page->size() == size; }));
        // Cleared on each pass, otherwise the number copied at the first size would satisfy the
        // check at the second.
        QGuiApplication::clipboard()->clear();
        help->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), kGroupNumber);
        ASSERT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->pos(), QPoint((size.width() - toast->width()) / 2,
                                       (2 * size.height()) / 3 - toast->height() / 2));
        EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Drawn dark, with white text.
        const QImage shot = grab_image(toast);
        EXPECT_EQ(pixel(shot, toast->width() / 2, 2), QColor("#111111"));
        EXPECT_GT(count_near(shot, Qt::white, 10), 20);
    }

    // A second click 1500 ms after the first keeps the toast until 2200 ms
    // after the second.
    toast->hide();
    help->click();
    QElapsedTimer since_first;
    since_first.start();
    spin_for(1500);
    help->click();
    QElapsedTimer since_second;
    since_second.start();
    // At 2400 ms the first click's 2200 ms are over while the second click is only about 900 ms
    // old. A toast still visible here proves that the second click restarted the timer.
    ASSERT_TRUE(wait_until([&] { return since_first.elapsed() >= 2400; }));
    EXPECT_TRUE(toast->isVisible());
    ASSERT_TRUE(wait_until([&] { return !toast->isVisible(); }, 5000));
    // Qt's coarse timers may fire up to 5% early, so the bound is 2200 * 95 / 100 = 2090 ms.
    EXPECT_GE(since_second.elapsed(), 2200 * 95 / 100);
}

TEST_F(SettingsPageTest, HoverMarksTheRowLabel)
{
    make_page();
    auto* row = child<QPushButton>("settingsVersion");
    auto* label = row->findChild<QLabel*>(QStringLiteral("settingsRowLabel"));
    move_mouse_to_centre(row);
    ASSERT_TRUE(wait_until([&] { return label->property("rowHovered").toBool(); }));
    move_mouse_off(row);
    // An unset property also converts to false, so isValid() makes sure that leaving the row wrote
    // false explicitly.
    ASSERT_TRUE(wait_until([&] { return label->property("rowHovered").isValid() && !label->property("rowHovered").toBool(); }));
}

TEST_F(SettingsPageTest, SignOutAsksFirst)
{
    int signed_out = 0;
    make_page("13812345678", [&] { ++signed_out; });
    SeenMessage seen;
    // The answer has to be armed before the click: the question is shown and answered before
    // click() returns, which is why the checks can follow without a wait.
    answer_message(false, &seen);
    child<QPushButton>("settingsSignOut")->click();
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(seen.title, "退出登录");
    EXPECT_EQ(seen.text, "确定退出当前账号吗？");
    EXPECT_EQ(seen.confirm, "退出");
    EXPECT_EQ(seen.cancel, "取消");
    EXPECT_EQ(signed_out, 0);

    answer_message(true, &seen);
    child<QPushButton>("settingsSignOut")->click();
    EXPECT_EQ(signed_out, 1);

    // No callback: confirming does nothing (and nothing breaks).
    make_page();
    SeenMessage again;
    answer_message(true, &again);
    child<QPushButton>("settingsSignOut")->click();
    EXPECT_TRUE(again.seen);
    EXPECT_EQ(signed_out, 1);
}

// The password dialog's parts.
struct PasswordDialog {
    QPointer<FormDialog> dialog;
    ui::components::Input* phone = nullptr;
    ui::components::Input* code = nullptr;
    ui::components::Input* password = nullptr;
    ui::components::Input* confirm = nullptr;
    QPushButton* send = nullptr;
    QPushButton* submit = nullptr;
    QLabel* status = nullptr;

    static PasswordDialog find()
    {
        PasswordDialog d;
        d.dialog = shown_dialog("settingsPasswordDialog");
        d.phone = part<ui::components::Input>(d.dialog, QStringLiteral("settingsPasswordPhone"));
        d.code = part<ui::components::Input>(d.dialog, QStringLiteral("settingsPasswordCode"));
        d.password = part<ui::components::Input>(d.dialog, QStringLiteral("settingsPasswordNew"));
        d.confirm = part<ui::components::Input>(d.dialog, QStringLiteral("settingsPasswordConfirm"));
        d.send = part<QPushButton>(d.dialog, QStringLiteral("settingsPasswordSendCode"));
        d.submit = part<QPushButton>(d.dialog, QStringLiteral("settingsPasswordSubmit"));
        d.status = part<QLabel>(d.dialog, QStringLiteral("settingsPasswordStatus"));
        return d;
    }
    QString colour() const { return status->styleSheet(); }
    // Sets the text directly instead of typing it. QLineEdit still cuts text at maxLength here, so
    // a test that needs a longer code must raise the limit first.
    void fill(const QString& code_text, const QString& new_password, const QString& again) const
    {
        code->setText(code_text);
        password->setText(new_password);
        confirm->setText(again);
    }
    // Cancel leaves the deletion to the event loop. Sending the deferred deletes at once means the
    // dialog is really gone on return, and a test can check for null or open a new one.
    void close() const
    {
        part<QAbstractButton>(dialog, QStringLiteral("settingsPasswordCancel"))->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

class PasswordDialogTest : public SettingsPageTest {
protected:
    // The page is made only if there is none, so the phone argument is ignored once a page exists;
    // call make_page first to change the number. The check is EXPECT because a fatal gtest
    // assertion can't be used in a function that returns a value.
    PasswordDialog open(const std::string& phone = "13812345678")
    {
        if (!page)
            make_page(phone);
        child<QPushButton>("settingsChangePassword")->click();
        PasswordDialog d = PasswordDialog::find();
        EXPECT_TRUE(d.dialog && d.status);
        return d;
    }
};

TEST_F(PasswordDialogTest, FormAndANewDialogPerClick)
{
    PasswordDialog d = open();
    ASSERT_TRUE(d.phone && d.code && d.password && d.confirm && d.send && d.submit);
    EXPECT_EQ(d.dialog->title_label()->text(), "修改密码");
    EXPECT_EQ(d.phone->text(), "138****5678");
    EXPECT_TRUE(d.phone->isReadOnly());
    EXPECT_EQ(d.code->placeholderText(), "4 位数字");
    EXPECT_EQ(d.code->maxLength(), 4);
    QTest::keyClicks(d.code, QStringLiteral("12345"));
    EXPECT_EQ(d.code->text(), "1234");
    EXPECT_EQ(d.send->text(), "获取验证码");
    EXPECT_EQ(d.password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.password->placeholderText(), "6-20 位字符");
    EXPECT_EQ(d.confirm->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.confirm->placeholderText(), "再输入一次");
    EXPECT_EQ(d.submit->text(), "确定修改");
    EXPECT_EQ(part<QAbstractButton>(d.dialog, QStringLiteral("settingsPasswordCancel"))->text(), "取消");
    QStringList captions;
    // The captions are recognised by their fixed width of 116. Changing that width in the dialog
    // empties this list, so both have to change together.
    for (auto* label : d.dialog->panel()->findChildren<ui::components::LineLabel*>()) {
        if (label->width() == 116)
            captions << label->text();
    }
    EXPECT_EQ(captions, (QStringList{"手机号", "验证码", "新密码", "确认新密码"}));
    // The inputs sit beside their captions, in order down the form.
    const auto y_of = [&](QWidget* w) { return w->mapTo(d.dialog->panel(), QPoint()).y(); };
    // The layout may not have settled right after the dialog is shown; until then positions could
    // compare equal, so the last pair is waited for before the others are read.
    ASSERT_TRUE(wait_until([&] { return y_of(d.confirm) > y_of(d.password); }));
    EXPECT_LT(y_of(d.phone), y_of(d.code));
    EXPECT_LT(y_of(d.code), y_of(d.password));
    // The button and the input may differ in height, so their centres are compared. One pixel is
    // allowed because halving an odd height rounds down.
    EXPECT_LE(std::abs(y_of(d.send) + d.send->height() / 2 - (y_of(d.code) + d.code->height() / 2)), 1);

    d.close();
    EXPECT_TRUE(d.dialog.isNull());
    PasswordDialog second = open();
    EXPECT_TRUE(second.code->text().isEmpty());
    second.close();
}

TEST_F(PasswordDialogTest, NoPhoneNoCaptchaAndAClosedCaptchaSendsNothing)
{
    // A phone of two spaces counts as empty. The refusal must come before the captcha, so no
    // puzzle may be open afterwards.
    PasswordDialog d = open("  ");
    d.send->click();
    EXPECT_EQ(d.status->text(), "手机号为空，无法发送验证码");
    EXPECT_FALSE(Puzzle::find().dialog);
    d.close();

    // A new page is needed, because open() would otherwise reuse the one with the blank number.
    make_page();
    d = open();
    // Armed before the click, as the puzzle has been closed by the time click() returns. Closing
    // it must leave the send button usable and no request behind.
    answer_next_puzzle(false);
    d.send->click();
    EXPECT_EQ(d.status->text(), "已取消验证，验证码未发送");
    EXPECT_TRUE(d.send->isEnabled());
    EXPECT_EQ(standin().count("/generateCode"), 0);
}

TEST_F(PasswordDialogTest, CodeSentBehindThePassedCaptchaThenCountsDown)
{
    // A message of "成功" or an empty one is replaced by a sentence with the masked number. Other
    // text is shown as received, and the tags in the third row prove that the label doesn't
    // interpret markup.
    const struct {
        QJsonObject reply;
        QString shown;
    } cases[] = {
        {{{"code", 200}, {"msg", "成功"}}, "验证码已发送至 138****5678"},
        {{{"code", 200}, {"msg", ""}}, "验证码已发送至 138****5678"},
        {{{"code", 200}, {"msg", "<b>已发送</b>"}}, "<b>已发送</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // Forgets earlier requests, so that the count of exactly one below belongs to this case.
        standin().reset();
        standin().script_json("GET", "/generateCode", c.reply);
        PasswordDialog d = open();
        answer_next_puzzle(true);
        d.send->click();
        EXPECT_FALSE(d.send->isEnabled());
        EXPECT_EQ(d.status->text(), "正在发送验证码...");
        ASSERT_TRUE(wait_until([&] { return d.status->text() != "正在发送验证码..."; }));
        QElapsedTimer since_reply;
        since_reply.start();
        // The countdown starts with the reply, which a loaded machine may
        // have handled a while before the wait above saw it.
        auto* timer = d.dialog->findChild<QTimer*>(QStringLiteral("settingsPasswordCountdown"));
        // Interval minus remaining time is how long the countdown has already run: with 940 ms
        // left of 1000 it began 60 ms ago. That share is added to the elapsed time below, so a
        // late wake-up doesn't make the first tick look too early. Without a running timer it is
        // 0, and the assertion further down reports it.
        const qint64 started_ago = timer && timer->isActive() ? timer->interval() - timer->remainingTime() : 0;
        EXPECT_EQ(d.status->text(), c.shown);
        EXPECT_EQ(d.status->textFormat(), Qt::PlainText);
        EXPECT_EQ(d.colour(), "color:#111111;");
        const QJsonArray sent = standin().requests("/generateCode", "GET");
        ASSERT_EQ(sent.size(), 1);
        // The request carries the full number even though the dialog displays the masked one.
        EXPECT_EQ(sent[0].toObject().value("query").toArray().at(0).toArray(), (QJsonArray{"phone", "13812345678"}));
        EXPECT_EQ(d.send->text(), "重新获取(60s)");
        EXPECT_FALSE(d.send->isEnabled());
        // The window's own focus widget is asked, because hasFocus() would also need the window to
        // be active on the desktop.
        EXPECT_EQ(d.code->window()->focusWidget(), d.code);
        // Only the first case goes through the countdown. The reference points into the array, so
        // comparing addresses tells which case this is.
        if (&c != &cases[0]) {
            d.close();
            continue;
        }
        // One second later "(59s)", driven by the countdown timer; then the
        // rest of the minute at a faster pace, tick by tick, to "获取验证码".
        ASSERT_TRUE(timer && timer->isActive());
        EXPECT_EQ(timer->interval(), 1000);
        int ticks = 0;
        bool enabled_early = false;
        QString before_last;
        // The dialog's own slot was connected earlier and Qt calls slots in connection order, so
        // the button already shows the new text when this runs. After tick 59 that is 60 - 59 = 1
        // second. The lambda refers to locals; d.close() deletes the timer with its dialog before
        // they go out of scope.
        QObject::connect(timer, &QTimer::timeout, [&] {
            ++ticks;
            enabled_early = enabled_early || (ticks < 60 && d.send->isEnabled());
            if (ticks == 59)
                before_last = d.send->text();
        });
        ASSERT_TRUE(wait_until([&] { return d.send->text() == "重新获取(59s)"; }, 3000));
        EXPECT_GE(started_ago + since_reply.elapsed(), 900);
        EXPECT_EQ(ticks, 1);
        // A new interval restarts the running timer, so the 59 remaining ticks take roughly 59 * 2
        // = 118 ms instead of a minute. The tick count stays at 60 because the countdown is driven
        // by ticks and not by the clock.
        timer->setInterval(2);
        ASSERT_TRUE(wait_until([&] { return d.send->isEnabled(); }));
        EXPECT_EQ(ticks, 60);
        EXPECT_FALSE(enabled_early);
        EXPECT_EQ(before_last, "重新获取(1s)");
        EXPECT_EQ(d.send->text(), "获取验证码");
        EXPECT_FALSE(timer->isActive());
        d.close();
    }
}

TEST_F(PasswordDialogTest, ARefusedCodeRequestShowsTheMessageAndFreesTheButton)
{
    standin().script_json("GET", "/generateCode", QJsonObject{{"code", 500}, {"msg", "<b>发送过于频繁</b>"}});
    PasswordDialog d = open();
    answer_next_puzzle(true);
    d.send->click();
    // The button is disabled while the request runs, so its release marks the handled reply. A
    // refusal must start no countdown, and the label therefore stays the ordinary one.
    ASSERT_TRUE(wait_until([&] { return d.send->isEnabled(); }));
    EXPECT_EQ(d.status->text(), "<b>发送过于频繁</b>");
    EXPECT_EQ(d.colour(), "color:#b2463e;");
    EXPECT_EQ(d.send->text(), "获取验证码");
}

TEST_F(PasswordDialogTest, SubmitChecksWhatWasTyped)
{
    standin().script_json("POST", kUpdate, QJsonObject{{"code", 400}, {"msg", "验证码错误"}});
    const QString twenty(20, QLatin1Char('p'));
    // The code is trimmed before it is checked and sent, so " 1234 " passes, while a space inside
    // is refused. Passwords are not trimmed: " abcdef " counts as 8 characters, is sent with its
    // spaces and doesn't match "abcdef". Lengths are tried on both sides of the limits, 5 and 6,
    // 20 and 21. Each refused row breaks a single rule, so the table says nothing about the order
    // of the checks.
    const struct {
        QString code;
        QString password;
        QString confirm;
        QString refusal;  // empty: sent
        QString sent_code;
    } cases[] = {
        {"12345", "abcdef", "abcdef", "验证码为 4 位数字", {}},
        {"12 34", "abcdef", "abcdef", "验证码为 4 位数字", {}},
        {"12a4", "abcdef", "abcdef", "验证码为 4 位数字", {}},
        {" 1234 ", "abcdef", "abcdef", {}, "1234"},
        {"1234", "abcde", "abcde", "密码长度应为 6-20 个字符", {}},
        {"1234", twenty + "p", twenty + "p", "密码长度应为 6-20 个字符", {}},
        {"1234", twenty, twenty, {}, "1234"},
        {"1234", " abcdef ", " abcdef ", {}, "1234"},
        {"1234", " abcdef ", "abcdef", "两次输入的密码不一致", {}},
        {"1234", "abcdef", "abcdeg", "两次输入的密码不一致", {}},
    };
    PasswordDialog d = open();
    // The input stops at four characters; the check holds for any text.
    d.code->setMaxLength(32);
    for (const auto& c : cases) {
        SCOPED_TRACE((c.code + "|" + c.password + "|" + c.confirm).toStdString());
        standin().reset();
        // The token is registered again for the account after the reset, so that the update
        // request is still made by a signed-in user.
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{kToken, "10001"}}}});
        // Accepted input is answered with a refusal on purpose: a success would close the dialog,
        // and the next row needs it again.
        standin().script_json("POST", kUpdate, QJsonObject{{"code", 400}, {"msg", "验证码错误"}});
        // Neighbouring rows expect the same text, so without clearing, the message of the row
        // before could pass for this one.
        d.status->clear();
        d.fill(c.code, c.password, c.confirm);
        d.submit->click();
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(d.status->text(), c.refusal);
            // Gives a request sent by mistake time to arrive before the count is read; an
            // immediate zero would prove little.
            spin_for(50);
            EXPECT_EQ(standin().count(kUpdate), 0);
            continue;
        }
        EXPECT_EQ(d.status->text(), "正在提交...");
        ASSERT_TRUE(wait_until([&] { return d.status->text() == "验证码错误"; }));
        const QJsonArray sent = standin().requests(kUpdate, "POST");
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(body_of(sent[0]).value("code"), c.sent_code);
        EXPECT_EQ(body_of(sent[0]).value("password"), c.password);
    }
}

TEST_F(PasswordDialogTest, ChangedWithTheCodeTheServiceSent)
{
    // Log lines are captured from here on, so that the end of the test can search them for the
    // password and the code.
    qInstallMessageHandler(capture_log_message);
    clear_log();
    const QString password = QStringLiteral("Qm-7731xz");
    PasswordDialog d = open("13800000000");
    EXPECT_EQ(d.phone->text(), "138****0000");
    answer_next_puzzle(true);
    d.send->click();
    ASSERT_TRUE(wait_until([&] { return d.colour() == "color:#111111;"; }));
    d.fill("1234", password, password);
    SeenMessage seen;
    answer_message(true, &seen);
    d.submit->click();
    EXPECT_EQ(d.status->text(), "正在提交...");
    // The success message appears only after the reply, so it is waited for, unlike the sign-out
    // question. Its cancel text is empty because it is a notice with one button.
    ASSERT_TRUE(wait_until([&] { return seen.seen; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.dialog.isNull());
    EXPECT_EQ(seen.title, "修改密码");
    EXPECT_EQ(seen.text, "密码修改成功！");
    EXPECT_EQ(seen.confirm, "确定");
    EXPECT_TRUE(seen.cancel.isEmpty());

    const QJsonArray sent = standin().requests(kUpdate, "POST");
    ASSERT_EQ(sent.size(), 1);
    // The whole body is compared, so an additional field fails too. The id must be a number and
    // the phone unmasked.
    EXPECT_EQ(body_of(sent[0]), (QJsonObject{{"id", 10001}, {"phone", "13800000000"}, {"code", "1234"},
                                             {"password", password}}));
    EXPECT_EQ(StandIn::header(sent[0].toObject(), "Authorization"), QStringLiteral("Bearer ") + kToken);

    // The service now signs the account in with the new password.
    std::optional<core::LoginResult> result;
    // Signing in through the API shows that the new password really took effect on the service,
    // beyond the message in the dialog.
    api->login(core::LoginRequest{0, "13800000000", password.toStdString(), true, {}},
               [&](core::LoginResult r) { result = std::move(r); });
    ASSERT_TRUE(wait_until([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok) << result->error;

    // The default handler is restored before the checks below, so what they print isn't captured
    // as well.
    qInstallMessageHandler(nullptr);
    // The code is searched for with its quotes, as a JSON value would appear. Bare digits could
    // turn up inside a longer number and fail the test for no reason.
    for (const QString& line : logged(QString()))
        EXPECT_FALSE(line.contains(password) || line.contains("\"1234\"")) << line.toStdString();
}

TEST_F(PasswordDialogTest, ARefusedChangeKeepsTheInputs)
{
    standin().script_json("POST", kUpdate, QJsonObject{{"code", 400}, {"msg", "<b>验证码已过期</b>"}});
    PasswordDialog d = open();
    d.fill("4321", "abcdefg", "abcdefg");
    d.submit->click();
    // The error colour is the sign that the refusal has been handled. The inputs are read after
    // it, because clearing them would happen at that point.
    ASSERT_TRUE(wait_until([&] { return d.colour() == "color:#b2463e;"; }));
    EXPECT_EQ(d.status->text(), "<b>验证码已过期</b>");
    EXPECT_EQ(d.status->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.code->text(), "4321");
    EXPECT_EQ(d.password->text(), "abcdefg");
    EXPECT_EQ(d.confirm->text(), "abcdefg");
    EXPECT_TRUE(d.dialog && d.dialog->isVisible());
    // The button stays usable: a second click is a second request.
    d.submit->click();
    ASSERT_TRUE(wait_until([&] { return standin().count(kUpdate) == 2; }));
}

TEST_F(PasswordDialogTest, RepliesAfterTheDialogClosedChangeNothing)
{
    standin().script("GET", "/generateCode", QJsonObject{{"hold", "sms"}, {"json", QJsonObject{{"code", 200}}}});
    standin().script("POST", kUpdate, QJsonObject{{"hold", "change"}, {"json", QJsonObject{{"code", 200}}}});
    PasswordDialog d = open();
    answer_next_puzzle(true);
    d.send->click();
    d.fill("1234", "abcdefg", "abcdefg");
    d.submit->click();
    ASSERT_TRUE(wait_until([&] { return standin().count(kUpdate) == 1 && standin().count("/generateCode") == 1; }));
    d.close();
    ASSERT_TRUE(d.dialog.isNull());
    standin().release("sms");
    standin().release("change");
    // Leaves time for the late replies to be delivered. A callback that still touched the deleted
    // dialog, or announced the change, would show up in this interval.
    spin_for(400);
    EXPECT_FALSE(shown_dialog("appMessageDialog"));
    EXPECT_FALSE(shown_dialog("settingsPasswordDialog"));
}

// The version dialog's parts.
struct VersionDialog {
    QPointer<FormDialog> dialog;
    QLabel* client = nullptr;
    QLabel* server = nullptr;
    QLabel* notes = nullptr;
    QLabel* installer = nullptr;
    QLabel* status = nullptr;
    QPushButton* check = nullptr;
    QPushButton* close = nullptr;

    // The value labels share one object name, so the row is found first and the label inside it
    // second. A missing row gives null, which open() checks for the server value.
    static QLabel* value(FormDialog* dialog, const char* row)
    {
        QWidget* frame = part(dialog, QString::fromLatin1(row));
        return frame ? frame->findChild<QLabel*>(QStringLiteral("settingsRowValue")) : nullptr;
    }
    static VersionDialog of(FormDialog* dialog)
    {
        VersionDialog v;
        v.dialog = dialog;
        v.client = value(dialog, "settingsClientVersion");
        v.server = value(dialog, "settingsReleaseVersion");
        v.notes = value(dialog, "settingsReleaseNotes");
        v.installer = value(dialog, "settingsInstaller");
        v.status = part<QLabel>(dialog, QStringLiteral("settingsReleaseStatus"));
        v.check = part<QPushButton>(dialog, QStringLiteral("settingsCheckUpdate"));
        v.close = part<QPushButton>(dialog, QStringLiteral("settingsVersionCancel"));
        return v;
    }
    // The client version is left out on purpose: it is known without a reply and is shown while
    // the other rows are still empty.
    bool rows_empty() const
    {
        return server->text().isEmpty() && notes->text().isEmpty() && installer->text().isEmpty() &&
               installer->toolTip().isEmpty();
    }
};

class VersionDialogTest : public SettingsPageTest {
protected:
    // The dialog is taken from the page and not searched for by name. A test that must set
    // something on the page before the first opening calls make_page itself.
    VersionDialog open()
    {
        if (!page)
            make_page();
        child<QPushButton>("settingsVersion")->click();
        VersionDialog v = VersionDialog::of(page->version_dialog());
        EXPECT_TRUE(v.dialog && v.dialog->isVisible());
        EXPECT_TRUE(v.server && v.status && v.check && v.close);
        return v;
    }
    // The check button is disabled while a read is running and enabled again after success and
    // failure alike, so it marks the end of both. It can't tell which of two overlapping reads has
    // finished.
    bool replied(const VersionDialog& v) { return wait_until([&] { return v.check->isEnabled(); }); }
};

TEST_F(VersionDialogTest, ReadsThePublishedRelease)
{
    // The reply is held so that the loading state can be checked first: empty rows, a disabled
    // button and the grey status.
    standin().script("GET", "/api/config/4",
                     QJsonObject{{"hold", "release"}, {"json", release_reply("2.0.10", "<b>x</b> 修复").value("json")}});
    VersionDialog v = open();
    EXPECT_EQ(v.dialog->title_label()->text(), "当前版本");
    EXPECT_EQ(v.client->text(), "v2.0.4");
    EXPECT_EQ(v.check->text(), "检查更新");
    EXPECT_EQ(v.close->text(), "关闭");
    EXPECT_FALSE(v.check->isEnabled());
    EXPECT_TRUE(v.rows_empty());
    EXPECT_EQ(v.status->text(), "正在读取版本信息…");
    EXPECT_EQ(v.status->styleSheet(), "color:#9a9a9a;");
    standin().release("release");
    ASSERT_TRUE(replied(v));
    EXPECT_EQ(v.server->text(), "v2.0.10");
    EXPECT_EQ(v.notes->text(), "<b>x</b> 修复");
    EXPECT_EQ(v.notes->textFormat(), Qt::PlainText);
    EXPECT_EQ(v.installer->text(), "Tarvossa Setup 2.0.10.exe");
    EXPECT_EQ(v.installer->toolTip(), "Tarvossa Setup 2.0.10.exe");
    EXPECT_EQ(v.status->text(), "有新版本，请点击“检查更新”下载");
    EXPECT_EQ(v.status->styleSheet(), "color:#9a9a9a;");
    const QJsonArray asked = standin().requests("/api/config/4", "GET");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(StandIn::header(asked[0].toObject(), "Authorization"), QStringLiteral("Bearer ") + kToken);
}

TEST_F(VersionDialogTest, VersionsCompareBySegments)
{
    const struct {
        const char* version;
        // Segments are compared as numbers: 2.0.10 is newer than 2.0.4 because 10 > 4, although as
        // text "10" sorts before "4". 2.1 is decided at the second segment and 1.9.99 at the
        // first. A published version older than the client also counts as up to date.
        const char* status;
    } cases[] = {
        {"2.0.10", "有新版本，请点击“检查更新”下载"},
        {"2.1", "有新版本，请点击“检查更新”下载"},
        {"2.0.4", "当前已是最新版本"},
        {"2.0.3", "当前已是最新版本"},
        {"1.9.99", "当前已是最新版本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        standin().script("GET", "/api/config/4", release_reply(QString::fromLatin1(c.version)));
        VersionDialog v = open();
        ASSERT_TRUE(replied(v));
        EXPECT_EQ(v.status->text(), QString::fromUtf8(c.status));
        v.close->click();
    }
}

TEST_F(VersionDialogTest, OneKeptDialogRefreshedOnEveryOpening)
{
    standin().script("GET", "/api/config/4",
                     QJsonArray{release_reply("2.0.10"),
                                QJsonObject{{"hold", "second"}, {"json", release_reply("2.0.3").value("json")}}});
    VersionDialog first = open();
    ASSERT_TRUE(replied(first));
    EXPECT_EQ(first.server->text(), "v2.0.10");
    first.close->click();
    // Runs any deletion that closing might have scheduled, so that the dialog's survival is proved
    // and not just a matter of timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first.dialog);
    EXPECT_FALSE(first.dialog->isVisible());

    VersionDialog again = open();
    EXPECT_EQ(again.dialog, first.dialog);
    EXPECT_EQ(again.check, first.check);
    // The values of the first opening must be gone before the second reply arrives, or the user
    // would take old data for a fresh result.
    EXPECT_TRUE(again.rows_empty());
    EXPECT_FALSE(again.check->isEnabled());
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/config/4") == 2; }));
    standin().release("second");
    ASSERT_TRUE(replied(again));
    EXPECT_EQ(again.server->text(), "v2.0.3");
    EXPECT_EQ(again.status->text(), "当前已是最新版本");
}

TEST_F(VersionDialogTest, OnlyTheLatestOpeningsReplyIsApplied)
{
    standin().script("GET", "/api/config/4",
                     QJsonArray{QJsonObject{{"hold", "older"}, {"json", release_reply("2.0.10", "older").value("json")}},
                                release_reply("2.0.3", "newer")});
    VersionDialog v = open();
    // A second opening while the first request is held makes the replies arrive in reverse order,
    // newer first.
    page->show_version_dialog();
    ASSERT_TRUE(replied(v));
    EXPECT_EQ(v.notes->text(), "newer");
    standin().release("older");
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/config/4") == 2; }));
    // The older reply has been released and gets time to arrive; it must be dropped and leave the
    // newer values standing.
    spin_for(400);
    EXPECT_EQ(v.notes->text(), "newer");
    EXPECT_EQ(v.server->text(), "v2.0.3");
}

TEST_F(VersionDialogTest, AnErrorShowsInRedAndCheckUpdateStillHandsOver)
{
    standin().script_json("GET", "/api/config/4", QJsonObject{{"code", 500}, {"msg", "<b>服务繁忙</b>"}});
    make_page();
    int handed_over = 0;
    bool hidden_when_handed = false;
    // The handler is set before the dialog opens. It records the visibility at the moment of the
    // call, because the dialog has to be hidden before control is handed over; a check after the
    // click couldn't show that order.
    page->set_check_update_handler([&] {
        ++handed_over;
        hidden_when_handed = !page->version_dialog()->isVisible();
    });
    VersionDialog v = open();
    ASSERT_TRUE(replied(v));
    EXPECT_EQ(v.status->text(), "<b>服务繁忙</b>");
    EXPECT_EQ(v.status->styleSheet(), "color:#b2463e;");
    EXPECT_TRUE(v.rows_empty());
    v.check->click();
    EXPECT_EQ(handed_over, 1);
    EXPECT_TRUE(hidden_when_handed);
    EXPECT_TRUE(v.dialog);
}

TEST_F(VersionDialogTest, AReplyAfterThePageWentChangesNothing)
{
    standin().script("GET", "/api/config/4", QJsonObject{{"hold", "late"}, {"json", release_reply("2.0.10").value("json")}});
    VersionDialog v = open();
    // The request has to be on its way before the page is deleted, otherwise there would be no
    // late reply to test.
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/config/4") == 1; }));
    // The dialog goes with its page, which the null check confirms. The reply released afterwards
    // finds neither, and the test passes if handling it touches nothing that was deleted.
    delete page.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(v.dialog.isNull());
    standin().release("late");
    spin_for(400);
}

}  // namespace
