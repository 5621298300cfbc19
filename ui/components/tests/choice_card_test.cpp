/*
 * Checks choice cards, the word wrapping of titles and the tab bar made of tiles, by pixels, by
 * geometry and by simulated mouse input. Expected sizes are rebuilt from the gaps below and from
 * font metrics, so they follow the application font that the fixture installs. A tab bar takes its
 * height from its width and its texts, so a test has to ask for the height again after changing a
 * text. The mouse is moved off the host before each test, because hover changes the colours being
 * compared.
 */
#include "ui/components/choice_card.h"
#include "ui/components/raw_text.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/text_lines.h"
#include "ui/components/typography.h"
#include "ui/components/vip_tabs.h"

#include "tests/support/pointer.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Both gaps are the design size times 1.32 cut down to a whole 64th: 12 * 1.32 = 15.84 becomes
// 1013 / 64, and 4 * 1.32 = 5.28 becomes 337 / 64.
constexpr double kGap = 15.828125;      // 12 design px
constexpr double kSmallGap = 5.265625;  // 4 design px

// Stands behind the tab bar and counts the presses the bar lets through. Qt passes an ignored
// mouse press on to the parent widget, so a count here means the child did not take it.
class PressRecorder : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class ChoiceCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setFont(orvane::ui::application_font());
        host = make_host(QSize(900, 600));
        QPalette palette = host->palette();
        // A grey window behind the white cards makes the cut corners visible; on white they could
        // not be told from the plate.
        palette.setColor(QPalette::Window, QColor("#808080"));
        host->setPalette(palette);
        move_mouse_off(host);
    }
    void TearDown() override { host->close(); }

    VipTabs* tabs(const QStringList& names, int width = 800)
    {
        auto* bar = new VipTabs(host);
        for (const QString& name : names)
            bar->addTab(name);
        // A bar without tabs wants height 0. At least 10 px keeps it a real widget, with the point
        // (5, 5) that TabsGeometry probes inside it.
        bar->setGeometry(20, 20, width, std::max(10, bar->heightForWidth(width)));
        bar->show();
        return bar;
    }

    QPointer<QWidget> host;
};

// Text edges are blended with the plate, so the darkest pixel comes closest to the pen colour. An
// empty rectangle gives white; the rectangle must lie inside the image.
QColor darkest(const QImage& image, const QRect& rect)
{
    QColor best(Qt::white);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (qGray(image.pixel(x, y)) < qGray(best.rgb()))
                best = pixel(image, x, y);
    return best;
}

}  // namespace

