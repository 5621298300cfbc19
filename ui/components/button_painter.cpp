/*
 * Paints a whole button from its live state (enabled, hovered, down, checked) and a ButtonLook.
 * paint_button settles the label colour, draws plate and border, measures the label, places icon
 * and text as one centred group, and ends with dot and underline. The label colour also drives the
 * icon: ButtonIcon keeps the SVG source and reloads its renderer when that colour changes, so the
 * same ButtonIcon should be passed on each paint. Plate, icon origin and baseline are rounded in
 * window coordinates.
 */
#include "ui/components/button_painter.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvane::ui::components {

namespace {

const QColor kInk("#111111");
const QColor kRest("#c9cbd0");

QPointF window_offset(const QWidget& widget)
{
    return widget.mapTo(widget.window(), QPoint(0, 0));
}

// A rectangle snapped to whole pixels of the top-level window.
QRectF snap_in_window(const QRectF& rect, const QPointF& offset, bool origin_only)
{
    const QRectF in_window = rect.translated(offset);
    return (origin_only ? snap_rect_origin(in_window) : snap_rect(in_window)).translated(-offset);
}

void paint_tile_plate(QPainter& painter, const QRectF& plate, double radius, int kind, bool hovered, bool checked)
{
    QColor fill("#ffffff");
    // A dot tile shows its checked state in the fill and ignores hover there; the other tiles tint
    // on hover and ignore checked. The ring below reacts to both.
    if (kind == ButtonDotTile && checked)
        fill = QColor("#ebebeb");
    else if (kind != ButtonDotTile && hovered)
        fill = QColor("#fafafa");
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(plate, radius, radius);

    constexpr double ring = 0.9;
    QPainterPath path;
    // With odd-even filling the band between the nested outlines is enclosed once and painted,
    // while the inside is enclosed twice and left alone. A plate radius of 9 gives an inner radius
    // of 8.1, which keeps the 0.9 band even around the corners.
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(plate, radius, radius);
    path.addRoundedRect(plate.adjusted(ring, ring, -ring, -ring), radius - ring, radius - ring);
    painter.setBrush(hovered || checked ? kInk : kRest);
    painter.drawPath(path);
}

}  // namespace

void ButtonIcon::recolour(const QColor& label)
{
    // set() leaves colour invalid, and an invalid label would compare equal to it; the isValid()
    // test makes sure new bytes are still loaded.
    if (colour == label && colour.isValid())
        return;
    // Works on a copy so that bytes keeps its placeholder for the next colour.
    QByteArray svg = bytes;
    svg.replace("currentColor", label.name().toLatin1());
    renderer.load(svg);
    colour = label;
}

bool is_tile_kind(int kind)
{
    return kind == ButtonTile || kind == ButtonDotTile || kind == ButtonLowTile;
}

QFont button_label_font(const QWidget* button, const ButtonLook& look)
{
    if (look.kind == ButtonSymbol) {
        QFont font = make_ui_font(button, look.font_size, kWeightNormal);
        install_font_substitutions();
        font.setFamily(symbol_family());
        return font;
    }
    return make_ui_font(button, look.font_size, look.weight);
}

QColor button_label_colour(const QAbstractButton& button, const ButtonLook& look)
{
    // The tests run in order of precedence: a hovered symbol turns dark even when text_color is
    // set, and text_color in turn beats the primary kind's white. The text kind is grey until
    // hovered; the remaining kinds end at kInk.
    const bool hovered = button.isEnabled() && button.underMouse();
    if (look.kind == ButtonSecondary && !button.isEnabled() && look.disabled_text_color.isValid())
        return look.disabled_text_color;
    if (look.kind == ButtonSymbol && hovered)
        return kInk;
    if (look.text_color.isValid())
        return look.text_color;
    if (look.kind == ButtonPrimary)
        return QColor("#ffffff");
    if (look.kind == ButtonSymbol)
        return QColor("#b8b8b8");
    if (look.kind == ButtonText && !hovered)
        return QColor("#6b6b6b");
    return kInk;
}

