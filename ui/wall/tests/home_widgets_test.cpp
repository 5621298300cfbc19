/*
 * Paints the home page's row, labels, tick box, buttons and bubble into images and compares
 * pixels, sizes and properties with values worked out from the design. Most tests take the same
 * path: build a widget, give it a font and a size, set its state through a setter, a dynamic
 * property or hover(), paint it with render_widget, then measure the image with helpers such as
 * dark_box, darkest and pixel_at. Expected lengths come from scale_design_px and raw_advance in
 * logical pixels, while images are indexed in device pixels, so a position is multiplied by the
 * device pixel ratio before it is compared. An image is a snapshot: after a state change the
 * widget has to be painted again. The widgets need a running QApplication.
 */
#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/typography.h"
#include "ui/wall/batch_paste_bubble.h"
#include "ui/wall/home_anchored.h"
#include "ui/wall/home_buttons.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/home_group_selector.h"
#include "ui/wall/home_labels.h"
#include "ui/wall/home_list_row.h"
#include "ui/wall/home_toolbar_buttons.h"
#include "ui/wall/tests/wall_test_util.h"
#include "ui/wall/wall_paint.h"

#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::ui;
using namespace orvane::test;
using orvane::ui::components::scale_design_px;

namespace {

// The near-black expected for the ring of a selected row and for the filled share heart.
const QColor kInk(0x11, 0x11, 0x11);

// The tests pass 50 for the regular face and 75 for the bold one, and the expiry tests rely on the
// two differing visibly in ink.
QFont ui_font(QWidget* widget, double design_px, int weight = 50)
{
    return components::make_ui_font(widget, design_px, weight);
}

// Sets the attribute that QWidget::underMouse() reads, so no real pointer or enter event is
// needed. It stays set until it is cleared, so a test that goes on to another state has to call
// this again with false.
void hover(QWidget* widget, bool on)
{
    widget->setAttribute(Qt::WA_UnderMouse, on);
}

// --- list row and row colour -------------------------------------------------

TEST(HomeListRow, PaintsOnlyWhenSelectedOrHovered)
{
    for (double dpr : {1.0, 2.0}) {
        // Whole device pixels per logical pixel. The index arithmetic below holds because both
        // ratios are integers; a ratio of 1.5 would be cut to 1 here.
        const int s = int(dpr);
        HomeListRow row;
        row.setObjectName("deviceListRow");
        row.resize(200, 40);
        // No backdrop colour is passed, so untouched pixels stay transparent and the alpha checks
        // below can tell them from painted white.
        EXPECT_EQ(dark_box(render_widget(&row, dpr), 255), QRect()) << "idle: nothing";

        hover(&row, true);
        QImage image = render_widget(&row, dpr);
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 20 * s), QColor(0xfa, 0xfa, 0xfa), 0));
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 0), QColor(0xfa, 0xfa, 0xfa), 0)) << "no ring";
        EXPECT_EQ(pixel_at(image, 0, 0).alpha(), 0) << "rounded corner";

        // Hover is taken off first, so that what follows shows the selected look alone.
        hover(&row, false);
        row.setProperty("selected", true);
        image = render_widget(&row, dpr);
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 20 * s), Qt::white, 0)) << "dpr " << dpr;
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 0), kInk, 0)) << "1 px ring";
        // The last device row of the 40 px high widget: 39 at ratio 1, 79 at ratio 2.
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 40 * s - 1), kInk, 0));
        EXPECT_TRUE(near_colour(pixel_at(image, 0, 20 * s), kInk, 0));
        // This is row 2 * s - 1, the last device row of the second logical pixel: row 1 at ratio
        // 1, row 3 at ratio 2. A ring 2 logical px wide would reach it and fail here.
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, s + (s - 1)), Qt::white, 0)) << "ring is 1 px";
        EXPECT_EQ(pixel_at(image, 0, 0).alpha(), 0);
        // The corner radius is s(9): 3 px in along the diagonal is still outside.
        EXPECT_EQ(pixel_at(image, 2 * s, 2 * s).alpha(), 0);
    }
}

// Adds the conditions one at a time. The dark colour needs both the parent's object name and its
// "selected" property; with either one absent the label's own palette decides. The answer changes
// from call to call with the parent's state, so it must not be cached across a selection change.
TEST(HomeListRow, RowTextColourFollowsTheSelectedRow)
{
    QWidget row;
    auto* label = new QLabel(&row);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor("#6b6b6b"));
    label->setPalette(palette);
    EXPECT_EQ(row_text_color(label), QColor("#6b6b6b"));
    row.setProperty("selected", true);
    EXPECT_EQ(row_text_color(label), QColor("#6b6b6b")) << "parent not a device row";
    row.setObjectName("deviceListRow");
    EXPECT_EQ(row_text_color(label), QColor("#111111"));
    row.setProperty("selected", false);
    EXPECT_EQ(row_text_color(label), QColor("#6b6b6b"));
    // Without a parent there is no row to ask, so the palette's colour has to come back.
    QLabel orphan;
    EXPECT_EQ(row_text_color(&orphan), orphan.palette().color(QPalette::WindowText));
}

// --- line labels ---------------------------------------------------------------

