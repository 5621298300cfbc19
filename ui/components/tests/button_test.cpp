/*
 * Checks the button kinds by their size hints, effects and painted pixels, with the real mouse
 * pointer for hover. The fixture makes a host for each test, and its button() helper puts a shown
 * child at (40, 40), sized to its hint. Tests then change one property and compare a fresh grab,
 * since colours and shapes can only be seen in what is painted. Hover needs an order: move the
 * pointer, wait until underMouse() agrees, then look, and move it away before the next check at
 * rest.
 */
#include "ui/components/button.h"
#include "ui/components/raw_text.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include "tests/support/pointer.h"
#include "tests/support/wait.h"

#include <QFontInfo>
#include <QPointer>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Fills its whole view box with currentColor, so the centre pixel of a drawn icon is exactly the
// colour the button chose.
const QByteArray kSquareIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 18 18\">"
    "<rect width=\"18\" height=\"18\" fill=\"currentColor\"/></svg>";

class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override { host = make_host(); }
    void TearDown() override { host->close(); }

    // The host owns the button. The size is taken once, so a test that later changes the font or
    // icon has to resize it again.
    Button* button(const QString& text, int kind)
    {
        auto* b = new Button(text, kind, host);
        b->move(40, 40);
        b->resize(b->sizeHint());
        b->show();
        return b;
    }
    // Measures the label in the button's own raw font, so the expected widths hold for whatever
    // the glyphs measure.
    double label_advance(Button* b) { return text_advance(ui_raw_font(b->font(), b), b->text()); }

    QPointer<QWidget> host;
};

}  // namespace

TEST_F(ButtonTest, SizeHints)
{
    for (const QString& label : {QString(), QStringLiteral("确定"), QStringLiteral("A much longer label")}) {
        EXPECT_EQ(button(label, 0)->sizeHint().height(), 47) << label.toStdString();
        EXPECT_EQ(button(label, 1)->sizeHint().height(), 49) << label.toStdString();
        EXPECT_EQ(button(label, 2)->sizeHint().height(), 23) << label.toStdString();
    }
    Button* primary = button(QStringLiteral("确定"), 0);
    EXPECT_EQ(QFontInfo(primary->font()).family(), QStringLiteral("Orvane UI"));
    // 63 is QFont's DemiBold on its 0 to 99 weight scale.
    EXPECT_EQ(primary->font().weight(), 63);
    // Text plus 23.75 px of padding on each side. With no text that leaves 47.5, which qRound()
    // takes to the 48 checked next.
    EXPECT_EQ(primary->sizeHint().width(), qRound(label_advance(primary) + 2 * 23.75));
    // Empty texts size from the paddings alone.
    EXPECT_EQ(button(QString(), 0)->sizeHint(), QSize(48, 47));

    EXPECT_EQ(button(QString(), 5)->sizeHint(), QSize(40, 38));
    EXPECT_EQ(button(QString(), 6)->sizeHint(), QSize(40, 38));
    EXPECT_EQ(button(QString(), 7)->sizeHint(), QSize(40, 32));
    EXPECT_EQ(IconButton(host).sizeHint(), QSize(45, 40));

    Button* outline = button(QString(), 3);
    outline->set_icon(kSquareIcon);
    // An icon with no label has a fixed size, the same as IconButton's. The formula for labels
    // below would give 23.75 + 2 * 18.46875 + 2, about 63 px, instead of 45.
    EXPECT_EQ(outline->sizeHint(), QSize(45, 40));
    Button* labelled = button(QStringLiteral("上传文件"), 3);
    labelled->set_icon(kSquareIcon);
    EXPECT_EQ(labelled->sizeHint(),
              QSize(qRound(label_advance(labelled) + 23.75 + 10.546875 + 2 * 18.46875 + 2), 40));
    // An empty icon removes it again.
    labelled->set_icon(QByteArray());
    // What remains is text, two paddings and 2 px. The icon and the gap beside it, 34.296875 px
    // together, must go with the icon.
    EXPECT_EQ(labelled->sizeHint().width(), qRound(label_advance(labelled) + 2 * 18.46875 + 2));

    Button* fixed = button(QStringLiteral("x"), 1);
    // Design pixels times 1.32: 100 becomes 132, and 30 becomes 39.6, rounded to 40. Minimum,
    // maximum and hint agree, so a layout cannot stretch the button.
    fixed->set_design_size(QSizeF(100, 30));
    EXPECT_EQ(fixed->minimumSize(), QSize(132, 40));
    EXPECT_EQ(fixed->maximumSize(), QSize(132, 40));
    EXPECT_EQ(fixed->sizeHint(), QSize(132, 40));
}

