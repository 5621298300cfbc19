#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>

namespace orvane::ui {

// The family the bundled font files declare.
QString ui_font_family();

// "<program folder>/fonts/Vurizorez-<weight name>.ttf".
QString ui_font_path(const QString& weight_name);

// Registers the four bundled font files (Regular, Medium, SemiBold, Bold) with
// the application font database. A file that does not register is fatal:
// nothing falls back to a system font. Runs once per process, through
// build_ui_font.
bool load_ui_fonts();

// A font of the bundled family from a design pixel size (fractional) at the
// given DPI, with a Qt weight and no hinting. The first call loads the fonts.
QFont build_ui_font(double pixel_size, double dpi, int weight);

// A raw font whose requested pixel size is exactly the given fractional size,
// for widgets that position glyphs themselves.
QRawFont build_ui_raw_font(double pixel_size, int weight);

// How many times the font files were loaded in this process (at most once).
int ui_font_load_count();

}  // namespace orvane::ui
