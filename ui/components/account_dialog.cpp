/*
 * Lays a dimming child widget over a host and keeps a card of limited width centred in it. The
 * constructor makes the dialog an event filter on its host, so a host resize reaches eventFilter,
 * which copies the host's rectangle and refits the card. The content column is created last in the
 * constructor, so add_text can be used from a subclass constructor body onwards.
 */
#include "ui/components/account_dialog.h"

#include "ui/components/choice_card.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QEvent>
#include "ui/components/drop_shadow_effect.h"
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui::components {

AccountDialog::AccountDialog(QWidget* host, const QString& object_name, int design_width, bool rejectable)
    : QDialog(host, Qt::WindowFlags()), host_(host), design_width_(design_width), rejectable_(rejectable)
{
    // QDialog makes itself a window; this one stays a child of its host.
    setWindowFlags(Qt::WindowFlags());
    setObjectName(object_name);
    // Closing deletes the object, so a plain pointer kept elsewhere dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(make_ui_font(this, 12.5, kWeightNormal));
    if (host) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 26, 26, 26);
    // The stretches above and below the card share the spare height equally, which centres it
    // vertically.
    layout->addStretch();
    card_ = new ChoiceCard(12, 0, this);
    card_->setObjectName(object_name + QStringLiteral("Panel"));
    layout->addWidget(card_, 0, Qt::AlignHCenter);
    layout->addStretch();
    fit_card();

    auto* shadow = new components::DropShadowEffect(card_);
    shadow->setBlurRadius(84);
    shadow->setOffset(0, 32);
    shadow->setColor(QColor(17, 17, 17, 77));
    card_->setGraphicsEffect(shadow);

    content_layout_ = new QVBoxLayout(card_);
    content_layout_->setContentsMargins(32, 32, 32, 32);
    content_layout_->setSpacing(0);
}

AccountDialog::~AccountDialog()
{
    // host_ is a QPointer and reads null once the host is gone, so the call is skipped then.
    if (host_)
        host_->removeEventFilter(this);
}

void AccountDialog::fit_card()
{
    // No lower bound: the card never overflows a narrow host.
    const int host_width = host_ ? host_->width() : width();
    // Adding 0.5 before the cast rounds to nearest: a design width of 400 gives 528. A 1000 px
    // host gets 528, a 500 px host gets 447.
    card_->setFixedWidth(std::min(int(design_width_ * 1.32 + 0.5), host_width - 53));
}

ParagraphLabel* AccountDialog::add_text(const QString& text, const QString& object_name, double design_size,
                                        const QString& colour, int weight)
{
    auto* label = new ParagraphLabel(text, card_);
    label->setObjectName(object_name);
    label->setFont(make_ui_font(label, design_size, weight));
    label->setStyleSheet(QStringLiteral("color:%1;").arg(colour));
    // Size 18 gets a line height of 25.2, while 12.5 gets 20.
    label->set_line_height(design_size == 18 ? 1.4 * design_size : 1.6 * design_size);
    content_layout_->addWidget(label);
    return label;
}

bool AccountDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends the resize event after the geometry has changed, so rect() already holds the new
    // size.
    if (watched == host_ && event->type() == QEvent::Resize) {
        setGeometry(host_->rect());
        fit_card();
    }
    return QDialog::eventFilter(watched, event);
}

void AccountDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(17, 17, 17, 82));
}

void AccountDialog::reject()
{
    // QDialog routes both Escape and close() through reject(), so doing nothing here keeps the
    // overlay open. accept() and done() still end it.
    if (rejectable_)
        QDialog::reject();
}

}  // namespace orvane::ui::components
