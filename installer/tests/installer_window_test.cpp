// The installer plug-in's Init and ConfirmQuit, run for real: the DLL under
// wine on the test's X server (the 32-bit one, or its 64-bit build where the
// kernel runs no 32-bit programs), called by the harness the way the NSIS
// installer calls it.

#include "installer/core/geometry.h"
#include "installer/tests/wine_checks.h"
#include "tests/support/wait.h"
#include "tests/support/wine_harness.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::installer {
namespace {

using namespace orvane::installer::test;
using orvane::test::WineHarness;

// Goes to Init as its first argument and is measured again in the footer, so both places must use
// the same text.
constexpr char kVersion[] = "7.3.15";
// Win32 hit-test codes as WM_NCHITTEST returns them: HTCAPTION lets the user drag the window by
// that point, HTCLIENT leaves the click to the window's contents.
constexpr int kHtCaption = 2;
constexpr int kHtClient = 1;

// The arguments in the order Init expects them. The total stays text so that a test can pass forms
// such as "0x10".
QStringList init_args(const QString& total = "3", const QString& fonts = fonts_folder())
{
    return {kVersion, total, fonts};
}

QJsonObject info(WineHarness& h)
{
    return h.command({"info"});
}

// Harness with its stand-in installer window, not yet initialised.
class InstallerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = orvane::test::wine_unavailable_reason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(h.ready()) << h.stderr_text().toStdString();
        ASSERT_TRUE(h.command({"window"}).contains("hwnd"));
    }

    // Init that must succeed, and the scale the window must then have.
    Expected init_ok()
    {
        // EXPECT rather than ASSERT, because the ASSERT macros only work in functions that return
        // void.
        EXPECT_EQ(h.call("Init", init_args()), QStringList{"ok"});
        return expected_from(info(h));
    }

    // Asks the harness for fresh window data on each try, so the predicate sees the state at that
    // moment. A caller that needs the data afterwards has to read it again.
    bool wait_for(const std::function<bool(const QJsonObject&)>& pred)
    {
        return orvane::test::wait_until([&] { return pred(info(h)); }, 20000);
    }

    WineHarness h;
};