TEST(HomeLineLabel, SizeHintIsTheAdvanceByTheRoundedLine)
{
    HomeLineLabel label(QStringLiteral("设备名称 01"));
    label.setFont(ui_font(&label, 12.5));
    const QSize hint = label.sizeHint();
    // The advance is fractional and is rounded up: 61.2 would ask for 62 px, where rounding to the
    // nearest would leave 61 and too little room for the last glyph.
    EXPECT_EQ(hint.width(), int(std::ceil(raw_advance(label.font(), &label, label.text()))));
    EXPECT_EQ(hint.height(), raw_line_height(label.font(), &label));
    EXPECT_EQ(label.minimumSizeHint(), hint);
}

TEST(HomeLineLabel, PaintsCentredInTheRowColour)
{
    for (double dpr : {1.0, 2.0}) {
        const int s = int(dpr);
        QWidget row;
        row.setObjectName("deviceListRow");
        auto* label = new HomeLineLabel(QStringLiteral("云手机"), &row);
        label->setFont(ui_font(label, 12.5));
        QPalette palette = label->palette();
        // A fully covered pixel of this colour has red 200 and blue 48, a difference of 152, which
        // clears the limit of 100 below. Any pure grey, #111111 included, gives 0, so the check
        // tells the palette's colour from the row's dark one.
        palette.setColor(QPalette::WindowText, QColor(0xc8, 0x30, 0x30));
        label->setPalette(palette);
        label->resize(120, 40);
        // On a white backdrop a partly covered edge pixel blends towards white, so a darkness
        // threshold picks out the body of the strokes.
        QImage image = render_widget(label, dpr, Qt::white);
        const QRect ink = dark_box(image, 0x80);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_NEAR(ink.center().y(), 20 * s, 3 * s) << "vertically centred";
        EXPECT_LE(ink.left(), 2 * s) << "left aligned";
        EXPECT_GT(pixel_at(image, ink.center().x(), ink.center().y()).red(), 0) ;
        // Unselected: the palette's colour; selected row: #111111.
        int reddest = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x)
                reddest = std::max(reddest, pixel_at(image, x, y).red() - pixel_at(image, x, y).blue());
        EXPECT_GT(reddest, 100);
        row.setProperty("selected", true);
        image = render_widget(label, dpr, Qt::white);
        EXPECT_LE(darkest(image), 0x14) << "dpr " << dpr;
    }
}

TEST(HomeLineLabel, NameElidesAndIndexShiftsLeft)
{
    const QString text = QStringLiteral("一台名字非常非常长的云手机设备");
    HomeLineLabel plain(text);
    HomeLineLabel name(text);
    // The object name switches the elision on. Both labels share text, font and size, so the name
    // alone accounts for a difference between the two images.
    name.setObjectName("deviceListName");
    for (HomeLineLabel* label : {&plain, &name}) {
        label->setFont(ui_font(label, 12.5));
        label->resize(80, 30);
    }
    const QImage cut = render_widget(&plain, 1, Qt::white);
    const QImage elided = render_widget(&name, 1, Qt::white);
    EXPECT_GE(dark_box(cut, 0xa0).right(), 78) << "an unnamed label runs to the edge";
    const QRect ink = dark_box(elided, 0xa0);
    // Column 79 is the last of the 80 px label. The elided text must stop short of it, yet pass
    // column 50, so that eliding doesn't throw away more text than it needs to.
    EXPECT_LT(ink.right(), 79);
    EXPECT_GT(ink.right(), 50);
    EXPECT_NE(cut, elided);

    for (double dpr : {1.0, 2.0}) {
        HomeLineLabel index(QStringLiteral("12"));
        HomeLineLabel other(QStringLiteral("12"));
        index.setObjectName("deviceListIndex");
        for (HomeLineLabel* label : {&index, &other}) {
            label->setFont(ui_font(label, 11));
            // Both labels are right-aligned with the same text, so the unnamed one gives the
            // position from which the index label's shift is measured.
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            label->resize(40, 20);
        }
        // Both left edges are device columns, so the difference is in device pixels and the
        // expected shift is multiplied by the ratio. One pixel of slack covers the rounding of
        // antialiased edges.
        const int shift = dark_box(render_widget(&other, dpr, Qt::white), 0xa0).left() -
                          dark_box(render_widget(&index, dpr, Qt::white), 0xa0).left();
        EXPECT_NEAR(shift, scale_design_px(2.77) * dpr, 1.0) << "dpr " << dpr;
    }
}

