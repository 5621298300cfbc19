// The device-limit list over a real host: kinds, groups, times, picking a
// card by mouse and keys, and the list's height against its host.
#include "ui/components/button.h"
#include "ui/components/line_label.h"
#include "ui/components/login_sessions_dialog.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/tests/kit_test_util.h"

#include "tests/support/wait.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane::ui::components;
using namespace orvane::test;
using orvane::core::LoginSession;

namespace {

// Once grouped, the cards stand as s-win, s-mac, s-phone, s-odd. Card indexes in the tests below
// follow that order and not this one: index 2 is the phone, which comes first here.
std::vector<LoginSession> mixed_sessions()
{
    // Service order mixes the kinds; the list groups them.
    return {{"s-phone", "iPhone 15", "2026-03-01T08:00:00Z"},
            {"s-odd", "PC", "2026-03-02T08:00:00Z"},
            {"s-win", "Windows 11", "2026-03-03T08:00:00Z"},
            {"s-mac", "MacBookAir", "2026-03-04T08:00:00Z"}};
}

// Searches at any depth, in child order. A group header yields its title and then its count, so
// joining with '|' gives one comparable string such as "电脑|2 台".
QStringList texts_of(const QWidget* widget)
{
    QStringList texts;
    for (const LineLabel* label : widget->findChildren<LineLabel*>())
        texts << label->text();
    return texts;
}

// The name has to exist below the card: findChild returns null otherwise, and the callers use the
// result without a check.
ParagraphLabel* label_of(QWidget* card, const char* name)
{
    return card->findChild<ParagraphLabel*>(QLatin1String(name));
}

class LoginSessionsTest : public ::testing::Test {
protected:
    void SetUp() override { host.reset(make_host(QSize(900, 1000))); }

    // Uses show() and not exec(), so the call returns at once and the test can drive the dialog
    // itself. The returned pointer does not own the dialog, which deletes itself after closing, so
    // don't use it past close().
    LoginSessionsDialog* open(const std::vector<LoginSession>& sessions)
    {
        auto* dialog = new LoginSessionsDialog(host.get(), sessions);
        dialog->show();
        dialog->raise();
        dialog->setFocus(Qt::OtherFocusReason);
        return dialog;
    }

