/*
 * Fills the whole widget with an antialiased white rounded plate, then strokes its #dcdcdc outline
 * over the edge of the fill. The corner radius is scaled from 12 design pixels, like the end
 * corners of SelectionButton segments.
 */
#include "ui/components/segment_frame.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"

#include <QPainter>

namespace orvane::ui::components {

SegmentFrame::SegmentFrame(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}

SegmentFrame::~SegmentFrame() = default;

void SegmentFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double radius = scale_design_px(12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    stroke_rounded_rect(painter, QRectF(rect()), radius, QColor("#dcdcdc"));
}

}  // namespace orvane::ui::components