void paint_button(QAbstractButton& button, QPainter& painter, const QRectF& paint_rect, const ButtonLook& look,
                  ButtonIcon& icon)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int kind = look.kind;
    const QPointF offset = window_offset(button);
    const QRectF plate = snap_in_window(paint_rect, offset, false);
    const QPointF centre = paint_rect.center();
    const bool hovered = button.isEnabled() && button.underMouse();
    const bool checked = is_tile_kind(kind) && button.isChecked();
    const bool disabled_secondary = kind == ButtonSecondary && !button.isEnabled();
    const QColor label = button_label_colour(button, look);
    // Zero counts as a given radius and yields square corners; a negative one selects 8 for the
    // outline kind and 9 for the others.
    const double radius = scale_design_px(look.radius >= 0 ? look.radius : kind == ButtonOutline ? 8 : 9);

    // Scaling about the centre needs both translations. A point 100 px to the right of it lands at
    // 93, and the transform stays on for everything drawn below.
    if ((kind == ButtonOutline || is_tile_kind(kind)) && button.isDown()) {
        painter.translate(centre);
        painter.scale(0.93, 0.93);
        painter.translate(-centre);
    }

    if (is_tile_kind(kind)) {
        paint_tile_plate(painter, plate, radius, kind, hovered, checked);
    } else if (kind == ButtonPrimary || kind == ButtonSecondary || kind == ButtonOutline) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kind == ButtonPrimary ? QColor(look.accent ? "#b2463e" : "#111111") : QColor("#ffffff"));
        painter.drawRoundedRect(plate, radius, radius);
        if (kind != ButtonPrimary) {
            QColor border = hovered || button.isDown() ? kInk : kRest;
            if (disabled_secondary && look.disabled_border_color.isValid())
                border = look.disabled_border_color;
            stroke_rounded_rect(painter, plate, radius, border);
        }
    }

    const QFont font = button_label_font(&button, look);
    const QRawFont raw = ui_raw_font(font, &button);
    const QString text = button.text();
    const double tw = text_advance(raw, text);

    double iw = 0;
    double ih = 0;
    double gap = 0;
    if (icon.present()) {
        iw = scale_design_px(look.icon_size.width());
        ih = scale_design_px(look.icon_size.height());
        if (iw > 0) {
            if (is_tile_kind(kind))
                gap = scale_design_px(1.8 / kDesignScale);
            else if (text.isEmpty())
                gap = 0;
            else if (look.icon_above_text)
                gap = 2.0;
            else
                gap = scale_design_px(8);
        }
    }

    const double px = look.font_size * kDesignScale;
    // Beside an icon the line is 1.4 times the font size, so 20 px gives 28. Below an icon it is
    // the bare size, or zero when there is no text.
    const double line_box = !look.icon_above_text ? px * 1.4 : text.isEmpty() ? 0 : px;
    QPointF icon_at;
    double label_x = 0;
    double box_top = 0;
    // Icon, gap and label are centred as one block: widths of 18, 8 and 40 about x = 100 start at
    // 67 and put the label at 93.
    if (!look.icon_above_text) {
        const double left = centre.x() - (iw + tw + gap) / 2;
        icon_at = QPointF(left, centre.y() - ih / 2);
        label_x = left + iw + gap;
        box_top = centre.y() - line_box / 2;
    } else {
        const double top = centre.y() - (ih + gap + line_box) / 2;
        icon_at = QPointF(centre.x() - iw / 2, top);
        label_x = centre.x() - tw / 2;
        box_top = top + ih + gap + (line_box - raw.ascent() - raw.descent()) / 2;
    }

    if (iw > 0) {
        icon.recolour(label);
        if (icon.renderer.isValid())
            icon.renderer.render(&painter, snap_in_window(QRectF(icon_at, QSizeF(iw, ih)), offset, true));
    }

    // Rounds the box top in window coordinates and the ascent separately, so the baseline falls on
    // a whole pixel. An offset of 10, box_top 7.6 and ascent 11.4 give 18 - 10 + 11 = 19.
    const double baseline = qRound(offset.y() + box_top) - offset.y() + qRound(raw.ascent());
    draw_raw_text(painter, raw, text, QPointF(label_x, baseline), label);

    if (kind == ButtonDotTile && checked) {
        const double d = 4.5;  // design 4.5 / 1.32
        painter.setPen(Qt::NoPen);
        painter.setBrush(kInk);
        painter.drawEllipse(QRectF(paint_rect.right() - 2 * d, paint_rect.top() + d, d, d));
    }

    if (hovered && look.hover_underline) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QFontMetricsF metrics(font, &button);
        painter.fillRect(QRectF(label_x, baseline + metrics.underlinePos(), tw, std::max(metrics.lineWidth(), 1.0)),
                         label);
    }
}

}  // namespace orvane::ui::components