// Ten refused calls come first and a good Init last. The message cut to "err" shows that a string
// size of 4 counts the terminator: three characters and the null.
TEST_F(InstallerWindow, RefusesBadArgumentsAndKeepsTheStockWindow)
{
    // Has to come before the table, whose "dead window" case passes "dead" as the window.
    h.command({"dead"});
    const QString bad = "error: 安装界面初始化参数无效";
    // The fields are the raw ones: window, string size and stack top, then the arguments. h.call
    // takes the arguments alone, so it could not vary the first three.
    const struct {
        const char* what;
        QStringList fields;
    } cases[] = {
        {"total 0", {"installer", "1024", "stack", kVersion, "0", fonts_folder()}},
        {"total 1000001", {"installer", "1024", "stack", kVersion, "1000001", fonts_folder()}},
        {"total -1", {"installer", "1024", "stack", kVersion, "-1", fonts_folder()}},
        {"total 12x", {"installer", "1024", "stack", kVersion, "12x", fonts_folder()}},
        {"no fonts entry", {"installer", "1024", "stack", kVersion, "3"}},
        {"empty version", {"installer", "1024", "stack", "", "3", fonts_folder()}},
        {"null window", {"0", "1024", "stack", kVersion, "3", fonts_folder()}},
        {"dead window", {"dead", "1024", "stack", kVersion, "3", fonts_folder()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonObject reply = h.command(QStringList{"call", "Init"} + c.fields);
        // The whole remaining stack is compared, so one entry means that Init also took its
        // arguments off, even when there were only two of them.
        EXPECT_EQ(reply.value("results").toArray(), QJsonArray{bad});
    }
    // A string size of 4 cuts the message; a null stack top takes nothing
    // and gives nothing.
    EXPECT_EQ(h.command({"call", "Init", "installer", "4", "stack", kVersion, "0", fonts_folder()})
                  .value("results")
                  .toArray(),
              QJsonArray{"err"});
    // The parentheses around the expected array are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(h.command({"call", "Init", "installer", "1024", "null", kVersion, "3", fonts_folder()})
                  .value("results")
                  .toArray(),
              (QJsonArray{kVersion, "3", fonts_folder()}));
    // Read once after all the refused calls, before the good Init changes the window.
    const QJsonObject after = info(h);
    EXPECT_TRUE(after.value("stock").toBool());
    EXPECT_TRUE(after.value("caption").toBool());
    // 0x10 is sixteen files, and the window can still be taken over.
    EXPECT_EQ(h.call("Init", init_args("0x10")), QStringList{"ok"});
}

TEST_F(InstallerWindow, RefusesFontFilesOfNoBytesOrOverThirtyTwoMebibytes)
{
    // Taken before the first attempt, so that a move or resize by a failed Init shows up in either
    // round.
    const QRect frame_before = json_rect(info(h).value("frame"));
    // 32 MiB is 0x2000000 bytes, or 33554432; the second size is one byte more, just past the
    // limit.
    for (const qint64 size : {qint64(0), qint64(0x2000001)}) {
        SCOPED_TRACE(size);
        QTemporaryDir dir;
        QFile regular(dir.filePath("Vurizorez-Regular.ttf"));
        ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
        // Sets the length without writing the contents, so the large case needs no 32 MiB buffer.
        ASSERT_TRUE(regular.resize(size));
        regular.close();
        // The other font is a good copy, so the refusal can only come from the regular one.
        ASSERT_TRUE(QFile::copy(orvane::test::bin_path("fonts/Vurizorez-SemiBold.ttf"),
                                dir.filePath("Vurizorez-SemiBold.ttf")));
        EXPECT_EQ(h.call("Init", init_args("3", orvane::test::windows_path(dir.path()))),
                  QStringList{"error: 无法加载安装原型字体"});
        const QJsonObject after = info(h);
        EXPECT_TRUE(after.value("stock").toBool());
        EXPECT_TRUE(after.value("caption").toBool());
        EXPECT_FALSE(after.value("region").toBool());
        EXPECT_EQ(json_rect(after.value("frame")), frame_before);
    }
    EXPECT_EQ(h.call("Init", init_args("3", "Z:\\no\\such\\folder")), QStringList{"error: 无法加载安装原型字体"});
    // The failures left nothing behind: a good Init still works.
    EXPECT_EQ(h.call("Init", init_args()), QStringList{"ok"});
}

TEST_F(InstallerWindow, TakesOverTheWindowAtItsScale)
{
    // Taken before Init, because the corners outside the rounded region are later compared with
    // what the screen showed here.
    const QImage root = orvane::test::screenshot();
    const Expected e = init_ok();
    const QJsonObject i = info(h);
    const QRect work = json_rect(i.value("work"));
    const QRect client = json_rect(i.value("client"));
    EXPECT_EQ(client.width(), e.px(800));
    EXPECT_EQ(client.height(), e.px(540.27));
    // The slack of one pixel covers an odd remainder: with 225 pixels left over, integer division
    // gives 112 on one side and 113 stay on the other.
    EXPECT_NEAR(client.left(), work.left() + (work.width() - client.width()) / 2, 1);
    EXPECT_NEAR(client.top(), work.top() + (work.height() - client.height()) / 2, 1);
    EXPECT_FALSE(i.value("stock").toBool());
    EXPECT_FALSE(i.value("caption").toBool());

    for (int id : {1034, 1035, 1036, 1037, 1038, 1039, 1045, 1046, 1028, 1256, 3})
        EXPECT_FALSE(control(i, id).value("visible").toBool()) << id;
    EXPECT_EQ(control(i, 12000).value("text").toString(), "关闭");
    EXPECT_TRUE(control(i, 12000).value("visible").toBool());
    EXPECT_EQ(control(i, 12003).value("text").toString(), "收起");
    EXPECT_TRUE(control(i, 12003).value("visible").toBool());
    EXPECT_FALSE(control(i, 12004).value("visible").toBool());
    // Positions are in unscaled design units. Button 2 ends at 581.25 + 92 = 673.25, which leaves
    // a gap of 8 before button 1. Control 3 keeps its place in the layout although it is hidden.
    EXPECT_EQ(json_rect(control(i, 1).value("rect")), e.rect(681.25, 478.75, 92, 38.75));
    EXPECT_EQ(json_rect(control(i, 2).value("rect")), e.rect(581.25, 478.75, 92, 38.75));
    EXPECT_EQ(json_rect(control(i, 3).value("rect")), e.rect(26.75, 478.75, 100, 38.75));

    // Both points are at the same height in the title strip: the one at 300 drags the window,
    // while the one at 770, near the right edge of 800, must stay clickable.
    EXPECT_EQ(h.command({"hittest", QString::number(e.px(300)), QString::number(e.px(20))}).value("hit").toInt(),
              kHtCaption);
    EXPECT_EQ(h.command({"hittest", QString::number(e.px(770)), QString::number(e.px(20))}).value("hit").toInt(),
              kHtClient);

    // A second Init changes nothing.
    EXPECT_EQ(h.call("Init", init_args()), QStringList{"error: 安装界面初始化参数无效"});
    EXPECT_EQ(json_rect(info(h).value("client")), client);

    const QImage shot = orvane::test::screenshot();
    orvane::test::save_artifact(shot, "installer_window");
    // Design units are scaled first and then shifted by the client origin, because the screenshot
    // covers the whole screen.
    auto at = [&](double x, double y) { return shot.pixel(client.left() + e.px(x), client.top() + e.px(y)); };
    EXPECT_LE(colour_distance(at(300, 20), qRgb(0xfa, 0xfa, 0xfa)), 1);
    EXPECT_LE(colour_distance(at(400, 250), qRgb(255, 255, 255)), 1);
    // Starts at the largest possible distance and keeps the best match of the first three columns,
    // so the outline may fall on any of them. The middle row stays clear of the rounded corners.
    int outline = 255;
    for (int dx = 0; dx < 3; ++dx)
        outline = std::min(outline, colour_distance(shot.pixel(client.left() + dx, client.center().y()),
                                                    qRgb(0xc9, 0xcb, 0xd0)));
    EXPECT_LE(outline, 24);
    // Outside the rounded region the X root shows through.
    for (const QPoint corner : {client.topLeft(), QPoint(client.right(), client.top())})
        EXPECT_EQ(shot.pixel(corner), root.pixel(corner));

    // The footer reads the product, the caption and the version.
    const QRect footer(client.left() + e.px(26.77), client.top() + e.px(487), e.px(520), e.px(22));
    const InkSpan ink = ink_span(shot, footer, qRgb(255, 255, 255));
    // font_height gives a negative value, the Win32 way of asking for a character height; Qt's
    // pixel size must be positive.
    const int size = -font_height(12, e.scale);
    const int expected = rendered_ink_width(QString("Tarvossa 安装程序 v") + kVersion, size, false);
    EXPECT_NEAR(ink.width(), expected, 4);
    EXPECT_NEAR(ink.left, footer.left(), 3);
    // Guards the width check above: the version has to add more than 20 pixels, or a footer
    // without it could pass within the tolerance of 4.
    EXPECT_GT(std::abs(rendered_ink_width("Tarvossa 安装程序 v", size, false) - expected), 20);
}

TEST_F(InstallerWindow, CollapsesToTheTitleStripAndBack)
{
    const Expected e = init_ok();
    const QJsonObject before = info(h);
    ASSERT_TRUE(orvane::test::click_at(screen_centre(control(before, 12003)).x(),
                                       screen_centre(control(before, 12003)).y()));
    // The click is handled in the installer's own time, so the test waits for the new height
    // before it reads anything else.
    ASSERT_TRUE(wait_for([&](const QJsonObject& i) { return json_rect(i.value("client")).height() == e.px(40); }));
    QJsonObject i = info(h);
    EXPECT_EQ(json_rect(i.value("client")).width(), e.px(800));
    EXPECT_EQ(json_rect(i.value("client")).topLeft(), json_rect(before.value("client")).topLeft());
    // These controls lie outside the 40-unit strip or do not belong to it, while 12003 stays
    // visible as the way back.
    for (int id : {1, 2, 12004})
        EXPECT_FALSE(control(i, id).value("visible").toBool()) << id;
    EXPECT_EQ(control(i, 12003).value("text").toString(), "还原");
    orvane::test::save_artifact(orvane::test::screenshot(), "installer_window_collapsed");

    // Uses the button's position as read after the collapse, not the one from before it.
    ASSERT_TRUE(orvane::test::click_at(screen_centre(control(i, 12003)).x(), screen_centre(control(i, 12003)).y()));
    ASSERT_TRUE(
        wait_for([&](const QJsonObject& i) { return json_rect(i.value("client")).height() == e.px(540.27); }));
    i = info(h);
    EXPECT_EQ(control(i, 12003).value("text").toString(), "收起");
    EXPECT_TRUE(control(i, 1).value("visible").toBool());
    EXPECT_TRUE(control(i, 2).value("visible").toBool());
}

TEST_F(InstallerWindow, AsksBeforeQuitting)
{
    const Expected e = init_ok();
    const QRect client = json_rect(info(h).value("client"));

    // Sent without waiting, because ConfirmQuit answers only once the user has chosen. The number
    // returned is kept so that h.answer can fetch this reply after other commands have run.
    const int first = h.send({"call", "ConfirmQuit", "installer", "1024", "stack"});
    QJsonObject q;
    // q keeps the last reading, so the checks below look at the same reply that ended the wait.
    ASSERT_TRUE(orvane::test::wait_until([&] {
        q = h.command({"quitinfo"});
        return q.value("visible").toBool();
    }));
    EXPECT_EQ(q.value("title").toString(), "取消安装确认");
    // Owned by the installer, which is disabled meanwhile: together these make the confirmation
    // modal.
    EXPECT_TRUE(q.value("owned").toBool());
    EXPECT_FALSE(q.value("installer_enabled").toBool());
    EXPECT_EQ(json_rect(q.value("frame")), json_rect(info(h).value("frame")));
    EXPECT_EQ(control(q, 2, "buttons").value("text").toString(), "继续安装");
    EXPECT_EQ(control(q, 1, "buttons").value("text").toString(), "退出安装");

    // A second request while it is open is turned down at once.
    EXPECT_EQ(h.call("ConfirmQuit"), QStringList{"no"});

    // Under wine a window shown from a nested modal loop reaches the X
    // server late, so the confirmation is read back from the screen as Win32
    // draws it; the X screenshot is kept beside it.
    orvane::test::save_artifact(orvane::test::screenshot(), "installer_quit_confirmation_x");
    QTemporaryDir grab_dir;
    const QString grab = grab_dir.filePath("quit.bmp");
    ASSERT_TRUE(h.command({"grab", QString::number(client.left()), QString::number(client.top()),
                           QString::number(client.width()), QString::number(client.height()),
                           orvane::test::windows_path(grab)})
                    .value("saved")
                    .toBool());
    const QImage shot(grab);
    ASSERT_FALSE(shot.isNull());
    orvane::test::save_artifact(shot, "installer_quit_confirmation");
    // No client offset here, unlike in a full screenshot: the grabbed picture starts at the
    // client's top left corner.
    auto at = [&](double x, double y) { return shot.pixel(e.px(x), e.px(y)); };
    // The first point lies on the grey around the panel, the second on the white panel itself.
    EXPECT_LE(colour_distance(at(100, 300), qRgb(0xb2, 0xb2, 0xb2)), 3);
    EXPECT_LE(colour_distance(at(250, 290), qRgb(255, 255, 255)), 1);
    // Inside this lambda h is the height and hides the fixture's harness of the same name.
    const auto band = [&](double x, double y, double w, double h) {
        return QRect(e.px(x), e.px(y), e.px(w), e.px(h));
    };
    // The band is centred in the 800 units: 254 + 292 = 546, which leaves 254 on the right as
    // well.
    const InkSpan title = ink_span(shot, band(254, 201.135, 292, 28), qRgb(255, 255, 255));
    // Wine thickens the semibold face a little: a pixel a glyph.
    const int title_width = rendered_ink_width("确定取消本次安装吗？", -font_height(15, e.scale), true);
    // Ten glyphs at about one extra pixel each make 10, which the tolerance of 12 allows for.
    EXPECT_NEAR(title.width(), title_width, 12);
    const InkSpan sub = ink_span(shot, band(254, 239.135, 292, 24), qRgb(255, 255, 255));
    EXPECT_NEAR(sub.width(), rendered_ink_width("退出安装不会更改文件。", -font_height(13, e.scale), false), 4);

    const QPoint leave = screen_centre(control(q, 1, "buttons"));
    ASSERT_TRUE(orvane::test::click_at(leave.x(), leave.y()));
    const QJsonObject reply = h.answer(first);
    EXPECT_EQ(reply.value("results").toArray(), QJsonArray{"yes"});
    // The confirmation must be gone and the installer enabled again, or the user could not go on
    // using it.
    q = h.command({"quitinfo"});
    EXPECT_FALSE(q.value("found").toBool());
    EXPECT_TRUE(q.value("installer_enabled").toBool());
}

TEST_F(InstallerWindow, StayingOrClosingTheConfirmationAnswersNo)
{
    init_ok();
    // Returns the sequence number for h.answer together with the last reading of the confirmation,
    // whose buttons give the place to click.
    auto open = [&] {
        const int seq = h.send({"call", "ConfirmQuit", "installer", "1024", "stack"});
        QJsonObject q;
        orvane::test::wait_until([&] {
            q = h.command({"quitinfo"});
            return q.value("visible").toBool();
        });
        return std::make_pair(seq, q);
    };

    auto [stay_seq, stay_q] = open();
    const QPoint stay = screen_centre(control(stay_q, 2, "buttons"));
    ASSERT_TRUE(orvane::test::click_at(stay.x(), stay.y()));
    EXPECT_EQ(h.answer(stay_seq).value("results").toArray(), QJsonArray{"no"});

    // Opening it a second time also shows that the first answer left the plug-in ready for another
    // request.
    auto [close_seq, close_q] = open();
    ASSERT_TRUE(close_q.value("found").toBool());
    // 0x10 is WM_CLOSE, sent with both parameters zero, so this round ends without either button.
    h.command({"send", "quit", "0x10", "0", "0"});
    EXPECT_EQ(h.answer(close_seq).value("results").toArray(), QJsonArray{"no"});
    EXPECT_TRUE(h.command({"quitinfo"}).value("installer_enabled").toBool());
}

TEST_F(InstallerWindow, ConfirmationWhileCollapsedRestoresTheWindowFirst)
{
    const Expected e = init_ok();
    const QJsonObject before = info(h);
    const QPoint collapse = screen_centre(control(before, 12003));
    ASSERT_TRUE(orvane::test::click_at(collapse.x(), collapse.y()));
    ASSERT_TRUE(wait_for([&](const QJsonObject& i) { return json_rect(i.value("client")).height() == e.px(40); }));

    const int seq = h.send({"call", "ConfirmQuit", "installer", "1024", "stack"});
    QJsonObject q;
    ASSERT_TRUE(orvane::test::wait_until([&] {
        q = h.command({"quitinfo"});
        return q.value("visible").toBool();
    }));
    // The confirmation has the full height although the window was a strip when the request came
    // in.
    EXPECT_EQ(json_rect(q.value("frame")).height(), e.px(540.27));
    // The button's text shows that the installer window itself was restored, not just covered by a
    // taller confirmation.
    EXPECT_EQ(control(info(h), 12003).value("text").toString(), "收起");
    // Closes the confirmation so that the pending call can return and be answered.
    h.command({"send", "quit", "0x10", "0", "0"});
    EXPECT_EQ(h.answer(seq).value("results").toArray(), QJsonArray{"no"});
}

TEST_F(InstallerWindow, DestroyingTheWindowReleasesThePlugin)
{
    init_ok();
    h.command({"destroy"});
    EXPECT_FALSE(h.event("destroyed").isEmpty());
    // No window is recorded any more: the quit confirmation has nothing to
    // show over, and a new window can be taken over.
    EXPECT_EQ(h.call("ConfirmQuit"), QStringList{"error"});
    ASSERT_TRUE(h.command({"window"}).contains("hwnd"));
    // While a window is still recorded, Init answers with an error, so "ok" here proves that the
    // old one was let go.
    EXPECT_EQ(h.call("Init", init_args()), QStringList{"ok"});
    EXPECT_FALSE(info(h).value("stock").toBool());
}

}  // namespace
}  // namespace orvane::installer
