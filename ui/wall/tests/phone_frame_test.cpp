/*
 * Checks PhoneFrame in its two forms, chosen by the constructor's second argument: a filled,
 * rounded body and an outline ring that surrounds it. The paint tests render a parentless widget
 * to an image and read single pixels, scaling logical positions by the device pixel ratio. The
 * partner test uses real parent and sibling widgets, because it depends on stacking order and
 * visibility.
 */
#include "ui/wall/phone_frame.h"
#include "ui/wall/tests/wall_test_util.h"

#include <QApplication>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane::ui;
using namespace orvane::test;

namespace {

const QColor kInk(0x11, 0x11, 0x11);

TEST(PhoneFrame, MetricsPerDensity)
{
    for (int level = 0; level <= 2; ++level)
        EXPECT_EQ(phone_frame_border(level), 1.0) << level;
    EXPECT_DOUBLE_EQ(phone_frame_radius(0), 16 * 1.32);
    EXPECT_DOUBLE_EQ(phone_frame_radius(1), 10 * 1.32);
    EXPECT_DOUBLE_EQ(phone_frame_radius(2), 5 * 1.32);
}

TEST(PhoneFrame, BodyTakesOnePixelMarginsAndOutlineNone)
{
    PhoneFrame body(nullptr, false);
    PhoneFrame outline(nullptr, true);
    for (int level = 0; level <= 2; ++level) {
        body.set_density(level);
        outline.set_density(level);
        EXPECT_EQ(body.density(), level);
        EXPECT_EQ(body.contentsMargins(), QMargins(1, 1, 1, 1));
        EXPECT_EQ(outline.contentsMargins(), QMargins(0, 0, 0, 0));
    }
}

// A dark rounded body: the corner pixel stays clear at every level, and a
// pixel 2 px in from the corner is inside the small radius only.
TEST(PhoneFrame, BodyPaintsItsRoundedFillAtBothRatios)
{
    for (double dpr : {1.0, 2.0}) {
        PhoneFrame body(nullptr, false);
        body.resize(100, 160);
        for (int level = 0; level <= 2; ++level) {
            body.set_density(level);
            const QImage image = render_widget(&body, dpr);
            const int s = int(dpr);
            EXPECT_TRUE(near_colour(pixel_at(image, 50 * s, 80 * s), kInk, 0)) << level << " dpr " << dpr;
            EXPECT_EQ(pixel_at(image, 0, 0).alpha(), 0) << level;
            // For an arc starting at the widget's edge, at ratio 1 this pixel's centre (2.5, 2.5)
            // lies about 5.8 from the arc centre at level 2, within the radius of 6.6. At level 1
            // it is about 15.1 away, beyond 13.2.
            const int inner_alpha = pixel_at(image, 2 * s, 2 * s).alpha();
            if (level == 2)
                EXPECT_EQ(inner_alpha, 255) << "dpr " << dpr;
            else
                EXPECT_EQ(inner_alpha, 0) << level << " dpr " << dpr;
        }
    }
}

TEST(PhoneFrame, OutlinePaintsOnlyWhileSelected)
{
    for (double dpr : {1.0, 2.0}) {
        PhoneFrame outline(nullptr, true);
        // The size of a 100 x 160 body plus 3 px on each side.
        outline.resize(106, 166);
        outline.set_density(1);
        const QImage idle = render_widget(&outline, dpr);
        EXPECT_EQ(dark_box(idle, 254), QRect()) << "nothing at all while not selected";
        EXPECT_EQ(pixel_at(idle, 1, 80 * int(dpr)).alpha(), 0);

        outline.setProperty("selected", true);
        const QImage ring = render_widget(&outline, dpr);
        const int s = int(dpr);
        // The 2.244 px ring is centred 1.878 px in: it covers x 0.756..3.0.
        EXPECT_GT(pixel_at(ring, 2 * s, 80 * s).alpha(), 200) << "dpr " << dpr;
        EXPECT_EQ(pixel_at(ring, 5 * s, 80 * s).alpha(), 0);
        EXPECT_EQ(pixel_at(ring, 53 * s, 83 * s).alpha(), 0) << "no fill";
        // Rebuilding the colour from rgb() drops alpha, as the ring pixel may be slightly
        // translucent.
        EXPECT_TRUE(near_colour(QColor::fromRgb(pixel_at(ring, 2 * s, 80 * s).rgb()), kInk, 2));
    }
}

TEST(PhoneFrame, OutlineFollowsItsPartner)
{
    QWidget parent;
    parent.resize(400, 400);
    auto* body = new PhoneFrame(&parent, false);
    auto* outline = new PhoneFrame(&parent, true);
    auto* later_sibling = new QWidget(&parent);
    body->setGeometry(20, 30, 100, 160);
    body->set_outline_partner(outline);
    // The first placement is asked for explicitly; the later moves and resizes must carry the
    // outline along without this call.
    body->sync_outline();
    EXPECT_EQ(outline->geometry(), QRect(17, 27, 106, 166));
    EXPECT_EQ(parent.children().last(), outline) << "raised above later siblings";
    // isVisible() is true only when the ancestors are shown too, so the parent comes first.
    parent.show();

    body->move(50, 60);
    EXPECT_EQ(outline->geometry(), QRect(47, 57, 106, 166));
    body->resize(80, 90);
    EXPECT_EQ(outline->geometry(), QRect(47, 57, 86, 96));
    EXPECT_TRUE(outline->isVisible());

    // Puts the sibling on top again, so the last check passes only if showing the body raises the
    // outline anew.
    later_sibling->raise();
    body->hide();
    EXPECT_FALSE(outline->isVisible());
    body->show();
    EXPECT_TRUE(outline->isVisible());
    EXPECT_EQ(parent.children().last(), outline);

    // A partner that is gone is simply forgotten.
    delete outline;
    body->move(0, 0);
    EXPECT_EQ(body->outline_partner(), nullptr);
}

TEST(PhoneFrame, ZeroSizePaintsNothing)
{
    PhoneFrame body(nullptr, false);
    body.resize(0, 0);
    // The target is 1 x 1 because an empty QImage cannot be painted on, and it is cleared first
    // because new image memory is uninitialised.
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    body.render(&image);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

}  // namespace
