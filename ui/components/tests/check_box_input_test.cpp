/*
 * Checks the check box and the text input by rendering them to images and comparing pixels, ink
 * boxes and colours with the expected design. Every widget is a child of one host window that the
 * fixture makes anew for each test. Hover and focus are real states, so a test moves the mouse or
 * sets the focus and waits for the widget to report it before it grabs an image. Geometry that
 * depends on the font is computed from the same raw font metrics and not written as fixed numbers.
 */
#include "ui/components/check_box.h"
#include "ui/components/input.h"
#include "ui/components/raw_text.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include "tests/support/pointer.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QFontInfo>
#include <QPointer>
#include <QStyleOptionFrame>

#include <gtest/gtest.h>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Counts the paint events of the widget it is installed on. It returns false so that the widget
// still gets each event and paints as usual.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

class KitFormTest : public ::testing::Test {
protected:
    void SetUp() override { host = make_host(QSize(500, 300)); }
    void TearDown() override { host->close(); }

    template <typename W, typename... Args>
    W* add(QRect geometry, Args&&... args)
    {
        // The host goes in as the last constructor argument, which suits Input; a CheckBox that
        // takes its parent first is built by hand.
        auto* widget = new W(std::forward<Args>(args)..., host);
        widget->setGeometry(geometry);
        widget->show();
        return widget;
    }
    void focus(QWidget* widget)
    {
        // A widget gets the keyboard focus only while its window is active, so the host is
        // activated first.
        QApplication::setActiveWindow(host);
        widget->setFocus();
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(wait_until([&] { return widget->hasFocus(); }));
    }

    QPointer<QWidget> host;
};

const QColor kInk("#111111");
const QColor kRest("#c9cbd0");

}  // namespace

TEST_F(KitFormTest, CheckBoxCircle)
{
    auto* box = new CheckBox(host, 12.5);
    box->setGeometry(20, 20, 40, 40);
    box->show();
    // An 18.46875 px circle centred in the widget: plate 11..29.
    QImage image = grab_image(box);
    // A point outside the circle gives the background that the edge and ink checks compare with.
    const QColor background = pixel(image, 2, 2);
    EXPECT_TRUE(close_to(pixel(image, 11, 20), kRest, 6));
    EXPECT_TRUE(close_to(pixel(image, 28, 20), kRest, 6));
    EXPECT_TRUE(close_to(pixel(image, 20, 11), kRest, 6));
    EXPECT_EQ(pixel(image, 10, 20), background);
    EXPECT_EQ(pixel(image, 29, 20), background);
    // The circle spans 20 - 9.23 = 10.77 to 29.23, yet the ink must fill exactly pixels 11 to 28,
    // with no faint edge at 10 or 29.
    EXPECT_EQ(ink_box(image, background, QRect(0, 0, 40, 40)), QRect(11, 11, 18, 18));
    EXPECT_EQ(count_near(image, kInk, 0x30), 0);

    box->setChecked(true);
    image = grab_image(box);
    EXPECT_TRUE(close_to(pixel(image, 11, 20), kInk, 0x10));
    // A 1.84375 px ring: the second pixel is mostly ink, the third plate.
    EXPECT_TRUE(close_to(pixel(image, 12, 20), kInk, 0x40));
    EXPECT_EQ(pixel(image, 13, 20), QColor(Qt::white));
    // The check mark inside a 13.1875 px square around the centre.
    EXPECT_GT(count_near(image, kInk, 0x30, QRect(14, 14, 12, 12)), 8);

    // Under the mouse an unchecked ring stays grey unless highlighted.
    box->setChecked(false);
    move_mouse_to_centre(box);
    ASSERT_TRUE(wait_until([&] { return box->underMouse(); }));
    EXPECT_TRUE(close_to(pixel(grab_image(box), 11, 20), kRest, 6));
    // The mouse is still over the box, so the change of colour comes from the flag alone.
    box->set_hover_highlight(true);
    EXPECT_TRUE(close_to(pixel(grab_image(box), 11, 20), kInk, 0x10));
}

TEST_F(KitFormTest, CheckBoxWithTextAndIndicatorRect)
{
    auto* box = new CheckBox(QStringLiteral("记住密码"), host);
    box->move(20, 100);
    box->resize(box->sizeHint());
    box->show();
    EXPECT_EQ(QFontInfo(box->font()).family(), QStringLiteral("Orvane UI"));
    EXPECT_GT(box->width(), 60);

    // The counter dies before the box does; Qt drops a destroyed event filter by itself.
    PaintCounter counter;
    box->installEventFilter(&counter);
    box->set_indicator_rect(QRectF(2, 2, 18.46875, 18.46875));
    ASSERT_TRUE(wait_until([&] { return counter.paints > 0; }));
    const int after_change = counter.paints;
    // Setting the same rectangle again must not schedule a repaint. The 60 ms spin gives a queued
    // paint time to arrive before the count is compared.
    box->set_indicator_rect(QRectF(2, 2, 18.46875, 18.46875));
    spin_for(60);
    EXPECT_EQ(counter.paints, after_change);
    box->set_hover_highlight(false);  // no change either
    spin_for(60);
    EXPECT_EQ(counter.paints, after_change);
    // The indicator now spans 2 to about 20.5 in both directions, so x = 2, y = 11 lies on the
    // left of its ring at mid-height.
    EXPECT_TRUE(close_to(pixel(grab_image(box), 2, 11), kRest, 6));
}

