// The installer's pages under the plug-in, for real: the DLL under wine (the
// 32-bit one, or its 64-bit build where the kernel runs no 32-bit programs),
// page dialogs with the stock controls of each kind, progress calls
// from a second thread as NSIS makes them, and clicks through the X server.

#include "installer/core/geometry.h"
#include "installer/tests/wine_checks.h"
#include "tests/support/wait.h"
#include "tests/support/wine_harness.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

namespace orvane::installer {
namespace {

using namespace orvane::installer::test;
using orvane::test::WineHarness;

// Progress bar messages of the Windows common controls, numbered from WM_USER (0x400). The harness
// takes them as decimal text.
constexpr int kPbmSetRange = 0x401;
constexpr int kPbmSetPos = 0x402;
constexpr int kPbmDeltaPos = 0x403;
constexpr int kPbmSetStep = 0x404;
constexpr int kPbmStepIt = 0x405;
constexpr int kPbmSetRange32 = 0x406;
constexpr int kPbmGetPos = 0x408;

// What the stack holds after an export has run. A reply without results gives an empty array, the
// same as a call that pushed nothing.
QJsonArray results(const QJsonObject& reply)
{
    return reply.value("results").toArray();
}

// Gives each test a window of its own in a fresh harness. Tests call init() first, then page() to
// put a dialog under the plug-in, then progress() or clicks, and read the outcome back through
// info().
class InstallerPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reason is asked for before ready(), so a machine without wine skips the test instead
        // of failing it.
        if (const QString reason = orvane::test::wine_unavailable_reason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(h.ready()) << h.stderr_text().toStdString();
        ASSERT_TRUE(h.command({"window"}).contains("hwnd"));
    }

    // Calls Init with a file total of 3, which the counts and percentages below rest on, then
    // fills e from the window's real scale. Design coordinates mean nothing before this. A failed
    // ASSERT leaves this helper alone, not the test that called it.
    void init()
    {
        ASSERT_EQ(h.call("Init", {"2.0.4", "3", fonts_folder()}), QStringList{"ok"});
        e = expected_from(info());
    }

    QJsonObject info() { return h.command({"info"}); }

    // A page dialog of a kind with its stock controls, taken over by Page.
    QJsonArray page(int kind, const QString& mode = "stack")
    {
        // The dialog must be made first, because "{page}" in the next command stands for it.
        h.command({"page", QString::number(kind)});
        return results(h.command({"call", "Page", "installer", "1024", mode, QString::number(kind), "{page}"}));
    }

    // A progress export called from a second thread.
    QJsonArray progress(const QString& name, const QString& mode = "stack")
    {
        return results(h.command({"thread-call", name, "installer", "1024", mode}));
    }

    // Asks the window afresh on every call, so it suits polling; control() on a saved info()
    // answers from that snapshot.
    QJsonObject page_control(int id) { return control(info(), id, "page_controls"); }

    // Screen point of a design point of the page dialog.
    QPoint page_point(double x, double y)
    {
        // Design points count from the page's top left corner, not the window's, so the page's
        // screen position is added after scaling.
        const QRect page = json_rect(info().value("page").toObject().value("screen"));
        return page.topLeft() + QPoint(e.px(x), e.px(y));
    }

    bool click(const QPoint& p) { return orvane::test::click_at(p.x(), p.y()); }

