// The activation result overlay under Xvfb: figures, lazy rows placed by
// hand, the status column, the veil and the button, driven in the order the
// activation dialog drives it.
#include "ui/commerce/activation_result_overlay.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane;
using orvane::test::wait_until;
using ui::components::scale_design_px;

namespace {

// Rounds halves upwards: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3. Expected
// positions must be rounded the way the list rounds them.
int r(double x)
{
    return static_cast<int>(std::floor(x + 0.5));
}

// Numbers are padded to four digits, so codes(60) ends with "CODE-0060".
QStringList codes(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("CODE-%1").arg(i + 1, 4, 10, QLatin1Char('0'));
    return out;
}

// The overlay over a white dialog, as the activation dialog holds it.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog_ = std::make_unique<QWidget>();
        // White through the palette: a style sheet would reach every child.
        QPalette white = dialog_->palette();
        white.setColor(QPalette::Window, Qt::white);
        dialog_->setPalette(white);
        // Makes the widget paint its palette colour; the veil check below needs real white
        // underneath.
        dialog_->setAutoFillBackground(true);
        dialog_->resize(1600, 1000);
        // The dialog owns the overlay as its child, so the raw pointer is valid as long as dialog_
        // lives.
        overlay_ = new ui::ActivationResultOverlay(dialog_.get());
        overlay_->set_action_handler([this] { ++cancels_; });
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    // One run's start, in the dialog's order.
    void start_run(const QStringList& list)
    {
        // Leaves the finished state of an earlier run before anything else is refilled. The
        // geometry is set by hand because no layout places the overlay over the dialog.
        overlay_->set_finished(false);
        overlay_->set_metadata_status(QString());
        overlay_->result_list()->reset_codes(list);
        overlay_->set_stats(list.size(), 0, 0, 0);
        overlay_->set_progress(0);
        overlay_->setGeometry(dialog_->rect());
        overlay_->show();
        overlay_->raise();
    }
    ui::ActivationResultList* list() { return overlay_->result_list(); }
    // The four figures share one object name; the index follows the display order.
    QLabel* stat(int i) { return overlay_->findChildren<QLabel*>("activationResultStatValue")[i]; }
    // One pass of the event loop.
    void pass() { QCoreApplication::processEvents(); }

    std::unique_ptr<QWidget> dialog_;
    ui::ActivationResultOverlay* overlay_ = nullptr;
    int cancels_ = 0;
};

TEST_F(OverlayTest, FiguresInDisplayOrderAndTheirColours)
{
    start_run(codes(10));
    // The arguments are total, success, failed, already used, but the display puts already used
    // third. So (10, 3, 0, 2) reads 10, 3, 2, 0.
    overlay_->set_stats(10, 3, 0, 2);
    const char* shown[] = {"10", "3", "2", "0"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stat(i)->text(), shown[i]);
    EXPECT_TRUE(stat(0)->styleSheet().contains("color:#111111"));
    EXPECT_TRUE(stat(1)->styleSheet().contains("color:#111111"));
    EXPECT_TRUE(stat(2)->styleSheet().contains("color:#b8860b"));
    EXPECT_TRUE(stat(3)->styleSheet().contains("color:#d8d8d8"));
    // A zero is greyed out except in the total, which keeps its dark colour.
    overlay_->set_stats(0, 0, 0, 0);
    EXPECT_TRUE(stat(0)->styleSheet().contains("color:#111111"));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(stat(i)->styleSheet().contains("color:#d8d8d8")) << i;
    overlay_->set_stats(4, 1, 2, 1);
    EXPECT_TRUE(stat(3)->styleSheet().contains("color:#b2463e"));
    EXPECT_EQ(stat(3)->text(), "2");
}

