/*
 * Drives the dialog that lies over its host and asks whether to keep using the account on this
 * device, plus the icon it carries, and reads the results back through accessors and grabbed
 * pixels. One test walks the set_busy() states and the ways out, one resizes the host to see the
 * card follow, and one steps the icon's arc by hand. Each test holds its host in a unique_ptr and
 * makes the dialog or icon its child, so the raw pointers need no delete.
 */
#include "ui/components/account_takeover_dialog.h"

#include "tests/support/wait.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/tests/kit_test_util.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane::ui::components;
using orvane::test::close_to;
using orvane::test::count_near;
using orvane::test::pixel;

namespace {

// What one state looks like from outside. The fields are filled by position, in texts_of() as well
// as in the case table, so adding or moving a field means changing both.
struct Texts {
    QString button;
    bool enabled;
    QString title;
    QString message;
    bool busy;
};

Texts texts_of(AccountTakeoverDialog& d)
{
    return {d.continue_button()->text(), d.continue_button()->isEnabled(), d.title_label()->text(),
            d.message_label()->text(), d.icon()->busy()};
}

TEST(AccountTakeoverDialog, TreeAndStates)
{
    std::unique_ptr<QWidget> host(orvane::test::make_host(QSize(900, 700)));
    auto* dialog = new AccountTakeoverDialog(host.get());
    // Turns null if the dialog is deleted, so the last check of the test can fail without touching
    // a dead object.
    QPointer<AccountTakeoverDialog> guard(dialog);
    dialog->show();
    ASSERT_TRUE(orvane::test::wait_until([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->objectName(), "accountTakeover");
    EXPECT_EQ(dialog->geometry(), host->rect());
    EXPECT_EQ(dialog->close_button()->objectName(), "accountTakeoverClose");
    EXPECT_EQ(dialog->close_button()->toolTip(), "关闭并返回登录");
    EXPECT_EQ(dialog->continue_button()->objectName(), "accountTakeoverGo");
    EXPECT_EQ(dialog->sign_out_button()->objectName(), "accountTakeoverOut");
    EXPECT_EQ(dialog->title_label()->objectName(), "accountTakeoverTitle");
    EXPECT_EQ(dialog->message_label()->objectName(), "accountTakeoverMessage");
    EXPECT_EQ(dialog->icon()->size(), QSize(63, 63));
    // The ✕ sits 18 px from the card's right edge, 16 from its top.
    const QRect close = dialog->close_button()->geometry();
    // QRect::right() is left + width - 1, so the real edge is one more.
    EXPECT_EQ(close.right() + 1, dialog->card()->width() - 18);
    EXPECT_EQ(close.top(), 16);

    struct Case {
        bool busy, probing;
        Texts want;
    } cases[] = {
        {false, false, {"继续使用", true, "账号已在别处登录", "是否在此设备继续使用？", false}},
        {true, false, {"正在接管", false, "正在切回此设备", "正在接管当前账号全部云机", true}},
        {true, true, {"正在接管", false, "正在切回此设备", "正在读取当前画面状态", true}},
        {false, true, {"继续使用", true, "账号已在别处登录", "是否在此设备继续使用？", false}},
    };
    // One dialog goes through the rows in order, so the last row also covers the way back from
    // busy. Probing counts only while busy: it changes the message there, and {false, true} reads
    // exactly like idle.
    for (const Case& c : cases) {
        dialog->set_busy(c.busy, c.probing);
        const Texts got = texts_of(*dialog);
        EXPECT_EQ(got.button, c.want.button);
        EXPECT_EQ(got.enabled, c.want.enabled);
        EXPECT_EQ(got.title, c.want.title);
        EXPECT_EQ(got.message, c.want.message);
        EXPECT_EQ(got.busy, c.want.busy);
        EXPECT_EQ(dialog->icon()->timer()->isActive(), c.want.busy);
    }

    // The ✕ is the sign-out button.
    QSignalSpy out(dialog->sign_out_button(), &QPushButton::clicked);
    dialog->close_button()->click();
    EXPECT_EQ(out.count(), 1);
    // Escape does not dismiss it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(guard && dialog->isVisible());
}

TEST(AccountTakeoverDialog, CardFollowsTheHostWidth)
{
    std::unique_ptr<QWidget> host(orvane::test::make_host(QSize(900, 700)));
    auto* dialog = new AccountTakeoverDialog(host.get());
    dialog->show();
    // Read straight after show(), with no wait: the card must have its width by then.
    EXPECT_EQ(dialog->card()->width(), 528);
    // The widths follow min(528, host - 53): 560 gives 507, 580 gives 527, 581 is the first to
    // reach 528, and 1200 stays there.
    const struct {
        int host;
        int card;
    } cases[] = {{560, 507}, {581, 528}, {580, 527}, {1200, 528}};
    for (const auto& c : cases) {
        host->resize(c.host, 700);
        ASSERT_TRUE(orvane::test::wait_until([&] { return dialog->width() == c.host; }));
        EXPECT_EQ(dialog->card()->width(), c.card) << c.host;
        // The ✕ follows the card.
        ASSERT_TRUE(orvane::test::wait_until(
            [&] { return dialog->close_button()->geometry().right() + 1 == dialog->card()->width() - 18; }));
    }
}

TEST(AccountIcon, ArcTurnsTwentyDegreesPerTick)
{
    std::unique_ptr<QWidget> host(orvane::test::make_host(QSize(200, 200)));
    auto* icon = new AccountIcon(host.get());
    icon->show();
    EXPECT_EQ(icon->timer()->interval(), 50);
    const QImage idle = orvane::test::grab_image(icon);
    // Idle: the grey glyph on the pale plate, no dark arc.
    EXPECT_GT(count_near(idle, QColor("#6b6b6b"), 24), 20);
    EXPECT_EQ(count_near(idle, QColor("#111111"), 16), 0);
    EXPECT_TRUE(close_to(pixel(idle, 31, 4), QColor("#fafafa"), 2));

    icon->set_busy(true);
    const QImage first = orvane::test::grab_image(icon);
    EXPECT_GT(count_near(first, QColor("#111111"), 16), 20);
    EXPECT_GT(count_near(first, QColor("#e4e4e4"), 8), 20);
    // At angle 0 the arc starts at three o'clock and runs 100° anticlockwise
    // on screen: the top of the ring is dark, its bottom light.
    EXPECT_TRUE(close_to(pixel(first, 31, 19), QColor("#111111"), 40));
    EXPECT_TRUE(close_to(pixel(first, 31, 43), QColor("#e4e4e4"), 24));

    for (int tick = 1; tick <= 9; ++tick) {
        // Fires the timer's signal by hand. The loop never returns to the event loop, so the real
        // 50 ms timer cannot slip in a step and nine ticks give exactly 20, 40 and so on up to
        // 180.
        QMetaObject::invokeMethod(icon->timer(), "timeout");
        EXPECT_EQ(icon->angle(), (20 * tick) % 360);
    }
    // Turned clockwise by 180°: now the bottom is dark and the top light.
    const QImage half = orvane::test::grab_image(icon);
    // The two sampled pixels lie 12 px below and above the centre (31, 31), so half a turn swaps
    // their colours.
    EXPECT_TRUE(close_to(pixel(half, 31, 43), QColor("#111111"), 40));
    EXPECT_TRUE(close_to(pixel(half, 31, 19), QColor("#e4e4e4"), 24));
    icon->set_busy(false);
    EXPECT_FALSE(icon->timer()->isActive());
}

}  // namespace
