#pragma once

#include "core/purchase_catalogue.h"
#include "ui/components/choice_card.h"

#include <QString>

#include <functional>

namespace orvane::ui {

class PackageCardPriceRow;

// A package on sale: header, configuration line and price row. A click runs
// its callback on the next turn of the event loop, and not at all when the
// card is gone by then.
class PackageCard : public components::ChoiceCard {
    Q_OBJECT
public:
    PackageCard(const core::PurchasePackage& package, const QString& configuration, double price, bool selected,
                std::function<void()> on_click, QWidget* parent = nullptr);
    ~PackageCard() override;

    // The selected look (re-polishing the texts when it changes) and the price.
    void apply_state(bool selected, double price);
    PackageCardPriceRow* price_row() const { return price_row_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PackageCardPriceRow* price_row_ = nullptr;
    std::function<void()> on_click_;
};

// One Android version and model of the chosen tier.
class SystemOption : public components::ChoiceCard {
    Q_OBJECT
public:
    SystemOption(const QString& text, bool selected, std::function<void()> on_click, QWidget* parent = nullptr);
    ~SystemOption() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> on_click_;
};

}  // namespace orvane::ui
