/*
 * Builds two clickable cards, one for a package and one for a system option, that share the same
 * click handling. A left press is consumed; a left release inside the card queues the callback
 * given at construction, and it runs after the mouse handler has returned. Neither card changes
 * its own selection on a click: a package card gets its new look and price from outside through
 * apply_state, while an option's is fixed when it is built.
 */
#include "ui/commerce/package_card.h"

#include "ui/commerce/package_card_text.h"
#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

// A left press is taken and goes no further; other buttons go to the base.
bool press_taken(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    event->accept();
    return true;
}

// The release has to be inside the card, so dragging off it before letting go cancels the click.
bool is_click(const QWidget* card, const QMouseEvent* event)
{
    return event->button() == Qt::LeftButton && card->rect().contains(event->pos());
}

// Runs a copy of `on_click` one turn later, bound to `card`: never once the
// card is gone.
void run_later(QObject* card, const std::function<void()>& on_click)
{
    // An empty callback is skipped, since calling one would throw. The copy matters when the
    // callback destroys the card: the card's own on_click_ goes with it, but the running copy does
    // not.
    if (on_click)
        QTimer::singleShot(0, card, std::function<void()>(on_click));
}

}  // namespace

PackageCard::PackageCard(const core::PurchasePackage& package, const QString& configuration, double price,
                         bool selected, std::function<void()> on_click, QWidget* parent)
    : ChoiceCard(10, 1, parent), on_click_(std::move(on_click))
{
    setObjectName(QStringLiteral("purchasePackageCard"));
    set_selected(selected);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(0);
    // Ignoring the width hint lets the surrounding layout alone decide the width, so a long text
    // cannot widen one card.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 13, 16, 13);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(new PackageCardHeader(package, this));
    layout->addSpacing(5);
    if (!configuration.isEmpty()) {
        auto* line = new PackageCardConfiguration(configuration, this);
        line->setObjectName(QStringLiteral("purchaseCardConfiguration"));
        line->setMinimumHeight(18);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Lets the layout ask the line for its height at the width it actually gets.
        policy.setHeightForWidth(true);
        line->setSizePolicy(policy);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Clicks on the text go to the card, which would otherwise miss them.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(line);
    }
    layout->addSpacing(8);
    price_row_ = new PackageCardPriceRow(price, this);
    layout->addWidget(price_row_);
    layout->addStretch(1);
    ensurePolished();
}

PackageCard::~PackageCard() = default;

void PackageCard::apply_state(bool selected, double price)
{
    if (property("selected").toBool() != selected) {
        // The property has to change before the re-polish, because the sheet's rules read it at
        // that moment. An unchanged selection skips this work; the price is set in either case.
        set_selected(selected);
        // The page's sheet colours a selected card's texts through this property.
        for (QWidget* child : findChildren<QWidget*>()) {
            child->style()->unpolish(child);
            child->style()->polish(child);
            child->update();
        }
    }
    price_row_->set_price(price);
}

void PackageCard::mousePressEvent(QMouseEvent* event)
{
    if (!press_taken(event))
        ChoiceCard::mousePressEvent(event);
}

void PackageCard::mouseReleaseEvent(QMouseEvent* event)
{
    ChoiceCard::mouseReleaseEvent(event);
    if (is_click(this, event))
        run_later(this, on_click_);
}

SystemOption::SystemOption(const QString& text, bool selected, std::function<void()> on_click, QWidget* parent)
    : ChoiceCard(9, 0, parent), on_click_(std::move(on_click))
{
    setObjectName(QStringLiteral("purchaseSystemOption"));
    set_selected(selected);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(0);
    const QRawFont raw = components::ui_raw_font(components::make_ui_font(this, 12.5, components::kWeightNormal), this);
    // Padding above and below, plus 2, plus the rounded font height. If the scaled padding is 9,
    // the ascent 11.6 and the descent 3.1, that is 18 + 2 + 12 + 3 = 35.
    setFixedHeight(qRound(2 * components::scale_design_px(9) + 2 + qRound(raw.ascent()) + qRound(raw.descent())));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    auto* label = new components::LineLabel(text, this);
    label->setObjectName(QStringLiteral("purchaseSystemOptionText"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
}

SystemOption::~SystemOption() = default;

void SystemOption::mousePressEvent(QMouseEvent* event)
{
    if (!press_taken(event))
        ChoiceCard::mousePressEvent(event);
}

void SystemOption::mouseReleaseEvent(QMouseEvent* event)
{
    ChoiceCard::mouseReleaseEvent(event);
    if (is_click(this, event))
        run_later(this, on_click_);
}

}  // namespace orvane::ui
