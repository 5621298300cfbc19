#pragma once

#include <QPainterPath>
#include <QPushButton>
#include <QRectF>
#include <QSizeF>

namespace orvane::ui::components {

// The outline of one segment: position 0 alone (all corners rounded), 1 first
// (left corners), 3 last (right corners), anything else middle (square).
QPainterPath segment_path(const QRectF& rect, double radius, int position);

// A checkable choice: a pill (kind 0) or one segment of a segmented control
// (kind 1). A checked label is semi-bold.
class SelectionButton : public QPushButton {
    Q_OBJECT
public:
    enum Kind { Option = 0, Segment = 1 };

    SelectionButton(const QString& text, int kind, QWidget* parent = nullptr);
    ~SelectionButton() override;

    int kind() const { return kind_; }
    int segment_position() const { return segment_position_; }
    QRectF paint_rect() const { return paint_rect_; }

    void set_geometry_f(const QRectF& rect);
    void set_font_size(double design_px);
    void set_padding(const QSizeF& design_padding);
    void set_design_size(const QSizeF& size);
    void set_segment_position(int position);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void apply_font();

    int kind_;
    int segment_position_ = 0;
    QSizeF design_size_;
    double font_size_;
    QSizeF padding_;
    QRectF paint_rect_;
};

}  // namespace orvane::ui::components
