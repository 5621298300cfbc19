#pragma once

#include "core/commerce.h"
#include "core/device_summary.h"
#include "core/purchase_catalogue.h"
#include "core/user_session.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QGridLayout;
class QLabel;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class Button;
class ChoiceCard;
class LineLabel;
class QuantityStepper;
class SegmentFrame;
class SelectionButton;
class VipTabs;
}  // namespace components

// Page 1 of the shell: buys devices by tier (tabs), Android version and model
// (options) and package (cards), priced from the service's quantity tiers,
// and renews rented ones (renew mode). Every gap or failure of the catalogue
// is a text in "purchaseStatus" and a disabled confirm button.
class PurchasePage : public QWidget {
    Q_OBJECT
public:
    PurchasePage(transport::RealApiClient* api, core::UserSession session, QWidget* parent,
                 std::function<void()> done);
    ~PurchasePage() override;

    // 0 buy, 1 renew; the current mode does nothing.
    virtual void set_mode(int mode);
    // Opens renew mode for devices chosen elsewhere in the shell.
    virtual void begin_renewal(int vip_id, const QString& android_version, std::vector<std::int64_t> device_ids,
                               QStringList names);
    virtual void reload_renewable_devices();
    virtual void set_renewable_devices(std::vector<core::DeviceSummary> devices, const QString& error);

    // Starts the catalogue over from the tier list.
    void reload_packages();
    // Asks the systems of every known tier entry again, all at once.
    void load_package_systems();

    int mode() const { return mode_; }
    int quantity() const;
    int selected_system() const { return selected_system_; }
    int selected_package() const { return selected_package_; }
    const std::vector<core::PurchaseSystem>& candidate_systems() const { return candidates_; }
    const std::vector<core::PurchaseSystem>& all_systems() const { return all_systems_; }
    bool packages_loading() const { return packages_loading_; }

    // 0 without a valid selection, else the selected package's tier price.
    double current_unit_price() const;
    // The order request of the current selection.
    core::PurchaseRequest build_purchase_order() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

    // Run when an order is reported paid.
    std::function<void()> done_;

private:
    struct StepCard {
        components::ChoiceCard* card = nullptr;
        QVBoxLayout* layout = nullptr;
        QLabel* number = nullptr;
        components::LineLabel* title = nullptr;
        components::LineLabel* note = nullptr;
    };

    void build();
    void build_bottom_bar(QVBoxLayout* page_layout);
    void build_mode_toggle();
    void apply_style();
    StepCard make_step_card(const QString& number, const QString& title, const QString& note);

    void select_tier(int index);
    void collect_renewal_systems();
    void rebuild_system_options();
    void rebuild_package_cards();
    void refresh_selection();
    void clear_grid(QGridLayout* grid);
    void show_status(const QString& text);
    void set_price_text(const QString& text);
    void on_quantity_changed(int value);
    void on_quantity_edited(const QString& text);
    void open_order_confirmation();
    void place_mode_toggle();
    void place_success_toast();
    const core::PurchaseSystem* selected_system_record() const;
    const core::PurchasePackage* selected_package_record() const;

    transport::RealApiClient* api_;
    core::UserSession session_;

    components::SegmentFrame* mode_toggle_ = nullptr;
    components::SelectionButton* buy_segment_ = nullptr;
    components::SelectionButton* renew_segment_ = nullptr;
    components::VipTabs* tabs_ = nullptr;
    QScrollArea* body_scroll_ = nullptr;
    QVBoxLayout* body_layout_ = nullptr;
    StepCard tier_step_;
    StepCard renewal_step_;
    StepCard system_step_;
    StepCard package_step_;

    QString device_error_;
    std::vector<core::DeviceSummary> renewable_devices_;

    QBoxLayout* summary_outer_ = nullptr;
    QBoxLayout* summary_inner_ = nullptr;
    QGridLayout* option_grid_ = nullptr;
    QSpinBox* quantity_ = nullptr;
    components::QuantityStepper* stepper_ = nullptr;
    QLabel* quantity_label_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* price_ = nullptr;
    QGridLayout* card_grid_ = nullptr;
    components::Button* confirm_ = nullptr;
    QLabel* success_toast_ = nullptr;

    std::vector<core::PurchaseVip> vips_;
    std::vector<std::vector<core::PurchaseVip>> tiers_;
    std::vector<core::PurchaseSystem> all_systems_;
    std::map<int, QString> system_errors_;
    std::vector<core::PurchaseSystem> candidates_;

    int selected_system_ = -1;
    int selected_package_ = -1;
    int package_generation_ = 0;
    bool packages_loading_ = false;
    QString package_error_;
    int mode_ = 0;
};

}  // namespace orvane::ui