TEST(HomeLineLabel, SelectionIsPaintedWithTheGlyphs)
{
    HomeLineLabel label(QStringLiteral("ABCDEF"));
    label.setFont(ui_font(&label, 12.5));
    label.resize(120, 30);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    label.setPalette(palette);
    // Proves that the highlight colour is absent before anything is selected, so that the pixels
    // found afterwards must come from the selection.
    EXPECT_EQ(count_near_colour(render_widget(&label, 1, Qt::white), QColor(0, 120, 215), 2), 0);
    label.set_selection(0, 3);
    const QImage image = render_widget(&label, 1, Qt::white);
    const QRect highlight = [&] {
        // A default QRect is null, and uniting it with another rectangle gives that other one, so
        // the box starts at the first match and stays empty if there is none.
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near_colour(pixel_at(image, x, y), QColor(0, 120, 215), 2))
                    box |= QRect(x, y, 1, 1);
        return box;
    }();
    ASSERT_FALSE(highlight.isEmpty());
    EXPECT_LE(highlight.left(), 1);
    // The selection covers the first three characters, so it should end where the advance of "ABC"
    // ends. QRect::right() is the index of the last column inside the box, hence the 1 added
    // below.
    const double abc = raw_advance(label.font(), &label, QStringLiteral("ABC"));
    EXPECT_NEAR(highlight.right() + 1, abc, 2);
    // The glyphs inside the highlight are redrawn light.
    EXPECT_GT(count_near_colour(image, Qt::white, 30, highlight), 5);
}

TEST(HomeLineLabel, EmptyOrZeroSizePaintsNothing)
{
    HomeLineLabel label;
    label.resize(50, 20);
    EXPECT_EQ(dark_box(render_widget(&label, 1), 255), QRect());
    label.setText(QStringLiteral("x"));
    label.resize(0, 0);
    // A widget of 0 x 0 has no area from which to size an image, so it is rendered into a prepared
    // transparent one, whose first pixel must stay untouched.
    QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

// --- expiry label --------------------------------------------------------------

TEST(HomeExpiryLabel, Construction)
{
    HomeExpiryLabel label;
    EXPECT_EQ(label.objectName(), "deviceListExpiry");
    // Minimum and maximum are both 66, which fixes the width; the size hint has to report the same
    // 66, whatever the text measures.
    EXPECT_EQ(label.minimumWidth(), 66);
    EXPECT_EQ(label.maximumWidth(), 66);
    EXPECT_FALSE(label.wordWrap());
    EXPECT_EQ(label.alignment(), Qt::AlignRight | Qt::AlignVCenter);
    label.setFont(ui_font(&label, 11.5));
    EXPECT_EQ(label.sizeHint().width(), 66);
    EXPECT_EQ(label.sizeHint().height(), label.fontMetrics().height());
}

// A painted label with the positions its parts should have. The positions are computed from font
// advances and not read from the image, so they can serve as expectations. They are logical pixels
// and must be multiplied by the ratio before use on the image.
struct ExpiryRender {
    QImage image;
    double rest_x;       // where " 天" starts
    double number_left;  // the left end of the number part, widened to s(21)
};

// Paints a 66 x 24 label and works out its layout from the right edge inwards. The two positions
// mean something only for text with a space in it; for a text such as "已过期" callers use the image
// alone.
ExpiryRender render_expiry(const QString& text, bool received, bool granted, double dpr)
{
    HomeExpiryLabel label;
    label.setFont(ui_font(&label, 11.5));
    label.resize(66, 24);
    label.setText(text);
    label.set_share_flags(received, granted);
    ExpiryRender out;
    out.image = render_widget(&label, dpr, Qt::white);
    // Splits at the first space: "12 天" gives the number "12" and the rest " 天", whose leading
    // space counts towards its width. Without a space the whole text lands in number and the rest
    // is just that one space.
    const QString number = text.section(' ', 0, 0);
    out.rest_x = 66 - raw_advance(label.font(), &label, QStringLiteral(" ") + text.section(' ', 1));
    // The number is measured in the bold face, as it is drawn. One narrower than s(21) still takes
    // s(21), so the left end of the part doesn't move between short numbers.
    out.number_left =
        out.rest_x - std::max(raw_advance(ui_font(&label, 11.5, 75), &label, number), scale_design_px(21));
    return out;
}

TEST(HomeExpiryLabel, DrawsTheNumberBoldAndTheRestRegular)
{
    for (double dpr : {1.0, 2.0}) {
        const int s = int(dpr);
        const ExpiryRender days = render_expiry(QStringLiteral("12 天"), false, false, dpr);
        const QRect ink = dark_box(days.image, 0xa0);
        EXPECT_GE(ink.right(), 62 * s) << "right-aligned";
        // Reference inks of "12" drawn by Qt in the bold and the regular face.
        const auto reference = [&](int weight) {
            QImage image(QSize(66, 24) * dpr, QImage::Format_ARGB32);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::white);
            QPainter painter(&image);
            QLabel probe;
            painter.setFont(ui_font(&probe, 11.5, weight));
            painter.setPen(Qt::black);
            painter.drawText(QPointF(10, 17), QStringLiteral("12"));
            painter.end();
            // The ratio matters while painting; setting it back to 1 afterwards leaves the pixels
            // as they are.
            image.setDevicePixelRatio(1);
            return ink_sum(image);
        };
        const qint64 bold = reference(75);
        const qint64 regular = reference(50);
        // Guards the comparison below. If the regular ink is 100, the bold is above 115, and a 10
        // % tolerance around it starts above 103.5, so a number drawn in the regular face could
        // not pass as bold.
        ASSERT_GT(bold, regular * 1.15);
        // Stops at the point where " 天" starts, so that its ink isn't added to that of the digits.
        const qint64 number = ink_sum(days.image, QRect(0, 0, int(days.rest_x * s), 24 * s));
        EXPECT_NEAR(double(number), double(bold), 0.1 * bold) << "dpr " << dpr;

        // A text without a leading number is drawn whole, regular.
        const ExpiryRender expired = render_expiry(QStringLiteral("已过期"), false, false, dpr);
        const QRect whole = dark_box(expired.image, 0xa0);
        EXPECT_GE(whole.right(), 62 * s);
        QLabel probe;
        // Ink is usually a little narrower than the advance, which includes the space at the sides
        // of the glyphs; 3 logical px allow for that.
        EXPECT_NEAR(whole.width(), raw_advance(ui_font(&probe, 11.5), &probe, "已过期") * s, 3 * s);
    }
}

