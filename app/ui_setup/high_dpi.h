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
void track_screen_scale(QGuiApplication* application);

// The factor that fits the 2560 x 1030 design work area into a screen's
// available area (native pixels); none for an empty area.
std::optional<double> fit_factor(const QRect& available_native);

// The screen's available area as the platform reports it (native pixels).
QRect native_available_geometry(const QScreen* screen);

// Re-check after a geometry change: sets the screen's factor again only when
// the fit factor differs from its current device pixel ratio.
void recheck_screen_scale(QScreen* screen, const QRect& available_native);

// Gives a screen its fit factor and connects its geometry signals, with the
// context object as the connections' context.
void adopt_screen(QScreen* screen, QObject* context);

// Qt's global high-DPI factor.
double global_scale_factor();

// How many times a screen factor has been set in this process.
int screen_factor_set_count();

}  // namespace orvane::ui