TEST_F(ButtonTest, PrimaryEffect)
{
    Button* b = button(QStringLiteral("提交"), 0);
    PrimaryOpacityEffect* effect = b->primary_effect();
    ASSERT_NE(effect, nullptr);
    // At rest the effect is off and the button paints directly; it is switched on only for hover
    // or the disabled look.
    EXPECT_FALSE(effect->isEnabled());
    EXPECT_EQ(Button(QStringLiteral("x"), 1).graphicsEffect(), nullptr);

    move_mouse_to_centre(b);
    ASSERT_TRUE(wait_until([&] { return b->underMouse(); }));
    EXPECT_TRUE(effect->isEnabled());
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.88);
    EXPECT_FALSE(effect->shadow());

    b->set_accent(true);
    // The pointer is already over the button, so the accent has to bring up the shadow at once,
    // without a new enter event.
    EXPECT_TRUE(effect->shadow());
    // The rect must grow to hold the shadow or Qt would clip it. Here it runs from (-15.828125,
    // -10.5625) to (115.828125, 61.09375): 5.265625 down, then 15.828125 outwards on all sides.
    const QRectF source(0, 0, 100, 40);
    EXPECT_EQ(effect->boundingRectFor(source),
              source.united(source.translated(0, 5.265625).adjusted(-15.828125, -15.828125, 15.828125, 15.828125)));

    // The shadow shows in the window under the button.
    const QRect below(b->x(), b->geometry().bottom() + 2, b->width(), 6);
    // Counts tinted pixels in a 6 px strip under the button, in host coordinates. White and greys
    // have equal red and green, so only the red shadow passes the margin of 3.
    auto reddish = [&] {
        const QImage image = grab_image(host);
        int count = 0;
        for (int y = below.top(); y <= below.bottom(); ++y)
            for (int x = below.left(); x <= below.right(); ++x) {
                const QColor c = pixel(image, x, y);
                count += c.red() > c.green() + 3;
            }
        return count;
    };
    EXPECT_GT(reddish(), 50);

    move_mouse_off(b);
    ASSERT_TRUE(wait_until([&] { return !b->underMouse(); }));
    EXPECT_FALSE(effect->shadow());
    EXPECT_FALSE(effect->isEnabled());
    // Without the shadow the rect must shrink back to the source.
    EXPECT_EQ(effect->boundingRectFor(source), source);
    EXPECT_EQ(reddish(), 0);
    // Accent fill at rest.
    EXPECT_EQ(pixel(grab_image(b), 3, b->height() / 2), QColor("#b2463e"));

    // Disabled beats hover: with the pointer over it the opacity is 0.4, not 0.88, and the accent
    // that is still set brings no shadow.
    b->setEnabled(false);
    move_mouse_to_centre(b);
    spin_for(50);
    EXPECT_TRUE(effect->isEnabled());
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
    EXPECT_FALSE(effect->shadow());
}

