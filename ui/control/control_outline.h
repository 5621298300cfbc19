#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace orvane::ui {

// The control window's rounded frame: radius and ring colour in canvas pixels.
inline constexpr double kControlFrameRadius = 15.12;
inline constexpr double kControlRingWidth = 0.9;
inline const QColor kControlRingColour{17, 17, 17, 18};

// Fills a ring 0.9 px wide just inside the rounded rectangle.
void fill_rounded_ring(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);

// The rounded outline ring over the whole page, except over the part the
// video draws itself (the excluded rectangle); the video gets that part of
// the ring as an image instead.
class ControlOutline : public QWidget {
public:
    explicit ControlOutline(QWidget* parent);
    ~ControlOutline() override;

    QRect excluded_rect() const { return excluded_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend QImage render_outline_image(ControlOutline* outline, const QRect& rect, double ratio);
    QRect excluded_;
};

// The ring's part over `rect` (the outline's coordinates) as an image at
// `ratio`; `rect` becomes the part the outline leaves out.
QImage render_outline_image(ControlOutline* outline, const QRect& rect, double ratio);

}  // namespace orvane::ui
