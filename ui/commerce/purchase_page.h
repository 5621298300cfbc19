#pragma once

#include "core/commerce.h"
#include "core/device_summary.h"
#include "core/purchase_catalogue.h"
#include "core/user_session.h"

#include <QDateTime>
#include <QPointer>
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
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QSpinBox;
class QTableWidgetItem;
class QTimer;
class QVBoxLayout;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class Button;
class ChoiceCard;
class DeviceTable;
class LineLabel;
class QuantityStepper;
class SegmentFrame;
class SelectionButton;
class VipTabs;
}  // namespace components

class PurchasePaymentDialog;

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
    virtual void begin_renewal(std::int64_t vip_id, const QString& android_version,
                               std::vector<std::int64_t> device_ids, QStringList names);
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
    // The order request of the current selection; in renew mode with one
    // group per configuration of the selected devices.
    core::PurchaseRequest build_purchase_order() const;

    // The selected devices grouped by plan and Android version, each group
    // priced by its own system's renewable package of `days` for its own
    // device count; empty with the reason in `error` when one cannot be.
    std::vector<core::PurchaseRenewalGroup> plan_renewal(double days, QString* error) const;
    // The cheapest per-device price of a renewal duration, -1 for none.
    double card_price_for_days(double days) const;

    // The order confirmation over the window: only with a complete selection
    // (in renew mode at least one ticked device, all of them listed).
    void open_order_confirmation();

    // States of the payment dialog.
    enum PaymentState {
        PaymentCreating = 0,
        PaymentAwaitingScan = 1,
        PaymentTimeUp = 2,
        PaymentCreateFailed = 3,
        PaymentQueryFailed = 4,
        PaymentPaid = 5,
        PaymentClosed = 6,
        PaymentFailed = 7,
        PaymentExpired = 8,
    };
    // Raises the open payment dialog, or opens one for a snapshot of the
    // current order and submits it.
    void open_payment_dialog();
    // Sends the snapshot again as a new order.
    void submit_order();
    // Draws the payment link into the dialog's QR label; false (with the
    // state set) when it cannot be drawn.
    bool render_payment_qr(const QString& text);
    // The time left from the service's own two timestamps; false when
    // either does not parse.
    bool sync_payment_deadline(const std::string& expires_at, const std::string& server_time);
    void update_payment_countdown();
    void poll_order_status();
    void set_payment_state(int state, const QString& text);
    // Closes the paid dialog and shows the toast for 3 s.
    void show_success_toast();

    PurchasePaymentDialog* payment_dialog() const;
    int payment_state() const { return payment_state_; }
    const std::string& order_number() const { return order_number_; }
    bool query_in_flight() const { return query_in_flight_; }
    const core::PurchaseRequest& order_snapshot() const { return order_snapshot_; }
    QTimer* poll_timer() const { return poll_timer_; }
    QTimer* countdown_timer() const { return countdown_timer_; }
    // Monotonic milliseconds the payment clock counts with (tests hold it).
    void set_payment_clock(std::function<qint64()> now_ms) { payment_now_ = std::move(now_ms); }

    // The time the remaining days count from (tests hold it).
    void set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    const std::vector<std::int64_t>& renewal_ids() const { return renewal_ids_; }
    std::int64_t renewal_vip() const { return renewal_vip_; }
    const std::string& renewal_android_version() const { return renewal_android_; }
    bool all_selected_present() const { return all_selected_present_; }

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
        QHBoxLayout* header_row = nullptr;
    };

    void build();
    void build_bottom_bar(QVBoxLayout* page_layout);
    void build_mode_toggle();
    void apply_style();
    StepCard make_step_card(const QString& number, const QString& title, const QString& note);

    void build_renewal_step();
    void rebuild_renewal_table();
    void renewal_selection_changed();
    void select_all_renewals(bool checked);
    void renewal_item_changed(QTableWidgetItem* item);

    void select_tier(int index);
    void collect_renewal_systems();
    void rebuild_system_options();
    void rebuild_package_cards();
    // Renew mode: one card per duration every selected configuration can
    // take; false when there is nothing to show but the general reasons.
    bool rebuild_renewal_cards();
    void refresh_selection();
    void clear_grid(QGridLayout* grid);
    void show_status(const QString& text);
    void set_price_text(const QString& text);
    void on_quantity_changed(int value);
    void on_quantity_edited(const QString& text);
    void place_mode_toggle();
    void place_success_toast();
    const core::PurchaseSystem* selected_system_record() const;
    const core::PurchasePackage* selected_package_record() const;
    // The selected system's tier text and Android option text.
    QString selected_level_text() const;
    QString selected_option_text() const;
    void build_payment_content(PurchasePaymentDialog* dialog);
    void create_order_replied(const core::PurchasePayment& payment, const std::string& error);
    void order_status_replied(const core::PurchaseOrderStatus& status, const std::string& error);
    void reset_payment();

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

    components::DeviceTable* renew_table_ = nullptr;
    QWidget* renew_empty_ = nullptr;
    QLabel* renew_empty_text_ = nullptr;
    QLabel* renew_count_ = nullptr;
    components::SelectionButton* filter_all_ = nullptr;
    components::SelectionButton* filter_week_ = nullptr;
    components::SelectionButton* renew_clear_ = nullptr;

    QString device_error_;
    std::vector<core::DeviceSummary> renewable_devices_;
    int expiry_filter_ = 0;  // 0 all, 1 expiring within 7 days
    bool all_selected_present_ = true;
    int device_generation_ = 0;
    bool devices_loading_ = false;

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
    std::int64_t renewal_vip_ = 0;
    std::string renewal_android_;
    std::vector<std::int64_t> renewal_ids_;  // in tick order
    std::vector<std::string> renewal_names_;
    std::function<QDateTime()> clock_;

    // Payment: the open dialog and its status label, the order it submits,
    // the service's order number, the poll and countdown timers and the
    // clock that counts from the last accepted reply.
    QPointer<PurchasePaymentDialog> payment_dialog_;
    QPointer<QLabel> payment_status_;
    core::PurchaseRequest order_snapshot_;
    QString snapshot_level_;
    QString snapshot_option_;
    std::string order_number_;
    bool query_in_flight_ = false;
    int payment_state_ = PaymentCreating;
    qint64 remaining_ms_ = 0;
    qint64 payment_clock_start_ = -1;  // -1: invalid
    std::function<qint64()> payment_now_;
    QTimer* poll_timer_ = nullptr;
    QTimer* countdown_timer_ = nullptr;
};

}  // namespace orvane::ui
