#pragma once

#include <QByteArray>
#include <QColor>
#include <QSvgRenderer>
#include <QToolButton>
#include <QWidget>

namespace orvane::ui {

// The page icon of a rail entry, stroked in `color`: one SVG document.
QByteArray navigation_icon_svg(int page, const QColor& color);

// Where an entry of the rail paints, in the rail's coordinates and pixels.
// The picture depends only on the entry's slot (or its bottom place), the
// rail's height and the label font, never on where the layout put the button.
struct NavigationEntryGeometry {
    double height = 0;    // H: padding, icon, gap, label line, padding
    double top = 0;       // T
    double ascent = 0;    // rounded ascent of the label font
    double usable_width = 0;  // W: the rail's width less its right border
};

// The rail's painted column of page entries. It draws the bar of the active
// entry itself, snapped to device pixels of its window.
class NavigationRail : public QWidget {
public:
    explicit NavigationRail(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One entry of the rail: the page's icon above its label, "#111111" while
// active or hovered, "#6b6b6b" otherwise. The shell sets its "active"
// property.
class NavigationButton : public QToolButton {
public:
    NavigationButton(int page, int slot, QWidget* parent = nullptr);

    int page() const { return page_; }
    int slot() const { return slot_; }
    bool bottom() const { return bottom_; }
    bool strong() const;
    // The entry's painted geometry for the rail of the given height.
    NavigationEntryGeometry geometry_in_rail(double rail_height) const;
    // The bar of the active entry in rail coordinates, before snapping.
    QRectF bar_rect(double rail_height) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont label_font() const;

    QSvgRenderer idle_icon_;
    QSvgRenderer strong_icon_;
    int page_;
    int slot_;
    bool bottom_;
};

}  // namespace orvane::ui
