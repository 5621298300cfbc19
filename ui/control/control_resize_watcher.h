#pragma once

#include <QCursor>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>

#include <functional>

class QWidget;

namespace orvane::ui {

// Resizes a frameless control window from a band along its edges, keeping the
// aspect of its "windowDesignSize" and its centre: shows the edge's cursor
// over the band, limits the height to what fits around the centre, publishes
// "controlManualCanvasHeight" (at the design's scale: the window's height
// divided by the screen content scale it was fitted at) while dragging and
// stores it when the drag ends.
// Watches the window and the widgets below it at construction.
class ControlResizeWatcher : public QObject {
public:
    enum Edge { Top = 1, Left = 2, Right = 4, Bottom = 8 };

    // `on_begin` runs when a drag starts.
    ControlResizeWatcher(QWidget* window, std::function<void()> on_begin);
    ~ControlResizeWatcher() override;

    bool resizing() const { return resizing_; }
    int minimum_height() const { return minimum_height_; }
    int maximum_height() const { return maximum_height_; }
    // The band's width in the window's pixels at its current height.
    int band_width() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin_drag(const QPointF& pointer);
    void release_cursor();
    int edges_at(const QPoint& p) const;
    void drag_to(const QPointF& pointer, Qt::MouseButtons buttons);
    void end_drag(const QPointF& pointer);

    QWidget* window_;
    std::function<void()> on_begin_;
    QPointer<QWidget> hovered_;
    QCursor saved_cursor_;
    bool had_own_cursor_ = false;
    QPoint anchor_;
    QPointF press_;
    QPointF last_;
    double aspect_ = 1.0;
    double width_per_height_ = 1.0;
    int edges_ = 0;
    int start_height_ = 0;
    int minimum_height_ = 0;
    int maximum_height_ = 0;
    bool resizing_ = false;
    bool applying_ = false;
    // The geometry the drag set last: the window system reports our own
    // changes after the call, and those must not restart the drag.
    QRect applied_;
};

}  // namespace orvane::ui
