#pragma once

#include <QAbstractSlider>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QVariantAnimation>

namespace orvane::ui::components {

// The thin scroll rail that floats over the right edge of a scroll area in
// place of its native vertical scroll bar (the owner turns that one off). It
// follows `slider`, draws only a rounded grey handle, fades in when the
// content moves or the pointer comes near, fades out 1100 ms after the last
// movement once the pointer has left, and its handle can be dragged.
class ScrollRail : public QWidget {
    Q_OBJECT
public:
    // `parent` is the area the rail floats over; `slider` is not owned.
    ScrollRail(QAbstractSlider* slider, QWidget* parent);
    ~ScrollRail() override;

    // Places the rail over the parent's right edge; hides it while the
    // slider has nothing to scroll.
    void relayout();
    // The handle in the rail's coordinates; null when there is no range.
    QRectF handle_rect() const;
    void fade_to(double target);
    // Fades in and restarts the hide timer, when there is something to scroll.
    void reveal();

    // The exact track in the rail's coordinates (the widget itself covers it
    // widened to whole pixels).
    QRectF track() const { return track_; }
    double opacity() const { return opacity_; }
    bool dragging() const { return dragging_; }
    bool handle_hovered() const { return handle_hovered_; }
    QTimer& hide_timer() { return hide_timer_; }
    QVariantAnimation& fade() { return fade_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool has_range() const;
    void end_drag();
    QWidget* widget_below(const QPoint& global_pos);
    bool forward(QMouseEvent* event);

    QPointer<QAbstractSlider> slider_;
    QRectF track_;
    QTimer hide_timer_;
    QVariantAnimation fade_;
    double opacity_ = 0.0;
    bool hovered_ = false;
    bool handle_hovered_ = false;
    bool dragging_ = false;
    int press_y_ = 0;
    int press_value_ = 0;
    // A press beside the handle belongs to the widget under the rail; the
    // rest of that press (moves, release) follows it there.
    QPointer<QWidget> passed_to_;
};

}  // namespace orvane::ui::components
