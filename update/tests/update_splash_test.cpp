// The restart splash on a real X server: geometry, texts, its painted
// colours and the once-only first-frame report.
#include "update/update_splash.h"

#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QtMath>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::spin_for;
using orvane::test::wait_until;
using orvane::ui::UpdateSplash;

// Reads the counter through Qt's property system, where an unknown name yields an invalid variant
// and so 0. The checks for exact counts above zero are what prove the property exists.
int paints(const UpdateSplash& splash) { return splash.property("paintCount").toInt(); }

// Compares red, green and blue separately, with the tolerance inclusive and alpha ignored. At the
// default of 12, the ring's 0xec (236) matches 224 to 248, so plain white at 255 isn't counted as
// ring.
bool near(QRgb pixel, QRgb expected, int tolerance = 12)
{
    return qAbs(qRed(pixel) - qRed(expected)) <= tolerance && qAbs(qGreen(pixel) - qGreen(expected)) <= tolerance &&
           qAbs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

TEST(UpdateSplash, SizesAndVersionTexts)
{
    // The one-argument form shows the application's version as the starting one, so it is set
    // before the splash is built.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
    UpdateSplash short_form(QStringLiteral("2.1.0"));
    EXPECT_EQ(short_form.objectName(), "updateSplash");
    EXPECT_EQ(short_form.card()->objectName(), "updateSplashCard");
    EXPECT_EQ(short_form.width(), 470);
    EXPECT_EQ(short_form.card()->width(), 330);
    // The card leaves 70 free on the left, above and on the right (470 - 330 - 70), and 96 below
    // (166 - 70).
    EXPECT_EQ(short_form.height(), short_form.card()->height() + 166);
    EXPECT_EQ(short_form.card()->pos(), QPoint(70, 70));
    EXPECT_EQ(short_form.version_text(), QStringLiteral("v2.0.4 → v2.1.0"));
    EXPECT_TRUE(short_form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(short_form.windowFlags() & Qt::FramelessWindowHint);

    // An empty starting version given explicitly drops the arrow; it doesn't fall back to the
    // application's 2.0.4, which is still set here.
    EXPECT_EQ(UpdateSplash(QStringLiteral("2.1.0"), QString()).version_text(), QStringLiteral("v2.1.0"));
    EXPECT_EQ(UpdateSplash(QStringLiteral("2.2.0"), QStringLiteral("2.1.0")).version_text(),
              QStringLiteral("v2.1.0 → v2.2.0"));
}

TEST(UpdateSplash, PaintsAWhiteCardWithARingAndADarkArc)
{
    UpdateSplash splash(QStringLiteral("2.1.0"), QString());
    const QImage card = splash.card()->grab().toImage();
    ASSERT_FALSE(card.isNull());
    EXPECT_TRUE(near(card.pixel(30, card.height() - 20), qRgb(255, 255, 255)));

    // Around the ring's mid-line: mostly the light ring, a quarter the arc.
    const QPointF centre(card.width() * 0.5, 35.2 + 26.4);
    int light = 0;
    int dark = 0;
    // Steps of 5 degrees give 72 samples. A quarter arc covers about 18 of them and leaves 54
    // light, so the limits below leave room for blended pixels at the arc's ends.
    for (int degree = 0; degree < 360; degree += 5) {
        const double a = qDegreesToRadians(double(degree));
        // The sine is negated because image y grows downwards.
        const QPoint at = (centre + QPointF(std::cos(a), -std::sin(a)) * 26.4).toPoint();
        const QRgb pixel = card.pixel(at);
        light += near(pixel, qRgb(0xec, 0xec, 0xec)) ? 1 : 0;
        dark += near(pixel, qRgb(0x11, 0x11, 0x11), 30) ? 1 : 0;
    }
    EXPECT_GE(light, 45);
    EXPECT_GE(dark, 14);
    EXPECT_LE(dark, 20);
}

TEST(UpdateSplash, ReportsTheFirstFrameOnceAfterARealPaint)
{
    UpdateSplash splash(QStringLiteral("2.1.0"));
    int calls = 0;
    // Stays -1 if the callback never runs, which a count of 0 could not tell apart from a call
    // made before any paint.
    int paints_at_call = -1;
    splash.set_first_frame_callback([&] {
        ++calls;
        paints_at_call = paints(splash);
    });
    EXPECT_EQ(paints(splash), 0);
    splash.show();
    // Waiting for four paints lets several frames follow the first, so a callback fired for each
    // frame would show up in the count.
    ASSERT_TRUE(wait_until([&] { return paints(splash) >= 4; }));
    EXPECT_EQ(calls, 1);
    // A lower bound only, because the report is deferred and more paints may come before it runs.
    EXPECT_GE(paints_at_call, 1);
    spin_for(100);
    EXPECT_EQ(calls, 1);
}

TEST(UpdateSplash, ALateOrOrphanedCallbackNeverRuns)
{
    // Set after the first paint.
    UpdateSplash late(QStringLiteral("2.1.0"));
    // Grabbing the card paints it without showing the window, which makes the paint count exact.
    late.card()->grab();
    ASSERT_EQ(paints(late), 1);
    // Runs the event loop so that whatever the first paint deferred is over before the callback is
    // set.
    spin_for(50);
    int late_calls = 0;
    late.set_first_frame_callback([&] { ++late_calls; });
    late.card()->grab();
    spin_for(100);
    EXPECT_EQ(paints(late), 2);
    EXPECT_EQ(late_calls, 0);

    // Destroyed between the first paint and the deferred call.
    int orphan_calls = 0;
    auto orphan = std::make_unique<UpdateSplash>(QStringLiteral("2.1.0"));
    orphan->set_first_frame_callback([&] { ++orphan_calls; });
    orphan->card()->grab();
    ASSERT_EQ(paints(*orphan), 1);
    // Nothing runs the event loop between the grab and this reset, so the report is still pending
    // when the splash goes. The counter is a local that outlives it, which keeps a wrong call
    // countable.
    orphan.reset();
    spin_for(100);
    EXPECT_EQ(orphan_calls, 0);

    // Cleared before the deferred call.
    int cleared_calls = 0;
    UpdateSplash cleared(QStringLiteral("2.1.0"));
    cleared.set_first_frame_callback([&] { ++cleared_calls; });
    cleared.card()->grab();
    // An empty function takes the callback's place while the report is still pending, which must
    // then find nothing to call.
    cleared.set_first_frame_callback({});
    spin_for(100);
    EXPECT_EQ(cleared_calls, 0);
}

}  // namespace
