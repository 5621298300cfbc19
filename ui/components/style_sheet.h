#pragma once

#include <QString>

namespace orvane::ui::components {

// Style sheets are written in design pixels; this pipeline turns them into
// what Qt draws. Font sizes in px become points that render at
// design size x 1.32 pixels, weights become the UI family's faces, and every
// other px length is multiplied by 1.32.

// scale_style_pixels(style_font_px_to_pt(sheet, dpi / 1.32)).
QString scale_style_sheet(const QString& sheet, double dpi);
// Every "font-size: Npx" (N not negative) as "font-size:<N x 72 / dpi>pt".
QString style_font_px_to_pt(const QString& sheet, double dpi);
// apply_ui_font_to_style, then every "Npx" (signed) as "<qRound(N x 1.32)>px".
QString scale_style_pixels(const QString& sheet);
// In every rule block that sets a weight but names no family, each weight
// declaration becomes the UI family at the matching Qt weight.
QString apply_ui_font_to_style(const QString& sheet);

}  // namespace orvane::ui::components

namespace orvane::ui {
// The global sheet for the standard Qt widgets, scaled for the primary
// screen's logical DPI at the time of the call.
QString application_style_sheet();
}  // namespace orvane::ui