TEST_F(OverlayTest, RowsComeTwentyFivePerPassAndPickUpEarlierChanges)
{
    start_run(codes(60));
    // The first 25 rows exist as soon as the codes are set; the rest follow in event loop passes
    // of 25 and then 10.
    EXPECT_EQ(list()->created_count(), 25);
    // Eight cells: number, the five details, code and status. Detail n, counted from 0, therefore
    // lands in cell n + 1.
    EXPECT_EQ(list()->row_widget(24)->findChildren<QLabel*>().size(), 8);
    EXPECT_EQ(list()->row_widget(25), nullptr);
    // Set before the row exists: shown once it is made.
    list()->set_row_status(39, "激活成功", 1, false);
    list()->set_row_details(39, {"甲", "", "V1", "8+128G", "30 天"});
    pass();
    EXPECT_EQ(list()->created_count(), 50);
    pass();
    EXPECT_EQ(list()->created_count(), 60);
    EXPECT_EQ(list()->cell(39, 7)->text(), "激活成功");
    EXPECT_EQ(list()->cell(39, 7)->property("tone").toString(), "ok");
    EXPECT_EQ(list()->cell(39, 1)->text(), "甲");
    // An empty detail is shown as a dash, like one not yet known.
    EXPECT_EQ(list()->cell(39, 2)->text(), "—");
    EXPECT_EQ(list()->cell(39, 0)->text(), "40");
    EXPECT_EQ(list()->cell(59, 6)->text(), "CODE-0060");
    EXPECT_EQ(list()->cell(59, 7)->text(), "等待中");

    // Wrong counts and rows are ignored.
    list()->set_row_details(1, {"a", "b", "c", "d"});
    list()->set_row_details(60, {"a", "b", "c", "d", "e"});
    list()->set_row_status(60, "x", 1, true);
    list()->set_row_status(-1, "x", 1, true);
    EXPECT_EQ(list()->details(1), QStringList({"—", "—", "—", "—", "—"}));
    EXPECT_EQ(list()->cell(1, 1)->text(), "—");
    EXPECT_EQ(list()->row_count(), 60);

    // Rows and cells sit where the pitch and the column widths put them.
    const double p = ui::components::list_row_pitch(list());
    const double sd1 = scale_design_px(1), sd2 = scale_design_px(2), sd10 = scale_design_px(10);
    for (int j : {0, 7, 59}) {
        const QWidget* row = list()->row_widget(j);
        EXPECT_EQ(row->geometry(), QRect(0, r(j * p), list()->body()->width(), r(j * p + p) - r(j * p))) << j;
        EXPECT_EQ(list()->cell(j, 0)->x(), r(sd1 + sd10));
        // Left edge of column 2 in design pixels: 1 + 10 + 28 + 2 + 96 + 2 = 139. The parts are
        // scaled first and the sum is rounded once, so errors do not add up along the row.
        const double x2 = sd1 + sd10 + scale_design_px(28) + sd2 + scale_design_px(96) + sd2;
        EXPECT_EQ(list()->cell(j, 2)->x(), r(x2));
        EXPECT_EQ(list()->cell(j, 2)->width(), r(x2 + scale_design_px(102)) - r(x2));
    }
    EXPECT_EQ(list()->body()->minimumHeight(), r(60 * p));
    // A new run starts over.
    list()->reset_codes(codes(3));
    // Three codes fit in the first batch, so no pass is needed.
    EXPECT_EQ(list()->created_count(), 3);
    EXPECT_EQ(list()->cell(0, 7)->text(), "等待中");
}

TEST_F(OverlayTest, StatusColumnTonesWideningAndFollowing)
{
    start_run(codes(40));
    // Rows are made over several passes; the checks below use cells that must already exist.
    while (list()->created_count() < 40)
        pass();
    struct Case {
        int state;
        const char* tone;
        const char* colour;
    };
    const Case cases[] = {{1, "ok", "#111111"}, {2, "already", "#b8860b"}, {-1, "fail", "#b2463e"}, {0, "", "#6b6b6b"}};
    for (const Case& c : cases) {
        list()->set_row_status(2, "结果", c.state, false);
        EXPECT_EQ(list()->cell(2, 7)->property("tone").toString(), c.tone);
        EXPECT_TRUE(list()->cell(2, 7)->styleSheet().contains(QString("color:") + c.colour)) << c.state;
    }
    EXPECT_EQ(list()->cell(2, 7)->font().weight(), QFont::Normal);
    list()->set_row_status(2, "激活成功", 1, false);
    // Success is set in semi-bold, while the open state left by the loop was normal weight.
    EXPECT_EQ(list()->cell(2, 7)->font().weight(), ui::components::kWeightSemiBold);

    const int body_before = list()->body()->minimumWidth();
    const int status_before = list()->cell(2, 7)->width();
    EXPECT_EQ(body_before, 1006);
    const QString long_text = QString(40, QChar(0x9519));  // a long Chinese message
    // The long text is put in row 5 but measured in row 2: the status column has one width shared
    // by the rows.
    list()->set_row_status(5, long_text, -1, false);
    EXPECT_GT(list()->cell(2, 7)->width(), status_before);
    EXPECT_GT(list()->body()->minimumWidth(), body_before);
    // The scroll range is updated by later events, hence the wait.
    ASSERT_TRUE(wait_until([&] { return list()->scroll_area()->horizontalScrollBar()->maximum() > 0; }));
    list()->scroll_area()->horizontalScrollBar()->setValue(120);
    // The header has to be moved along with the columns, by the negative of the scroll value.
    EXPECT_EQ(list()->header()->x(), -120);
    list()->scroll_area()->horizontalScrollBar()->setValue(0);
    EXPECT_EQ(list()->header()->x(), 0);
    // Back to short texts: the column and the body narrow again.
    list()->set_row_status(5, "失败", -1, false);
    // The width is worked out from the texts now present, so it shrinks again once the long one is
    // gone.
    EXPECT_EQ(list()->body()->minimumWidth(), 1006);

    // Following a row puts its bottom at the viewport's bottom.
    list()->set_row_status(30, "激活中", 0, true);
    QScrollBar* bar = list()->scroll_area()->verticalScrollBar();
    const QWidget* row = list()->row_widget(30);
    ASSERT_TRUE(wait_until([&] {
        // The row's bottom edge minus the viewport height is the scroll value that puts the row
        // last in view.
        return bar->value() == row->y() + row->height() - list()->scroll_area()->viewport()->height();
    }));
    EXPECT_GT(bar->value(), 0);
}