TEST_F(ButtonTest, LabelColours)
{
    struct Row {
        const char* name;
        int kind;
        QString text;
        bool hovered;
        bool disabled;
        QColor custom;
        QColor disabled_text;
        QColor expected;
    };
    const QString glyph = QStringLiteral("工");
    const QString cross = QString(QChar(0x2715));
    // The first three rows set the order of precedence: the disabled colour beats a custom one, a
    // hovered symbol beats a custom one too, and a custom one beats the kind's default. The others
    // check those defaults, where an invalid QColor means not set.
    const Row rows[] = {
        {"disabled secondary colour", 1, glyph, false, true, QColor("#0000aa"), QColor("#aa0000"), QColor("#aa0000")},
        {"symbol hovered", 4, cross, true, false, QColor("#00aa00"), QColor(), QColor("#111111")},
        {"custom", 1, glyph, false, false, QColor("#0000aa"), QColor(), QColor("#0000aa")},
        {"primary", 0, glyph, false, false, QColor(), QColor(), QColor("#ffffff")},
        {"symbol", 4, cross, false, false, QColor(), QColor(), QColor("#b8b8b8")},
        {"text at rest", 2, glyph, false, false, QColor(), QColor(), QColor("#6b6b6b")},
        {"text hovered", 2, glyph, true, false, QColor(), QColor(), QColor("#111111")},
        {"secondary", 1, glyph, false, false, QColor(), QColor(), QColor("#111111")},
    };
    for (const Row& row : rows) {
        Button* b = button(row.text, row.kind);
        b->set_font_size(30);  // thick strokes: fully covered pixels
        b->resize(b->sizeHint());
        b->set_text_color(row.custom);
        b->set_disabled_colors(row.disabled_text, QColor());
        b->setEnabled(!row.disabled);
        if (row.hovered) {
            move_mouse_to_centre(b);
            ASSERT_TRUE(wait_until([&] { return b->underMouse(); })) << row.name;
        }
        EXPECT_GT(count_colour(grab_image(b), row.expected), 5) << row.name;
        // Every button stands at the same place, so a pointer left here would hover the next row's
        // button, which may have to be at rest.
        if (row.hovered)
            move_mouse_off(b);
        delete b;
    }
}

// Disabling alone does not change how a secondary button is painted; the grabs differ only once
// disabled colours are given.
TEST_F(ButtonTest, DisabledSecondaryWithoutColoursLooksEnabled)
{
    Button* b = button(QStringLiteral("取消"), 1);
    const QImage enabled = grab_image(b);
    b->setEnabled(false);
    EXPECT_TRUE(grab_image(b) == enabled);
    b->set_disabled_colors(QColor("#cccccc"), QColor("#eeeeee"));
    EXPECT_FALSE(grab_image(b) == enabled);
}

TEST_F(ButtonTest, PressedTilesShrinkAroundTheCentre)
{
    for (int kind : {3, 5, 6, 7}) {
        Button* b = button(QString(), kind);
        b->setCheckable(kind >= 5);
        // Unequal sides tell the two directions apart. Each edge moves in by 3.5% of its side, 3.5
        // px of 100 and 2.1 px of 60, and the tolerance allows one pixel of rounding.
        b->resize(100, 60);
        const QRect rest = ink_box(grab_image(b), Qt::white);
        // Sets the pressed look directly, with no mouse event and no click.
        b->setDown(true);
        const QRect pressed = ink_box(grab_image(b), Qt::white);
        EXPECT_NEAR(pressed.left() - rest.left(), 100 * 0.035, 1.01) << kind;
        EXPECT_NEAR(rest.bottom() - pressed.bottom(), 60 * 0.035, 1.01) << kind;
        b->setDown(false);
    }
}

TEST_F(ButtonTest, CheckedDotTile)
{
    Button* b = button(QString(), 6);
    b->setCheckable(true);
    b->resize(80, 60);
    QImage image = grab_image(b);
    EXPECT_EQ(pixel(image, 40, 30), QColor("#ffffff"));
    // A 0.9 px ring.
    EXPECT_TRUE(close_to(pixel(image, 0, 30), QColor("#c9cbd0"), 8));
    b->setChecked(true);
    image = grab_image(b);
    EXPECT_EQ(pixel(image, 40, 30), QColor("#ebebeb"));
    // The 0.9 px ring covers only 90% of the edge pixel. Over white that gives 17 + 0.1 * 238,
    // about 41 instead of 17, which is why the tolerance is as wide as 32.
    EXPECT_TRUE(close_to(pixel(image, 0, 30), QColor("#111111"), 0x20));
    // A 4.5 px dot 4.5 px below the top, 4.5 px in from the right.
    EXPECT_EQ(pixel(image, 80 - 7, 4 + 2), QColor("#111111"));
    EXPECT_EQ(pixel(image, 80 - 7, 12), QColor("#ebebeb"));
}

