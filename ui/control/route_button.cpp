/*
 * Draws a tool button entirely by hand: the base class supplies the text and the pressed state,
 * while paintEvent lays down the fill, the ring and then the text lines. The text is measured and
 * drawn through a raw font, so its place depends on the font's own ascent and descent.
 */
#include "ui/control/route_button.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"
#include "ui/control/control_geometry.h"
#include "ui/control/control_outline.h"

#include <QPainter>

namespace orvane::ui {

RouteButton::RouteButton(QWidget* parent) : QToolButton(parent)
{
    setFixedWidth(40);
    // 8.55 px on the canvas.
    setFont(components::make_ui_font(this, 8.55 / components::kDesignScale, components::kWeightNormal));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
}

RouteButton::~RouteButton() = default;

QSize RouteButton::sizeHint() const
{
    return QSize(40, 38);
}

void RouteButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Shrinks the whole drawing to 93% while pressed; moving the origin to the centre and back
    // keeps the middle in place.
    if (isDown()) {
        const QPointF c = QRectF(rect()).center();
        painter.translate(c);
        painter.scale(0.93, 0.93);
        painter.translate(-c);
    }
    const bool hovered = underMouse();
    const QRectF r(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(hovered ? "#fafafa" : "#ffffff"));
    painter.drawRoundedRect(r, 7.2, 7.2);
    fill_rounded_ring(painter, r, 7.2, QColor(hovered ? "#111111" : "#c9cbd0"));

    // Two lines 1.8 apart, centred; a single line takes the upper place.
    const QRawFont raw = components::ui_raw_font(font(), this);
    const double f = raw.pixelSize() * 1.4;
    const QStringList lines = text().split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const double advance = components::text_advance(raw, lines[i]);
        // The last term always centres a block of two lines, however many there are. With a pixel
        // size of 8.55, f is 11.97, so a height of 38 leaves 6.13 above the first line. Box top
        // and ascent are rounded apart to keep baselines on whole pixels.
        const double baseline = round_half_up((f - raw.ascent() - raw.descent()) / 2 + i * (f + 1.8) +
                                              (height() - 2 * f - 1.8) / 2) +
                                round_half_up(raw.ascent());
        components::draw_raw_text(painter, raw, lines[i], QPointF((width() - advance) / 2, baseline),
                                  QColor(i == 0 ? "#9a9a9a" : "#111111"));
    }
}

}  // namespace orvane::ui
