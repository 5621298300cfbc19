// The update dialog and the rail's indicator, shown for each state of the
// update service on a real X server.
#include "update/update_dialog.h"
#include "update/update_indicator.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/components/button.h"
#include "ui/components/line_label.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace orvane;
using orvane::test::wait_until;

// Builds a status whose defaults describe an optional release without notes or message. The dialog
// treats state 0 as up to date, 1 as checking, 2 as downloading, 3 as ready and the rest as
// failed. The archive name is the same for each status, even one with an empty version.
core::DesktopUpdateStatus status(int state, const char* version = "2.1.0", int progress = 0, bool force = false,
                                 const char* notes = "", const char* message = "")
{
    core::DesktopUpdateStatus s;
    s.state = state;
    s.version = version;
    s.progress = progress;
    s.force_update = force;
    s.notes = notes;
    s.message = message;
    s.archive = "quillmoor-2.1.0.vkpk";
    return s;
}

// Looks through all descendants by object name and type. A miss is recorded as a failure but
// doesn't stop the test, so the caller must check for null before using the result.
template <typename T>
T* part(QWidget* root, const char* name)
{
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Each test gets a fresh owner window. The dialogs and indicators are locals of the test body, so
// they are destroyed before the owner and never deleted by it as children.
class UpdateWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application version is global to the process and one test below changes it, so it is
        // set again before each test.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
        owner_.resize(900, 700);
        owner_.show();
        ASSERT_TRUE(wait_until([&] { return owner_.isVisible(); }));
    }
    QWidget owner_;
};