TEST(HomeExpiryLabel, ShareHeartLeftOfTheNumberPart)
{
    const QColor outline_grey(0x6b, 0x6b, 0x6b);
    for (double dpr : {1.0, 2.0}) {
        const int s = int(dpr);
        struct Case {
            bool received, granted, filled;
        };
        // Received alone gives an outline, granted alone a filled heart. With both flags set the
        // outline is expected, so received takes precedence over granted.
        for (Case c : {Case {true, false, false}, Case {false, true, true}, Case {true, true, false}}) {
            const ExpiryRender r = render_expiry(QStringLiteral("12 天"), c.received, c.granted, dpr);
            const double right = r.number_left - scale_design_px(3);
            const double side = scale_design_px(11);
            // Ends about one device pixel past the heart's square. The s(3) gap before the number
            // part keeps the digits out of the area, so all ink found in it belongs to the heart.
            const QRect area(0, 0, int(std::ceil(right * s)) + 1, 24 * s);
            const QRect heart = dark_box(r.image, 0xc0, area);
            ASSERT_FALSE(heart.isEmpty()) << c.received << c.granted;
            // Inside its square, which ends s(3) left of the number part
            // (the outline keeps about 1.4 of its 16 units clear on each side).
            EXPECT_LE(heart.right() + 1, right * s + 1) << "dpr " << dpr;
            // The clear 1.4 of 16 units is about 0.09 of the side, so 0.2 leaves some slack and
            // still catches a heart that is too small or sits too far left.
            EXPECT_GE(heart.right() + 1, (right - 0.2 * side) * s - 1) << "dpr " << dpr;
            EXPECT_GE(heart.left(), (right - side) * s - 1);
            EXPECT_LE(heart.left(), (right - 0.8 * side) * s + 1);
            // center() gives a pixel index; adding 0.5 moves it to the middle of that pixel, to
            // compare with 12, half of the 24 px height.
            EXPECT_NEAR(heart.center().y() + 0.5, 12 * s, 1.5 * s) << "vertically centred";
            // Filled: the heart's middle is ink; outline: it is background,
            // the stroke grey.
            const QColor middle = pixel_at(r.image, int((right - side / 2) * s), int(12.5 * s));
            if (c.filled) {
                EXPECT_TRUE(near_colour(middle, kInk, 2)) << "dpr " << dpr;
            } else {
                EXPECT_TRUE(near_colour(middle, Qt::white, 0)) << "dpr " << dpr;
                // Nothing in the area may be darker than the stroke grey less 2 levels, so an
                // outline drawn in the text's near-black would fail.
                EXPECT_GE(darkest(r.image, area), 0x6b - 2);
                EXPECT_GT(count_near_colour(r.image, outline_grey, 6, area), 4);
            }
        }
        const double side = scale_design_px(11);
        const ExpiryRender none = render_expiry(QStringLiteral("12 天"), false, false, dpr);
        // With neither flag set, everything left of the number part must be blank. The last column
        // is left out because the first digit's soft edge may touch it.
        EXPECT_EQ(dark_box(none.image, 0xc0, QRect(0, 0, int(none.number_left * s) - 1, 24 * s)), QRect());
        // Without a number the heart stands s(3) before the text.
        const ExpiryRender expired = render_expiry(QStringLiteral("已过期"), true, false, dpr);
        QLabel probe;
        const double text_left = 66 - raw_advance(ui_font(&probe, 11.5), &probe, "已过期");
        const QRect heart =
            dark_box(expired.image, 0xc0, QRect(0, 0, int((text_left - scale_design_px(3)) * s) + 1, 24 * s));
        EXPECT_LE(heart.right() + 1, (text_left - scale_design_px(3)) * s + 1);
        EXPECT_GE(heart.right() + 1, (text_left - scale_design_px(3) - 0.2 * side) * s - 1);
    }
}

TEST(HomeExpiryLabel, EmptyTextPaintsNothing)
{
    HomeExpiryLabel label;
    label.resize(66, 20);
    // Both flags are set so that a heart would be due; the empty text has to suppress that as
    // well.
    label.set_share_flags(true, true);
    EXPECT_EQ(dark_box(render_widget(&label, 1), 255), QRect());
}

// --- tick box ------------------------------------------------------------------

