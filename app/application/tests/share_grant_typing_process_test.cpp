// The grant form opened from the wall's device menu in the running client,
// driven as a user does through the X server, on the bare server and under
// a window manager: the device row is right-clicked and "授权给他人" clicked,
// the phone number typed at once goes into the phone field, and "确认授权"
// with an empty or a malformed number says what is wrong.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_desktop_test.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_input.h"

#include <QDeadlineTimer>
#include <QRect>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ChildProcess;
using orvane::test::is_visible;
using orvane::test::read_widget_until;
using orvane::test::shown_rect_of;
using orvane::test::text_of;

const QString kPhoneRule = QStringLiteral("手机号格式不对：请输入 11 位大陆手机号");

bool click(const QPoint& at, int button = 1)
{
    return orvane::test::xdotool_detached(
        {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1", "click", QString::number(button)});
}

bool keys(const QStringList& names)
{
    return orvane::test::xdotool_detached(QStringList{"key", "--clearmodifiers"} + names);
}

// The index of the first `count` widgets named `name` that shows `text`
// (30 s), or -1.
int index_of(ChildProcess& client, const QString& name, const QString& text, int count)
{
    int found = -1;
    orvane::test::wait_until(
        [&] {
            found = int(orvane::test::widget_texts(client, name, count).indexOf(text));
            return found >= 0;
        },
        30000);
    return found;
}

using ShareGrantTypingProcess = orvane::test::DemoDesktopParamTest;

TEST_P(ShareGrantTypingProcess, ThePhoneFieldTakesTheKeysAtOnceAndABadNumberIsTold)
{
    demo_ = std::make_unique<orvane::test::SignedInDemo>();
    ASSERT_TRUE(demo_->standin.started());
    ChildProcess& client = *demo_->client;
    ASSERT_TRUE(orvane::test::shell_ready(client));

    // 演示四号 has no share in the demo: a right click on its row, then the
    // menu's entry.
    const int row = index_of(client, "deviceListName", "演示四号", 8);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(click(shown_rect_of(client, "deviceListRow", row).center(), 3));
    const int entry = index_of(client, "contextMenuEntry", "授权给他人", 16);
    ASSERT_GE(entry, 0);
    ASSERT_TRUE(click(shown_rect_of(client, "contextMenuEntry", entry).center()));

    // The number typed as soon as the form shows lands in its phone field.
    ASSERT_TRUE(is_visible(read_widget_until(client, "shareGrantPhone 0", is_visible)));
    ASSERT_TRUE(orvane::test::xdotool_detached({"type", "--delay", "25", "13900000009"}));
    const QString typed = read_widget_until(client, "shareGrantPhone 0", orvane::test::shows_text("13900000009"), 10000);
    EXPECT_EQ(text_of(typed), QStringLiteral("13900000009")) << typed.toStdString();

    // Emptied, or one digit short: "确认授权" says what is wrong and the
    // form stays.
    const QRect confirm = shown_rect_of(client, "shareGrantConfirm");
    ASSERT_FALSE(confirm.isEmpty());
    for (const QString& number : {QString(), QStringLiteral("1390000000")}) {
        SCOPED_TRACE(number.toStdString());
        ASSERT_TRUE(click(shown_rect_of(client, "shareGrantPhone").center()));
        ASSERT_TRUE(keys({"ctrl+a", "BackSpace"}));
        if (!number.isEmpty()) {
            ASSERT_TRUE(orvane::test::xdotool_detached({"type", "--delay", "25", number}));
        }
        EXPECT_EQ(text_of(read_widget_until(client, "shareGrantPhone 0", orvane::test::shows_text(number), 10000)),
                  number);
        ASSERT_TRUE(click(confirm.center()));
        const QString told = read_widget_until(
            client, "shareStandaloneToast 0",
            [](const QString& r) { return is_visible(r) && text_of(r) == kPhoneRule; }, 10000);
        EXPECT_EQ(text_of(told), kPhoneRule) << told.toStdString();
        EXPECT_TRUE(is_visible(told)) << told.toStdString();
        EXPECT_TRUE(is_visible(orvane::test::read_widget(client, "shareGrantPhone 0")));
        // The toast goes after its time, before the next try.
        read_widget_until(client, "shareStandaloneToast 0", [](const QString& r) { return !is_visible(r); }, 10000);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ShareGrantTypingProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderOpenbox" : "BareServer";
                         });

}  // namespace
