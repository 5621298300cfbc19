// The frameless window chrome on real widgets: the title bar's cells, hover
// and look, the dialog frame, window sizing and the screen watcher.
#include "ui/components/design_px.h"
#include "ui/components/dialog_frame.h"
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_frame.h"
#include "ui/components/window_sizing.h"
#include "ui/components/window_title_bar.h"

#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "tests/support/x_hints.h"
#include "tests/support/x_input.h"
#include "ui/components/tests/kit_test_util.h"

#include <QDialog>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace orvane::ui;
using orvane::ui::components::scale_design_px;
using orvane::test::close_to;
using orvane::test::grab_image;
using orvane::test::make_host;
using orvane::test::pixel;
using orvane::test::wait_until;

namespace {

// Lets Host own the plain pointer from make_host; deleting the widget also deletes the bars and
// cells parented to it.
struct HostDeleter {
    void operator()(QWidget* w) const { delete w; }
};
using Host = std::unique_ptr<QWidget, HostDeleter>;

// The default width of 600 matches the bars that the tests below lay out across the host.
Host host(QSize size = QSize(600, 300))
{
    return Host(make_host(size));
}

// The darkest grey in `rect` of the image (the glyph's core).
int darkest(const QImage& image, const QRect& rect)
{
    // Starts at white, so an empty rectangle yields 255. The rectangle has to lie inside the
    // image.
    int lowest = 255;
    // QRect's bottom() and right() are the last row and column inside it, hence the inclusive
    // bounds.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            lowest = std::min(lowest, qGray(image.pixel(x, y)));
    return lowest;
}

// How much of row y the hover bar's ink ("#111111" on white) covers, in
// pixels, counting antialiased edge pixels by their coverage.
double ink_run(const QImage& image, int y)
{
    // Full ink is 255 - 0x11 = 238 levels below white, so a pixel of grey 136 adds 119 / 238 =
    // 0.5. The clamp keeps a pixel darker than the ink from counting as more than one.
    double covered = 0;
    for (int x = 0; x < image.width(); ++x)
        covered += std::clamp((255 - qGray(image.pixel(x, y))) / double(255 - 0x11), 0.0, 1.0);
    return covered;
}

// The pixel row through the middle of the cell's hover bar.
int bar_row_of(const WindowTitleCell* cell)
{
    // Goes up 7 design px to the bar's bottom, then half of its 2 design px height to its middle;
    // the conversion to int drops the fraction to give a row index.
    return int(cell->paint_rect().bottom() - scale_design_px(7) - scale_design_px(2) / 2);
}

// Sends the event straight to the widget, so the pointer need not move and the cell has reacted by
// the time the call returns.
void hover(QWidget* w, bool in)
{
    QEvent event(in ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

}  // namespace

TEST(WindowTitleControls, FullAndDialogStyleGeometryAndNames)
{
    Host window = host();
    WindowTitleBar* bar = create_title_bar(QStringLiteral("T"), [] {}, window.get(), true);
    WindowTitleControls* controls = bar->controls();
    // The close cell starts at 121 and is 41 wide, so it ends at 162, one pixel past these 161.
    EXPECT_EQ(controls->size(), QSize(161, 53));
    // One expected cell per row. The tip is UTF-8 text that serves as the tool tip, the accessible
    // name and the label of a failed geometry check.
    struct Want {
        WindowTitleCell* cell;
        QRect geometry;
        const char* tip;
    };
    const Want wants[] = {{controls->close_cell(), QRect(121, 0, 41, 52), "关闭"},
                          {controls->maximize_cell(), QRect(60, 0, 41, 52), "最大化"},
                          {controls->minimize_cell(), QRect(0, 0, 40, 52), "最小化"}};
    for (const Want& want : wants) {
        // Stops the test on a missing cell before the lines below dereference it.
        ASSERT_TRUE(want.cell);
        EXPECT_EQ(want.cell->geometry(), want.geometry) << want.tip;
        EXPECT_EQ(want.cell->toolTip(), QString::fromUtf8(want.tip));
        EXPECT_EQ(want.cell->accessibleName(), QString::fromUtf8(want.tip));
        EXPECT_EQ(want.cell->objectName(), QStringLiteral("windowTitleCell"));
        EXPECT_EQ(want.cell->focusPolicy(), Qt::NoFocus);
    }
    // The close cell's paint rectangle keeps the fractional place.
    EXPECT_DOUBLE_EQ(controls->close_cell()->paint_rect().left(), 0.578125);
    // 0.578125 + 39.59375 = 40.171875, so the painted area needs the 41 whole pixels of the cell's
    // geometry. Both values are sums of powers of two and so exact as doubles.
    EXPECT_DOUBLE_EQ(controls->close_cell()->paint_rect().width(), 39.59375);

    // With no toggle callback and the last argument false, the bar has a close cell but neither a
    // minimise nor a maximise cell.
    WindowTitleBar* dialog_bar = create_title_bar(QStringLiteral("D"), {}, window.get(), false);
    EXPECT_EQ(dialog_bar->controls()->size(), QSize(40, 53));
    EXPECT_FALSE(dialog_bar->controls()->minimize_cell());
    EXPECT_FALSE(dialog_bar->maximize_cell());
    ASSERT_TRUE(dialog_bar->controls()->close_cell());
    // The cell reaches a pixel past the controls' right edge, as placed.
    EXPECT_EQ(dialog_bar->controls()->close_cell()->geometry(), QRect(0, 0, 41, 52));

    // A cell made on its own takes the full height of 53 passed to it, where the cells inside the
    // controls are 52 high.
    WindowTitleCell* pin = create_title_cell(WindowTitleCell::Pin, window.get(), 53, 1.32);
    EXPECT_EQ(pin->toolTip(), QStringLiteral("置顶"));
    EXPECT_EQ(pin->accessibleName(), QStringLiteral("置顶"));
    EXPECT_EQ(pin->size(), QSize(40, 53));
}

TEST(WindowTitleCell, HoverGrowsTheBarAndDarkensTheGlyph)
{
    Host window = host();
    WindowTitleCell* cell = create_title_cell(WindowTitleCell::Close, window.get(), 53, 1.32);
    cell->show();
    // The animation does not exist before the first hover, so the pointer is null here and is
    // fetched again after the enter event.
    EXPECT_FALSE(cell->hover_animation());
    hover(cell, true);
    QVariantAnimation* animation = cell->hover_animation();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->duration(), 160);
    // Paused so that setCurrentTime() alone picks the frame; otherwise real time would move the
    // bar on between two grabs.
    animation->pause();

    // Bar: its bottom 7 design px above the cell's bottom, 2 design px high.
    const int bar_row = bar_row_of(cell);
    EXPECT_EQ(bar_row, 42);
    // Covers rows 14 to 35, clear of the bar at row 42, so the bar's dark ink cannot pass for the
    // glyph's.
    const QRect glyph_area(8, 14, 24, 22);
    animation->setCurrentTime(0);
    QImage rest = grab_image(cell);
    EXPECT_LT(ink_run(rest, bar_row), 0.05);
    // At rest the glyph's core is a mid grey, 0x9a; fully hovered it reaches 0x11, the same ink as
    // the bar. The tolerance absorbs antialiasing.
    EXPECT_NEAR(darkest(rest, glyph_area), 0x9a, 6);

    // Halfway through the 160 ms. The checks below ask just for a bar that has begun to grow and
    // is shorter than the full one, so they do not depend on the easing curve.
    animation->setCurrentTime(80);
    const int half = ink_run(grab_image(cell), bar_row);
    animation->setCurrentTime(160);
    EXPECT_DOUBLE_EQ(cell->hover_progress(), 1.0);
    QImage full = grab_image(cell);
    // The full bar's width is fractional, so its ends are antialiased; ink_run adds up their
    // partial coverage, with half a pixel of slack.
    EXPECT_NEAR(ink_run(full, bar_row), 21.109375, 0.5);
    EXPECT_GT(half, 0.5);
    EXPECT_LT(half, ink_run(full, bar_row));
    EXPECT_NEAR(darkest(full, glyph_area), 0x11, 6);
    // Nothing of the bar outside its row band.
    EXPECT_LT(ink_run(full, bar_row - 3), 0.05);
    EXPECT_LT(ink_run(full, bar_row + 3), 0.05);

    // Leaving animates back from where it is.
    hover(cell, false);
    // The leave event turns the same animation object round, from the progress reached, here 1.0,
    // down to 0.0.
    EXPECT_EQ(cell->hover_animation(), animation);
    EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), 0.0);
    // The leave event set the animation running again, so it has to be paused again before its end
    // is chosen by hand.
    animation->pause();
    animation->setCurrentTime(160);
    EXPECT_LT(ink_run(grab_image(cell), bar_row), 0.05);
}