TEST(HomeSelectionCheckBox, SizeAndWholeWidgetHitArea)
{
    HomeSelectionCheckBox box(QStringLiteral("全选"), nullptr);
    box.setFont(ui_font(&box, 12.5));
    EXPECT_EQ(box.sizeHint().width(), int(std::ceil(scale_design_px(39) + raw_advance(box.font(), &box, "全选"))));
    EXPECT_EQ(box.sizeHint().height(), raw_line_height(box.font(), &box) + 13);
    box.resize(box.sizeHint());
    // This point lies in the bottom right corner, away from the ring at the left, and the next
    // click is in the opposite corner. The box must have its size by then, since the point is
    // computed from it.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 2, box.height() - 2));
    EXPECT_TRUE(box.isChecked()) << "a click at the far corner toggles";
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_FALSE(box.isChecked());
}

TEST(HomeSelectionCheckBox, PaintsItsStates)
{
    const double circle_left = scale_design_px(11);
    const double diameter = scale_design_px(12);
    for (double dpr : {1.0, 2.0}) {
        const int s = int(dpr);
        HomeSelectionCheckBox box(QStringLiteral("全选"), nullptr);
        box.setFont(ui_font(&box, 12.5));
        box.resize(box.sizeHint());
        const int mid = box.height() / 2;
        // The ring's left end, around the circle's middle row.
        const QRect ring(int(circle_left * s) - 1, mid * s - 2 * s, 3, 4 * s);
        // Starts 2 px to the right of the circle, so that the ring's own grey isn't taken for
        // text.
        const QRect text_area(int((circle_left + diameter + 2) * s), 0, (box.width() - 30) * s, box.height() * s);

        QImage image = render_widget(&box, dpr, Qt::white);
        // The two limits work as a pair: not darker than 0xb8 shows that the ring is light, not
        // lighter than 0xe0 shows that it is there at all.
        EXPECT_GE(darkest(image, ring), 0xb8) << "dpr " << dpr;
        EXPECT_LE(darkest(image, ring), 0xe0) << "dpr " << dpr;
        // x = 3 lies left of the circle, which starts at s(11), so this pixel shows the plate or
        // the bare backdrop and nothing else.
        EXPECT_TRUE(near_colour(pixel_at(image, 3 * s, mid * s), Qt::white, 0)) << "no plate while not hovered";
        EXPECT_NEAR(darkest(image, text_area), 0x6b, 3);

        hover(&box, true);
        image = render_widget(&box, dpr, Qt::white);
        EXPECT_TRUE(near_colour(pixel_at(image, 3 * s, mid * s), QColor(0xfa, 0xfa, 0xfa), 0));
        EXPECT_LE(darkest(image, ring), 0x50) << "a box with text darkens its ring";
        EXPECT_LE(darkest(image, text_area), 0x14);

        hover(&box, false);
        box.setChecked(true);
        image = render_widget(&box, dpr, Qt::white);
        EXPECT_LE(darkest(image, ring), 0x50);
        // The circle's square drawn in by 2 px on each side, which is why 4 comes off the
        // diameter. It keeps the dark ring out, so dark pixels found inside can be put down to the
        // tick.
        const QRect circle(int(circle_left * s) + 2 * s, int((box.height() - diameter) / 2 * s) + 2 * s,
                           int((diameter - 4) * s), int((diameter - 4) * s));
        EXPECT_GT(count_near_colour(image, Qt::white, 0, circle), 4 * s) << "white inside";
        EXPECT_LE(darkest(image, circle), 0x40) << "with the tick";

        // A row's box without text keeps its light ring under the pointer.
        HomeSelectionCheckBox row_box;
        // At a height of 18 the middle row is 9, so the strip checked below runs from 7 to 11, the
        // same 2 px either way as for the box with text.
        row_box.resize(40, 18);
        hover(&row_box, true);
        image = render_widget(&row_box, dpr, Qt::white);
        EXPECT_GE(darkest(image, QRect(int(circle_left * s) - 1, 7 * s, 3, 4 * s)), 0xb8);
    }
}

// --- toggle, passthrough, refresh, toolbar -------------------------------------