TEST_F(KitFormTest, InputTextStartsAtTheFractionalStart)
{
    auto* plain = add<Input>(QRect(10, 10, 300, 40), Input::Plain);
    auto* search = add<Input>(QRect(10, 60, 300, 40), Input::Search);
    EXPECT_DOUBLE_EQ(plain->text_start(), 14.1875);
    EXPECT_DOUBLE_EQ(search->text_start(), 43.203125);
    plain->setText(QStringLiteral("H"));
    search->setText(QStringLiteral("H"));

    const QRawFont raw = ui_raw_font(plain->font(), plain);
    // The ink of a glyph starts a little right of where the text starts. This left bearing is
    // added to each expected position.
    const double bearing = raw.boundingRect(raw.glyphIndexesForString(QStringLiteral("H")).value(0)).left();
    const QRect text_area(8, 5, 120, 30);
    const QRect plain_ink = ink_box(grab_image(plain), Qt::white, text_area);
    // The search field's magnifier lies left of its text; look right of it.
    const QRect search_ink = ink_box(grab_image(search), Qt::white, QRect(38, 5, 90, 30));
    EXPECT_NEAR(plain_ink.left(), 14.1875 + bearing, 1.0);
    EXPECT_NEAR(search_ink.left(), 43.203125 + bearing, 1.0);

    // Moving the text start moves the text, not the clip of the text area.
    plain->set_text_start(60.5);
    EXPECT_NEAR(ink_box(grab_image(plain), Qt::white, QRect(8, 5, 200, 30)).left(), 60.5 + bearing, 1.0);
    plain->setText(QString(200, QLatin1Char('W')));
    // Setting the text leaves the cursor at its end; at position 0 the field shows the start of
    // the text, which then runs past the right edge.
    plain->setCursorPosition(0);
    QStyleOptionFrame option;
    option.initFrom(plain);
    const QImage long_text = grab_image(plain);
    const QRect contents = plain->style()->subElementRect(QStyle::SE_LineEditContents, &option, plain);
    // The area for text is the style's contents rectangle less the text margins, not the whole
    // widget.
    const QRect clip = contents.marginsRemoved(plain->textMargins());
    // Nothing right of the clip but the plate.
    EXPECT_EQ(ink_box(long_text, Qt::white, QRect(clip.right() + 1, 12, 300 - clip.right() - 4, 16)), QRect());
    // Ink just inside the clip shows that the text really reaches the edge, so the empty strip
    // checked above is due to clipping and not to a short text.
    EXPECT_FALSE(ink_box(long_text, Qt::white, QRect(clip.right() - 20, 12, 20, 16)).isEmpty());
}

TEST_F(KitFormTest, InputBordersAndFill)
{
    auto* plain = add<Input>(QRect(10, 10, 300, 40), Input::Plain);
    auto* search = add<Input>(QRect(10, 60, 300, 40), Input::Search);
    auto* soft = add<Input>(QRect(10, 110, 300, 40), Input::Search);
    soft->set_soft_fill(true);
    // One point in the middle of the top border row and one near the right end, clear of the text
    // and the magnifier.
    const QPoint top(150, 0);
    const QPoint inside(290, 20);

    EXPECT_EQ(pixel(grab_image(plain), top.x(), top.y()), QColor("#e8e8e8"));
    EXPECT_EQ(pixel(grab_image(plain), inside.x(), inside.y()), QColor("#ffffff"));
    EXPECT_EQ(pixel(grab_image(soft), inside.x(), inside.y()), QColor("#fafafa"));
    EXPECT_EQ(pixel(grab_image(soft), top.x(), top.y()), QColor("#e8e8e8"));
    // The magnifier.
    EXPECT_FALSE(ink_box(grab_image(search), Qt::white, QRect(10, 8, 24, 24)).isEmpty());
    EXPECT_TRUE(ink_box(grab_image(plain), Qt::white, QRect(10, 8, 24, 24)).isEmpty());

    move_mouse_to_centre(soft);
    ASSERT_TRUE(wait_until([&] { return soft->underMouse(); }));
    EXPECT_EQ(pixel(grab_image(soft), inside.x(), inside.y()), QColor("#ffffff"));
    EXPECT_EQ(pixel(grab_image(soft), top.x(), top.y()), QColor("#d8d8d8"));
    // The mouse leaves before the focus checks, so the white fill seen on the soft field later
    // comes from focus and not from hover.
    move_mouse_off(soft);
    ASSERT_TRUE(wait_until([&] { return !soft->underMouse(); }));

    focus(plain);
    EXPECT_EQ(pixel(grab_image(plain), top.x(), top.y()), kInk);
    // A search field keeps its grey border in focus; it turns to ink only together with the soft
    // fill, as the next lines show.
    focus(search);
    EXPECT_EQ(pixel(grab_image(search), top.x(), top.y()), QColor("#e8e8e8"));
    focus(soft);
    EXPECT_EQ(pixel(grab_image(soft), top.x(), top.y()), kInk);
    EXPECT_EQ(pixel(grab_image(soft), inside.x(), inside.y()), QColor("#ffffff"));
}

