/*
 * Checks how a screen's available area becomes a fit factor, and how that factor is split between
 * Qt's own screen factor and a content scale. The first test covers the pure calculation; the
 * others drive the real primary screen through QHighDpiScaling, by direct calls and by emitting
 * Qt's signals by hand. They share process-wide state, namely the screen's factor and the counter
 * of factor changes, so the fixture restores the factor and the tests compare counter differences
 * instead of totals.
 */
#include "app/ui_setup/high_dpi.h"

#include <QtGui/private/qhighdpiscaling_p.h>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane::ui;

TEST(HighDpi, FitFactorTable)
{
    struct Case {
        QRect available;
        double factor;
    };
    // The expected factor is the smaller of width/2560 and height/1030. For 1920x1040 that is 0.75
    // against about 1.01, so 0.75; for 2560x515 it is 1.0 against 0.5, so 0.5.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), 0.75},
        {QRect(0, 0, 3840, 2100), 1.5},
        {QRect(0, 0, 2560, 1030), 1.0},
        {QRect(100, 40, 2560, 515), 0.5},  // the height limits, wherever the area lies
    };
    for (const Case& c : cases) {
        const auto factor = fit_factor(c.available);
        ASSERT_TRUE(factor.has_value());
        EXPECT_DOUBLE_EQ(*factor, c.factor);
    }
    // An area that is empty in either direction has to give no value at all, not a factor of 0.
    EXPECT_FALSE(fit_factor(QRect()).has_value());
    EXPECT_FALSE(fit_factor(QRect(0, 0, 2560, 0)).has_value());
    EXPECT_FALSE(fit_factor(QRect(0, 0, 0, 1030)).has_value());
}

class HighDpiScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        original = screen->devicePixelRatio();
    }
    // The screen factor outlives a test, so without this the next one would start from whatever
    // was set last.
    void TearDown() override { QHighDpiScaling::setScreenFactor(screen, original); }

    QScreen* screen = nullptr;
    qreal original = 1;
};

TEST_F(HighDpiScreen, RecheckSetsOnlyAChangedFactor)
{
    // A known start, because the steps build on each other: each begins with the factor the one
    // before it left.
    QHighDpiScaling::setScreenFactor(screen, 1.0);
    // Qt's factor never goes below 1: the rest is the content scale.
    struct Step {
        QRect available;
        bool sets;
        qreal ratio_after;
        double fit_after;
        double content_after;
    };
    // In the second row the fit is 0.75 but Qt stays at 1, which it already has, so nothing is set
    // and the content scale carries 0.75. In the last row Qt's factor has to fall from 1.5 to 1,
    // which counts as one set.
    const Step steps[] = {
        {QRect(0, 0, 2560, 1030), false, 1.0, 1.0, 1.0},  // equal factor: untouched
        {QRect(0, 0, 1920, 1040), false, 1.0, 0.75, 0.75},
        {QRect(0, 0, 3840, 2100), true, 1.5, 1.5, 1.0},
        {QRect(0, 0, 3840, 2100), false, 1.5, 1.5, 1.0},
        {QRect(), false, 1.5, 1.5, 1.0},  // empty area keeps the factor
        {QRect(0, 0, 1920, 1040), true, 1.0, 0.75, 0.75},
    };
    for (const Step& s : steps) {
        const int before = screen_factor_set_count();
        recheck_screen_scale(screen, s.available);
        EXPECT_EQ(screen_factor_set_count() - before, s.sets ? 1 : 0) << s.available.width();
        EXPECT_DOUBLE_EQ(screen->devicePixelRatio(), s.ratio_after) << s.available.width();
        EXPECT_DOUBLE_EQ(screen_fit_factor(screen), s.fit_after) << s.available.width();
        EXPECT_DOUBLE_EQ(screen_content_scale(screen), s.content_after) << s.available.width();
    }
}

TEST_F(HighDpiScreen, AdoptedScreenFollowsBothGeometrySignals)
{
    const QRect native = native_available_geometry(screen);
    ASSERT_FALSE(native.isEmpty());
    // Dereferencing relies on the assertion above, as an empty area has no factor.
    const double fit = *fit_factor(native);

    // Since the computed factor is at least 1, 0.5 can never match it, so the next check is bound
    // to set a new one.
    QHighDpiScaling::setScreenFactor(screen, 0.5);
    auto context = std::make_unique<QObject>();
    int before = screen_factor_set_count();
    adopt_screen(screen, context.get());
    // Adopting a screen checks it at once, without waiting for a signal.
    EXPECT_EQ(screen_factor_set_count() - before, 1);
    EXPECT_DOUBLE_EQ(screen->devicePixelRatio(), qt_factor_for(fit));
    EXPECT_DOUBLE_EQ(screen_fit_factor(screen), fit);

    // Each signal re-checks: a factor changed behind our back is set again.
    QHighDpiScaling::setScreenFactor(screen, 0.5);
    before = screen_factor_set_count();
    emit screen->geometryChanged(screen->geometry());
    EXPECT_EQ(screen_factor_set_count() - before, 1);
    EXPECT_DOUBLE_EQ(screen->devicePixelRatio(), qt_factor_for(fit));

    QHighDpiScaling::setScreenFactor(screen, 0.5);
    before = screen_factor_set_count();
    emit screen->availableGeometryChanged(screen->availableGeometry());
    EXPECT_EQ(screen_factor_set_count() - before, 1);

    // An unchanged factor is not set again.
    before = screen_factor_set_count();
    emit screen->availableGeometryChanged(screen->availableGeometry());
    EXPECT_EQ(screen_factor_set_count() - before, 0);

    // The connections end with their context.
    context.reset();
    // With the context gone the wrong factor of 0.5 has to stay, which the unchanged counter
    // shows.
    QHighDpiScaling::setScreenFactor(screen, 0.5);
    before = screen_factor_set_count();
    emit screen->geometryChanged(screen->geometry());
    EXPECT_EQ(screen_factor_set_count() - before, 0);
}

TEST_F(HighDpiScreen, ScreenAddedHandlerAdoptsTheNewScreen)
{
    track_screen_scale(qApp);
    QHighDpiScaling::setScreenFactor(screen, 0.5);
    // Read after track_screen_scale, so that factors set by that call are not counted as the
    // handler's work.
    const int before = screen_factor_set_count();
    emit qApp->screenAdded(screen);
    EXPECT_EQ(screen_factor_set_count() - before, 1);
    EXPECT_DOUBLE_EQ(screen->devicePixelRatio(), qt_factor_for(*fit_factor(native_available_geometry(screen))));
}