TEST(HomeSidebarToggle, ConstructionAndChevron)
{
    QWidget wall;
    HomeSidebarToggle toggle(&wall);
    EXPECT_EQ(toggle.objectName(), "deviceSidebarToggle");
    EXPECT_TRUE(toggle.isCheckable());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(toggle.size(), QSize(18, 61));
    EXPECT_EQ(toggle.minimumSize(), toggle.maximumSize());
    EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(toggle.toolTip(), "收起设备列表");
    EXPECT_EQ(toggle.accessibleName(), "收起设备列表");

    for (double dpr : {1.0, 2.0}) {
        const int s = int(dpr);
        // The threshold 0xb0 lets the chevron's 0x9a through and leaves out the lighter border of
        // about 0xdc, so the box encloses the chevron alone. Each call paints the toggle afresh
        // and so shows its current state.
        const auto chevron_box = [&] { return dark_box(render_widget(&toggle, dpr, Qt::white), 0xb0); };
        toggle.setChecked(false);
        const QRect left = chevron_box();
        toggle.setChecked(true);
        const QRect right = chevron_box();
        // Unchecked points left (apex at x 8 of 24 in the 16 px square at x 1),
        // checked points right (apex at x 16).
        EXPECT_NEAR(left.left(), (1 + 8 * 16 / 24.0) * s, 1.5 * s);
        // The apexes fall at 1 + 8 * 16 / 24 = 6.33 and 1 + 16 * 16 / 24 = 11.67 logical px.
        // right() is the last inked column, so 1 is added to get the outer edge.
        EXPECT_NEAR(right.right() + 1, (1 + 16 * 16 / 24.0) * s, 1.5 * s);
        EXPECT_NEAR(darkest(render_widget(&toggle, dpr, Qt::white)), 0x9a, 4);

        // Painted without a backdrop to keep the alpha; the same image later serves as the
        // unpressed reference.
        const QImage rest = render_widget(&toggle, dpr);
        EXPECT_TRUE(near_colour(pixel_at(rest, 0, 30 * s), QColor(0xdc, 0xdc, 0xdc), 40)) << "dpr " << dpr;
        hover(&toggle, true);
        const QImage hovered = render_widget(&toggle, dpr);
        EXPECT_LE(pixel_at(hovered, 0, 30 * s).red(), 0x60);
        EXPECT_NEAR(darkest(render_widget(&toggle, dpr, Qt::white)), 0x11, 4);
        hover(&toggle, false);

        toggle.setDown(true);
        // Scaled by 0.94 around the centre, the 1 px border moves half a
        // pixel in from the edge.
        EXPECT_EQ(pixel_at(rest, 0, 30 * s).alpha(), 255);
        const QImage pressed = render_widget(&toggle, dpr);
        // The width of 18 shrinks to 16.92, which moves each side in by 0.54 px. At ratio 1 the
        // first column is then about 46 % covered, an alpha near 117; at ratio 2 the edge is at
        // 1.08 device px and the first column is clear. Both stay below 160.
        EXPECT_LT(pixel_at(pressed, 0, 30 * s).alpha(), 160) << "dpr " << dpr;
        EXPECT_GT(pixel_at(pressed, s, 30 * s).alpha(), 0);
        toggle.setDown(false);
    }
}

TEST(HomePassthroughButton, FourStatesScaledByHeight)
{
    QWidget host;
    host.resize(200, 200);
    auto* button = new HomePassthroughButton(&host);
    button->setCheckable(true);
    // One row of the table: the inputs to set on the button, then the border and fill colours they
    // should produce.
    struct State {
        bool checked, hovered, focused;
        QColor pen, fill;
    };
    // Each of the first three rows turns on one input alone and the last turns on none, so the
    // table says nothing about which one wins when several are on.
    const State states[] = {
        {true, false, false, QColor("#111111"), QColor("#f1f2f4")},
        {false, true, false, QColor("#111111"), QColor("#fafafa")},
        {false, false, true, QColor("#111111"), QColor("#ffffff")},
        {false, false, false, QColor("#e3e5e8"), QColor("#ffffff")},
    };
    host.show();
    // hasFocus() is true only in the active window, so the host has to be shown and activated
    // before the focused state can be tested.
    QApplication::setActiveWindow(&host);
    for (int height : {36, 72}) {
        // All lengths of the design are given for a height of 36, so k is 1 and then 2, and the
        // button measures 44 x 36 and then 88 x 72.
        const double k = height / 36.0;
        button->resize(int(44 * k), height);
        for (double dpr : {1.0, 2.0}) {
            const int s = int(dpr);
            for (const State& st : states) {
                button->setChecked(st.checked);
                hover(button, st.hovered);
                if (st.focused)
                    button->setFocus();
                else
                    button->clearFocus();
                // Stops the test if the focus didn't arrive; otherwise the colour checks would
                // fail for a reason that has nothing to do with painting.
                ASSERT_EQ(button->hasFocus(), st.focused);
                const QImage image = render_widget(button, dpr);
                const std::string label = "h " + std::to_string(height) + " checked " + std::to_string(st.checked) +
                                          " hovered " + std::to_string(st.hovered);
                EXPECT_TRUE(near_colour(pixel_at(image, 0, height / 2 * s), st.pen, 2)) << label;
                EXPECT_TRUE(near_colour(pixel_at(image, int(4 * k * s), height / 2 * s), st.fill, 0)) << label;
                // Radius 10k: the corner is clear, a point 10k in is not.
                EXPECT_EQ(pixel_at(image, 0, 0).alpha(), 0) << label;
                // The point 2k in on both axes is 8k from the centre of the corner's arc each way,
                // or 11.3k along the diagonal. That is more than the radius of 10k, so it lies
                // outside.
                EXPECT_EQ(pixel_at(image, int(2 * k * s), int(2 * k * s)).alpha(), 0) << label;
                // The bar: 14k x 2k, its top 6k above the bottom.
                const QColor bar = pixel_at(image, int(22 * k * s), int((height - 5 * k) * s));
                // The bar takes up the rows from height - 6k to height - 4k, so the sample at
                // height - 5k is in its middle: row 31 at k = 1. The column 22k is half the width.
                // Unchecked, the same spot must show plain fill.
                if (st.checked)
                    EXPECT_TRUE(near_colour(bar, QColor("#111111"), 2)) << label;
                else
                    EXPECT_TRUE(near_colour(bar, st.fill, 0)) << label;
                // The hand fills a centred 24k square.
                // Clear of the border's rounded corners and of the bar.
                const QRect inside(int(11 * k * s), int(3 * k * s), int(22 * k * s), int((height - 10 * k) * s));
                // At k = 1 the area covers columns 11 to 32 and rows 3 to 28, so it stops short of
                // the bar, which starts at row 30.
                const QRect hand = dark_box(image, 0x80, inside);
                ASSERT_FALSE(hand.isEmpty()) << label;
                EXPECT_NEAR(hand.center().x() + 0.5, 22 * k * s, 3 * k * s) << label;
                EXPECT_GT(hand.height(), 14 * k * s) << label;
                EXPECT_LT(hand.height(), 24 * k * s) << label;
            }
        }
    }
}