TEST_F(KitFormTest, InputMarginsAndHeight)
{
    auto* input = add<Input>(QRect(10, 10, 300, 40), Input::Plain);
    EXPECT_EQ(input->textMargins(), QMargins(14 - 15, 10, 0, 0));
    input->set_padding(8, 10);
    EXPECT_EQ(input->textMargins().right(), 1);
    // 20 * 1.32 = 26.4, cut down to a 64th, is 26.390625 and rounds to 26, so the right margin
    // grows from 1 to 27.
    input->set_trailing_inset(20);
    EXPECT_EQ(input->textMargins().right(), 1 + qRound(26.390625));

    const QRawFont raw = ui_raw_font(input->font(), input);
    // The metrics are rounded one by one, which can differ from rounding their sum: 10.4, 3.4 and
    // 0.4 give 13, not 14.
    const double line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    EXPECT_EQ(input->sizeHint().height(), qRound(line + 2 * 10.546875 + 2));
    EXPECT_EQ(QFontInfo(input->font()).family(), QStringLiteral("Orvane UI"));
}

TEST_F(KitFormTest, PasswordsShowOnlyEchoCharacters)
{
    auto* secret = add<Input>(QRect(10, 10, 300, 40), Input::Plain);
    auto* echo = add<Input>(QRect(10, 60, 300, 40), Input::Plain);
    secret->setEchoMode(QLineEdit::Password);
    secret->setText(QStringLiteral("hunter2"));
    // The mask character depends on the style, so it is asked for and not assumed.
    const QChar mask(secret->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, secret));
    // Seven mask characters typed as plain text are the picture a seven-character password must
    // match pixel for pixel.
    echo->setText(QString(7, mask));
    echo->setCursorPosition(7);
    EXPECT_TRUE(grab_image(secret) == grab_image(echo));
    auto* plain = add<Input>(QRect(10, 110, 300, 40), Input::Plain);
    // The same word in the clear must look different, or the equality above would prove nothing.
    plain->setText(QStringLiteral("hunter2"));
    EXPECT_FALSE(grab_image(secret) == grab_image(plain));
}

TEST_F(KitFormTest, PlaceholderSelectionAndScrolling)
{
    auto* input = add<Input>(QRect(10, 10, 200, 40), Input::Plain);
    input->setPlaceholderText(QStringLiteral("请输入手机号码或者账号名称以及其他很长的说明文字"));
    QImage image = grab_image(input);
    EXPECT_GT(count_colour(image, QColor("#b0b0b0")), 10);
    QStyleOptionFrame option;
    option.initFrom(input);
    const QRect clip = input->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, input)
                           .marginsRemoved(input->textMargins());
    // The strip runs from just right of the clip to x = 196 and leaves out the last three columns,
    // where the border is.
    EXPECT_EQ(ink_box(image, Qt::white, QRect(clip.right() + 1, 12, 200 - clip.right() - 4, 16)), QRect());

    // Selection draws in the highlight colour.
    input->setText(QStringLiteral("selected text"));
    input->selectAll();
    EXPECT_GT(count_colour(grab_image(input), input->palette().color(QPalette::Highlight)), 20);

    // A very long text scrolls to keep the cursor visible and stays clipped.
    input->setText(QString(10000, QLatin1Char('x')));
    input->setCursorPosition(10000);
    image = grab_image(input);
    // With the cursor at the end, a point near the right edge must fall among the last characters;
    // without scrolling it would give a small position.
    EXPECT_GT(input->cursorPositionAt(QPoint(clip.right() - 4, 20)), 9950);
    EXPECT_EQ(ink_box(image, Qt::white, QRect(clip.right() + 1, 12, 200 - clip.right() - 4, 16)), QRect());
    EXPECT_EQ(ink_box(image, Qt::white, QRect(3, 12, clip.left() - 3, 16)), QRect());
    input->setCursorPosition(0);
    // The grab is made for its paint and not its image: a line edit settles its scroll offset
    // while painting, and cursorPositionAt depends on that offset.
    grab_image(input);
    EXPECT_LT(input->cursorPositionAt(QPoint(clip.left() + 4, 20)), 5);
}
