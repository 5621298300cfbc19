#include "ui/components/design_px.h"
#include "ui/components/typography.h"
#include "ui/wall/home_anchored.h"
#include "ui/wall/tests/wall_test_util.h"

#include "tests/support/wait.h"

#include <QApplication>
#include <QRawFont>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::ui;
using namespace orvane::test;
using orvane::ui::components::scale_design_px;

namespace {

// A real top-level window with a nested container, so that the widget's
// window position differs from its position in its parent.
struct Window {
    QWidget window;
    QWidget* container;

    Window()
    {
        window.resize(900, 600);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        container = new QWidget(&window);
        container->setGeometry(60, 20, 800, 500);
    }
    void show()
    {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QImage grab() { return window.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

QRect magnifier_box(const QImage& image, const QRect& area)
{
    // The magnifier is stroked "#b0b0b0"; nothing else of an empty field is
    // as dark.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = pixel_at(image, x, y);
            if (c.red() <= 0xc8 && std::abs(c.red() - c.blue()) < 4)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

TEST(HomeSearchInput, TextStartAndIconStayOnTheWindowGrid)
{
    Window w;
    auto* field = new HomeSearchInput(w.container);
    field->setFont(components::make_ui_font(field, 12.5, 50));
    field->resize(320, 48);
    w.show();

    const double left = scale_design_px(76) + 1 + 1 + scale_design_px(14) + scale_design_px(10) +
                        scale_design_px(8) + scale_design_px(14);
    const QRawFont raw = components::ui_raw_font(field->font(), field);
    const double side = scale_design_px(14);
    const double icon_x = scale_design_px(76) + 1 + 1 + scale_design_px(14) + scale_design_px(10);
    const double icon_y = scale_design_px(40) + 1 + scale_design_px(14) +
                          (qRound(raw.descent()) + qRound(raw.leading()) + qRound(raw.ascent()) +
                           2 * scale_design_px(8) + 2 - side) *
                              0.5;

    // The magnifier's circle starts 3.75 of its 24 units inside the square.
    const double inset = 3.75 / 24 * side;
    QRect first_icon;
    // Around the field's place in the sidebar (window x s(76) + 1 + s(14),
    // y s(40) + 1 + s(14)), a few pixels either way.
    for (QPoint window_at : {QPoint(120, 72), QPoint(126, 75), QPoint(115, 69)}) {
        field->move(window_at - w.container->pos());
        const QImage image = w.grab();  // paints the field
        const QPoint origin = field->mapTo(&w.window, QPoint(0, 0));
        EXPECT_DOUBLE_EQ(field->property("homeCssTextLeft").toDouble(), left);
        EXPECT_DOUBLE_EQ(field->text_start(), left - origin.x()) << window_at.x();
        const QRect icon = magnifier_box(image, QRect(origin, field->size()));
        ASSERT_FALSE(icon.isEmpty());
        EXPECT_NEAR(icon.left(), icon_x + inset, 1.5);
        EXPECT_NEAR(icon.top(), icon_y + inset, 1.5);
        EXPECT_LE(icon.width(), side);
        if (first_icon.isNull())
            first_icon = icon;
        EXPECT_EQ(icon, first_icon) << "the magnifier stays put in the window";
    }

    // Typed text starts at the window grid too.
    field->setText(QStringLiteral("设备"));
    const QImage typed = w.grab();
    const QPoint origin = field->mapTo(&w.window, QPoint(0, 0));
    const QRect text = dark_box(typed, 0x60, QRect(origin, field->size()));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.left(), left, 2.5);
}

TEST(HomeAnnouncementIcon, BellSitsOnTheWindowGridWithItsOriginSnapped)
{
    const double side = scale_design_px(15);
    const QRectF expected = components::snap_rect_origin(
        QRectF(scale_design_px(76) + 1 + scale_design_px(262) + scale_design_px(18),
               scale_design_px(40) + 1 + scale_design_px(10) + (scale_design_px(30) - side) * 0.5, side, side));
    EXPECT_EQ(HomeAnnouncementIcon::window_icon_rect(), expected);
    EXPECT_EQ(expected.x(), std::round(expected.x()));
    EXPECT_EQ(expected.y(), std::round(expected.y()));

    Window w;
    auto* bell = new HomeAnnouncementIcon(w.container);
    bell->setFixedSize(20, 20);
    w.show();
    QRect first;
    // The bell's widget sits near its point (the strokes keep about 3 px
    // clear inside the square, so the 20 px widget may be off by 2 px);
    // wherever exactly, the icon does not move.
    for (QPoint back : {QPoint(0, 0), QPoint(1, 1), QPoint(-2, -1), QPoint(2, 2)}) {
        const QPoint window_at = expected.topLeft().toPoint() - back;
        bell->move(window_at - w.container->pos());
        const QImage image = w.grab();
        const QRect ink = dark_box(image, 0xd0, bell->geometry().translated(w.container->pos()));
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GE(ink.left(), int(expected.left()));
        EXPECT_LE(ink.right(), int(expected.right()) + 1);
        EXPECT_GE(ink.top(), int(expected.top()));
        EXPECT_LE(ink.bottom(), int(expected.bottom()) + 1);
        if (first.isNull())
            first = ink;
        EXPECT_EQ(ink, first);
        EXPECT_NEAR(darkest(image, ink), 0x9a, 6);
    }
}

}  // namespace