TEST(HomeRefreshButton, IconOnlyWithItsTip)
{
    HomeRefreshButton button;
    EXPECT_EQ(button.text(), QString());
    EXPECT_EQ(button.kind(), components::ButtonOutline);
    EXPECT_EQ(button.toolTip(), "刷新设备状态");
    EXPECT_EQ(button.accessibleName(), "刷新设备状态");
    button.resize(45, 40);
    const QRect icon = dark_box(render_widget(&button, 1, Qt::white), 0x80);
    ASSERT_FALSE(icon.isEmpty());
    // Half of the 45 px width is 22.5, so an icon in the middle has its centre around column 22.
    EXPECT_NEAR(icon.center().x(), 22, 3);
    EXPECT_LE(icon.width(), qRound(scale_design_px(18)) + 1);
}

TEST(HomeToolbarButtons, MakesFourButtonsAndLaysThemOutFromTheRight)
{
    QWidget row;
    row.resize(600, 67);
    // The row owns the toolbar and deletes it, so the reference must not outlive the row.
    HomeToolbarButtons& toolbar = *new HomeToolbarButtons(&row);
    // Direct children come back in the order they were added: density, rotate, passthrough,
    // refresh. That isn't the order on screen, where passthrough stands to the left of rotate.
    const QList<QWidget*> children = toolbar.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 4);
    EXPECT_EQ(children[0], toolbar.density_button());
    EXPECT_EQ(children[1], toolbar.rotate_button());
    EXPECT_EQ(children[2], toolbar.passthrough_button());
    EXPECT_EQ(children[3], toolbar.refresh_button());
    EXPECT_EQ(toolbar.density_button()->objectName(), "previewDensityButton");
    EXPECT_EQ(toolbar.rotate_button()->objectName(), "wallRotateButton");
    EXPECT_EQ(toolbar.passthrough_button()->objectName(), "previewPassthroughButton");
    EXPECT_EQ(toolbar.refresh_button()->objectName(), "wallButton");
    EXPECT_EQ(toolbar.height(), qRound(scale_design_px(30)));
    EXPECT_EQ(toolbar.height(), 40);

    const double b = scale_design_px(34), g = scale_design_px(12), h = scale_design_px(30);
    // r is the fractional part of s(18). It is kept free at the right end, so the buttons sit at
    // fractional positions, and the total width is rounded up to hold them.
    const double r = scale_design_px(18) - std::floor(scale_design_px(18));
    const int width = int(std::ceil(3 * g + 4 * b + r));
    EXPECT_EQ(width, 228);
    const auto check = [&] {
        EXPECT_EQ(toolbar.width(), width);
        // The refresh button is placed first, against the right end; each further one is a gap and
        // a button width more to the left: rotate one step, passthrough two, density three.
        const double refresh_x = width - r - b;
        const QRectF refresh(refresh_x, 0, b, h);
        const QRectF rotate(refresh_x - g - b, 0, b, h);
        const QRectF passthrough(refresh_x - 2 * (g + b), 0, b, h);
        const QRectF density(refresh_x - 3 * (g + b), 0, b, h);
        // paint_rect() is relative to its button, so the button's position is added to get toolbar
        // coordinates. A widget sits on whole pixels; the fraction lives in the paint rectangle.
        const auto placed = [](QWidget* w, QRectF paint) { return paint.translated(QPointF(w->pos())); };
        EXPECT_TRUE(components::fuzzy_equal(placed(toolbar.refresh_button(), toolbar.refresh_button()->paint_rect()),
                                            refresh));
        EXPECT_TRUE(
            components::fuzzy_equal(placed(toolbar.rotate_button(), toolbar.rotate_button()->paint_rect()), rotate));
        EXPECT_TRUE(components::fuzzy_equal(
            placed(toolbar.density_button(), toolbar.density_button()->paint_rect()), density));
        // toAlignedRect() gives the smallest whole-pixel rectangle around the fractional one: x
        // from 10.3 to 15.3 becomes 10 to 16. Rounding to the nearest could cut off a soft edge.
        EXPECT_EQ(toolbar.passthrough_button()->geometry(), passthrough.toAlignedRect());
        EXPECT_EQ(toolbar.refresh_button()->geometry(), refresh.toAlignedRect());
    };
    check();

    // A resize lays them out again.
    row.show();
    // Two buttons are put in wrong places on purpose, so the second check can pass only if the
    // resize really lays them out again.
    toolbar.passthrough_button()->setGeometry(0, 0, 5, 5);
    toolbar.refresh_button()->setGeometry(0, 0, 5, 5);
    // The maximum is raised first so that it can't hold the toolbar below the 300 px asked for.
    // The check afterwards still expects 228, so the toolbar has to return to its own width.
    toolbar.setMaximumWidth(400);
    toolbar.resize(300, 40);
    check();
}