TEST_F(OverlayTest, PanelSizeVeilAndTheButton)
{
    start_run(codes(5));
    // Centred in 1600 x 1000: (1000 - 818) / 2 = 91 at the top, and (1600 - 1399) / 2 = 100.5
    // becomes 100 at the left.
    EXPECT_EQ(overlay_->panel()->geometry(), QRect(100, 91, 1399, 818));
    overlay_->setGeometry(0, 0, 800, 600);
    // In a small window the panel takes 94% of each side: 800 x 0.94 = 752 and 600 x 0.94 = 564,
    // with margins of 24 and 18.
    EXPECT_EQ(overlay_->panel()->geometry(), QRect(24, 18, 752, 564));
    overlay_->setGeometry(dialog_->rect());

    // Running: the veil ignores clicks; the button cancels through the handler.
    EXPECT_EQ(overlay_->findChild<QLabel*>("activationResultTitle")->text(), "批量激活中");
    EXPECT_EQ(overlay_->action_button()->text(), "取消");
    // The point (5, 5) lies outside the panel, so the veil gets the click.
    QTest::mouseClick(overlay_, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(overlay_->isVisible());
    overlay_->action_button()->click();
    EXPECT_EQ(cancels_, 1);
    // Cancelling calls the handler and leaves the overlay up; hiding it is the handler's business.
    EXPECT_TRUE(overlay_->isVisible());

    // Look: veil over white, the stats box with three dividers, the bar.
    overlay_->set_progress(50);
    const QImage running = test::grab_image(dialog_.get());
    const QColor veil = test::pixel(running, 5, 5);
    // Consistent with black at about 30% over white: 255 x 0.7 = 178.5.
    EXPECT_TRUE(test::close_to(veil, QColor(178, 178, 178), 2)) << veil.name().toStdString();
    QWidget* stats = overlay_->findChild<QWidget*>("activationResultStats");
    const QRect box(stats->mapTo(dialog_.get(), QPoint(0, 0)), stats->size());
    int dividers = 0;
    const int y = box.center().y();
    // Scans one pixel row at mid-height, inset by 3 to skip the box's own border. A total of 3
    // also requires each divider to be one pixel wide.
    for (int x = box.left() + 3; x < box.right() - 3; ++x)
        dividers += running.pixelColor(x, y) == QColor("#e8e8e8");
    EXPECT_EQ(dividers, 3);
    QWidget* bar = overlay_->findChild<QWidget*>("activationResultProgress");
    const QRect bar_box(bar->mapTo(dialog_.get(), QPoint(0, 0)), bar->size());
    EXPECT_GT(test::count_colour(running, QColor("#111111"), bar_box), 0);

    // Finished: no bar, "完成" closes, and so does a click on the veil.
    overlay_->set_finished(true);
    EXPECT_EQ(overlay_->findChild<QLabel*>("activationResultTitle")->text(), "激活结果");
    EXPECT_EQ(overlay_->action_button()->text(), "完成");
    const QImage finished = test::grab_image(dialog_.get());
    // The bar's rectangle was measured while it was showing, and the same area must now hold none
    // of its colour.
    EXPECT_EQ(test::count_colour(finished, QColor("#111111"), bar_box), 0);
    overlay_->action_button()->click();
    EXPECT_FALSE(overlay_->isVisible());
    // Closing a finished overlay must not count as a cancel.
    EXPECT_EQ(cancels_, 1);
    overlay_->show();
    QTest::mouseClick(overlay_, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(overlay_->isVisible());
}

TEST_F(OverlayTest, TextsStayPlain)
{
    start_run({"<b>CODE</b>"});
    list()->set_row_details(0, {"<b>名</b>", "", "", "", ""});
    list()->set_row_status(0, "<i>坏</i>", -1, true);
    overlay_->set_metadata_status("<b>读取失败</b>");
    // Walks the labels under the overlay, row cells included, so a label left on Qt's automatic
    // text format would fail here and be named.
    for (QLabel* label : overlay_->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_EQ(list()->cell(0, 6)->text(), "<b>CODE</b>");
    EXPECT_TRUE(overlay_->findChild<QLabel*>("activationResultMetadataStatus")->isVisible());
    overlay_->set_metadata_status(QString());
    // An empty text hides the note, which is how start_run clears it.
    EXPECT_FALSE(overlay_->findChild<QLabel*>("activationResultMetadataStatus")->isVisible());
}

}  // namespace
