/*
 * Builds icons as SVG text in a 24 x 24 box. The two button icons share grid_root and rect_element
 * and compute their rectangles, while the menu icons wrap fixed shape strings in a root of their
 * own. Each call assembles a new document from constant data, so calls do not affect one another.
 */
#include "ui/wall/wall_icons.h"

#include <QString>

#include <algorithm>

namespace orvane::ui {

namespace {

// Numbers as the icons write them: shortest general form ("3.6", "4").
QString num(double value)
{
    // The default format keeps six significant digits, which hides binary rounding noise: 3.6 +
    // 9.6 is written as "13.2".
    return QString::number(value);
}

QString grid_root(double stroke_width)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                          "stroke=\"#111111\" stroke-width=\"%1\" stroke-linejoin=\"round\">")
        .arg(num(stroke_width));
}

// extra is pasted in directly after the rx attribute, so it must bring its own leading space.
QString rect_element(double x, double y, double width, double height, double radius, const QString& extra = {})
{
    return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\"%6/>")
        .arg(num(x), num(y), num(width), num(height), num(radius), extra);
}

// One row describes a square grid in viewBox units. The rows keep equal margins: 2 * start +
// (squares - 1) * pitch + size is 24, for example 2 * 2.6 + 2 * 6.8 + 5.2. Change one value and
// the others must follow to keep the grid centred.
struct DensityGrid {
    int squares;
    double stroke;
    double start;
    double pitch;
    double size;
    double radius;
};

constexpr DensityGrid kDensityGrids[] = {
    {2, 1.6, 3.6, 9.6, 7.2, 2.2},
    {3, 1.5, 2.6, 6.8, 5.2, 1.6},
    {4, 1.25, 1.9, 5.4, 4, 1.2},
};

// Returns shapes without the svg wrapper. They are string literals, so the pointer stays valid and
// must not be freed.
const char* menu_shapes(int kind)
{
    switch (kind) {
    case 2:
        return "<path d='M20 12a8 8 0 1 1-2.5-5.8'/><path d='M20.2 3.8v4.6h-4.6'/>";
    case 3:
        return "<path d='M4.8 9.4A8.2 8.2 0 0 1 18.7 7.6'/><path d='M19 3.4v4.4h-4.4'/>"
               "<path d='M19.2 14.6A8.2 8.2 0 0 1 5.3 16.4'/><path d='M5 20.6v-4.4h4.4'/>";
    case 4:
        return "<path d='M4.6 19.4h3.3L18.3 9a2 2 0 0 0-2.9-2.9L4.6 16.5z'/><path d='M14.6 7.4l2.9 2.9'/>";
    case 5:
        return "<rect x='9' y='9' width='11.4' height='11.4' rx='2.2'/>"
               "<path d='M5.6 15.4h-.9A1.7 1.7 0 0 1 3 13.7v-9A1.7 1.7 0 0 1 4.7 3h9a1.7 1.7 0 0 1 1.7 1.7v.9'/>";
    case 6:
        return "<path d='M3.4 7.4a2 2 0 0 1 2-2h3.3l2 2.4h7.9a2 2 0 0 1 2 2v8.6a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z'/>"
               "<path d='M9.4 14.6h5'/><path d='M12.4 12.6l2 2-2 2'/>";
    case 7:
        return "<circle cx='12' cy='12' r='8.6'/><path d='M8.4 12.4l2.6 2.6 4.8-5.4'/>";
    case 8:
        return "<circle cx='12' cy='12' r='8.4'/><path d='M12 7.2V12l3.4 2.1'/>";
    case 9:
        return "<circle cx='8.2' cy='15.8' r='3.8'/><path d='M10.9 13.1 19.4 4.6'/><path d='M16.6 7.4l2.2 2.2'/>";
    case 10:
        return "<path d='M8 5 3 10l5 5'/><path d='M3 10h10a7 7 0 0 1 7 7v2'/>";
    case 11:
        return "<path d='M12 3v9'/><path d='M6.3 6a8 8 0 1 0 11.4 0'/>";
    case 12:
        return "<path d='M9 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h4'/><path d='M13 7l5 5-5 5M7 12h11'/>";
    case 13:
        return "<rect x='5.6' y='4.4' width='12.8' height='16' rx='2.4'/>"
               "<rect x='9.2' y='2.6' width='5.6' height='3.6' rx='1.4'/>"
               "<path d='M8.8 10.4h6.4M8.8 13.6h6.4M8.8 16.8h3.6'/>";
    default:
        return "<circle cx='12' cy='12' r='8'/><path d='M12 11v5m0-8h.01'/>";
    }
}

}  // namespace

QByteArray density_icon_svg(int level)
{
    // The upper bound is the last index of kDensityGrids and has to move with the table. A level
    // of 7 gives the 4 x 4 grid, -1 the 2 x 2 one.
    const DensityGrid& grid = kDensityGrids[std::clamp(level, 0, 2)];
    QString svg = grid_root(grid.stroke);
    for (int i = 0; i < grid.squares; ++i)
        for (int j = 0; j < grid.squares; ++j)
            svg += rect_element(grid.start + i * grid.pitch, grid.start + j * grid.pitch, grid.size, grid.size,
                                grid.radius);
    svg += QStringLiteral("</svg>");
    return svg.toUtf8();
}

QByteArray orientation_icon_svg(int orientation)
{
    const QString faded = QStringLiteral(" opacity=\".35\"");
    const bool landscape = orientation == 1;
    const QString portrait_outline = rect_element(3.6, 3.6, 9.6, 16.8, 2.8, landscape ? faded : QString());
    const QString landscape_outline = rect_element(3.6, 10.8, 16.8, 9.6, 2.8, landscape ? QString() : faded);
    QString svg = grid_root(1.5);
    // SVG paints in document order, so the outline in use goes last and stays solid where the two
    // cross.
    svg += landscape ? portrait_outline + landscape_outline : landscape_outline + portrait_outline;
    svg += QStringLiteral("</svg>");
    return svg.toUtf8();
}

QByteArray context_menu_icon_svg(int kind)
{
    // currentColor goes out unresolved, as no colour is passed in; the document's user has to
    // supply one.
    QByteArray svg("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
                   "stroke-width='1.7' stroke-linecap='round' stroke-linejoin='round'>");
    svg += menu_shapes(kind);
    svg += "</svg>";
    return svg;
}

}  // namespace orvane::ui