TEST_F(ButtonTest, IconFollowsTheLabelColour)
{
    Button* b = button(QString(), 3);
    b->set_icon(kSquareIcon);
    b->resize(b->sizeHint());
    const QPoint centre = b->rect().center();
    EXPECT_EQ(pixel(grab_image(b), centre.x(), centre.y()), QColor("#111111"));
    b->set_text_color(QColor("#00aa00"));
    EXPECT_EQ(pixel(grab_image(b), centre.x(), centre.y()), QColor("#00aa00"));

    // Not SVG: no icon, no crash.
    b->set_icon(QByteArray("\x89PNG not an svg"));
    EXPECT_EQ(pixel(grab_image(b), centre.x(), centre.y()), QColor("#ffffff"));

    IconButton icon(host);
    icon.set_icon(kSquareIcon);
    icon.resize(icon.sizeHint());
    icon.show();
    // (22, 20) is the middle of the 45 x 40 button.
    EXPECT_EQ(pixel(grab_image(&icon), 22, 20), QColor("#111111"));
}

TEST_F(ButtonTest, FractionalGeometry)
{
    Button* b = button(QString(), 1);
    b->set_geometry_f(QRectF(10.4, 20, 100.3, 40));
    // The widget takes the whole pixels around the rect: from 10 to the ceiling of 110.7, so 101
    // wide. The exact rect is kept relative to the widget, hence the 0.4.
    EXPECT_EQ(b->geometry(), QRect(10, 20, 101, 40));
    EXPECT_EQ(b->paint_rect(), QRectF(0.4, 0, 100.3, 40));
    const QImage image = grab_image(host);
    // The plate runs from 10.4 to 110.7, snapped to window pixels 10 and 111.
    EXPECT_EQ(pixel(image, 10, 40), QColor("#c9cbd0"));
    EXPECT_EQ(pixel(image, 110, 40), QColor("#c9cbd0"));
    EXPECT_EQ(pixel(image, 11, 40), QColor("#ffffff"));
    b->set_design_size(QSizeF(60, 20));
    // A fixed design size drops the fractional rect, so an old one cannot be painted into the new
    // size.
    EXPECT_TRUE(b->paint_rect().isNull());
}

TEST_F(ButtonTest, SymbolKindUsesTheSymbolFace)
{
    Button* b = button(QString(QChar(0x2715)), 4);
    EXPECT_EQ(QFontInfo(b->font()).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(b->font().weight(), 50);
    // The label is a single character, U+2715, so the face picked for this kind must contain it.
    EXPECT_TRUE(ui_raw_font(b->font(), b).supportsCharacter(QChar(0x2715)));
}

TEST_F(ButtonTest, HoverUnderline)
{
    Button* b = button(QStringLiteral("忘记密码"), 2);
    b->set_hover_underline(true);
    b->resize(b->sizeHint().width() + 20, 40);
    auto underline_rows = [&] {
        // Rows where the label's whole width is one colour: an underline.
        const QImage image = grab_image(b);
        const double tw = text_advance(ui_raw_font(b->font(), b), b->text());
        // The label is centred, and one pixel is cut at each end because the ends of the line may
        // be blended. With a width of 100 and a 60 px label, columns 21 to 79 are read.
        const int left = int(std::ceil(b->width() / 2.0 - tw / 2)) + 1;
        const int right = int(b->width() / 2.0 + tw / 2) - 1;
        int rows = 0;
        // One pixel of another colour rules a row out. Strokes of glyphs leave gaps, so a row of
        // text does not count as an underline.
        for (int y = 0; y < image.height(); ++y) {
            bool line = true;
            for (int x = left; x <= right && line; ++x)
                line = pixel(image, x, y) == QColor("#111111");
            rows += line;
        }
        return rows;
    };
    EXPECT_EQ(underline_rows(), 0);
    move_mouse_to_centre(b);
    ASSERT_TRUE(wait_until([&] { return b->underMouse(); }));
    EXPECT_GE(underline_rows(), 1);
    move_mouse_off(b);
    ASSERT_TRUE(wait_until([&] { return !b->underMouse(); }));
    EXPECT_EQ(underline_rows(), 0);
}
