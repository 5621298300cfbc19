#pragma once

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

class QPainter;

namespace orvane::ui {

// Cuts a frameless window's corners out: a transparent child that erases the
// corners of its window (or, inside a non-window parent, paints them in ink).
// While the window's content is composed by the composition layer, painting
// cannot make corners transparent; the clip then hands a shape region and a
// rounded clip rectangle to the layer instead.
//
// Mirrors its settings in the dynamic properties "orvaneClipRadius",
// "orvaneClipInset", "orvaneClipLowerLeftOnly" and (for inherited clips)
// "orvaneClipSourceBounds" for other code; "orvaneClipShapesWindow" is true
// while the window's mask is the clip's own cut.
class WindowCornerClip : public QWidget {
public:
    explicit WindowCornerClip(QWidget* parent);

    void configure(double radius, bool lower_left_only, double inset);
    void set_source_bounds(const QRectF& bounds);
    // Hides the clip for good.
    void suspend();

    double radius() const { return radius_; }
    double inset() const { return inset_; }
    bool lower_left_only() const { return lower_left_only_; }
    bool suspended() const { return suspended_; }
    QRectF source_bounds() const { return source_bounds_; }
    // The key of the clip last handed to the composition layer.
    QString applied_key() const { return applied_key_; }

    // Paints everything outside the rounded shape, in the clip's coordinates.
    void paint_mask(QPainter& painter) const;
    // The region of the window's device pixels (size) that the shape keeps,
    // found band by band from the painted mask.
    QRegion shape_region(const QSize& device_size, double ratio) const;
    // Hands shape and clip to the composition layer unless unchanged.
    void apply_composition_clip();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool parent_is_window() const;
    void refresh_geometry();
    // Without a compositor the erased corners would come out black: the X
    // server cuts them from the window instead, with the shape the
    // composition layer would get. A mask someone else set is left alone.
    void sync_window_shape();

    double radius_ = 0;
    QRectF source_bounds_;
    bool lower_left_only_ = false;
    double inset_ = 0;
    bool suspended_ = false;
    QString applied_key_;
    QRegion window_shape_;  // the window mask this clip set, empty for none
};

// The window's direct clip child, or none.
WindowCornerClip* find_corner_clip(QWidget* window);
// Finds or makes the window's clip and configures it.
WindowCornerClip* set_corner_clip(QWidget* window, double radius, bool lower_left_only, double inset);
// Gives `child` the owner's clip, moved to the child's position.
void inherit_corner_clip(QWidget* child, QWidget* owner);
void hide_corner_clip(QWidget* window);
// The corner mask over `rect` of the window, at `ratio`.
QImage render_corner_mask(QWidget* window, const QRect& rect, double ratio);

}  // namespace orvane::ui
