/*
 * Fits a fixed design area into each screen and splits the resulting scale in two: Qt receives the
 * part from 1 upwards, and the windows apply what remains below 1. The unclamped fit is kept as a
 * dynamic property on the QScreen, and the content scale is later worked out from it and the
 * device pixel ratio. Adopting a screen sets both once, then its geometry signals drive the
 * rechecks.
 */
#include "app/ui_setup/high_dpi.h"

#include <QtGui/private/qhighdpiscaling_p.h>
#include <qpa/qplatformscreen.h>

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvane::ui {
namespace {

constexpr double kDesignWidth = 2560.0;
constexpr double kDesignHeight = 1030.0;

constexpr char kFitFactorProperty[] = "orvaneFitFactor";

// Counts actual calls into Qt, so a recheck that finds an equal factor leaves it unchanged.
std::atomic<int> g_factor_sets{0};

void set_screen_factor(QScreen* screen, double factor)
{
    QHighDpiScaling::setScreenFactor(screen, factor);
    ++g_factor_sets;
}

void apply_fit_factor(QScreen* screen)
{
    if (auto factor = fit_factor(native_available_geometry(screen))) {
        screen->setProperty(kFitFactorProperty, *factor);
        set_screen_factor(screen, qt_factor_for(*factor));
    }
}

}  // namespace

void configure_high_dpi()
{
    qputenv("QT_FONT_DPI", "96");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

std::optional<double> fit_factor(const QRect& available_native)
{
    if (available_native.width() <= 0 || available_native.height() <= 0)
        return std::nullopt;
    // The tighter side wins: 1920 x 1040 gives min(1.01, 0.75) = 0.75.
    const double factor =
        std::min(available_native.height() / kDesignHeight, available_native.width() / kDesignWidth);
    if (!std::isfinite(factor) || factor <= 0.0)
        return std::nullopt;
    return factor;
}

QRect native_available_geometry(const QScreen* screen)
{
    // A screen without a platform handle yields an empty rectangle, which fit_factor turns into no
    // factor at all.
    if (!screen || !screen->handle())
        return QRect();
    return screen->handle()->availableGeometry();
}

void recheck_screen_scale(QScreen* screen, const QRect& available_native)
{
    if (!screen)
        return;
    const auto factor = fit_factor(available_native);
    if (!factor)
        return;  // an empty area keeps the current factor
    // Stored before the early return below: when the fit moves from 0.75 to 0.8, Qt's factor stays
    // 1, but screen_content_scale still has to see 0.8.
    screen->setProperty(kFitFactorProperty, *factor);
    const double qt_factor = qt_factor_for(*factor);
    if (qFuzzyCompare(qt_factor, screen->devicePixelRatio()))
        return;  // setting an equal factor would only relayout every window
    set_screen_factor(screen, qt_factor);
}

double qt_factor_for(double fit)
{
    return std::max(1.0, fit);
}

double screen_fit_factor(const QScreen* screen)
{
    if (!screen)
        return 1.0;
    bool ok = false;
    // A property that was never set fails the conversion, which selects the fallback.
    const double fit = screen->property(kFitFactorProperty).toDouble(&ok);
    return ok && fit > 0.0 ? fit : screen->devicePixelRatio();
}

double screen_content_scale(const QScreen* screen)
{
    if (!screen || screen->devicePixelRatio() <= 0.0)
        return 1.0;
    // A fit of 0.75 at ratio 1 gives 0.75; a fit of 1.5 at ratio 1.5 gives 1.
    return std::min(1.0, screen_fit_factor(screen) / screen->devicePixelRatio());
}

void adopt_screen(QScreen* screen, QObject* context)
{
    if (!screen)
        return;
    apply_fit_factor(screen);
    const auto recheck = [screen] { recheck_screen_scale(screen, native_available_geometry(screen)); };
    // The captured pointer does not outlive its screen here, because a connection ends with its
    // sender.
    QObject::connect(screen, &QScreen::geometryChanged, context, recheck);
    QObject::connect(screen, &QScreen::availableGeometryChanged, context, recheck);
}

void track_screen_scale(QGuiApplication* application)
{
    // Qt multiplies the global factor into each screen's own, so any other value would distort the
    // fit.
    QHighDpiScaling::setGlobalFactor(1.0);
    for (QScreen* screen : QGuiApplication::screens())
        adopt_screen(screen, application);
    QObject::connect(application, &QGuiApplication::screenAdded, application,
                     [application](QScreen* screen) { adopt_screen(screen, application); });
}

double global_scale_factor()
{
    return QHighDpiScaling::factor(static_cast<const QScreen*>(nullptr));
}

int screen_factor_set_count()
{
    return g_factor_sets.load();
}

}  // namespace orvane::ui
