/*
 * Paints three gauges by hand: a percentage ring, a bar split by byte totals and a transfer bar.
 * The setters of the ring and the split bar only store values and request a repaint; all geometry
 * is worked out at paint time. The transfer bar keeps no field of its own here and reads the
 * progress bar's value.
 */
#include "ui/clouddisk/storage_gauges.h"

#include "ui/components/design_px.h"
#include "ui/components/typography.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvane::ui {

// --- ring ------------------------------------------------------------------------------

StorageRing::StorageRing(QWidget* parent) : QWidget(parent)
{
    setFixedSize(111, 111);
}

void StorageRing::set_value(int per_mille)
{
    value_ = per_mille;
    update();
}

void StorageRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The 11 px pen is centred on this circle, so the stroke reaches from 5.5 to 106.5 and stays
    // inside the 111 px widget.
    const QRect ring(11, 11, 90, 90);
    QPen pen(QColor(0xee, 0xee, 0xee), 11, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    if (value_ != 0) {
        pen.setColor(QColor(0x11, 0x11, 0x11));
        painter.setPen(pen);
        // Qt counts arcs in sixteenths of a degree: 1440 is twelve o'clock and a negative span
        // runs clockwise. A value of 250 gives -1440, a quarter turn.
        painter.drawArc(ring, 1440, (value_ * -5760) / 1000);
    }
    // Tenths of a per mille rounded half up, in integers.
    const int percent = value_ >= 0 ? (value_ + 5) / 10 : -((-value_ + 4) / 10);
    painter.setFont(components::make_ui_font(this, 17, components::kWeightSemiBold));
    painter.setPen(QColor(0x11, 0x11, 0x11));
    // Halves go up on both sides of zero: 125 shows as 13% and -125 as -12%.
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
}

// --- byte split -------------------------------------------------------------------------

StorageSplit::StorageSplit(QWidget* parent) : QProgressBar(parent)
{
    setFixedHeight(8);
}

void StorageSplit::set_totals(std::int64_t apk, std::int64_t img, std::int64_t doc)
{
    apk_ = apk;
    img_ = img;
    doc_ = doc;
    update();
}

void StorageSplit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double radius = components::scale_design_px(3);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius, radius);
    // Set before any fill, so the square segments are cut to the rounded ends.
    painter.setClipPath(clip);
    painter.fillRect(rect(), QColor(0xf0, 0xf0, 0xf0));

    // Negative totals (never sent, but the fields are signed) count as none.
    const std::int64_t totals[3] = {std::max<std::int64_t>(apk_, 0), std::max<std::int64_t>(img_, 0),
                                    std::max<std::int64_t>(doc_, 0)};
    // Summed as doubles, because three large 64-bit totals could overflow an integer sum.
    const double total = double(totals[0]) + double(totals[1]) + double(totals[2]);
    if (total <= 0)
        return;
    const QColor colours[3] = {QColor(0x11, 0x11, 0x11), QColor(0x9a, 0x9a, 0x9a), QColor(0xd0, 0xd0, 0xd0)};
    double x = 0;
    for (int i = 0; i < 3; ++i) {
        // Totals of 1, 1 and 2 on a 200 px bar give 50, 50 and 100 px.
        const double w = double(totals[i]) * width() / total;
        painter.fillRect(QRectF(x, 0, w, height()), colours[i]);
        // The white divider needs something on both sides, so an empty category leaves no stray
        // line.
        if (x > 0 && w > 0)
            painter.fillRect(QRectF(x, 0, 1, height()), Qt::white);
        x += w;
    }
}

// --- transfer bar --------------------------------------------------------------------------

CloudTransferProgressBar::CloudTransferProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setFixedHeight(7);
}

void CloudTransferProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xee, 0xee, 0xee));
    const double h = height();
    painter.drawRoundedRect(QRectF(rect()), h / 2, h / 2);
    if (value() > 0) {
        // Measured against 100 rather than maximum(), so the bar's range has to stay 0..100.
        const double w = double(width()) * value() / 100;
        // The radius shrinks with a narrow fill: 1% of 200 px is 2 px wide and gets a radius of 1.
        const double r = std::min(h, w) / 2;
        painter.setBrush(QColor(0x55, 0x55, 0x55));
        painter.drawRoundedRect(QRectF(0, 0, w, h), r, r);
    }
}

}  // namespace orvane::ui
