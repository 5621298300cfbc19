#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>

class QPaintDevice;

namespace orvane::ui::components {

// Qt weights of the kit's faces.
inline constexpr int kWeightNormal = 50;
inline constexpr int kWeightMedium = 57;
inline constexpr int kWeightSemiBold = 63;
inline constexpr int kWeightBold = 75;

// The UI font at design_size x 1.32 pixels on `device` (a widget, usually):
// its point size is chosen from the device's logical DPI so that it renders at
// exactly that pixel size there, unhinted.
QFont make_ui_font(const QPaintDevice* device, double design_size, int weight);

// The raw font that measures and draws `font` on `device`. The UI family keeps
// its fractional pixel size; other families come from the font database.
QRawFont ui_raw_font(const QFont& font, const QPaintDevice* device);

// Style-sheet fragments. Weights are written as Qt weight x 8, which the
// style-sheet parser divides back.
QString font_css(const QFont& font);
QString ui_font_css(const QPaintDevice* device, double design_size, int weight);
QString ui_font_weight_css(int weight);

// Row metrics of the kit's lists, in pixels.
double ui_line_height(const QPaintDevice* device);
double list_row_height(const QPaintDevice* device);
double list_row_pitch(const QPaintDevice* device);

// Table cells: kind 0 small, 1 body, 3 monospaced, anything else 11.5.
double cell_font_px(int kind);
QFont cell_font(const QPaintDevice* device, int kind);

// The family names the kit's design uses for its monospaced cells and for
// symbol glyphs; they resolve through font substitutions.
QString monospace_family();
QString symbol_family();

// Maps the design's system families onto installed ones (idempotent).
void install_font_substitutions();

}  // namespace orvane::ui::components

namespace orvane::ui {
// The application-wide default font (the UI family at 12.5 design px),
// installed at start-up together with the family substitutions.
QFont application_font();
}  // namespace orvane::ui
