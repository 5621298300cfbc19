#pragma once

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QSvgRenderer>

class QAbstractButton;
class QFont;
class QPainter;
class QWidget;

namespace orvane::ui::components {

// Visual kinds of the kit's buttons.
enum ButtonKind {
    ButtonPrimary = 0,
    ButtonSecondary = 1,
    ButtonText = 2,
    ButtonOutline = 3,  // also the look of IconButton
    ButtonSymbol = 4,
    ButtonTile = 5,     // checkable
    ButtonDotTile = 6,  // checkable, a dot when checked
    ButtonLowTile = 7,  // checkable, lower
};

// Everything paint_button needs besides the button's own state. Sizes in
// design pixels.
struct ButtonLook {
    int kind = ButtonPrimary;
    double font_size = 12.5;
    double radius = -1;  // negative: the kind's default
    bool icon_above_text = false;
    int weight = 50;
    QColor text_color;  // invalid: the kind's default
    QColor disabled_text_color;
    QColor disabled_border_color;
    bool accent = false;
    bool hover_underline = false;
    QSizeF icon_size {18, 18};
};

// An SVG icon whose "currentColor" follows the label colour; the renderer is
// reloaded only when that colour changes.
struct ButtonIcon {
    QByteArray bytes;
    QSvgRenderer renderer;
    QColor colour;  // the colour the renderer holds; invalid: reload

    void set(const QByteArray& svg)
    {
        bytes = svg;
        colour = QColor();
    }
    bool present() const { return !bytes.isEmpty(); }
    // Loads the icon recoloured when `label` differs from the loaded colour.
    void recolour(const QColor& label);
};

bool is_tile_kind(int kind);
// The label font of a look (the symbol kind uses the symbol family).
QFont button_label_font(const QWidget* button, const ButtonLook& look);
// The label colour for the button's current state.
QColor button_label_colour(const QAbstractButton& button, const ButtonLook& look);
// The whole button: plate, ring, icon, label, dot and underline.
void paint_button(QAbstractButton& button, QPainter& painter, const QRectF& paint_rect, const ButtonLook& look,
                  ButtonIcon& icon);

}  // namespace orvane::ui::components
