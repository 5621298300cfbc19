#pragma once

#include <QRect>

#include <optional>

class QGuiApplication;
class QObject;
class QScreen;

namespace orvane::ui {

// Pins the font DPI to 96 and turns on unrounded high-DPI scaling. Has an
// effect only before the application object exists.
void configure_high_dpi();

// Sets the global factor to 1 and gives every present and future screen the
// factor that fits the design work area, re-checked whenever a screen's
// geometry changes. Call right after the application object exists.
//
// Qt 5's painter never scales below a device pixel ratio of 1 (it clamps the
// ratio it paints with to at least 1, while window geometry, clip regions and
// backing stores follow the smaller ratio), so a window on a screen whose
// factor is below 1 would draw its content unscaled and cut off. Such a
// screen keeps Qt's factor at 1, and the windows apply the rest, the screen's
// content scale: their sizes shrink by it and their canvases scale their
// design-size content into the smaller viewport.
void track_screen_scale(QGuiApplication* application);

// The factor that fits the 2560 x 1030 design work area into a screen's
// available area (native pixels); none for an empty area.
std::optional<double> fit_factor(const QRect& available_native);

// The screen's available area as the platform reports it (native pixels).
QRect native_available_geometry(const QScreen* screen);

// Re-check after a geometry change: records the fit factor and sets Qt's
// factor again only when qt_factor_for(fit) differs from the screen's current
// device pixel ratio.
void recheck_screen_scale(QScreen* screen, const QRect& available_native);

// The factor Qt gets for a fit factor: the fit factor, but never below 1.
double qt_factor_for(double fit);

// The screen's fit factor as last recorded (its device pixel ratio for a
// screen never adopted).
double screen_fit_factor(const QScreen* screen);

// What the windows on the screen scale by on top of Qt's factor: fit factor
// over device pixel ratio, at most 1 (1 for none).
double screen_content_scale(const QScreen* screen);

// Gives a screen its fit factor and connects its geometry signals, with the
// context object as the connections' context.
void adopt_screen(QScreen* screen, QObject* context);

// Qt's global high-DPI factor.
double global_scale_factor();

// How many times a screen factor has been set in this process.
int screen_factor_set_count();

}  // namespace orvane::ui
