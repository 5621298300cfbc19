// The control window's sidebar and title-bar pictures.
#include "ui/control/control_sidebar.h"

#include "ui/components/button.h"

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

TEST(ControlSidebar, TheGripIsSixGreyDots)
{
    const QImage grip = title_grip_pixmap(1.0).toImage();
    ASSERT_EQ(grip.size(), QSize(8, 12));
    int dots = 0;
    // These points are where the two columns and three rows of dots are expected; a shifted dot
    // fails the colour check or lowers the count.
    for (int x : {1, 5})
        for (int y : {1, 5, 10}) {
            // QColor discards the pixel's alpha and the mask removes the opaque one it adds, so
            // only the grey is compared; the next line checks that the dot is there at all.
            EXPECT_EQ(QColor(grip.pixel(x, y)).rgb() & 0xffffff, 0xc0c0c0u) << x << "," << y;
            dots += qAlpha(grip.pixel(x, y)) > 0 ? 1 : 0;
        }
    EXPECT_EQ(dots, 6);
    EXPECT_EQ(qAlpha(grip.pixel(3, 3)), 0);  // between the dots
    // Scaling the rounded width would give 8 * 1.5 = 12, so 11 shows that the rounding happens
    // after scaling.
    EXPECT_EQ(title_grip_pixmap(1.5).size(), QSize(11, 18));
}

TEST(ControlSidebar, TheRotateIconDrawsTheOtherOrientationFirstAndFaint)
{
    const QByteArray portrait = rotate_icon_svg(Portrait);
    const QByteArray landscape = rotate_icon_svg(Landscape);
    const QByteArray p = "<rect x='3.6' y='3.6' width='9.6' height='16.8' rx='2.8'";
    const QByteArray l = "<rect x='3.6' y='10.8' width='16.8' height='9.6' rx='2.8'";
    // SVG paints in document order: the faint shape of the other orientation comes first, and the
    // current one lies over it at full strength.
    EXPECT_TRUE(portrait.contains(l + " opacity='.35'/>" + p + "/></svg>")) << portrait.toStdString();
    EXPECT_TRUE(landscape.contains(p + " opacity='.35'/>" + l + "/></svg>")) << landscape.toStdString();
    EXPECT_TRUE(portrait.contains("stroke-width='1.5' stroke-linejoin='round'>"));
    EXPECT_FALSE(portrait.contains("linecap"));
}

TEST(ControlSidebar, ActionButtonsAreStrokedIconTilesOfTheirSize)
{
    QWidget parent;
    components::Button* button = make_sidebar_button("截图", kScreenshotIconBody, &parent, components::ButtonTile);
    EXPECT_EQ(button->text(), "截图");
    EXPECT_EQ(button->kind(), components::ButtonTile);
    EXPECT_EQ(button->size(), button->sizeHint());
    // Equal minimum and maximum sizes fix the tile, so a layout can neither stretch nor squeeze
    // it.
    EXPECT_EQ(button->minimumSize(), button->maximumSize());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_DOUBLE_EQ(button->look().icon_size.width(), kSidebarIconPx / 1.32);
    const QByteArray svg = sidebar_icon_svg(kScreenshotIconBody);
    EXPECT_TRUE(svg.startsWith("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                               "stroke='currentColor' stroke-width='1.6' stroke-linecap='round' "
                               "stroke-linejoin='round'>"));
    // The body goes in unchanged between the shared opening tag and the closing one, so each icon
    // constant needs to hold shapes only.
    EXPECT_TRUE(svg.endsWith(QByteArray(kScreenshotIconBody) + "</svg>"));
}

}  // namespace
}  // namespace orvane::ui