    WineHarness h;
    Expected e;
};

TEST_F(InstallerPages, RefusesBadPagesAndCallsBeforeInit)
{
    // The text says that the page parameters are invalid. It covers a missing Init, a bad kind and
    // a bad handle alike.
    const QString bad = "error: 安装页面参数无效";
    // Before Init there is no window to take pages into, and the progress
    // calls reach no window: they go on.
    EXPECT_EQ(page(2), QJsonArray{bad});
    for (const char* name : {"FileDone", "Checkpoint", "Commit", "Finalize"})
        EXPECT_EQ(progress(name), QJsonArray{"continue"}) << name;

    init();
    // A proper dialog exists throughout the table, so each case is refused for its own argument
    // and not for want of a page.
    h.command({"page", "2"});
    const struct {
        const char* what;
        QStringList args;
    } cases[] = {
        {"kind 0", {"0", "{page}"}},   {"kind 6", {"6", "{page}"}},    {"kind x", {"x", "{page}"}},
        {"handle x", {"2", "x"}},      {"no handle", {"2"}},           {"handle 0", {"2", "0"}},
        {"the installer", {"2", "{installer}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(results(h.command(QStringList{"call", "Page", "installer", "1024", "stack"} + c.args)),
                  QJsonArray{bad});
    }
    // A dialog of another window is not a page of the installer.
    h.command({"page", "2", "0", "top"});
    EXPECT_EQ(results(h.command({"call", "Page", "installer", "1024", "stack", "2", "{page}"})), QJsonArray{bad});
    // The installing page needs its show-details button.
    h.command({"page", "2", "1027"});
    // This text reports a missing control, not invalid parameters: kind and handle were accepted
    // and the search for the stock controls failed.
    EXPECT_EQ(results(h.command({"call", "Page", "installer", "1024", "stack", "2", "{page}"})),
              QJsonArray{"error: 安装页面真实控件缺失"});
    // A null stack top takes and gives nothing.
    h.command({"page", "2"});
    const QJsonArray untouched = results(h.command({"call", "Page", "installer", "1024", "null", "2", "{page}"}));
    // Both arguments, the kind and the handle, are still on the stack, and no answer was pushed on
    // top of them.
    ASSERT_EQ(untouched.size(), 2);
    EXPECT_EQ(untouched.at(0).toString(), "2");
}

TEST_F(InstallerPages, LocationPageGetsItsPathFrameAndBrowseButton)
{
    init();
    ASSERT_EQ(page(1), QJsonArray{"ok"});
    const QJsonObject i = info();
    EXPECT_EQ(control(i, 1).value("text").toString(), "安装");
    EXPECT_EQ(control(i, 2).value("text").toString(), "取消");
    // These stock controls stay in the dialog but must not show through the page's own drawing.
    for (int id : {1020, 1006, 1023, 1024})
        EXPECT_FALSE(control(i, id, "page_controls").value("visible").toBool()) << id;
    const QJsonObject browse = control(i, 1001, "page_controls");
    EXPECT_EQ(browse.value("text").toString(), "浏览…");
    const QRect browse_rect = json_rect(browse.value("rect"));
    // The button's width is not fixed, so it is measured and turned back into design units, and
    // the expected layout follows from it. With b = 80 the button spans 584 to 664 and the path
    // field 120 to 562, which keeps a gap of 22 for other widths too.
    const int b = static_cast<int>(std::lround(physical_to_design(browse_rect.width(), e.scale)));
    EXPECT_GT(b, 50);
    EXPECT_LT(b, 110);
    EXPECT_EQ(browse_rect, e.rect(664 - b, 312, b, 46));
    EXPECT_EQ(json_rect(control(i, 1019, "page_controls").value("rect")), e.rect(120, 323, 522 - b, 24));

    // The frame's top border, away from the field itself: its darkest pixel.
    auto border = [&] {
        // Each call takes a new screenshot, so the wait below sees the frame repaint. A few rows
        // are searched because scaling can move the thin line by a pixel.
        const QImage shot = orvane::test::screenshot();
        QRgb darkest = qRgb(255, 255, 255);
        for (int y = page_point(300, 310).y(); y <= page_point(300, 314).y(); ++y) {
            const QRgb p = shot.pixel(page_point(300, 0).x(), y);
            if (qGray(p) < qGray(darkest))
                darkest = p;
        }
        return darkest;
    };
    EXPECT_LE(colour_distance(border(), qRgb(0xe8, 0xe8, 0xe8)), 24);
    // This point is left of the path field, which starts at x 120, so the click has to be passed
    // on for the field to get the focus.
    ASSERT_TRUE(click(page_point(90, 350)));
    ASSERT_TRUE(orvane::test::wait_until([&] { return page_control(1019).value("focused").toBool(); }));
    // Focus and repaint do not come together, so the colour is waited for separately: the border
    // goes from a light grey of 232 to below 120.
    ASSERT_TRUE(orvane::test::wait_until([&] { return qGray(border()) < 120; }));
    orvane::test::save_artifact(orvane::test::screenshot(), "installer_location_page");
}

TEST_F(InstallerPages, InstallingPageKeepsTheStockBarToItself)
{
    init();
    ASSERT_EQ(page(2), QJsonArray{"ok"});
    EXPECT_EQ(page_control(12001).value("text").toString(), "0%");
    // On this page FileDone moves the percentage, so position messages sent to the stock bar must
    // have no effect.
    for (int message : {kPbmSetPos, kPbmDeltaPos, kPbmStepIt}) {
        EXPECT_EQ(h.command({"send", "1004", QString::number(message), "40", "0"}).value("reply").toInt(), 0)
            << message;
    }
    // A bar that took a range message would answer with its old range, which is not 0 by default,
    // so the zero shows that the message was held back.
    EXPECT_EQ(h.command({"send", "1004", QString::number(kPbmSetRange32), "0", "10"}).value("reply").toInt(), 0);
    // PBM_SETRANGE packs both limits into one parameter, the upper one in the high word: 10 << 16
    // means 0 to 10.
    EXPECT_EQ(h.command({"send", "1004", QString::number(kPbmSetRange), "0", QString::number(10 << 16)})
                  .value("reply")
                  .toInt(),
              0);
    // Zero replies to the position messages prove little, as a bar standing at 0 may answer its
    // old position. The position and the label show that nothing moved.
    EXPECT_EQ(h.command({"send", "1004", QString::number(kPbmGetPos), "0", "0"}).value("reply").toInt(), 0);
    EXPECT_EQ(page_control(12001).value("text").toString(), "0%");
    // The step size is no position: it passes (the reply is the old step).
    EXPECT_EQ(h.command({"send", "1004", QString::number(kPbmSetStep), "5", "0"}).value("reply").toInt(), 10);

    EXPECT_EQ(progress("FileDone"), QJsonArray{"continue"});
    EXPECT_EQ(progress("FileDone"), QJsonArray{"continue"});
    QJsonObject i = info();
    // Three files make four steps, the last being Finalize, so two files done are 2 / 4 = 50%.
    EXPECT_EQ(control(i, 12001, "page_controls").value("text").toString(), "50%");
    EXPECT_EQ(control(i, 12002, "page_controls").value("text").toString(), "2 / 3 个文件");
    EXPECT_TRUE(control(i, 12002, "page_controls").value("visible").toBool());
    EXPECT_FALSE(control(i, 1006, "page_controls").value("visible").toBool());
    // The plug-in's own button 12004 takes the place of the stock buttons 1 and 2, which are
    // hidden meanwhile.
    EXPECT_EQ(control(i, 12004).value("text").toString(), "取消");
    EXPECT_TRUE(control(i, 12004).value("visible").toBool());
    EXPECT_FALSE(control(i, 1).value("visible").toBool());
    EXPECT_FALSE(control(i, 2).value("visible").toBool());

    // A condition that never holds makes this a plain pause of 300 ms, which gives the window time
    // to paint before the screenshot.
    orvane::test::wait_until([] { return false; }, 300);
    const QImage shot = orvane::test::screenshot();
    orvane::test::save_artifact(shot, "installer_installing_page");
    const QRect bar = json_rect(control(i, 1004, "page_controls").value("screen"));
    // Looks along the bar's middle row for the last dark pixel. Its offset plus one is the filled
    // width, which at 50% is half the bar, give or take a pixel.
    int last_ink = -1;
    for (int x = bar.left(); x <= bar.right(); ++x) {
        if (qGray(shot.pixel(x, bar.center().y())) < 100)
            last_ink = x - bar.left();
    }
    EXPECT_NEAR(last_ink + 1, bar.width() / 2, 1);
    // The status line above the counter.
    const QPoint status_left = page_point(214, 300);
    // Text cannot be read from a screenshot, so the width of its ink is compared with the same
    // words drawn by the test at the same size. The minus sign turns the negative font height into
    // pixels.
    const InkSpan status = ink_span(shot, QRect(status_left, page_point(444, 326)), qRgb(255, 255, 255));
    const int status_width = rendered_ink_width("正在安装…", -font_height(13.5, e.scale), true);
    EXPECT_NEAR(status.width(), status_width, 10);
    EXPECT_NEAR(status.left, status_left.x(), 3);
}

TEST_F(InstallerPages, UninstallingPageLetsTheStockBarDriveThePercentage)
{
    init();
    ASSERT_EQ(page(5), QJsonArray{"ok"});
    // Unlike on the installing page, range and position reach the bar here: 50 of 200 is 25%, and
    // 100 more make 150 of 200, or 75%.
    EXPECT_NE(h.command({"send", "1004", QString::number(kPbmSetRange32), "0", "200"}).value("reply").toInt(), -1);
    h.command({"send", "1004", QString::number(kPbmSetPos), "50", "0"});
    EXPECT_EQ(page_control(12001).value("text").toString(), "25%");
    h.command({"send", "1004", QString::number(kPbmDeltaPos), "100", "0"});
    EXPECT_EQ(page_control(12001).value("text").toString(), "75%");
    EXPECT_EQ(h.command({"send", "1004", QString::number(kPbmGetPos), "0", "0"}).value("reply").toInt(), 150);
    const QJsonObject i = info();
    EXPECT_TRUE(control(i, 1).value("visible").toBool());
    EXPECT_FALSE(control(i, 12004).value("visible").toBool());
    // Files are counted on the installing page alone, so the uninstalling page answers with an
    // error.
    EXPECT_EQ(progress("FileDone"), QJsonArray{"error"});
}

TEST_F(InstallerPages, CountsCommitsAndFinalizesFromTheInstallThread)
{
    init();
    ASSERT_EQ(page(2), QJsonArray{"ok"});
    // Commit is refused until the count reaches the total, and here no file has been counted.
    EXPECT_EQ(progress("Commit"), QJsonArray{"error"});
    // A null stack top: the file still counts, nothing is pushed.
    EXPECT_EQ(progress("FileDone", "null"), QJsonArray{});
    EXPECT_EQ(page_control(12002).value("text").toString(), "1 / 3 个文件");
    EXPECT_EQ(progress("FileDone"), QJsonArray{"continue"});
    // Refused without a commit, and without harm: the next FileDone still brings the count to
    // three and Commit succeeds.
    EXPECT_EQ(progress("Finalize"), QJsonArray{"error"});
    EXPECT_EQ(progress("FileDone"), QJsonArray{"continue"});
    EXPECT_EQ(progress("Commit"), QJsonArray{"continue"});
    QJsonObject i = info();
    EXPECT_EQ(control(i, 1006, "page_controls").value("text").toString(), "正在完成安装…");
    // Commit adds no step, so the bar stays at 3 / 4 = 75% until Finalize supplies the fourth.
    EXPECT_EQ(control(i, 12001, "page_controls").value("text").toString(), "75%");
    // From the commit on the user can no longer leave: both the cancel button and the close button
    // are disabled.
    EXPECT_FALSE(control(i, 12004).value("enabled").toBool());
    EXPECT_FALSE(control(i, 12000).value("enabled").toBool());
    // A second Commit is harmless, but a second Finalize below is an error.
    EXPECT_EQ(progress("Commit"), QJsonArray{"continue"});
    EXPECT_EQ(progress("Finalize"), QJsonArray{"continue"});
    EXPECT_EQ(page_control(12001).value("text").toString(), "100%");
    EXPECT_EQ(progress("Finalize"), QJsonArray{"error"});
    EXPECT_EQ(progress("FileDone"), QJsonArray{"error"});

    // A page dialog destroyed under the plug-in is forgotten.
    h.command({"destroy-page"});
    EXPECT_EQ(progress("FileDone"), QJsonArray{"error"});
    EXPECT_EQ(progress("Commit"), QJsonArray{"error"});
    // With the old page forgotten, the same window takes a new one without another Init.
    EXPECT_EQ(page(2), QJsonArray{"ok"});
}

TEST_F(InstallerPages, QuitDuringInstallationAnswersTheInstallThread)
{
    init();
    ASSERT_EQ(page(2), QJsonArray{"ok"});
    EXPECT_EQ(progress("FileDone"), QJsonArray{"continue"});
    const QPoint cancel = screen_centre(control(info(), 12004));
    ASSERT_TRUE(click(cancel));
    QJsonObject q;
    // The confirmation opens some time after the click, so it is polled for. The last reply is
    // kept in q for finding its buttons.
    ASSERT_TRUE(orvane::test::wait_until([&] {
        q = h.command({"quitinfo"});
        return q.value("visible").toBool();
    }));
    // The window thread is in the confirmation's loop and still answers.
    EXPECT_EQ(progress("Checkpoint"), QJsonArray{"wait"});
    EXPECT_EQ(progress("FileDone"), QJsonArray{"wait"});
    const QPoint leave = screen_centre(control(q, 1, "buttons"));
    ASSERT_TRUE(click(leave));
    // The dialog must be gone before the next call, which could otherwise still be told to wait.
    ASSERT_TRUE(orvane::test::wait_until([&] { return !h.command({"quitinfo"}).value("found").toBool(); }));
    // The decision holds for the rest of the installation: each kind of call after it is answered
    // with "cancel".
    EXPECT_EQ(progress("Checkpoint"), QJsonArray{"cancel"});
    EXPECT_EQ(progress("FileDone"), QJsonArray{"cancel"});
    EXPECT_EQ(progress("Commit"), QJsonArray{"cancel"});
}

// Adds the finished page, in its success or failure form, to the installer fixture.
class FinishPage : public InstallerPages {
protected:
    void finish(const QString& header)
    {
        init();
        h.command({"instdir", "C:\\Program Files\\Tarvossa"});
        // The header's text decides between success and failure, so it is set before the page is
        // handed over.
        h.command({"settext", "1037", header});
        ASSERT_EQ(page(3), QJsonArray{"ok"});
        // Next shows on a successful page and is hidden on a failed one, so its visibility tells
        // when the page has settled.
        ASSERT_TRUE(orvane::test::wait_until([&] {
            const QJsonObject i = info();
            return control(i, 1).value("visible").toBool() == (header == "安装完成");
        }));
    }

    QString finish_action() { return h.call("FinishAction").value(0); }
};

TEST_F(FinishPage, LaunchesWithTheLaunchButton)
{
    finish("安装完成");
    const QJsonObject i = info();
    const QJsonObject next = control(i, 1);
    EXPECT_EQ(next.value("text").toString(), "启动");
    EXPECT_TRUE(next.value("enabled").toBool());
    EXPECT_EQ(control(i, 12004).value("text").toString(), "取消");
    // Cancel sits 100 units left of its usual 681.25 to make room for the launch button.
    EXPECT_EQ(json_rect(control(i, 12004).value("rect")), e.rect(581.25, 478.75, 92, 38.75));
    EXPECT_FALSE(control(i, 1004, "page_controls").value("visible").toBool());
    orvane::test::save_artifact(orvane::test::screenshot(), "installer_finish_page");
    // The action is "close" until the launch button is clicked, so leaving in another way starts
    // nothing.
    EXPECT_EQ(finish_action(), "close");
    ASSERT_TRUE(click(screen_centre(next)));
    EXPECT_EQ(h.event("command").value("id").toInt(), 1);
    EXPECT_EQ(finish_action(), "launch");
}

TEST_F(FinishPage, CloseButtonLeavesThroughNextWithoutLaunching)
{
    finish("安装完成");
    ASSERT_TRUE(click(screen_centre(control(info(), 12000))));
    // Closing sends the same command as the launch button, id 1; just the answer of FinishAction
    // tells the two apart.
    EXPECT_EQ(h.event("command").value("id").toInt(), 1);
    EXPECT_EQ(finish_action(), "close");
}

TEST_F(FinishPage, UnfinishedInstallationShowsItsHeaderAndCloses)
{
    finish("安装已中止");
    const QJsonObject i = info();
    EXPECT_FALSE(control(i, 1).value("visible").toBool());
    EXPECT_EQ(control(i, 12004).value("text").toString(), "关闭");
    EXPECT_EQ(json_rect(control(i, 12004).value("rect")), e.rect(681.25, 478.75, 92, 38.75));
    EXPECT_TRUE(control(i, 1004, "page_controls").value("visible").toBool());

    const QImage shot = orvane::test::screenshot();
    orvane::test::save_artifact(shot, "installer_unfinished_page");
    // Left of the percentage, which shares the title's band.
    const InkSpan title = ink_span(shot, QRect(page_point(200, 288), page_point(450, 322)), qRgb(255, 255, 255));
    EXPECT_NEAR(title.width(), rendered_ink_width("安装已中止", -font_height(20, e.scale), true), 10);
    // The third step's label ends the step row at 773.23; right of x 711 it
    // holds the whole of "安装未完成", but the shorter "安装完成" only.
    const QRect client = json_rect(i.value("client"));
    const QRect third(client.left() + e.px(711), client.top() + e.px(58), e.px(63), e.px(21));
    const int label = ink_span(shot, third, qRgb(255, 255, 255)).width();
    const int unfinished = rendered_ink_width("安装未完成", -font_height(12.5, e.scale), false);
    const int finished = rendered_ink_width("安装完成", -font_height(12.5, e.scale), false);
    // The label is matched to the nearer of the two words, not to an exact width, so small
    // differences in text drawing do not matter.
    EXPECT_LT(std::abs(label - unfinished), std::abs(label - finished));

    // "关闭" passes the installer its own cancel.
    ASSERT_TRUE(click(screen_centre(control(i, 12004))));
    EXPECT_EQ(h.event("command").value("id").toInt(), 2);
}

}  // namespace
}  // namespace orvane::installer