TEST(WindowTitleCell, CheckedPinShowsFullBarAndRestoreGlyphWhileMaximised)
{
    Host window = host();
    WindowTitleCell* pin = create_title_cell(WindowTitleCell::Pin, window.get(), 53, 1.32);
    pin->setCheckable(true);
    pin->show();
    // Neither hovered nor checked, the pin shows no bar; this is the baseline for the checked
    // state.
    EXPECT_LT(ink_run(grab_image(pin), bar_row_of(pin)), 0.05);
    pin->setChecked(true);
    const QImage checked = grab_image(pin);
    // The same width as a fully hovered bar, reached here without an enter event: being checked is
    // enough for the full bar and the dark glyph.
    EXPECT_NEAR(ink_run(checked, bar_row_of(pin)), 21.109375, 0.5);
    EXPECT_NEAR(darkest(checked, QRect(8, 14, 24, 22)), 0x11, 6);

    WindowTitleCell* maximize = create_title_cell(WindowTitleCell::Maximize, window.get(), 53, 1.32);
    maximize->show();
    // Kept as the reference for the plain glyph: the restore glyph has to differ from it, and
    // going back has to reproduce it pixel for pixel.
    const QImage square = grab_image(maximize);
    // One call switches the tool tip, the accessible name and the glyph together, so the three
    // cannot disagree.
    set_maximize_cell_state(maximize, true);
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("还原"));
    EXPECT_EQ(maximize->accessibleName(), QStringLiteral("还原"));
    const QImage restore = grab_image(maximize);
    EXPECT_NE(square, restore);
    // The restore glyph's back square reaches the top right, past the front one.
    set_maximize_cell_state(maximize, false);
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("最大化"));
    EXPECT_EQ(grab_image(maximize), square);
}

