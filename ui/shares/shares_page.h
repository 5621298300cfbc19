#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/user_session.h"
#include "ui/components/share_row.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QTimer;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class Button;
class Input;
class SelectionButton;
class ShareTable;
}  // namespace components

// Page 6 of the shell ("sharesPage"): the user's own devices with their
// grants, or the grants received, as one list with search, status filter,
// periodic reload, summary and the row and batch actions.
QWidget* create_shares_page(QWidget* parent, transport::RealApiClient* api, core::UserSession session,
                            std::function<void(core::DeviceShareSummary)> open_shared_device,
                            std::function<void()> shares_changed);
// When `widget` is the sharing page: shows the received view unfiltered
// with only `share` picked and opens the request panel for it.
void focus_shares_on_device(QWidget* widget, const core::DeviceShareSummary& share);

// Where the page hands work to its forms (grant, extend, revoke, temporary
// control), each entry reports its name and targets here first, so tests
// can see what reached it.
using ShareEntryRecorder = std::function<void(const QString& entry, const QStringList& ids)>;
void set_share_entry_recorder(ShareEntryRecorder recorder);
void record_share_entry(const QString& entry, const QStringList& ids);

class SharesPage : public QWidget {
public:
    using OpenDevice = std::function<void(core::DeviceShareSummary)>;

    // One of the two lists: owner (the user's devices) or received.
    struct ListState {
        std::vector<core::DeviceShareSummary> shares;
        QString error;         // empty when the last load succeeded
        bool loading = true;   // until the newest load completes
        int generation = 0;    // bumped by every load
    };

    SharesPage(QWidget* parent, transport::RealApiClient* api, core::UserSession session, OpenDevice open_device,
               std::function<void()> shares_changed);
    ~SharesPage() override;

    // Loads the owner list (inventory and shares) or the received list.
    void load(bool owner, bool announce);
    void set_owner_view(bool owner);
    void rebuild_rows(bool timing = false);
    void update_summary();
    void show_toast(const QString& text);
    void set_refresh_text(const QString& text);
    void show_status_menu();
    void handle_row_action(const QString& id, const QString& key);
    void handle_batch_action(const QString& id, const QString& key);
    // The first share of the current view's list for device `rent_id`.
    std::optional<core::DeviceShareSummary> find_share(const QString& rent_id) const;
    components::ShareRow make_owner_row(const core::DeviceSummary& device) const;
    // What every successful share operation does: reload the current list,
    // tell the shell; the message goes to the toast either way.
    void finish_operation(bool ok, const QString& message);
    // The temporary-control confirmation's result.
    void finish_control_confirmation(const QString& message);

    // The forms (grant, extend, revoke, temporary control).
    void grant_devices(std::vector<core::DeviceSummary> devices);
    void open_extend_overlay(const core::DeviceShareSummary& share);
    void open_revoke_overlay(const core::DeviceShareSummary& share);
    void open_batch_extend_overlay(std::vector<core::DeviceShareSummary> shares);
    void open_batch_revoke_overlay(std::vector<core::DeviceShareSummary> shares);
    // True (and toasted) when one of `shares` may not be revoked yet.
    bool revoke_blocked(const std::vector<core::DeviceShareSummary>& shares);
    void refresh_control_states();
    void focus_share(const core::DeviceShareSummary& share);
    void open_request_panel(const core::DeviceShareSummary& share);

    transport::RealApiClient* api() const { return api_; }
    const core::UserSession& session() const { return session_; }
    bool owner_view() const { return owner_view_; }
    ListState& list(bool owner) { return owner ? owner_list_ : received_list_; }
    const ListState& list(bool owner) const { return owner ? owner_list_ : received_list_; }
    const ListState& current_list() const { return list(owner_view_); }
    const std::vector<core::DeviceSummary>& devices() const { return devices_; }
    QSet<QString>& picked_ids() { return picked_; }
    const QString& status_filter() const { return status_filter_; }
    const std::function<void()>& shares_changed() const { return shares_changed_; }
    components::ShareTable* table() const { return table_; }
    QPointer<QWidget>& overlay() { return overlay_; }
    QPointer<QWidget>& confirmation() { return confirmation_; }
    QPointer<QWidget>& request_panel() { return request_panel_; }
    core::DeviceShareSummary& request_panel_share() { return request_panel_share_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Load;

    void build();
    void finish_load(const std::shared_ptr<Load>& load, bool owner, int generation, bool announce);
    void periodic_load();
    void grant_picked();
    bool row_passes(const components::ShareRow& row, const QString& search) const;
    QString empty_text() const;
    std::vector<components::ShareRow> build_owner_rows() const;
    std::vector<components::ShareRow> build_received_rows() const;
    const core::DeviceShareSummary* live_share(const QString& id) const;

    ListState owner_list_;
    ListState received_list_;
    transport::RealApiClient* api_;
    core::UserSession session_;
    bool owner_view_ = true;
    OpenDevice open_device_;
    std::function<void()> shares_changed_;
    std::vector<core::DeviceSummary> devices_;
    QPointer<QWidget> request_panel_;
    core::DeviceShareSummary request_panel_share_;
    QSet<QString> picked_;
    QString status_filter_;
    components::SelectionButton* owner_tab_ = nullptr;
    components::SelectionButton* received_tab_ = nullptr;
    components::Input* search_ = nullptr;
    components::Button* status_button_ = nullptr;
    components::Button* refresh_ = nullptr;
    components::Button* primary_ = nullptr;
    components::ShareTable* table_ = nullptr;
    QWidget* empty_view_ = nullptr;
    QLabel* empty_text_ = nullptr;
    QLabel* meta_ = nullptr;
    QPointer<QWidget> overlay_;
    QPointer<QWidget> confirmation_;
    QPointer<QLabel> toast_;
    QTimer* toast_timer_ = nullptr;
};

}  // namespace orvane::ui