    std::unique_ptr<QWidget> host;
};

TEST(LoginSessionKind, NamesReadAsTheirKind)
{
    // Kind 0 is listed under 电脑, 1 under 手机 and 2 under 类型未知. Case is ignored, but the known word
    // must start the name and end cleanly: "windows 10" is 0 while "Windows11" is 2, "android" is
    // 1 while "Androidx" is 2, and "my iPhone" is 2. A middle dot ends a word as a space does, as
    // in "Xiaomi·14".
    const struct {
        const char* name;
        int kind;
    } cases[] = {
        {"Windows", 0}, {"windows 10", 0}, {"macOS 14", 0}, {"MacBookAir", 0}, {"mac mini", 0},
        {"Macintosh", 0}, {"Mac", 0}, {"Linux", 0}, {"MAC STUDIO", 0}, {"电脑", 0},
        {"iPhone 15", 1}, {"Xiaomi·14", 1}, {"华为手机", 1}, {"荣耀 X50", 1}, {"android", 1}, {"Pixel", 1},
        {"小米·13", 1},
        {"Windows11", 2}, {"PC", 2}, {"Androidx", 2}, {"电脑城", 2}, {"", 2}, {"MacPro", 2}, {"my iPhone", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(login_session_kind(QString::fromUtf8(c.name)), c.kind) << c.name;
}

TEST(LoginSessionTime, TodayOtherDayAndUnparsable)
{
    // TZ is fixed to Asia/Shanghai (UTC+8, no daylight saving) for this test.
    const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime);
    // The instant is moved to local time before its day is compared with that of now. 15:59Z on 4
    // March is 23:59 here, still the day before, so the full date is shown; 17:00Z is already
    // 01:00 on the 5th. Empty or unparsable input leaves the bare prefix.
    const struct {
        const char* created;
        const char* shown;
    } cases[] = {
        {"2026-03-05T01:30:00Z", "登录于今天 09:30"},
        {"2026-03-04T17:00:00Z", "登录于今天 01:00"},  // yesterday in UTC, today here
        {"2026-03-04T15:59:00Z", "登录于2026/03/04 23:59"},
        {"2026-03-05T09:15:00.250+08:00", "登录于今天 09:15"},
        {"2025-12-31T10:05:00", "登录于2025/12/31 10:05"},  // no zone: local
        {"yesterday", "登录于"},
        {"", "登录于"},
        {"2026-13-40T99:00:00Z", "登录于"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(login_session_time_text(QString::fromUtf8(c.created), now), QString::fromUtf8(c.shown)) << c.created;
}

TEST_F(LoginSessionsTest, TextsGroupsAndNumbering)
{
    LoginSessionsDialog* dialog = open(mixed_sessions());
    EXPECT_EQ(dialog->objectName(), "loginSessions");
    const auto text = [&](const char* name) { return dialog->findChild<ParagraphLabel*>(name)->text(); };
    EXPECT_EQ(text("loginSessionsEyebrow"), "登录设备");
    EXPECT_EQ(text("loginSessionsTitle"), "已登录 4 台设备");
    EXPECT_EQ(text("loginSessionsDescription"), "请选择一台退出，再登录本机。");
    EXPECT_EQ(text("loginSessionsStatus"), "请选择要退出的设备");
    EXPECT_EQ(dialog->confirm_button()->text(), "退出所选设备并登录");
    EXPECT_FALSE(dialog->confirm_button()->isEnabled());
    EXPECT_EQ(dialog->findChild<Button*>("loginSessionsCancel")->text(), "取消");

    // The list in layout order: header, cards, header, ... .
    auto* list = dialog->findChild<QScrollArea*>("loginSessionsList")->widget();
    QStringList seen;
    QList<int> top_margins;
    for (int i = 0; i < list->layout()->count(); ++i) {
        // widget() is null for a spacer or a nested layout, so such items are skipped.
        QWidget* w = list->layout()->itemAt(i)->widget();
        if (!w)
            continue;
        // Headers are told from cards by object name alone. Whatever else sits in the layout is
        // read as a card and must hold the index and name labels.
        if (w->objectName() == QLatin1String("loginSessionsGroup")) {
            seen << texts_of(w).join('|');
            top_margins << w->layout()->contentsMargins().top();
        } else {
            seen << label_of(w, "loginSessionIndex")->text() + ' ' + label_of(w, "loginSessionName")->text() + ' ' +
                    w->property("sessionId").toString();
        }
    }
    // Numbering runs on across the groups: the phone is 3, not 1, because two computers come
    // before it.
    EXPECT_EQ(seen, QStringList({"电脑|2 台", "1 Windows 11 s-win", "2 MacBookAir s-mac", "手机|1 台",
                                 "3 iPhone 15 s-phone", "类型未知|1 台", "4 PC s-odd"}));
    // The top margin is the gap to the group above, so the first header has none.
    EXPECT_EQ(top_margins, QList<int>({0, 16, 16}));

    // An empty group has no header; the first one present starts at 0.
    dialog->close();
    dialog = open({{"a", "Androidx", "x"}, {"b", "vivo X100", "x"}});
    // Look the list up again, since the earlier pointer belongs to the dialog that was just
    // closed.
    list = dialog->findChild<QScrollArea*>("loginSessionsList")->widget();
    QStringList headers;
    for (QWidget* header : list->findChildren<QWidget*>("loginSessionsGroup"))
        headers << texts_of(header).join('|') + '@' + QString::number(header->layout()->contentsMargins().top());
    // The unknown device came first in the input, yet phones still lead: group order is fixed and
    // does not follow the service.
    EXPECT_EQ(headers, QStringList({"手机|1 台@0", "类型未知|1 台@16"}));
}

TEST_F(LoginSessionsTest, PickingByMouseAndKeys)
{
    LoginSessionsDialog* dialog = open(mixed_sessions());
    const auto& cards = dialog->cards();
    // Stops the test on a wrong count, because the fixed indexes below would read past the end.
    ASSERT_EQ(cards.size(), 4u);
    ASSERT_TRUE(wait_until([&] { return cards[0]->isVisible(); }));

    QTest::mouseClick(cards[2], Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_EQ(dialog->selected_id(), "s-phone");
    EXPECT_EQ(dialog->status_label()->text(), "已选择：iPhone 15");
    EXPECT_TRUE(dialog->confirm_button()->isEnabled());
    // All four cards are checked, so the three that were not clicked must keep the resting look:
    // grey name, blur 13 and offset 4.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const bool on = i == 2;
        EXPECT_EQ(cards[i]->property("selected").toBool(), on);
        EXPECT_EQ(label_of(cards[i], "loginSessionName")->styleSheet(), on ? "color:#111;" : "color:#898989;");
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(cards[i]->graphicsEffect());
        // The cast gives null when the card has no effect or one of another type; stop before it
        // is dereferenced.
        ASSERT_TRUE(shadow);
        EXPECT_EQ(shadow->blurRadius(), on ? 18 : 13);
        EXPECT_EQ(shadow->offset(), QPointF(0, on ? 5 : 4));
    }

    // Each key gets its own card, and none of them is the one selected before it, so every press
    // has to change the selection. Enter comes last and leaves s-odd selected, which the checks
    // below start from.
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        LoginSessionCard* card = cards[key == Qt::Key_Space ? 0 : key == Qt::Key_Return ? 1 : 3];
        card->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card, Qt::Key(key));
        EXPECT_EQ(dialog->selected_id(), card->property("sessionId").toString()) << key;
    }
    cards[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cards[0], Qt::Key_A);
    EXPECT_EQ(dialog->selected_id(), "s-odd") << "other keys pick nothing";

    // A release that ends a text selection in a label picks nothing; a
    // plain click on a label picks.
    ParagraphLabel* name = label_of(cards[1], "loginSessionName");
    name->setSelection(0, 3);
    ASSERT_TRUE(name->hasSelectedText());
    // Only the release is sent, with no press before it, so the selection made above is still
    // there when it is handled.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers at once and leaves ownership here, as an event on the stack requires;
    // postEvent would take it over and delete it later.
    QApplication::sendEvent(name, &release);
    EXPECT_EQ(dialog->selected_id(), "s-odd");
    QMouseEvent card_release(QEvent::MouseButtonRelease, QPointF(3, 3), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(cards[1], &card_release);
    EXPECT_EQ(dialog->selected_id(), "s-odd") << "the card's own release sees the selection too";
    // A full press and release on another label of the same card does pick, even though the name
    // had selected text a moment ago.
    QTest::mouseClick(label_of(cards[1], "loginSessionTime"), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(dialog->selected_id(), "s-mac");
}

TEST_F(LoginSessionsTest, CancelAndEscapeReject)
{
    for (bool escape : {false, true}) {
        // QPointer turns null when the dialog is destroyed, which is how the deletion is seen
        // below.
        QPointer<LoginSessionsDialog> dialog = open(mixed_sessions());
        QSignalSpy rejected(dialog.data(), &QDialog::rejected);
        if (escape)
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
        else
            dialog->findChild<Button*>("loginSessionsCancel")->click();
        EXPECT_EQ(rejected.count(), 1) << escape;
        // deleteLater only queues an event, and the test runs no event loop here, so that event
        // type is delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()) << "deletes itself when closed";
    }
}

TEST_F(LoginSessionsTest, ListHeightFollowsTheHost)
{
    // The rows fit the host height less 396, but at least 211: 1000 gives 604, 607 gives exactly
    // 211, and 600 would give 204 and is held at 211.
    for (auto [host_height, maximum] : {std::pair{600, 211}, std::pair{1000, 604}, std::pair{607, 211}}) {
        // Resized before the dialog opens, so the test covers the height found at opening and not
        // a later resize.
        host->resize(900, host_height);
        LoginSessionsDialog* dialog = open(mixed_sessions());
        auto* list = dialog->findChild<QScrollArea*>("loginSessionsList");
        EXPECT_EQ(list->minimumHeight(), 211) << host_height;
        EXPECT_EQ(list->maximumHeight(), maximum) << host_height;
        dialog->close();
    }
}

TEST_F(LoginSessionsTest, OddEntriesStillMakeCards)
{
    LoginSessionsDialog* dialog = open({{"e1", "", "not a time"}, {"e2", "<b>x</b>", ""}});
    ASSERT_EQ(dialog->cards().size(), 2u);
    for (LoginSessionCard* card : dialog->cards())
        EXPECT_EQ(label_of(card, "loginSessionTime")->text(), "登录于");
    QStringList headers;
    for (QWidget* header : dialog->findChildren<QWidget*>("loginSessionsGroup"))
        headers << texts_of(header).join('|');
    // An empty name counts as unknown, just like the markup one, so both share a single group.
    EXPECT_EQ(headers, QStringList({"类型未知|2 台"}));

    ParagraphLabel* name = label_of(dialog->cards()[1], "loginSessionName");
    // Device names come from outside the dialog, so markup in them must be shown as typed, both on
    // the card and in the status line.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), "<b>x</b>");
    dialog->cards()[1]->on_click();
    EXPECT_EQ(dialog->status_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->status_label()->text(), "已选择：<b>x</b>");
    // Literal text is wider than the one bold "x" rich text would draw.
    EXPECT_GT(name->sizeHint().width(), name->fontMetrics().horizontalAdvance("xx"));
}

}  // namespace
