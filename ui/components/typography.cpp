/*
 * Builds the kit's fonts, raw fonts, style-sheet fragments and list metrics from sizes given in
 * design pixels. make_ui_font() is the common step: it scales the size and pairs it with the
 * device's DPI, and its result feeds the style sheets, the cell fonts and the line height from
 * which the row metrics grow. The one piece of shared state is Qt's table of font substitutions,
 * filled once per process.
 */
#include "ui/components/typography.h"

#include "app/ui_setup/ui_fonts.h"
#include "ui/components/design_px.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>

#include <mutex>

namespace orvane::ui::components {

namespace {

// A null device falls back to the primary screen, and to 96 when there is no screen, so callers
// without a widget may pass null.
double logical_dpi(const QPaintDevice* device)
{
    if (device)
        return device->logicalDpiY();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

QString monospace_family()
{
    return QStringLiteral("Consolas");
}

QString symbol_family()
{
    return QStringLiteral("Segoe UI Symbol");
}

void install_font_substitutions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // DejaVu Sans has the dingbats the symbol buttons use (U+2715).
        QFont::insertSubstitution(monospace_family(), QStringLiteral("DejaVu Sans Mono"));
        QFont::insertSubstitution(symbol_family(), QStringLiteral("DejaVu Sans"));
    });
}

QFont make_ui_font(const QPaintDevice* device, double design_size, int weight)
{
    return build_ui_font(design_size * kDesignScale, logical_dpi(device), weight);
}

QRawFont ui_raw_font(const QFont& font, const QPaintDevice* device)
{
    // pixelSize() is -1 for a font set in points, so the size is then worked out from the DPI: 9
    // pt at 96 DPI gives 9 * 96 / 72 = 12 px.
    const double pixel_size = font.pixelSize() > 0 ? double(font.pixelSize())
                                                   : font.pointSizeF() * logical_dpi(device) / 72.0;
    if (font.family() == ui_font_family())
        return build_ui_raw_font(pixel_size, font.weight());
    // Other families may resolve only through a substitution, so the table has to be filled before
    // the lookup.
    install_font_substitutions();
    QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Any);
    if (raw.isValid())
        raw.setPixelSize(pixel_size);
    return raw;
}

// Needs a font sized in points, because pointSizeF() is -1 for one sized in pixels. Weight 63 is
// written as 504, and the twelve digits keep a fractional size intact.
QString font_css(const QFont& font)
{
    return QStringLiteral("font-family: '%1'; font-weight: %2; font-size: %3pt;")
        .arg(font.family())
        .arg(font.weight() * 8)
        .arg(font.pointSizeF(), 0, 'g', 12);
}

QString ui_font_css(const QPaintDevice* device, double design_size, int weight)
{
    return font_css(make_ui_font(device, design_size, weight));
}

QString ui_font_weight_css(int weight)
{
    return QStringLiteral("font-family: '%1'; font-weight: %2;").arg(ui_font_family()).arg(weight * 8);
}

double ui_line_height(const QPaintDevice* device)
{
    const QRawFont raw = ui_raw_font(make_ui_font(device, 12.5, kWeightNormal), device);
    // Each metric is rounded by itself: 15.4, 4.4 and 0.4 give 15 + 4 + 0 = 19, while rounding
    // their sum would give 20.
    return qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
}

double list_row_height(const QPaintDevice* device)
{
    return ui_line_height(device) + 2 * scale_design_px(8) + 2 * scale_design_px(1);
}

double list_row_pitch(const QPaintDevice* device)
{
    return list_row_height(device) + scale_design_px(2);
}

double cell_font_px(int kind)
{
    switch (kind) {
    case 0:
        return 11;
    case 1:
        return 12.5;
    default:
        return 11.5;
    }
}

QFont cell_font(const QPaintDevice* device, int kind)
{
    // Kind 3 gets its 11.5 from the default case; swapping the family afterwards leaves size and
    // weight as they were.
    QFont font = make_ui_font(device, cell_font_px(kind), kWeightNormal);
    if (kind == 3) {
        install_font_substitutions();
        font.setFamily(monospace_family());
    }
    return font;
}

}  // namespace orvane::ui::components

namespace orvane::ui {

QFont application_font()
{
    components::install_font_substitutions();
    return components::make_ui_font(nullptr, 12.5, components::kWeightNormal);
}

}  // namespace orvane::ui
