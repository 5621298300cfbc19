/*
 * Pins the SVG text of the wall icons byte for byte, then renders the icons to see that they draw.
 * The first three tests build the expected documents from a literal root element and literal
 * shapes, so a change in number format, attribute order or element order fails them even when the
 * picture looks the same. The last two pass the functions' output through QSvgRenderer into a
 * transparent QImage and judge the result by alpha alone. The tests share no changing state and
 * can run in any order.
 */
#include "ui/wall/wall_icons.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace orvane::ui;

namespace {

const char* kGridRoot = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                        "stroke=\"#111111\" stroke-width=\"%1\" stroke-linejoin=\"round\">";

// The stroke width comes in as text, not as a double, so the expected root does not depend on any
// number formatting: "1.25" lands in the document exactly as written here.
QByteArray root(const char* stroke)
{
    return QString::fromLatin1(kGridRoot).arg(QLatin1String(stroke)).toUtf8();
}

TEST(WallIcons, DensityIconsAreTheExpectedDocuments)
{
    // Squares are listed column by column: x stays put while y steps. At level 0 the second
    // position is 3.6 + 9.6 = 13.2, and the last square ends at 13.2 + 7.2 = 20.4, which leaves
    // the same 3.6 margin on the far side of the 24-unit box.
    EXPECT_EQ(density_icon_svg(0),
              root("1.6") +
                  "<rect x=\"3.6\" y=\"3.6\" width=\"7.2\" height=\"7.2\" rx=\"2.2\"/>"
                  "<rect x=\"3.6\" y=\"13.2\" width=\"7.2\" height=\"7.2\" rx=\"2.2\"/>"
                  "<rect x=\"13.2\" y=\"3.6\" width=\"7.2\" height=\"7.2\" rx=\"2.2\"/>"
                  "<rect x=\"13.2\" y=\"13.2\" width=\"7.2\" height=\"7.2\" rx=\"2.2\"/></svg>");
    EXPECT_EQ(density_icon_svg(1),
              root("1.5") +
                  "<rect x=\"2.6\" y=\"2.6\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"2.6\" y=\"9.4\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"2.6\" y=\"16.2\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"9.4\" y=\"2.6\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"9.4\" y=\"9.4\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"9.4\" y=\"16.2\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"16.2\" y=\"2.6\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"16.2\" y=\"9.4\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/>"
                  "<rect x=\"16.2\" y=\"16.2\" width=\"5.2\" height=\"5.2\" rx=\"1.6\"/></svg>");
    // The size 4 has to appear as "4", not "4.0", so this case also pins how whole numbers are
    // written.
    EXPECT_EQ(density_icon_svg(2),
              root("1.25") +
                  "<rect x=\"1.9\" y=\"1.9\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"1.9\" y=\"7.3\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"1.9\" y=\"12.7\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"1.9\" y=\"18.1\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"7.3\" y=\"1.9\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"7.3\" y=\"7.3\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"7.3\" y=\"12.7\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"7.3\" y=\"18.1\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"12.7\" y=\"1.9\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"12.7\" y=\"7.3\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"12.7\" y=\"12.7\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"12.7\" y=\"18.1\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"18.1\" y=\"1.9\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"18.1\" y=\"7.3\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"18.1\" y=\"12.7\" width=\"4\" height=\"4\" rx=\"1.2\"/>"
                  "<rect x=\"18.1\" y=\"18.1\" width=\"4\" height=\"4\" rx=\"1.2\"/></svg>");
    // Out-of-range levels are clamped rather than read out of bounds.
    EXPECT_EQ(density_icon_svg(-1), density_icon_svg(0));
    EXPECT_EQ(density_icon_svg(7), density_icon_svg(2));
}

TEST(WallIcons, OrientationIconWritesTheUnusedOutlineFirstAndFaded)
{
    // Both strings stop before the closing "/>" so that the opacity attribute can be added to
    // whichever outline is faded.
    const QByteArray portrait = "<rect x=\"3.6\" y=\"3.6\" width=\"9.6\" height=\"16.8\" rx=\"2.8\"";
    const QByteArray landscape = "<rect x=\"3.6\" y=\"10.8\" width=\"16.8\" height=\"9.6\" rx=\"2.8\"";
    EXPECT_EQ(orientation_icon_svg(1), root("1.5") + portrait + " opacity=\".35\"/>" + landscape + "/></svg>");
    EXPECT_EQ(orientation_icon_svg(0), root("1.5") + landscape + " opacity=\".35\"/>" + portrait + "/></svg>");
    EXPECT_EQ(orientation_icon_svg(5), orientation_icon_svg(0));
}

TEST(WallIcons, ContextMenuIconsCarryTheirKindsShapes)
{
    // This root differs from kGridRoot in quoting, stroke colour and line caps, so root() cannot
    // be reused for the menu icons.
    const QByteArray head = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                            "stroke='currentColor' stroke-width='1.7' stroke-linecap='round' stroke-linejoin='round'>";
    const QByteArray info = "<circle cx='12' cy='12' r='8'/><path d='M12 11v5m0-8h.01'/>";
    // Kinds 2 to 13 have shapes of their own. 1, 14 and 99 all expect the information circle,
    // which covers the fallback on both sides of that range.
    const std::pair<int, QByteArray> cases[] = {
        {2, "<path d='M20 12a8 8 0 1 1-2.5-5.8'/><path d='M20.2 3.8v4.6h-4.6'/>"},
        {3, "<path d='M4.8 9.4A8.2 8.2 0 0 1 18.7 7.6'/><path d='M19 3.4v4.4h-4.4'/><path d='M19.2 14.6A8.2 8.2 0 0 1 "
            "5.3 16.4'/><path d='M5 20.6v-4.4h4.4'/>"},
        {4, "<path d='M4.6 19.4h3.3L18.3 9a2 2 0 0 0-2.9-2.9L4.6 16.5z'/><path d='M14.6 7.4l2.9 2.9'/>"},
        {5, "<rect x='9' y='9' width='11.4' height='11.4' rx='2.2'/><path d='M5.6 15.4h-.9A1.7 1.7 0 0 1 3 13.7v-9A1.7 "
            "1.7 0 0 1 4.7 3h9a1.7 1.7 0 0 1 1.7 1.7v.9'/>"},
        {6, "<path d='M3.4 7.4a2 2 0 0 1 2-2h3.3l2 2.4h7.9a2 2 0 0 1 2 2v8.6a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z'/><path "
            "d='M9.4 14.6h5'/><path d='M12.4 12.6l2 2-2 2'/>"},
        {7, "<circle cx='12' cy='12' r='8.6'/><path d='M8.4 12.4l2.6 2.6 4.8-5.4'/>"},
        {8, "<circle cx='12' cy='12' r='8.4'/><path d='M12 7.2V12l3.4 2.1'/>"},
        {9, "<circle cx='8.2' cy='15.8' r='3.8'/><path d='M10.9 13.1 19.4 4.6'/><path d='M16.6 7.4l2.2 2.2'/>"},
        {10, "<path d='M8 5 3 10l5 5'/><path d='M3 10h10a7 7 0 0 1 7 7v2'/>"},
        {11, "<path d='M12 3v9'/><path d='M6.3 6a8 8 0 1 0 11.4 0'/>"},
        {12, "<path d='M9 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h4'/><path d='M13 7l5 5-5 5M7 12h11'/>"},
        {13, "<rect x='5.6' y='4.4' width='12.8' height='16' rx='2.4'/><rect x='9.2' y='2.6' width='5.6' height='3.6' "
             "rx='1.4'/><path d='M8.8 10.4h6.4M8.8 13.6h6.4M8.8 16.8h3.6'/>"},
        {1, info},
        {14, info},
        {99, info},
    };
    for (const auto& [kind, shapes] : cases)
        EXPECT_EQ(context_menu_icon_svg(kind), head + shapes + "</svg>") << "kind " << kind;
}

TEST(WallIcons, EveryIconLoadsAndDraws)
{
    // Five button icons plus menu kinds 1 to 14 make 19 documents.
    std::vector<QByteArray> icons = {density_icon_svg(0), density_icon_svg(1), density_icon_svg(2),
                                     orientation_icon_svg(0), orientation_icon_svg(1)};
    for (int kind = 1; kind <= 14; ++kind)
        icons.push_back(context_menu_icon_svg(kind));
    for (const QByteArray& svg : icons) {
        QSvgRenderer renderer(svg);
        // An invalid document ends the whole test here, since its pixel count would tell nothing.
        // The ink check further down is an EXPECT, so one faint icon does not hide the results of
        // the others.
        ASSERT_TRUE(renderer.isValid()) << svg.constData();
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        // Ends painting before the pixels are read back.
        painter.end();
        int inked = 0;
        // At 48 px for 24 units, one unit covers 2 x 2 pixels. A pixel of any non-zero alpha
        // counts as inked, antialiased edges included, and more than 20 of the 2304 must be.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, 20) << svg.constData();
    }
}

TEST(WallIcons, TheOrientationNotInUseIsDrawnFaded)
{
    // At 10 px per unit: the portrait outline's top edge runs along y = 36
    // (x 36..132) and the landscape outline's bottom edge along y = 204.
    const auto render = [](int orientation) {
        QSvgRenderer renderer(orientation_icon_svg(orientation));
        QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    };
    const QImage landscape = render(1);
    // The 1.5-unit stroke is 15 px wide here, so y = 204 is the middle of a band from 196.5 to
    // 211.5. The faded portrait outline's rounded corner also reaches this point, but the opaque
    // landscape stroke is painted over it.
    EXPECT_GT(qAlpha(landscape.pixel(120, 204)), 240);
    // Only the portrait outline passes here, as the landscape one starts near y = 100. An opacity
    // of .35 gives an alpha of about 0.35 * 255 = 89, so 60 to 120 brackets it and rejects both a
    // missing and a solid line.
    EXPECT_GT(qAlpha(landscape.pixel(84, 36)), 60);
    EXPECT_LT(qAlpha(landscape.pixel(84, 36)), 120);
    const QImage portrait = render(0);
    EXPECT_GT(qAlpha(portrait.pixel(84, 36)), 240);
    // Sampled at x = 180, not 120, because the solid portrait stroke ends near x = 140. Further
    // left it could cover the faded line and raise the alpha.
    EXPECT_LT(qAlpha(portrait.pixel(180, 204)), 120);
}

}  // namespace
