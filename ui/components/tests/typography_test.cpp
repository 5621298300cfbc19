/*
 * Checks how design sizes become pixels and fonts. A design unit is 1.32 px: lengths are floored
 * to 1/64 px, while font sizes keep the exact product and are turned into points for the device's
 * DPI. The expected values are written out as numbers, so a change of the scale, the rounding or
 * the font names shows up here. A small fake paint device stands in for a screen of another DPI,
 * and the font tests otherwise rely on a 96 DPI widget.
 */
#include "ui/components/design_px.h"
#include "ui/components/typography.h"

#include <QFontInfo>
#include <QPaintDevice>
#include <QRawFont>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvane::ui::components;

namespace {

// A paint device of any logical DPI.
class DpiDevice : public QPaintDevice {
public:
    explicit DpiDevice(int dpi) : dpi_(dpi) {}
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    // Answers just what font code asks of a device: the DPI given, a pixel ratio of 1 and a
    // nominal 100 px size. Other metrics read 0.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dpi_;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // The ratio 1 again, in the fixed-point form in which Qt passes fractional ratios
            // through an int.
            return int(devicePixelRatioFScale());
        case PdmWidth:
        case PdmHeight:
            return 100;
        default:
            return 0;
        }
    }

private:
    int dpi_;
};

// The pixel size a font resolves to on the device it was made for.
double rendered_pixels(const QFont& font, QPaintDevice* device)
{
    // A point is 1/72 inch, so 12.375 pt at 96 DPI gives 16.5 px.
    return font.pointSizeF() * device->logicalDpiY() / 72.0;
}

}  // namespace

TEST(DesignPixels, ScaleFloorsToTheSixtyFourthGrid)
{
    // For 8: 8 * 1.32 = 10.56, times 64 is 675.84, floored to 675, and 675 / 64 = 10.546875.
    // Negative values go down as well, not towards zero: -84.48 becomes -85.
    const std::pair<double, double> table[] = {
        {1, 1.3125}, {2, 2.625}, {8, 10.546875}, {9, 11.875}, {0.5, 0.65625}, {-1, -85.0 / 64}, {0, 0},
    };
    for (const auto& [design, px] : table)
        EXPECT_DOUBLE_EQ(scale_design_px(design), px) << design;
}

TEST(DesignPixels, SnapRounds)
{
    // Only the origin is rounded here and the size is kept.
    EXPECT_EQ(snap_rect_origin(QRectF(10.4, 10.6, 5.3, 2.2)), QRectF(10, 11, 5.3, 2.2));
    // Here each edge is rounded, so the size can change: the right edge 10.4 + 5.3 = 15.7 goes to
    // 16 and the width from 5.3 to 6.
    EXPECT_EQ(snap_rect(QRectF(10.4, 10.6, 5.3, 2.2)), QRectF(QPointF(10, 11), QPointF(16, 13)));
}

TEST(Typography, UiFontRendersTheDesignSizeAtAnyDpi)
{
    QWidget widget;
    ASSERT_EQ(widget.logicalDpiY(), 96);
    const QFont at96 = make_ui_font(&widget, 12.5, 50);
    EXPECT_EQ(at96.family(), QStringLiteral("Orvane UI"));
    EXPECT_EQ(QFontInfo(at96).family(), QStringLiteral("Orvane UI"));
    EXPECT_EQ(at96.hintingPreference(), QFont::PreferNoHinting);
    // 12.5 * 1.32 = 16.5 px, and 16.5 * 72 / 96 = 12.375 pt.
    EXPECT_DOUBLE_EQ(at96.pointSizeF(), 12.375);
    EXPECT_DOUBLE_EQ(rendered_pixels(at96, &widget), 16.5);

    DpiDevice hidpi(144);
    const QFont at144 = make_ui_font(&hidpi, 12.5, 50);
    EXPECT_DOUBLE_EQ(at144.pointSizeF(), 8.25);
    EXPECT_DOUBLE_EQ(rendered_pixels(at144, &hidpi), 16.5);
    // The kit measures and draws with raw fonts of exactly that size.
    EXPECT_DOUBLE_EQ(ui_raw_font(at144, &hidpi).pixelSize(), 16.5);
    // Binding each font to its device makes QFontInfo resolve the points at that device's DPI.
    EXPECT_EQ(QFontInfo(QFont(at144, &hidpi)).pixelSize(), QFontInfo(QFont(at96, &widget)).pixelSize());

    // The raw font keeps the fractional size.
    EXPECT_DOUBLE_EQ(ui_raw_font(at96, &widget).pixelSize(), 16.5);
    // 14.52 px is not a multiple of 1/64, so this also shows that font sizes skip the floor used
    // for lengths.
    EXPECT_DOUBLE_EQ(ui_raw_font(make_ui_font(&widget, 11, 50), &widget).pixelSize(), 11 * 1.32);
}

