/*
 * Draws checkable buttons by hand, either as stand-alone pills or as joined segments, and sizes
 * them from raw font metrics. The setters store design-pixel values, which sizeHint() and
 * paintEvent() scale when they run. Toggling swaps the font weight and repaints; hover and state
 * changes just repaint. Plate and baseline are rounded in window coordinates, so neighbouring
 * buttons line up wherever their parents sit.
 */
#include "ui/components/selection_button.h"

#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QPainter>

#include <cmath>

namespace orvane::ui::components {

namespace {

// Same 12 design pixels as SegmentFrame's corners; the two must change together, or end segments
// stop fitting the frame.
double segment_radius()
{
    return scale_design_px(12);
}

}  // namespace

QPainterPath segment_path(const QRectF& rect, double radius, int position)
{
    // Capping the radius at half the shorter side keeps opposite arcs from overlapping: a 40 x 20
    // rectangle with radius 12 gets 10.
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    const bool left = position == 0 || position == 1;
    const bool right = position == 0 || position == 3;
    const double d = 2 * r;
    QPainterPath path;
    // The outline runs clockwise from the top edge. Qt measures arc angles counter-clockwise from
    // three o'clock, so each corner sweeps -90 degrees, and its start angle must match the point
    // where the preceding line ended.
    path.moveTo(rect.left() + (left ? r : 0), rect.top());
    if (right) {
        path.lineTo(rect.right() - r, rect.top());
        path.arcTo(QRectF(rect.right() - d, rect.top(), d, d), 90, -90);
        path.lineTo(rect.right(), rect.bottom() - r);
        path.arcTo(QRectF(rect.right() - d, rect.bottom() - d, d, d), 0, -90);
    } else {
        path.lineTo(rect.right(), rect.top());
        path.lineTo(rect.right(), rect.bottom());
    }
    if (left) {
        path.lineTo(rect.left() + r, rect.bottom());
        path.arcTo(QRectF(rect.left(), rect.bottom() - d, d, d), 270, -90);
        path.lineTo(rect.left(), rect.top() + r);
        path.arcTo(QRectF(rect.left(), rect.top(), d, d), 180, -90);
    } else {
        path.lineTo(rect.left(), rect.bottom());
    }
    // Closing draws the left edge (or its last stretch) back to the start.
    path.closeSubpath();
    return path;
}

// Any kind other than Segment gets the pill's font size and padding.
SelectionButton::SelectionButton(const QString& text, int kind, QWidget* parent)
    : QPushButton(text, parent),
      kind_(kind),
      font_size_(kind == Segment ? 14 : 12.5),
      padding_(kind == Segment ? QSizeF(24, 9) : QSizeF(14, 6))
{
    setCheckable(true);
    apply_font();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The weight depends on the checked state, so the font is set again on each toggle; sizeHint()
    // measures with that font.
    connect(this, &QPushButton::toggled, this, [this] {
        apply_font();
        update();
    });
}

SelectionButton::~SelectionButton() = default;

void SelectionButton::apply_font()
{
    setFont(make_ui_font(this, font_size_, isChecked() ? kWeightSemiBold : kWeightNormal));
}

// Keeps the rectangle returned by place_fractional() for painting, since widget geometry holds
// whole pixels. While it is null, paintEvent() uses rect().
void SelectionButton::set_geometry_f(const QRectF& rect)
{
    paint_rect_ = place_fractional(*this, rect);
    update();
}

void SelectionButton::set_font_size(double design_px)
{
    font_size_ = design_px;
    apply_font();
    updateGeometry();
    update();
}

void SelectionButton::set_padding(const QSizeF& design_padding)
{
    padding_ = design_padding;
    updateGeometry();
    update();
}

// Fixes the size and drops an earlier fractional rectangle, which would otherwise still decide
// where the button paints.
void SelectionButton::set_design_size(const QSizeF& size)
{
    design_size_ = size;
    paint_rect_ = QRectF();
    setFixedSize(design_size_px(size));
}

void SelectionButton::set_segment_position(int position)
{
    segment_position_ = position;
    update();
}

QSize SelectionButton::sizeHint() const
{
    // An unset QSizeF is -1 x -1 and counts as empty, so the size then comes from the text.
    if (!design_size_.isEmpty())
        return design_size_px(design_size_);
    const QRawFont raw = ui_raw_font(font(), this);
    // The width is rounded up because paintEvent() takes the same padding and 2 pixels off again
    // before eliding; rounding down could cut a label that should just fit.
    const double w = text_advance(raw, text()) + 2 * scale_design_px(padding_.width()) + 2;
    const double h = scale_design_px(font_size_ * 1.4) + 2 * scale_design_px(padding_.height()) + 2;
    return QSize(int(std::ceil(w)), qRound(h));
}

void SelectionButton::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    update();
}

void SelectionButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    update();
}

void SelectionButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    update();
}

void SelectionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF area = paint_rect_.isNull() ? QRectF(rect()) : paint_rect_;
    const QPointF offset = mapTo(window(), QPoint(0, 0));
    // Snapping happens in window coordinates, then the plate is moved back into the button's own.
    const QRectF plate = snap_rect(area.translated(offset)).translated(-offset);
    const bool hovered = isEnabled() && underMouse();
    const bool checked = isChecked();
    const QColor label = checked || (hovered && kind_ == Segment) ? QColor("#111111") : QColor("#6b6b6b");
    const QColor border = checked ? QColor("#111111") : hovered ? QColor("#c9cbd0") : QColor("#e8e8e8");

    if (kind_ == Segment) {
        const double radius = segment_radius();
        // An idle segment paints no plate, so whatever lies behind it shows through.
        if (checked || hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(checked ? "#ffffff" : "#fafafa"));
            painter.drawPath(segment_path(plate, radius, segment_position_));
        }
        if (checked) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor("#111111"), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            // A 1-pixel pen straddles its path, so insetting by 0.5 keeps the stroke inside the
            // plate; the radius shrinks by the same 0.5 to keep the corners concentric.
            painter.drawPath(
                segment_path(plate.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, segment_position_));
        }
    } else {
        const double radius = std::min(plate.width(), plate.height()) / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(plate, radius, radius);
        stroke_rounded_rect(painter, plate, radius, border);
    }

    const QRawFont raw = ui_raw_font(make_ui_font(this, font_size_, checked ? kWeightSemiBold : kWeightNormal), this);
    const double line_box = scale_design_px(font_size_ * 1.4);
    const QString shown = elide_text(raw, text(), area.width() - 2 * scale_design_px(padding_.width()) - 2);
    const double x = area.center().x() - text_advance(raw, shown) / 2;
    // Rounds in window coordinates, then subtracts the offset. With offset 10, centre 20, line box
    // 19.6 and ascent 13: round(20.2) + 13 - 10 = 23.
    const double baseline = qRound(offset.y() + area.center().y() - line_box / 2) + qRound(raw.ascent()) - offset.y();
    draw_raw_text(painter, raw, shown, QPointF(x, baseline), label);
}

}  // namespace orvane::ui::components
