/*
 * Builds a fixed-size box of three children in a row and paints the rounded box they lie on. The
 * constructor fixes the size first, then creates the children and gives them to a layout with a 1
 * px margin on each side. That margin is where the outline from paintEvent stays visible, since
 * the children paint their own opaque backgrounds over the rest.
 */
#include "ui/components/quantity_stepper.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace orvane::ui::components {

namespace {

double corner_radius()
{
    return scale_design_px(9);
}

int child_height()
{
    return qRound(scale_design_px(28));
}

// `side` is "left" or "right" and becomes part of the style sheet's property names, so that a
// button rounds just the two corners on its outer side.
QToolButton* make_button(QWidget* parent, const QString& text, const QString& name, const char* side)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setFont(make_ui_font(button, 15, kWeightNormal));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // With the button's own width ignored, the stretch factors of the layout alone decide how wide
    // it is.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    button->setFixedHeight(child_height());
    // The radius is 1 px less than the box's because the button lies 1 px inside it; a box radius
    // of 9 gives 8, and the two curves stay concentric.
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 0; padding: 0; background: %1; color: %2; %3 "
                       "border-top-%4-radius: %5px; border-bottom-%4-radius: %5px; }"
                       "QToolButton:hover { background: %6; color: %7; }")
            .arg(QStringLiteral("#ffffff"), QStringLiteral("#6b6b6b"), ui_font_css(button, 15, kWeightNormal),
                 QLatin1String(side), QString::number(corner_radius() - 1, 'g', 12), QStringLiteral("#fafafa"),
                 QStringLiteral("#111111")));
    return button;
}

}  // namespace

QuantityStepper::QuantityStepper(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(0);
    setObjectName(QStringLiteral("quantityStepper"));
    setStyleSheet(QStringLiteral("QFrame#quantityStepper { border: 0; background: transparent; }"));
    // During construction this call reaches this class's own sizeHint, even if a subclass
    // overrides it.
    setFixedSize(sizeHint());

    decrease_button = make_button(this, QString(QChar(0x2212)), QStringLiteral("quantityStepperDecrease"), "left");
    increase_button = make_button(this, QString(QChar(0xFF0B)), QStringLiteral("quantityStepperIncrease"), "right");

    input = new QLineEdit(this);
    input->setObjectName(QStringLiteral("quantityStepperInput"));
    input->setFont(make_ui_font(input, 12.5, kWeightNormal));
    input->setFrame(false);
    input->setAlignment(Qt::AlignCenter);
    input->setTextMargins(0, 0, 0, 0);
    input->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    input->setFixedHeight(child_height());
    input->setStyleSheet(QStringLiteral("QLineEdit { border: 0; border-radius: 0; padding: 0; background: %1; "
                                        "color: %2; %3 }QLineEdit:focus { background: %4; }")
                             .arg(QStringLiteral("#ffffff"), QStringLiteral("#111111"),
                                  ui_font_css(input, 12.5, kWeightNormal), QStringLiteral("#fafafa")));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // The stretch factors repeat the design widths: an inner width of 100 splits into 28, 44 and
    // 28.
    layout->addWidget(decrease_button, 28);
    layout->addWidget(input, 44);
    layout->addWidget(increase_button, 28);
}

QuantityStepper::~QuantityStepper() = default;

QSize QuantityStepper::sizeHint() const
{
    // The 2 px are the layout margins and are not scaled. At a scale of 1 the result is 102 by 30.
    return QSize(qRound(scale_design_px(100) + 2), qRound(scale_design_px(28) + 2));
}

void QuantityStepper::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#ffffff"));
    const QRectF box(rect());
    painter.drawRoundedRect(box, corner_radius(), corner_radius(), Qt::AbsoluteSize);
    stroke_rounded_rect(painter, box, corner_radius(), QColor("#e8e8e8"));
}

}  // namespace orvane::ui::components
