/*
 * Draws a short text on a dark rounded box and animates its opacity and its vertical position
 * together. fade_to restarts one shared animation; each value it emits is stored in opacity_,
 * which place_toast turns into a position and paintEvent into a transparency, so that field alone
 * drives both.
 */
#include "ui/control/control_toast.h"

#include "ui/components/ease_curve.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"
#include "ui/control/control_geometry.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace orvane::ui {

ControlToast::ControlToast(QWidget* parent) : QLabel(parent), animation_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    animation_->setObjectName(QStringLiteral("controlToastAnimation"));
    animation_->setDuration(180);
    animation_->setEasingCurve(components::ease_curve());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        place_toast(this);
        update();
    });
    // A fade-in also finishes here, so opacity_ is tested and only a finished fade-out hides the
    // label.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (opacity_ == 0.0)
            hide();
    });
}

ControlToast::~ControlToast() = default;

void ControlToast::fade_to(double target)
{
    animation_->stop();
    animation_->setStartValue(opacity_);
    animation_->setEndValue(target);
    animation_->start();
}

QSize ControlToast::sizeHint() const
{
    const QRawFont raw = components::ui_raw_font(font(), this);
    // The 35.2 px beside the text split into 17.6 px a side, as paintEvent centres it.
    return QSize(int(std::ceil(components::text_advance(raw, text()) + 35.2)),
                 int(std::ceil(raw.pixelSize() * 1.4 + 19.8)));
}

void ControlToast::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#111111"));
    painter.drawRoundedRect(QRectF(rect()), 11, 11);
    const QRawFont raw = components::ui_raw_font(font(), this);
    const double advance = components::text_advance(raw, text());
    const double baseline =
        round_half_up((height() - raw.ascent() - raw.descent()) / 2) + round_half_up(raw.ascent());
    components::draw_raw_text(painter, raw, text(), QPointF((width() - advance) / 2, baseline), Qt::white);
}

void place_toast(ControlToast* toast)
{
    const QWidget* parent = toast->parentWidget();
    if (!parent)
        return;
    // A parent 800 px high and a toast of 40 give y = 707 at opacity 1 and 716 at 0, as 8.8 rounds
    // to 9.
    toast->move((parent->width() - toast->width()) / 2,
                parent->height() - toast->height() - 53 + round_half_up((1 - toast->opacity()) * 8.8));
}

}  // namespace orvane::ui