// --- small constructors ----------------------------------------------------------

TEST(HomeWidgets, SearchFieldBellAndSelectorConstruction)
{
    HomeSearchInput search;
    EXPECT_EQ(search.kind(), components::Input::Search);
    EXPECT_EQ(search.textMargins(), QMargins(27, 10, 0, 0));
    // Derives the top margin of 10. Both positions are rounded before they are subtracted, which
    // can differ from rounding the difference: 83.6 and 72.4 give 84 - 72 = 12, while 11.2 alone
    // gives 11.
    EXPECT_EQ(qRound(scale_design_px(8) + scale_design_px(14) + scale_design_px(40) + 2) -
                  qRound(scale_design_px(14) + scale_design_px(40) + 1) - 2,
              10);

    HomeAnnouncementIcon bell;
    HomeGroupSelector selector;
    // Both callbacks start out unset, so whoever uses the selector has to assign them, and code
    // that calls them must allow for their being empty.
    EXPECT_FALSE(selector.group_action_requested);
    EXPECT_FALSE(selector.popup_opened);
    EXPECT_EQ(selector.open_popup(), nullptr);
}

TEST(HomeWidgets, AnSvgThatFailsToLoadDrawsNothing)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The markup breaks off inside an attribute, so the parser has to reject it; the second
    // renderer names a resource that doesn't exist.
    QSvgRenderer broken(QByteArray("<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0"));
    QSvgRenderer missing(QStringLiteral(":/images/no-such-icon.svg"));
    QPainter painter(&image);
    render_svg(painter, broken, QRectF(0, 0, 40, 40));
    render_svg(painter, missing, QRectF(0, 0, 40, 40));
    painter.end();
    // Confirms that the markup really failed to load; without this a blank image would prove
    // little.
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(dark_box(image, 255), QRect());
    // Looks at the alpha of each pixel, which catches paint of any colour, even white.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
}

// --- bubble ----------------------------------------------------------------------

TEST(BatchPasteBubble, BodyTailAndText)
{
    components::BatchPasteBubble bubble(QStringLiteral("内容 3 条 ≠ 云机 2 台"), nullptr);
    // The bottom margin is 7 larger than the top one, which keeps the text up in the body: at a
    // height of 60 the body ends at 52.5 and the tail takes the remaining 7.5.
    EXPECT_EQ(bubble.contentsMargins(), QMargins(13, 9, 13, 16));
    EXPECT_EQ(bubble.styleSheet(), "color:#b2463e;background:transparent;border:0;");
    bubble.setFont(ui_font(&bubble, 11.5));
    bubble.resize(300, 60);
    for (double dpr : {1.0, 2.0}) {
        const int s = int(dpr);
        const QImage image = render_widget(&bubble, dpr);
        const QColor border(0xe8, 0xcf, 0xcc);
        EXPECT_EQ(pixel_at(image, 0, 0).alpha(), 0) << "radius 11";
        EXPECT_TRUE(near_colour(pixel_at(image, 150 * s, 0), border, 2)) << "dpr " << dpr;
        EXPECT_TRUE(near_colour(pixel_at(image, 150 * s, 3 * s), Qt::white, 0));
        // Body bottom at 52.5: the stroke there, clear below, except in the
        // tail between width - 42 and width - 26.
        EXPECT_TRUE(near_colour(pixel_at(image, 150 * s, 52 * s), border, 40));
        EXPECT_EQ(pixel_at(image, 150 * s, 55 * s).alpha(), 0);
        // With a width of 300 the tail spans 258 to 274, so 266 is its middle, and 254, used in
        // the next check, lies 4 px to its left.
        EXPECT_TRUE(near_colour(pixel_at(image, 266 * s, 54 * s), Qt::white, 0)) << "inside the tail";
        EXPECT_EQ(pixel_at(image, 254 * s, 57 * s).alpha(), 0) << "beside the tail";
        EXPECT_GT(pixel_at(image, 266 * s, 59 * s - 1).alpha(), 0) << "the tail's tip";
        // No seam between body and tail: the union is stroked once.
        EXPECT_TRUE(near_colour(pixel_at(image, 266 * s, 52 * s), Qt::white, 0));
        // Red text on top.
        EXPECT_GT(count_near_colour(image, QColor(0xb2, 0x46, 0x3e), 10), 10 * s);
    }
    // With no width or height there is no room for body or tail, so the prepared image must stay
    // transparent.
    bubble.resize(0, 0);
    QImage tiny(2, 2, QImage::Format_ARGB32_Premultiplied);
    tiny.fill(Qt::transparent);
    bubble.render(&tiny);
    EXPECT_EQ(qAlpha(tiny.pixel(0, 0)), 0);
}

}  // namespace