TEST(Typography, CssFragments)
{
    QWidget widget;
    EXPECT_EQ(font_css(make_ui_font(&widget, 12.5, 63)),
              QStringLiteral("font-family: 'Orvane UI'; font-weight: 504; font-size: 12.375pt;"));
    EXPECT_EQ(ui_font_css(&widget, 12.5, 63), font_css(make_ui_font(&widget, 12.5, 63)));
    // The CSS weight is eight times Qt's: 63 * 8 = 504.
    const std::pair<int, int> weights[] = {{50, 400}, {57, 456}, {63, 504}, {75, 600}};
    for (const auto& [qt, css] : weights)
        EXPECT_EQ(ui_font_weight_css(qt), QStringLiteral("font-family: 'Orvane UI'; font-weight: %1;").arg(css));
}

TEST(Typography, CellFonts)
{
    QWidget widget;
    // Kind 3 is left out because it is the monospaced one, checked on its own below.
    const std::pair<int, double> sizes[] = {{0, 11}, {1, 12.5}, {2, 11.5}, {4, 11.5}};
    for (const auto& [kind, design] : sizes) {
        const QFont font = cell_font(&widget, kind);
        EXPECT_EQ(font.family(), QStringLiteral("Orvane UI")) << kind;
        EXPECT_DOUBLE_EQ(font.pointSizeF(), design * 1.32 * 72 / 96) << kind;
    }
    const QFont mono = cell_font(&widget, 3);
    // family() gives the name asked for, even where a substitute is drawn; the fixed pitch below
    // is checked on the font actually found.
    EXPECT_EQ(mono.family(), QStringLiteral("Consolas"));
    EXPECT_DOUBLE_EQ(mono.pointSizeF(), 11.5 * 1.32 * 72 / 96);
    EXPECT_EQ(mono.weight(), 50);
    EXPECT_TRUE(QFontInfo(mono).fixedPitch()) << QFontInfo(mono).family().toStdString();
    const QRawFont raw = ui_raw_font(mono, &widget);
    ASSERT_TRUE(raw.isValid());
    EXPECT_DOUBLE_EQ(raw.pixelSize(), 11.5 * 1.32);
}

TEST(Typography, RowMetricsAgree)
{
    QWidget widget;
    const QRawFont raw = ui_raw_font(make_ui_font(&widget, 12.5, 50), &widget);
    // Ascent, descent and leading are rounded one by one; rounding their sum could differ by a
    // pixel.
    const double line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    EXPECT_DOUBLE_EQ(ui_line_height(&widget), line);
    // The additions are the scaled lengths 8 and 1, each taken twice: 21.09375 + 2.625 = 23.71875
    // px over the line height.
    EXPECT_DOUBLE_EQ(list_row_height(&widget), line + 2 * 10.546875 + 2 * 1.3125);
    EXPECT_DOUBLE_EQ(list_row_pitch(&widget), list_row_height(&widget) + 2.625);
}

TEST(Typography, ApplicationFontAndSubstitutions)
{
    const QFont font = orvane::ui::application_font();
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Orvane UI"));
    // Compared in lower case, so the letter case in which the substitute's name is stored doesn't
    // matter.
    EXPECT_EQ(QFont::substitute(QStringLiteral("Consolas")).toLower(), QStringLiteral("dejavu sans mono"));
    EXPECT_EQ(QFont::substitute(QStringLiteral("Segoe UI Symbol")).toLower(), QStringLiteral("dejavu sans"));
    // The symbol buttons' cross exists in the substitute.
    QFont symbol(QStringLiteral("Segoe UI Symbol"));
    symbol.setPixelSize(16);
    QWidget widget;
    const QRawFont raw = ui_raw_font(symbol, &widget);
    ASSERT_TRUE(raw.isValid());
    EXPECT_TRUE(raw.supportsCharacter(QChar(0x2715)));
}