TEST(WindowTitleBar, LookTitleAndPlainText)
{
    Host window = host();
    // A label left to detect its format would take this for rich text, hide the tags and try to
    // load the image. A title has to appear as the characters it holds.
    const QString markup = QStringLiteral("<b>x</b><img src=/etc/hostname>");
    WindowTitleBar* bar = create_title_bar(markup, [] {}, window.get(), true);
    bar->setGeometry(0, 0, 600, 53);
    bar->show();
    EXPECT_EQ(bar->objectName(), QStringLiteral("windowTitleBar"));
    EXPECT_EQ(bar->height(), 53);
    const QImage image = grab_image(bar);
    EXPECT_EQ(pixel(image, 5, 5), QColor("#fafafa"));
    EXPECT_EQ(pixel(image, 300, 30), QColor("#fafafa"));
    // Row 52, the last of the 53, is the dividing line. Row 51 has the background colour again,
    // which shows that the line is one pixel high.
    EXPECT_EQ(pixel(image, 300, 52), QColor("#e8e8e8"));
    EXPECT_EQ(pixel(image, 300, 51), QColor("#fafafa"));

    auto* label = bar->findChild<QLabel*>(QStringLiteral("windowTitleText"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), markup);
    // QFontInfo reports the font really in use, not the one asked for, so a missing font that Qt
    // replaced would fail here.
    EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("Orvane UI"));
    // The markup is drawn as its characters: as wide as the literal text.
    EXPECT_NEAR(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(markup), 4);
    const QRect text_area = label->geometry();
    EXPECT_NEAR(darkest(image, text_area), 0x11, 8);
    // 18 + 22 is the logo's right edge, so the title has to start beyond it.
    EXPECT_GT(text_area.left(), 18 + 22);

    // The logo sits at the left margin.
    auto* logo = bar->findChild<QLabel*>(QStringLiteral("windowTitleLogo"));
    ASSERT_TRUE(logo);
    // 15 above, 22 of logo and 15 below make 52, so the logo is centred in the rows above the
    // dividing line.
    EXPECT_EQ(logo->geometry(), QRect(18, 15, 22, 22));
    ASSERT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());
}

TEST(WindowTitleBar, DoubleClickTogglesPressMovesRestoredWindowsOnly)
{
    Host window = host();
    int toggles = 0;
    WindowTitleBar* bar = create_title_bar(QStringLiteral("T"), [&] { ++toggles; }, window.get(), true);
    bar->setGeometry(0, 0, 600, 53);
    bar->show();
    // Just the left button toggles: the same double click with the right button leaves the count
    // at 1.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(toggles, 1);
    QTest::mouseDClick(bar, Qt::RightButton, {}, QPoint(200, 20));
    EXPECT_EQ(toggles, 1);

    // The maximise cell runs the toggle; the close cell closes the window.
    bar->maximize_cell()->click();
    EXPECT_EQ(toggles, 2);

    // move_requested() tells that the press asked the system to move the window, move_accepted()
    // what the system answered. They are separate because the request can be declined, as it is
    // here.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_TRUE(bar->move_requested());
    // Without a window manager the system declines the move.
    EXPECT_FALSE(bar->move_accepted());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(200, 20));

    // This window is maximised before its bar exists, so the bar has to read the state when it is
    // created; no later change would tell it.
    Host maximised = host();
    maximised->showMaximized();
    ASSERT_TRUE(wait_until([&] { return maximised->isMaximized(); }));
    WindowTitleBar* bar2 = create_title_bar(QStringLiteral("M"), [] {}, maximised.get(), true);
    bar2->show();
    EXPECT_EQ(bar2->maximize_cell()->toolTip(), QStringLiteral("还原"));
    EXPECT_TRUE(bar2->maximize_cell()->property("windowTitleMaximized").toBool());
    // The same press as above on a maximised window does not even ask for a move.
    QTest::mousePress(bar2, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_FALSE(bar2->move_requested());
    QTest::mouseRelease(bar2, Qt::LeftButton, {}, QPoint(200, 20));
    // The cell follows the window's state.
    maximised->showNormal();
    // Waits for the state change to arrive; the cell's tool tip follows from it, with no call on
    // the bar by the test.
    ASSERT_TRUE(wait_until([&] { return !maximised->isMaximized(); }));
    EXPECT_EQ(bar2->maximize_cell()->toolTip(), QStringLiteral("最大化"));
}

namespace {

// Counts double clicks that reach it past its children.
class ClickCounter : public QWidget {
public:
    int double_clicks = 0;

protected:
    // Counts without calling the base class. A double click gets here only if the child under the
    // pointer leaves the event unaccepted and Qt passes it on to the parent.
    void mouseDoubleClickEvent(QMouseEvent*) override { ++double_clicks; }
};

}  // namespace

TEST(WindowTitleBar, DialogStyleWithoutToggleIgnoresDoubleClicks)
{
    auto parent = std::make_unique<ClickCounter>();
    parent->resize(400, 200);
    parent->show();
    WindowTitleBar* bar = create_title_bar(QStringLiteral("D"), {}, parent.get(), false);
    bar->setGeometry(0, 0, 400, 53);
    bar->show();
    // The bar has no toggle to run, so it lets the event through and the parent counts it.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(parent->double_clicks, 1);
    // The close cell closes the window.
    EXPECT_TRUE(parent->isVisible());
    // Closing hides the window but does not delete it, so parent can still be asked whether it is
    // visible.
    bar->controls()->close_cell()->click();
    EXPECT_FALSE(parent->isVisible());
}