TEST_F(UpdateWidgetsTest, DialogShowsEachState)
{
    int restarts = 0;
    ui::UpdateDialog dialog(&owner_, [&] { ++restarts; });
    dialog.show();
    QWidget* panel = dialog.panel();
    auto* submit = part<QPushButton>(panel, "updateReadySubmit");
    auto* later = part<QPushButton>(panel, "updateReadyCancel");
    auto* state = part<QLabel>(panel, "updateState");
    auto* notes = part<QLabel>(panel, "updateNotes");
    auto* impact = part<QWidget>(panel, "updateImpact");
    auto* package = part<QLabel>(panel, "updatePackage");
    // Stops here if a part is missing, since the checks below dereference them all.
    ASSERT_TRUE(submit && later && state && notes && impact && package);
    EXPECT_EQ(submit->text(), "立即更新");
    EXPECT_EQ(later->text(), "稍后");
    EXPECT_NE(part<QLabel>(panel, "updateMessageIcon"), nullptr);

    // One status and what the dialog must show for it. The card, notes and later flags mean shown,
    // while submit means enabled.
    struct Case {
        core::DesktopUpdateStatus status;
        QString title;
        QString text;
        bool card;
        bool notes;
        bool submit;
        bool later;
    };
    // One dialog takes the rows in order, so each row also proves that the previous one left
    // nothing behind: the forced release hides the later button, and the failure after it must
    // bring it back. The last row has a version but state 0, which must still read as up to date.
    const Case cases[] = {
        {status(0, ""), "检查更新", "当前已是最新版本", false, false, false, true},
        {status(1, ""), "检查更新", "正在检查更新…", false, false, false, true},
        {status(2, "2.1.0", 42, false, "更快了"), "发现新版本 v2.1.0", "正在后台下载 42%", true, true, false, true},
        {status(3), "发现新版本 v2.1.0", "新版本已下载完成，重启后生效", true, false, true, true},
        {status(3, "2.1.0", 100, true, "必须更新"), "发现新版本 v2.1.0", "本次为强制更新，重启后生效", true, true, true,
         false},
        {status(4, "", 0, false, "", "网络错误"), "检查更新", "更新失败：网络错误", false, false, false, true},
        // A damaged package fetched again: the release stays, so does its being mandatory.
        {status(1, "2.1.0", 0, true, "必须更新", "更新包已损坏，正在重新下载"), "发现新版本 v2.1.0",
         "更新包已损坏，正在重新下载", true, true, false, false},
        {status(2, "2.1.0", 37, true, "必须更新", "更新包已损坏，正在重新下载"), "发现新版本 v2.1.0",
         "更新包已损坏，正在重新下载 37%", true, true, false, false},
        {status(0, "2.1.0"), "检查更新", "当前已是最新版本", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        dialog.apply_status(c.status);
        EXPECT_EQ(dialog.title_label()->text(), c.title);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(state->text(), c.text);
        // isHidden reads the widget's own flag, whereas isVisible would also depend on its
        // ancestors being shown.
        EXPECT_EQ(!impact->isHidden(), c.card);
        EXPECT_EQ(!notes->isHidden(), c.notes);
        EXPECT_EQ(submit->isEnabled(), c.submit);
        EXPECT_EQ(!later->isHidden(), c.later);
    }
    dialog.apply_status(status(3, "2.1.0", 100, false, "更快了"));
    EXPECT_EQ(notes->text(), "更新内容：更快了");
    EXPECT_EQ(package->text(), "安装包：quillmoor-2.1.0.vkpk");
    submit->click();
    EXPECT_EQ(restarts, 1);
    dialog.apply_status(status(2, "2.1.0", 50));
    // A click on a disabled button emits nothing, so the count stays at 1.
    submit->click();
    EXPECT_EQ(restarts, 1);
}

TEST_F(UpdateWidgetsTest, DialogShowsVersionsAsText)
{
    // Both versions carry markup, and the new one also a %2, which must come through as text and
    // not be filled in as a place marker.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4<i>"));
    // An empty restart function is allowed, and the texts are set without the dialog being shown.
    ui::UpdateDialog dialog(&owner_, {});
    dialog.apply_status(status(3, "2.1.0<b>x</b>%2"));
    const QString label = part<QLabel>(dialog.panel(), "updateVersion")->text();
    EXPECT_TRUE(label.contains("v2.0.4&lt;i&gt;</b>")) << label.toStdString();
    EXPECT_TRUE(label.contains("v2.1.0&lt;b&gt;x&lt;/b&gt;%2</b>")) << label.toStdString();
    // The title is plain text, so it must hold the raw version; escaping it would put the entities
    // on screen.
    EXPECT_EQ(dialog.title_label()->text(), "发现新版本 v2.1.0<b>x</b>%2");
    EXPECT_EQ(dialog.title_label()->textFormat(), Qt::PlainText);
}

bool reddish(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 120 && qBlue(pixel) < 120; }

TEST_F(UpdateWidgetsTest, IndicatorFollowsTheDownload)
{
    ui::UpdateIndicator indicator(&owner_);
    EXPECT_EQ(indicator.objectName(), "updateIndicator");
    EXPECT_EQ(indicator.size(), QSize(37, 37));
    EXPECT_TRUE(indicator.isHidden());
    // These states keep the indicator hidden although the status names a version.
    for (int state : {0, 1, 4}) {
        indicator.apply_status(status(state));
        EXPECT_TRUE(indicator.isHidden()) << state;
    }

    // Progress is held within 0 to 100, so 150 reads as 100 and -5 as 0. The tip changes at once,
    // but the drawn ring catches up over time and has to be waited for.
    indicator.apply_status(status(2, "2.1.0", 150));
    EXPECT_FALSE(indicator.isHidden());
    EXPECT_EQ(indicator.toolTip(), "新版本 v2.1.0 正在下载 100%");
    ASSERT_TRUE(wait_until([&] { return indicator.drawn_percent() == 100; }));
    indicator.apply_status(status(2, "2.1.0", -5));
    EXPECT_EQ(indicator.toolTip(), "新版本 v2.1.0 正在下载 0%");
    ASSERT_TRUE(wait_until([&] { return indicator.drawn_percent() == 0; }));

    indicator.apply_status(status(3));
    EXPECT_EQ(indicator.toolTip(), "新版本 v2.1.0 已准备好，点击更新");
    // No wait here: the ring stood at 0, and the ready state must fill it at once.
    EXPECT_EQ(indicator.drawn_percent(), 100);
    const QPoint dot(31, 6);
    QImage ready = indicator.grab().toImage();
    EXPECT_TRUE(reddish(ready.pixel(dot))) << QColor(ready.pixel(dot)).name().toStdString();

    // A newer release replaces the ready one: no dot, the ring runs down.
    indicator.apply_status(status(2, "2.2.0", 40));
    EXPECT_FALSE(indicator.ready());
    // Read before the event loop runs again, so the ring must still be on its way down from 100.
    EXPECT_GT(indicator.drawn_percent(), 40);
    ASSERT_TRUE(wait_until([&] { return indicator.drawn_percent() == 40; }));
    const QImage downloading = indicator.grab().toImage();
    EXPECT_FALSE(reddish(downloading.pixel(dot)));
    // Nine o'clock lies on the full ring's arc, not on 40 %'s.
    const QPoint nine(1, 18);
    // qGray is lower for darker pixels, so the full ring must be more than 20 levels darker here
    // than the partial one.
    EXPECT_LT(qGray(ready.pixel(nine)) + 20, qGray(downloading.pixel(nine)));

    indicator.apply_status(status(4));
    EXPECT_TRUE(indicator.isHidden());
}

TEST_F(UpdateWidgetsTest, IndicatorTipShowsMarkupAsText)
{
    ui::UpdateIndicator indicator(&owner_);
    indicator.apply_status(status(3, "<b>2.1.0</b>"));
    // The span makes the tip rich text, in which the escaped version reads as typed. The tips
    // without markup above have no such wrapper.
    EXPECT_EQ(indicator.toolTip(), "<span>新版本 v&lt;b&gt;2.1.0&lt;/b&gt; 已准备好，点击更新</span>");
}

}  // namespace
