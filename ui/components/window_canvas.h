#pragma once

#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QPointer>
#include <QSize>

class QAbstractScrollArea;

namespace orvane::ui {

class WindowCanvasItem;

// Shows a window's content widget, laid out at a fixed design size, scaled
// uniformly to the viewport with white bands (or grown to fill the work area
// when a window that maximises into it is maximised). Popups of the content
// are drawn in the same scene at the same scale.
//
// Window properties it reads and writes on its window():
// "windowContentDesignSize", "windowContentScale", "windowMaximizeToWorkArea".
class WindowCanvas : public QGraphicsView {
public:
    WindowCanvas(QWidget* content, const QSize& content_design_size, QWidget* parent);

    void set_content_design_size(const QSize& size);
    QSize content_design_size() const { return design_size_; }
    // Recomputes scale and scene size; call after changing the window's size
    // or state outside a resize.
    void update_scale();

    QWidget* content_widget() const { return content_; }
    WindowCanvasItem* item() const { return item_; }
    // The region of the paint event being handled; null outside paintEvent.
    const QRegion* current_paint_region() const { return paint_region_; }

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    void apply_scale(const QSizeF& available);
    // Closes the popups open in the scene, topmost first.
    void close_popups();

    QPointer<QWidget> content_;
    QSize design_size_;
    const QRegion* paint_region_ = nullptr;
    WindowCanvasItem* item_ = nullptr;
};

// The proxy that renders content (and, nested, its popups) exactly through
// the view's paint region, snapped to whole device pixels.
class WindowCanvasItem : public QGraphicsProxyWidget {
    Q_OBJECT
public:
    explicit WindowCanvasItem(WindowCanvas* canvas, QGraphicsItem* parent = nullptr,
                              Qt::WindowFlags flags = Qt::WindowFlags());

    WindowCanvas* canvas() const { return canvas_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    // A right click reaches the widget under the pointer as in a window,
    // whether or not this item has the scene's focus (an embedded popup
    // takes the keyboard without it).
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

public Q_SLOTS:
    // A nested item for `popup` (a popup window of the content, or a child
    // widget Qt asks a proxy for by this slot's name), drawn at the same scale.
    QGraphicsProxyWidget* newProxyWidget(const QWidget* popup);

private:
    WindowCanvas* canvas_;
};

}  // namespace orvane::ui

namespace orvane::ui::components {
// Viewport margins of 1 px while the area's window maximises into its work
// area and is not maximised, 0 while it is; nothing without that property.
void fit_scroll_margins_to_window(QAbstractScrollArea* area);
}  // namespace orvane::ui::components