TEST(DialogFrame, FramesTheDialogAndFollowsResizeAndMaximise)
{
    // A null dialog is declined with a null watcher rather than dereferenced.
    EXPECT_EQ(apply_dialog_frame(nullptr, QStringLiteral("x"), true), nullptr);

    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(10, 12, 10, 10);
    auto* content = new QLabel(QStringLiteral("content"), &dialog);
    content->setMinimumSize(300, 100);
    layout->addWidget(content);
    // Smaller than the layout needs: the label's 300 plus margins of 10 + 10 make 320, so the
    // width has to grow when the frame is applied.
    dialog.resize(200, 100);
    DialogFrameWatcher* watcher = apply_dialog_frame(&dialog, QStringLiteral("批量粘贴"), true);
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    // The layout's own top margin of 12 is kept and the bar's height of 53 added to it, which
    // keeps the content clear of the bar.
    EXPECT_EQ(layout->contentsMargins().top(), 65);
    WindowTitleBar* bar = watcher->title_bar();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->full());
    // Grown to its size hint, the bar across the top.
    EXPECT_GE(dialog.width(), 320);
    EXPECT_GE(dialog.height(), 100 + 65 + 10);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, dialog.width(), 53));
    // The ring spans the whole dialog, unlike the bar, and has to follow each resize just as the
    // bar does.
    ASSERT_TRUE(watcher->ring());
    EXPECT_EQ(watcher->ring()->geometry(), dialog.rect());
    WindowCornerClip* clip = find_corner_clip(&dialog);
    ASSERT_TRUE(clip);
    // Only the sign matters: the corners are rounded while the dialog is normal and square, radius
    // 0, while it is maximised.
    EXPECT_GT(clip->radius(), 0);
    EXPECT_TRUE(dialog.autoFillBackground());
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_GT(content->geometry().top(), 53);
    dialog.resize(500, 300);
    // Resizing a visible widget delivers its resize event before resize() returns, so bar and ring
    // can be checked without waiting.
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 500, 53));
    EXPECT_EQ(watcher->ring()->geometry(), QRect(0, 0, 500, 300));

    // Double click on the bar maximises; the frame goes square and the bar
    // spans the window again (without a window manager the size stays).
    bar->setGeometry(0, 0, 10, 53);
    // The bar was cut to 10 px, so the click has to fall inside that. The dialog's size does not
    // change, so no resize event can widen the bar again; the state change has to do it.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(5, 20));
    ASSERT_TRUE(wait_until([&] { return dialog.isMaximized(); }));
    EXPECT_EQ(bar->geometry(), QRect(0, 0, dialog.width(), 53));
    EXPECT_EQ(find_corner_clip(&dialog)->radius(), 0);
    EXPECT_EQ(bar->maximize_cell()->toolTip(), QStringLiteral("还原"));
    // x = 150 hits the bar only because it spans the dialog again. The second double click
    // restores the dialog and its rounded corners.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(150, 20));
    ASSERT_TRUE(wait_until([&] { return !dialog.isMaximized(); }));
    EXPECT_GT(find_corner_clip(&dialog)->radius(), 0);
}

TEST(WindowSizing, FitTable)
{
    // The arguments of fit_to_work_area in order, followed by the three results wanted from it.
    struct Case {
        const char* name;
        QRect work;
        QPoint at;
        QSize preferred, minimum, content, frame;
        QSize want_minimum, want_size;
        QPoint want_at;
    };
    // The aspect applies to the content inside the frame. In the first case 1030 - 2 = 1028 rows
    // times 1742 / 1030 give 1739, plus 2 is 1741 wide; the minimum goes the same way, 638 to 1079
    // to 1081. Without a content size the preferred size sets the aspect: 475 * 1478 / 950 = 739.
    // In the last case the width is the limit: 798 gives 472, plus 2 is 474.
    const Case cases[] = {
        {"main window on 1920x1040", QRect(0, 0, 1920, 1040), QPoint(10, 5), QSize(1742, 1030), QSize(920, 640),
         QSize(1742, 1030), QSize(2, 2), QSize(1081, 640), QSize(1741, 1030), QPoint(10, 5)},
        {"main window on 1366x728, moved inside", QRect(0, 0, 1366, 728), QPoint(400, 300), QSize(1742, 1030),
         QSize(920, 640), QSize(1742, 1030), QSize(2, 2), QSize(1081, 640), QSize(1230, 728), QPoint(136, 0)},
        {"no content size", QRect(0, 0, 1920, 1040), QPoint(0, 0), QSize(1478, 950), QSize(634, 475), QSize(),
         QSize(0, 0), QSize(739, 475), QSize(1478, 950), QPoint(0, 0)},
        {"work area with an offset", QRect(100, 50, 1366, 728), QPoint(0, 0), QSize(1742, 1030), QSize(920, 640),
         QSize(1742, 1030), QSize(2, 2), QSize(1081, 640), QSize(1230, 728), QPoint(100, 50)},
        {"minimum larger than the work area", QRect(0, 0, 800, 600), QPoint(0, 0), QSize(1742, 1030),
         QSize(920, 640), QSize(1742, 1030), QSize(2, 2), QSize(800, 474), QSize(800, 474), QPoint(0, 0)},
    };
    // In the second case the position is pulled back until the window ends at the work area's
    // edge: 1366 - 1230 = 136 across and 728 - 728 = 0 down.
    for (const Case& c : cases) {
        const WindowFit fit = fit_to_work_area(c.work, c.at, c.preferred, c.minimum, c.content, c.frame);
        EXPECT_EQ(fit.minimum, c.want_minimum) << c.name;
        EXPECT_EQ(fit.size, c.want_size) << c.name;
        EXPECT_EQ(fit.position, c.want_at) << c.name;
    }
}