TEST_F(ChoiceCardTest, CardLooks)
{
    // Plain means that set_selected is never called. That differs from Unselected, because even
    // set_selected(false) turns the card into a choice that reacts to the mouse.
    enum Choice { Plain, Unselected, Selected };
    struct Row {
        const char* name;
        double ring_width;
        Choice choice;
        bool enabled;
        bool hovered;
        QColor border;
        QColor inside;  // one row below the border
        bool partial_ring_row;  // the ring's fractional second row
    };
    const QColor white(Qt::white);
    const QColor ink("#111111");
    const Row rows[] = {
        {"plain", 1, Plain, true, false, QColor("#e8e8e8"), white, false},
        {"plain under the mouse", 1, Plain, true, true, QColor("#e8e8e8"), white, false},
        {"choice at rest", 1, Unselected, true, false, QColor("#e8e8e8"), white, false},
        {"choice hovered", 1, Unselected, true, true, QColor("#c9cbd0"), white, false},
        {"selected without ring", 0, Selected, true, false, ink, white, false},
        {"selected with ring", 1, Selected, true, false, ink, ink, true},
        {"selected with ring, hovered", 1, Selected, true, true, ink, ink, true},
        {"disabled selected hovered", 1, Selected, false, true, ink, ink, true},
        {"disabled choice hovered", 1, Unselected, false, true, QColor("#e8e8e8"), white, false},
    };
    for (const Row& row : rows) {
        auto* card = new ChoiceCard(10, row.ring_width, host);
        card->setGeometry(40, 40, 120, 80);
        if (row.choice != Plain)
            card->set_selected(row.choice == Selected);
        card->setEnabled(row.enabled);
        card->show();
        if (row.hovered) {
            move_mouse_to_centre(card);
            ASSERT_TRUE(wait_until([&] { return card->underMouse(); })) << row.name;
        }
        const QImage image = grab_image(card);
        EXPECT_EQ(pixel(image, 60, 0), row.border) << row.name;
        EXPECT_EQ(pixel(image, 0, 40), row.border) << row.name;
        EXPECT_EQ(pixel(image, 60, 1), row.inside) << row.name;
        // Row 0 is the border, row 1 a full row of ring and row 2 the remaining 0.3125 px. Ink
        // over white gives about 255 - 0.3125 * 238 = 181 there, well between the limits of 37 and
        // 235.
        const QColor second = pixel(image, 60, 2);
        if (row.partial_ring_row) {
            // 0.3125 px of ring: between white and ink.
            EXPECT_GT(qGray(second.rgb()), qGray(ink.rgb()) + 20) << row.name;
            EXPECT_LT(qGray(second.rgb()), 235) << row.name;
        } else {
            EXPECT_EQ(second, white) << row.name;
        }
        EXPECT_EQ(pixel(image, 60, 3), white) << row.name;
        // Rounded: the corner pixel shows the window behind.
        EXPECT_EQ(pixel(image, 0, 0), QColor("#808080")) << row.name;
        // Every card takes the same place, so the mouse leaves and the card is deleted before the
        // next one is shown; otherwise that one could start out hovered or be covered.
        move_mouse_off(host);
        delete card;
    }

    auto* card = new ChoiceCard(10, 1, host);
    card->setGeometry(40, 40, 120, 80);
    card->show();
    card->set_fill_color(QColor("#fafafa"));
    card->set_border_color(QColor("#dcdcdc"));
    EXPECT_EQ(pixel(grab_image(card), 60, 40), QColor("#fafafa"));
    EXPECT_EQ(pixel(grab_image(card), 60, 0), QColor("#dcdcdc"));
    EXPECT_EQ(card->contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_FALSE(card->testAttribute(Qt::WA_Hover));
    // The first call, even with false, is what switches hover tracking on; until then the card is
    // a plain frame.
    card->set_selected(false);
    EXPECT_TRUE(card->testAttribute(Qt::WA_Hover));
}

TEST_F(ChoiceCardTest, WrapTextLines)
{
    const QRawFont font = ui_raw_font(make_ui_font(host, 18, kWeightSemiBold), host);
    const QString words = QStringLiteral("alpha beta gamma");
    // One pixel of slack keeps rounding from pushing "beta" down, and is far too little for
    // "gamma" to fit.
    const double fits_two = text_advance(font, QStringLiteral("alpha beta")) + 1;
    EXPECT_EQ(wrap_text_lines(words, font, fits_two), (QStringList {QStringLiteral("alpha beta"), QStringLiteral("gamma")}));
    EXPECT_EQ(wrap_text_lines(words, font, 10000), QStringList {words});
    // An empty text still gives one empty line, not an empty list, so it keeps the height of a
    // line.
    EXPECT_EQ(wrap_text_lines(QString(), font, 100), QStringList {QString()});

    // A word is broken only when it alone is too wide.
    const QString word = QStringLiteral("Supercalifragilistic");
    // The word is 2.5 lines wide, so it needs at least three pieces after the line with "ab".
    const double narrow = text_advance(font, word) / 2.5;
    const QStringList pieces = wrap_text_lines(QStringLiteral("ab ") + word, font, narrow);
    // This has to be fatal, since the next lines index into the list.
    ASSERT_GE(pieces.size(), 3);
    EXPECT_EQ(pieces[0], QStringLiteral("ab"));
    // Joined without a separator, the pieces must give back the word: nothing lost and no hyphen
    // added.
    EXPECT_EQ(pieces.mid(1).join(QString()), word);
    for (const QString& piece : pieces)
        EXPECT_LE(text_advance(font, piece), narrow + 0.5) << piece.toStdString();
}

TEST_F(ChoiceCardTest, TabsGeometry)
{
    VipTabs* empty = tabs({});
    EXPECT_EQ(empty->heightForWidth(800), 0);
    EXPECT_EQ(empty->sizeHint(), QSize(0, 0));
    EXPECT_TRUE(empty->tab_rect(0).isNull());
    EXPECT_EQ(empty->tab_at(QPoint(5, 5)), -1);

    const int width = 800;
    VipTabs* bar = tabs({"A", "B", "C", "D", "E"}, width);
    // Four tiles and three gaps fill the width, so one step is (800 + 15.828125) / 4 = 203.957 and
    // a tile is 188.129 wide. The edges are rounded, not the widths: column 1 runs from 204 to
    // 392, and the last column ends exactly at 800.
    const double pitch = (width + kGap) / 4;
    for (int column = 0; column < 4; ++column) {
        const QRect r = bar->tab_rect(column);
        EXPECT_EQ(r.left(), qRound(column * pitch)) << column;
        EXPECT_EQ(r.right() + 1, qRound(column * pitch + pitch - kGap)) << column;
        EXPECT_EQ(r.top(), 0);
    }
    // A row holds four tiles, so the fifth tab starts row 1 in column 0.
    const QRect fifth = bar->tab_rect(4);
    const QRect first = bar->tab_rect(0);
    EXPECT_EQ(fifth.left(), 0);
    EXPECT_EQ(fifth.width(), first.width());
    // Equal rows: row 1 starts one row and one gap down.
    const double row = bar->heightForWidth(width) - kGap;
    EXPECT_NEAR(first.height(), row / 2, 1);
    EXPECT_EQ(fifth.top(), qRound(row / 2 + kGap));
    EXPECT_TRUE(bar->tab_rect(5).isNull());
    EXPECT_TRUE(bar->tab_rect(-1).isNull());
    EXPECT_EQ(bar->tab_at(first.center()), 0);
    EXPECT_EQ(bar->tab_at(fifth.center()), 4);
    // Five pixels past an edge is still inside the gap of almost 16 px, where no tab may be hit.
    EXPECT_EQ(bar->tab_at(QPoint(first.right() + 5, first.center().y())), -1);
    EXPECT_EQ(bar->tab_at(QPoint(first.center().x(), first.bottom() + 5)), -1);

    // One row: the padding, a title line, the 4 px gap and a description
    // line, even for an empty description.
    const QRawFont title = ui_raw_font(make_ui_font(bar, 18, kWeightSemiBold), bar);
    const QRawFont spacing = ui_raw_font(make_ui_font(bar, 16, kWeightNormal), bar);
    const double one_row = 2 * kGap + 2 + qRound(title.ascent()) + qRound(title.descent()) + kSmallGap +
                           qRound(spacing.ascent()) + qRound(spacing.descent());
    EXPECT_EQ(bar->heightForWidth(width), qRound(2 * one_row + kGap));
    // The line for a description is already reserved while it is empty, so filling it in must not
    // change the height.
    bar->setTabData(4, QStringLiteral("short description"));
    EXPECT_EQ(bar->heightForWidth(width), qRound(2 * one_row + kGap));

    // A long name in row 1 makes that row taller, not row 0.
    bar->setTabText(4, QStringLiteral("A very long package tier name that wraps"));
    EXPECT_GT(bar->heightForWidth(width), qRound(2 * one_row + kGap));
    // Each row is as high as its own tallest tile, so wrapping in row 1 leaves row 0 alone.
    EXPECT_EQ(bar->tab_rect(0).height(), first.height());

    // The size hint fits the widest text in four columns.
    const QSize hint = bar->sizeHint();
    EXPECT_EQ(hint.height(), bar->heightForWidth(hint.width()));
    // The minimum width is 0, so a layout may make the bar narrower than its texts; the titles
    // then wrap.
    EXPECT_EQ(bar->minimumSizeHint(), QSize(0, hint.height()));
    EXPECT_TRUE(bar->sizePolicy().hasHeightForWidth());
}

TEST_F(ChoiceCardTest, TabsPainting)
{
    VipTabs* bar = tabs({"Basic", "Standard", "Premium", "Ultimate"});
    for (int i = 0; i < 4; ++i)
        bar->setTabData(i, QStringLiteral("desc %1").arg(i));
    bar->setTabText(3, QStringLiteral("Ultimate edition with a remarkably long tier name"));
    // The texts have changed since the bar was made, so its height is worked out again; with the
    // old one the wrapped title would not fit.
    bar->setGeometry(20, 20, 800, bar->heightForWidth(800));
    bar->setCurrentIndex(1);
    const QImage image = grab_image(bar);
    const QRect current = bar->tab_rect(1);
    const QRect other = bar->tab_rect(0);
    const int mid = current.center().x();
    // Ring: one full row and a fractional one inside the border.
    EXPECT_EQ(pixel(image, mid, current.top()), QColor("#111111"));
    EXPECT_EQ(pixel(image, mid, current.top() + 1), QColor("#111111"));
    EXPECT_GT(qGray(image.pixel(mid, current.top() + 2)), 0x40);
    EXPECT_LT(qGray(image.pixel(mid, current.top() + 2)), 0xf0);
    EXPECT_EQ(pixel(image, mid, current.top() + 3), QColor(Qt::white));
    EXPECT_EQ(pixel(image, other.center().x(), other.top()), QColor("#e8e8e8"));
    EXPECT_EQ(pixel(image, other.center().x(), other.top() + 1), QColor(Qt::white));
    // Corner radius 13.1875: along the top edge the border reaches full ink
    // about 10 px in from the corner.
    int first_dark = -1;
    for (int x = current.left(); x < mid && first_dark < 0; ++x)
        if (qGray(image.pixel(x, current.top())) < 0x50)
            first_dark = x - current.left();
    EXPECT_GE(first_dark, 8);
    EXPECT_LE(first_dark, 12);

    // Text: the title in ink, descriptions grey by state.
    const double padding = 14 * 1.32;
    const QRawFont title = ui_raw_font(make_ui_font(bar, 18, kWeightSemiBold), bar);
    const int title_line = qRound(title.ascent()) + qRound(title.descent());
    // One pixel of border and the whole part of the padding: 15 + 1 = 16 px below the top of the
    // tile.
    const int title_top = int(kGap) + 1;
    auto title_area = [&](const QRect& tile) {
        // Three pixels are left out on either side because border and ring together take 2.3125
        // px, and their ink would pass for text.
        return QRect(tile.left() + 3, tile.top() + title_top, tile.width() - 6, title_line);
    };
    const QRawFont spacing = ui_raw_font(make_ui_font(bar, 16, kWeightNormal), bar);
    auto description_area = [&](const QRect& tile) {
        return QRect(tile.left() + 3, tile.top() + title_top + title_line + int(kSmallGap), tile.width() - 6,
                     qRound(spacing.ascent()) + qRound(spacing.descent()));
    };
    EXPECT_EQ(darkest(image, title_area(current)), QColor("#111111"));
    EXPECT_EQ(darkest(image, title_area(other)), QColor("#111111"));
    EXPECT_EQ(darkest(image, description_area(current)), QColor("#6b6b6b"));
    EXPECT_EQ(darkest(image, description_area(other)), QColor("#9a9a9a"));
    // The title starts after the border and the padding, at 18 design px.
    const QRect title_ink = ink_box(image, Qt::white, title_area(other));
    // The expected start is 1 + 18.48 = 19.48 px; the tolerance takes in the bearing of the "B"
    // and the rounding of the tile edge.
    EXPECT_NEAR(title_ink.left() - other.left(), 1 + padding, 2.5);
    EXPECT_NEAR(title_ink.width(), text_advance(title, QStringLiteral("Basic")), 3);
    // The long name wraps onto more lines, so its tile row is taller than a
    // one-line tab needs and the wrapped lines stay inside the tile.
    const QRect long_tile = bar->tab_rect(3);
    const QRect long_ink = ink_box(image, Qt::white, long_tile.adjusted(3, int(kGap), -3, -int(kGap)));
    EXPECT_LE(long_ink.right(), long_tile.right() - int(padding) + 1);
    // The area begins two title lines below the first, so ink in it means that the name takes at
    // least three lines. Descriptions are grey and do not count as ink.
    EXPECT_GT(count_colour(image, QColor("#111111"), QRect(long_tile.left() + 3, long_tile.top() + title_top + 2 * title_line,
                                                            long_tile.width() - 6, title_line)),
              10);
}

TEST_F(ChoiceCardTest, TabsMouse)
{
    auto* parent = new PressRecorder(host);
    parent->setGeometry(0, 0, 880, 400);
    parent->show();
    auto* bar = new VipTabs(parent);
    for (const char* name : {"A", "B", "C", "D"})
        bar->addTab(QString::fromLatin1(name));
    bar->setTabEnabled(3, false);
    bar->setGeometry(20, 20, 800, bar->heightForWidth(800));
    bar->show();
    QSignalSpy clicked(bar, &QTabBar::tabBarClicked);
    QSignalSpy double_clicked(bar, &QTabBar::tabBarDoubleClicked);
    // The events go to the window and not to the bar, so Qt itself finds the widget under the
    // point and passes ignored presses on to the parent.
    QWindow* window = host->windowHandle();
    auto at = [&](int index) { return bar->mapTo(host, bar->tab_rect(index).center()); };

    QTest::mouseClick(window, Qt::LeftButton, {}, at(1));
    ASSERT_EQ(clicked.count(), 1);
    // takeFirst also empties the spy, so the count after each later click starts from zero.
    EXPECT_EQ(clicked.takeFirst().at(0).toInt(), 1);
    EXPECT_EQ(bar->currentIndex(), 1);

    // A right click is reported with its tab but must not change the current one.
    QTest::mouseClick(window, Qt::RightButton, {}, at(2));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.takeFirst().at(0).toInt(), 2);
    EXPECT_EQ(bar->currentIndex(), 1);

    // The disabled tab is still reported as clicked, while the current tab stays where it was.
    QTest::mouseClick(window, Qt::LeftButton, {}, at(3));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.takeFirst().at(0).toInt(), 3);
    EXPECT_EQ(bar->currentIndex(), 1);

    // The gap between two tiles: nothing, and the press reaches the parent.
    const QRect first = bar->tab_rect(0);
    const QPoint gap = bar->mapTo(host, QPoint(first.right() + 6, first.center().y()));
    // The parent is compared with its count just before the click, so earlier presses do not
    // matter.
    const int presses = parent->presses;
    QTest::mouseClick(window, Qt::LeftButton, {}, gap);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(parent->presses, presses + 1);

    QTest::mouseDClick(window, Qt::LeftButton, {}, at(2));
    // The explicit release makes sure that no button is still down when the next clicks are sent.
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(2));
    ASSERT_EQ(double_clicked.count(), 1);
    EXPECT_EQ(double_clicked.takeFirst().at(0).toInt(), 2);
    EXPECT_EQ(bar->currentIndex(), 2);
    // The press of a double click also counts as a plain click, so the spy is emptied before the
    // gap is tested.
    clicked.clear();
    // A double click in the gap: no signal at all.
    QTest::mouseDClick(window, Qt::LeftButton, {}, gap);
    QTest::mouseRelease(window, Qt::LeftButton, {}, gap);
    EXPECT_EQ(double_clicked.count(), 0);
    EXPECT_EQ(clicked.count(), 0);
}
