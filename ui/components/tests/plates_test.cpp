/*
 * Paints each plate helper on a transparent off-screen image and reads the pixels back, with no
 * widget involved. Colours are sampled at the centre, on the edges and near the corners, and a
 * scan of the whole image shows whether anything spilled outside the expected rectangle.
 */
#include "ui/components/plates.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using namespace orvane::ui::components;

namespace {

QImage paint(const std::function<void(QPainter&)>& draw, QSize size = QSize(120, 60))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // On a transparent base, alpha 0 means that nothing was painted there, which the blank checks
    // rely on.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter);
    return image;
}

// Alpha is kept, so matching an opaque colour also shows that the pixel is fully covered.
QColor at(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

// An empty rectangle contains no pixel, so passing QRect() demands that the whole image is blank.
bool blank_outside(const QImage& image, const QRect& inside)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!inside.contains(x, y) && qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

}  // namespace

TEST(RowBackground, NothingAtRest)
{
    const QImage image = paint([](QPainter& p) { paint_row_background(p, QRectF(10, 10, 100, 40), false, false); });
    EXPECT_TRUE(blank_outside(image, QRect()));
}

TEST(RowBackground, HoveredPlate)
{
    const QRectF rect(10, 10, 100, 40);
    const QImage image = paint([&](QPainter& p) { paint_row_background(p, rect, false, true); });
    EXPECT_EQ(at(image, 60, 30), QColor("#fafafa"));
    EXPECT_EQ(at(image, 11, 30), QColor("#fafafa"));  // no ring
    EXPECT_TRUE(blank_outside(image, QRect(10, 10, 100, 40)));
    // Radius 11.875: the very corner stays empty, a point 11.875 in is filled.
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
    EXPECT_EQ(at(image, 10 + 12, 10 + 12), QColor("#fafafa"));
    EXPECT_LT(qAlpha(image.pixel(12, 12)), 255);
}

TEST(RowBackground, SelectedPlateWithRingWinsOverHover)
{
    const QRectF rect(10, 10, 100, 40);
    const QImage selected = paint([&](QPainter& p) { paint_row_background(p, rect, true, false); });
    const QImage both = paint([&](QPainter& p) { paint_row_background(p, rect, true, true); });
    EXPECT_TRUE(selected == both);
    EXPECT_EQ(at(selected, 60, 30), QColor("#ffffff"));
    // A 1.3125 px ring: the outer pixel is fully covered, the next partly.
    EXPECT_EQ(at(selected, 10, 30), QColor("#111111"));
    EXPECT_EQ(at(selected, 60, 10), QColor("#111111"));
    // The ring covers 0.3125 of this pixel, a mix near 181 in red. Only the bounds are checked,
    // which leaves room for blending differences.
    const QColor second = at(selected, 11, 30);
    EXPECT_GT(second.red(), 0x11);
    EXPECT_LT(second.red(), 0xff);
    EXPECT_EQ(at(selected, 12, 30), QColor("#ffffff"));
}

TEST(MenuPlate, WhiteWithOnePixelOutline)
{
    const QImage image = paint([](QPainter& p) { paint_menu_plate(p, QRectF(10, 10, 100, 40), 8); });
    EXPECT_EQ(at(image, 60, 30), QColor("#ffffff"));
    EXPECT_EQ(at(image, 10, 30), QColor("#dcdcdc"));
    // The rectangle spans columns 10 to 109 and rows 10 to 49, so the outline is drawn inside it.
    EXPECT_EQ(at(image, 109, 30), QColor("#dcdcdc"));
    EXPECT_EQ(at(image, 60, 49), QColor("#dcdcdc"));
    EXPECT_EQ(at(image, 11, 30), QColor("#ffffff"));
    EXPECT_TRUE(blank_outside(image, QRect(10, 10, 100, 40)));
}

TEST(RoundedStroke, StaysInsideTheSnappedRectangle)
{
    const QRectF rect(10.4, 10.6, 80.2, 30.3);  // snaps to (10, 11)-(91, 41)
    for (double width : {1.0, 1.84375, 3.0}) {
        const QImage image = paint([&](QPainter& p) { stroke_rounded_rect_px(p, rect, 6, Qt::black, width); });
        // Edges are snapped, not the size: 10.4 + 80.2 = 90.6 becomes 91, which makes the width 81
        // although 80.2 alone would round to 80.
        EXPECT_TRUE(blank_outside(image, QRect(10, 11, 81, 30))) << width;
        EXPECT_EQ(qAlpha(image.pixel(10, 26)), 255) << width;
        EXPECT_EQ(qAlpha(image.pixel(90, 26)), 255) << width;
        EXPECT_EQ(qAlpha(image.pixel(50, 11)), 255) << width;
        EXPECT_EQ(qAlpha(image.pixel(50, 40)), 255) << width;
        // The stroke grows inward with its width and leaves the middle unfilled.
        EXPECT_EQ(qAlpha(image.pixel(50, 26)), 0) << width;
    }
}