TEST(WindowSizing, FitsRealWindowsAndLogs)
{
    // Stays installed for the whole test, since the log lines are counted across several calls;
    // the null handler at the end brings back Qt's default one.
    qInstallMessageHandler(orvane::test::capture_log_message);
    orvane::test::clear_log();
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setProperty("windowContentDesignSize", QSize(1742, 1030));
    // With this property set the frame counts as 2 x 2 although the window has no contents
    // margins, as the expected fit below shows.
    window.setProperty("windowMaximizeToWorkArea", true);
    window.move(3000, 3000);
    fit_window_to_screen(&window, QSize(1742, 1030), QSize(920, 640));
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // The expected values come from the real work area, so this part of the test does not depend
    // on one particular screen size.
    const WindowFit want =
        fit_to_work_area(work, QPoint(3000, 3000), QSize(1742, 1030), QSize(920, 640), QSize(1742, 1030), QSize(2, 2));
    EXPECT_EQ(window.minimumSize(), want.minimum);
    EXPECT_EQ(window.size(), want.size);
    EXPECT_EQ(window.pos(), want.position);
    EXPECT_TRUE(work.contains(window.geometry()));

    // Contents margins are the frame when the window does not maximise to
    // the work area.
    QWidget framed;
    framed.setContentsMargins(1, 1, 1, 1);
    framed.setProperty("windowContentDesignSize", QSize(1476, 948));
    fit_window_to_screen(&framed, QSize(1478, 950), QSize(634, 475));
    // 1476 x 948 of content plus the margins is exactly 1478 x 950, so the aspect changes nothing.
    // The work area has to be at least this large.
    EXPECT_EQ(framed.size(), QSize(1478, 950));

    QStringList lines = orvane::test::logged(QStringLiteral("[screen-layout]"));
    // One line for each of the two fits so far; the first belongs to the window, the second to
    // framed.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("[screen-layout] workarea= QRect(%1,%2 %3x%4) window= QSize(%5, %6) dpr= 1")
                            .arg(work.x())
                            .arg(work.y())
                            .arg(work.width())
                            .arg(work.height())
                            .arg(want.size.width())
                            .arg(want.size.height()));

    // A maximised window keeps its geometry and only logs.
    window.showMaximized();
    ASSERT_TRUE(wait_until([&] { return window.isMaximized(); }));
    const QRect before = window.geometry();
    // Asks for a much smaller size to show that the geometry stays; the third log line shows that
    // the call still reported.
    fit_window_to_screen(&window, QSize(400, 300), QSize(200, 100));
    EXPECT_EQ(window.geometry(), before);
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[screen-layout]")).size(), 3);

    center_in_work_area(&framed);
    EXPECT_EQ(framed.pos(), QPoint((work.width() - 1478) / 2 + work.x(), (work.height() - 950) / 2 + work.y()));
    qInstallMessageHandler(nullptr);
}

TEST(WindowSizing, FrameArithmetic)
{
    // A bottom-edge drag keeps the content's aspect: 515 px of content height
    // gives 871 px of content width.
    const SizingRect dragged{100, 100, 900, 100 + 515 + 2};
    const SizingRect bottom = correct_sizing_rect(dragged, Qt::BottomEdge, 1742.0 / 1030, 2, 2);
    EXPECT_EQ(bottom.right - bottom.left, 871 + 2);
    EXPECT_EQ(bottom.bottom, dragged.bottom);
    // A side drag fixes the height from the width, a top corner the top.
    const SizingRect side = correct_sizing_rect({0, 0, 873, 10}, Qt::RightEdge, 1742.0 / 1030, 2, 2);
    EXPECT_EQ(side.bottom, 2 + 515);
    // The same width dragged from the top left: the bottom stays at 1000 and the top moves to 1000
    // - 517 = 483.
    const SizingRect corner = correct_sizing_rect({0, 0, 873, 1000}, Qt::TopEdge | Qt::LeftEdge, 1742.0 / 1030, 2, 2);
    EXPECT_EQ(corner.top, 1000 - 2 - 515);
    EXPECT_EQ(corner.right, 873);
    // No aspect: unchanged.
    EXPECT_EQ(correct_sizing_rect(dragged, Qt::BottomEdge, 0, 2, 2), dragged);

    struct Hit {
        QPoint at;
        bool maximized;
        Qt::Edges want;
    };
    const QSize size(400, 300);
    // The border is 6 px deep on each side: rows 0 to 5 and 294 to 299, columns 0 to 5 and 394 to
    // 399. The points at 5 and 6, and at 393 and 394, pin its edges; a maximised window has no
    // border.
    const Hit hits[] = {
        {{3, 3}, false, Qt::TopEdge | Qt::LeftEdge},
        {{3, 3}, true, {}},
        {{3, 150}, false, Qt::LeftEdge},
        {{3, 294}, false, Qt::BottomEdge | Qt::LeftEdge},
        {{394, 2}, false, Qt::TopEdge | Qt::RightEdge},
        {{399, 299}, false, Qt::BottomEdge | Qt::RightEdge},
        {{393, 150}, false, {}},
        {{200, 5}, false, Qt::TopEdge},
        {{200, 6}, false, {}},
        {{200, 294}, false, Qt::BottomEdge},
    };
    for (const Hit& h : hits)
        EXPECT_EQ(hit_test_border(h.at, size, h.maximized), h.want) << h.at.x() << "," << h.at.y();

    // Maximised size: the content's aspect inside the work area, centred.
    const FrameMinMax m =
        minmax_for(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), QSize(1742, 1030), false, QSize(920, 640), 1.5);
    // The height is the limit: 1742 * 1040 / 1030 = 1758.9, cut to 1758 so that it still fits.
    // Centring gives (1920 - 1758) / 2 = 81.
    EXPECT_EQ(m.max_size, QSize(1758, 1040));
    EXPECT_EQ(m.max_track_size, m.max_size);
    // The minimum is multiplied by the last argument: 920 * 1.5 = 1380 and 640 * 1.5 = 960.
    EXPECT_EQ(m.min_track_size, QSize(1380, 960));
    EXPECT_EQ(m.max_position, QPoint(81, 0));
    // With the flag true the content's aspect is ignored and the window takes the whole work area,
    // starting at that area's own corner, 40 px down.
    const FrameMinMax whole =
        minmax_for(QRect(0, 0, 1920, 1080), QRect(0, 40, 1920, 1040), QSize(1742, 1030), true, QSize(), 1);
    EXPECT_EQ(whole.max_size, QSize(1920, 1040));
    EXPECT_EQ(whole.max_position, QPoint(0, 40));
}

TEST(WindowSizing, ADraggedBorderKeepsTheAspectAndTheLimits)
{
    // Content 998 x 598 in a 1 px frame, between 500 x 300 and 1598 x 958.
    FrameLimits limits;
    // A default FrameLimits is inactive, and the last two checks use one to show a drag without
    // aspect or limits.
    limits.active = true;
    limits.minimum = QSize(500, 300);
    limits.maximum = QSize(1598, 958);
    limits.aspect = 998.0 / 598;
    limits.frame = QSize(2, 2);
    const QRect start(100, 100, 1000, 600);
    // Together these leave the widget's own minimum and maximum wide open, so in the table just
    // the frame limits act.
    const QSize none(0, 0);
    const QSize any(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    struct Case {
        const char* what;
        Qt::Edges edges;
        QPoint delta;
        QRect want;
    };
    // Right edge out: 1000 + 100 = 1100 wide, 1098 of it content, which gives 658 rows plus 2, so
    // 660. In the corner case the width leads: 1200 wide gives 720 high, so left is 1100 - 1200 =
    // -100 and top is 700 - 720 = -20.
    const Case cases[] = {
        {"right edge out", Qt::RightEdge, {100, 0}, {100, 100, 1100, 2 + qRound(1098 * 598 / 998.0)}},
        {"left edge out: the right edge stays", Qt::LeftEdge, {-100, 0}, {0, 100, 1100, 2 + qRound(1098 * 598 / 998.0)}},
        {"bottom edge down", Qt::BottomEdge, {0, 60}, {100, 100, 2 + qRound(658 * 998 / 598.0), 660}},
        {"top-left corner: bottom and right stay", Qt::TopEdge | Qt::LeftEdge, {-200, 0},
         {100 + 1000 - 1200, 100 + 600 - (2 + qRound(1198 * 598 / 998.0)), 1200, 2 + qRound(1198 * 598 / 998.0)}},
        {"far in: the minimum", Qt::RightEdge, {-900, 0}, {100, 100, 500, 300}},
        {"far out: the maximum", Qt::BottomEdge, {0, 2000}, {100, 100, 1598, 958}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dragged_geometry(start, c.edges, c.delta, limits, none, any), c.want) << c.what;
    // Without limits only the widget's own minimum and maximum hold.
    EXPECT_EQ(dragged_geometry(start, Qt::RightEdge, {-990, 0}, FrameLimits{}, QSize(300, 200), any),
              QRect(100, 100, 300, 600));
    // 600 + 500 = 1100 is cut to the widget's maximum of 900, and the width stays at 1000 because
    // no aspect ties it to the height.
    EXPECT_EQ(dragged_geometry(start, Qt::BottomEdge, {0, 500}, FrameLimits{}, none, QSize(2000, 900)),
              QRect(100, 100, 1000, 900));
}

// A frameless window that handles its native events as the client's do.
class FramedWindow : public QWidget {
public:
    FramedWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {}

protected:
    bool nativeEvent(const QByteArray& type, void* message, long* result) override
    {
        // The frame handler goes first; QWidget sees the event only when that returns false.
        return handle_frame_native_event(this, type, message, result) || QWidget::nativeEvent(type, message, result);
    }
};

// On the X server: the window manager is told the window's minimum, its
// content-fit maximum and its aspect, and they stay told however often Qt
// rewrites the hints; a real drag of a border keeps the aspect and stops at
// the minimum; maximising puts it at its content-fit size, centred.
TEST(WindowSizing, TheWindowSystemKnowsTheLimitsTheBordersKeep)
{
    FramedWindow window;
    // One pixel on each side makes the 2 x 2 frame between the 1000 x 600 window and its 998 x 598
    // content.
    window.setContentsMargins(1, 1, 1, 1);
    window.setProperty("windowDesignSize", QSize(1000, 600));
    window.setProperty("windowContentDesignSize", QSize(998, 598));
    fit_window_to_screen(&window, QSize(1000, 600), QSize(500, 300));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const FrameLimits limits = frame_limits(&window);
    ASSERT_TRUE(limits.active);
    const QRect work = window.screen()->availableGeometry();
    // The largest scale at which the content fits the work area in both directions; rounding down
    // keeps the result inside it.
    const double k = std::min(double(work.width()) / 998, double(work.height()) / 598);
    const QSize fitted(int(std::floor(998 * k)), int(std::floor(598 * k)));
    EXPECT_EQ(limits.maximum, fitted);
    EXPECT_EQ(limits.maximized, QRect(QPoint((work.width() - fitted.width()) / 2 + work.x(),
                                             (work.height() - fitted.height()) / 2 + work.y()),
                                      fitted));
    using namespace orvane::test;
    const long wanted = kHintMinSize | kHintMaxSize | kHintAspect | kHintBaseSize;
    XSizeHintsRead hints;
    // Each try stores its read in hints, so the checks below look at the very read that had all
    // four flags set.
    ASSERT_TRUE(wait_until([&] { return ((hints = read_size_hints(window.winId())).flags & wanted) == wanted; }))
        << hints.flags;
    EXPECT_EQ(hints.minimum, window.minimumSize());
    EXPECT_EQ(hints.maximum, fitted);
    // Window managers subtract the base size before they apply the aspect, so the frame has to be
    // the base for the ratio to hold for the content.
    EXPECT_EQ(hints.base, QSize(2, 2));
    // Equal lower and upper bounds leave one permitted ratio.
    EXPECT_EQ(hints.min_aspect, QSize(998, 598));
    EXPECT_EQ(hints.max_aspect, QSize(998, 598));
    // Qt rewrites the hints at every resize; they come back each time.
    window.resize(window.width() + 10, window.height() + 6);
    // 521 x 313 fits the aspect: 519 px of content width give 311 of height, plus 2 is 313.
    window.setMinimumSize(521, 313);
    // Waits for the new minimum as well as the flags; hints still unchanged from before would
    // carry the flags too.
    EXPECT_TRUE(wait_until([&] {
        hints = read_size_hints(window.winId());
        return (hints.flags & wanted) == wanted && hints.minimum == QSize(521, 313);
    })) << hints.flags;

    const QRect start = window.geometry();
    // Two pixels in from the last column lies within the border, and the middle of the height
    // keeps clear of the corners.
    const QPoint right(start.right() - 2, start.center().y());
    ASSERT_TRUE(orvane::test::x_move(right));
    ASSERT_TRUE(orvane::test::x_press());
    ASSERT_TRUE(orvane::test::x_move(right + QPoint(40, 0)));
    // The drag counts from the press, so this makes 80 in total, not 120. The 5 px downwards do
    // not matter to a right edge.
    ASSERT_TRUE(orvane::test::x_move(right + QPoint(80, 5)));
    ASSERT_TRUE(orvane::test::x_release());
    // The pointer events come back through the X server, so the new width has to be waited for.
    EXPECT_TRUE(wait_until([&] { return window.width() == start.width() + 80; })) << window.width();
    EXPECT_EQ(window.height(), 2 + qRound((window.width() - 2) * 598 / 998.0));
    EXPECT_EQ(window.pos(), start.topLeft());
    // Far in: it stops at its minimum.
    const QPoint edge(window.geometry().right() - 2, window.geometry().center().y());
    ASSERT_TRUE(orvane::test::x_move(edge));
    ASSERT_TRUE(orvane::test::x_press());
    // This would leave the window about a dozen pixels wide, so the minimum has to stop it, in
    // both directions because of the aspect.
    ASSERT_TRUE(orvane::test::x_move(QPoint(window.x() + 10, edge.y())));
    ASSERT_TRUE(orvane::test::x_release());
    EXPECT_TRUE(wait_until([&] { return window.width() == 521; })) << window.width();
    EXPECT_EQ(window.height(), 313);

    // Maximised, with no window manager to do it: the content-fit size.
    const QRect normal = window.geometry();
    window.showMaximized();
    EXPECT_TRUE(wait_until([&] { return window.geometry() == limits.maximized; })) << window.geometry().x();
    EXPECT_TRUE(window.isMaximized());
    window.showNormal();
    EXPECT_TRUE(wait_until([&] { return window.geometry() == normal; }));
}

TEST(WindowSizing, LeftPressOnTheBorderStartsTheWindowsOwnResize)
{
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.resize(400, 300);
    // Another child first: the window's own resize is still the one found.
    QObject* other = new QObject(&window);
    long result = 0;
    // A null message is declined even under the event type name Qt uses on X11.
    EXPECT_FALSE(handle_frame_native_event(&window, "xcb_generic_event_t", nullptr, &result));
    WindowBorderResize* resize = install_border_resize(&window);
    ASSERT_TRUE(resize);
    EXPECT_NE(static_cast<QObject*>(resize), other);
    // Installing again returns the object already there, so one press is not counted by two of
    // them.
    EXPECT_EQ(install_border_resize(&window), resize);
    // Covers the border as well. The presses below therefore go to the native window, and the
    // resize has to be noticed before the label would get them.
    auto* child = new QLabel(QStringLiteral("covering"), &window);
    child->setGeometry(0, 0, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWindow* native = window.windowHandle();

    QTest::mousePress(native, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(native, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(resize->requests(), 1);
    EXPECT_EQ(resize->last_edges(), Qt::TopEdge | Qt::LeftEdge);
    QTest::mousePress(native, Qt::LeftButton, {}, QPoint(398, 150));
    QTest::mouseRelease(native, Qt::LeftButton, {}, QPoint(398, 150));
    EXPECT_EQ(resize->last_edges(), Qt::RightEdge);
    // Inside, or with another button: no resize.
    QTest::mousePress(native, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseRelease(native, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mousePress(native, Qt::RightButton, {}, QPoint(2, 150));
    QTest::mouseRelease(native, Qt::RightButton, {}, QPoint(2, 150));
    // Still the two border presses from above; neither the inside press nor the right button added
    // to them.
    EXPECT_EQ(resize->requests(), 2);

    // The pointer shows the edge's resize cursor over the border only, over
    // whatever the widget there shows.
    child->setCursor(Qt::PointingHandCursor);
    struct Hover {
        QPoint at;
        Qt::CursorShape want;  // ArrowCursor: no override
    };
    // The inside point comes last, straight after border points, so finding no override there
    // shows that moving inward removed it.
    const Hover hovers[] = {{{2, 2}, Qt::SizeFDiagCursor},   {{397, 297}, Qt::SizeFDiagCursor},
                            {{397, 2}, Qt::SizeBDiagCursor}, {{2, 297}, Qt::SizeBDiagCursor},
                            {{2, 150}, Qt::SizeHorCursor},   {{200, 298}, Qt::SizeVerCursor},
                            {{200, 150}, Qt::ArrowCursor}};
    for (const Hover& h : hovers) {
        QTest::mouseMove(native, h.at);
        // Null when no override is set, which is why the shape is read only after the pointer is
        // checked.
        const QCursor* over = QGuiApplication::overrideCursor();
        if (h.want == Qt::ArrowCursor)
            EXPECT_FALSE(over) << h.at.x() << "," << h.at.y();
        else
            EXPECT_TRUE(over && over->shape() == h.want) << h.at.x() << "," << h.at.y();
    }
    // The override lies above the widgets' own cursors, so the label's hand is still there once
    // the override goes.
    EXPECT_EQ(child->cursor().shape(), Qt::PointingHandCursor);
    // An override cursor applies to the whole application, so hiding the window with the pointer
    // on its border has to remove it, or it would stay over other windows.
    QTest::mouseMove(native, QPoint(1, 150));
    EXPECT_TRUE(QGuiApplication::overrideCursor());
    window.hide();
    EXPECT_FALSE(QGuiApplication::overrideCursor());
    window.show();

    window.showMaximized();
    ASSERT_TRUE(wait_until([&] { return window.isMaximized(); }));
    // The same point counted as a request while the window was normal; maximised, it leaves the
    // count at 2 and the cursor without an override.
    QTest::mousePress(native, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(native, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(resize->requests(), 2);
    QTest::mouseMove(native, QPoint(2, 2));
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

TEST(WindowScreenWatcher, CallsBackAfterShowAndScreenChangesOnly)
{
    auto window = std::make_unique<QWidget>();
    window->resize(200, 100);
    int calls = 0;
    // Without a callback there is nothing to watch for, so no watcher is made.
    EXPECT_EQ(install_screen_watcher(window.get(), {}), nullptr);
    WindowScreenWatcher* watcher = install_screen_watcher(window.get(), [&] { ++calls; });
    ASSERT_TRUE(watcher);
    // Gives a stray call time to arrive: installing the watcher alone must not trigger one.
    orvane::test::spin_for(50);
    EXPECT_EQ(calls, 0);
    window->show();
    // Not from inside the show: from the event loop.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(wait_until([&] { return calls == 1; }));
    orvane::test::spin_for(50);
    EXPECT_EQ(calls, 1);
    // Showing again is no first show.
    window->hide();
    window->show();
    orvane::test::spin_for(50);
    EXPECT_EQ(calls, 1);

    // The window handle can be used here because the window has been shown.
    QScreen* screen = window->windowHandle()->screen();
    // Emitted by hand to stand in for a real screen change. The count is still 1 right after it,
    // as the callback waits for the event loop.
    emit screen->logicalDotsPerInchChanged(120);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(wait_until([&] { return calls == 2; }));
    emit screen->availableGeometryChanged(QRect(0, 0, 800, 600));
    ASSERT_TRUE(wait_until([&] { return calls == 3; }));
    // Counts even though the screen passed is the one the window is already on.
    emit window->windowHandle()->screenChanged(screen);
    ASSERT_TRUE(wait_until([&] { return calls == 4; }));
    // Time for surplus calls to show up; the three signals must have added exactly three.
    orvane::test::spin_for(50);
    EXPECT_EQ(calls, 4);

    // Scheduled, then the watcher goes: nothing runs.
    emit screen->availableGeometryChanged(QRect(0, 0, 800, 600));
    // Deleted with a call still pending, which has to go with it. The signal emitted afterwards
    // checks that the screen is no longer connected to the callback either.
    delete watcher;
    orvane::test::spin_for(50);
    emit screen->availableGeometryChanged(QRect(0, 0, 800, 600));
    orvane::test::spin_for(50);
    EXPECT_EQ(calls, 4);
}
