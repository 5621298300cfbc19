#pragma once

#include "core/device_summary.h"
#include "core/user_session.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QTabBar;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class ListTable;
}

// The renewal page ("续费中心"): the rented devices with their time left,
// narrowed by VIP level and configuration, ticked and handed on as renewal
// requests (VIP id, Android version, device numbers, names) to the host,
// which opens the purchase page in its renewal mode. It neither prices nor
// pays.
class RenewPage : public QWidget {
    Q_OBJECT
public:
    using RenewRequest = std::function<void(int vip_id, std::string android_version,
                                            std::vector<std::int64_t> device_numbers,
                                            std::vector<std::string> device_names)>;

    RenewPage(transport::RealApiClient* api, core::UserSession session, RenewRequest renew_request,
              QWidget* parent = nullptr);
    ~RenewPage() override;

    // A device list fetched elsewhere (or its error text); only the VIP list
    // is asked for.
    void set_devices(std::vector<core::DeviceSummary> devices, const QString& error);
    // Asks for both the devices and the VIP list.
    void reload();
    // The time the remaining days count from (tests fix it); used from the
    // next table fill on.
    void set_clock(std::function<QDateTime()> clock);

    const std::vector<core::DeviceSummary>& devices() const { return devices_; }
    const std::set<std::string>& ticked_ids() const { return ticked_; }
    QString selected_level() const { return selected_level_; }
    int selected_configuration() const { return selected_configuration_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct VipOption {
        int id = 0;
        QString name;
        QString label;
    };

    void build();
    void load(const std::vector<core::DeviceSummary>* devices, const QString& error);
    void rebuild_tabs();
    void rebuild_filters();
    std::vector<core::DeviceSummary> filtered_devices() const;
    void fill_table();
    void update_selection_state();
    std::vector<core::DeviceSummary> ticked_devices() const;
    std::vector<core::DeviceSummary> ticked_filtered_devices() const;
    void toggle_select_all();
    void request_renewal(const std::vector<core::DeviceSummary>& devices);
    void request_batch_renewal();
    void show_status(const QString& text);
    void on_tab_changed(int index);

    transport::RealApiClient* api_;
    core::UserSession session_;
    RenewRequest renew_request_;
    QTabBar* tabs_ = nullptr;
    QWidget* config_row_ = nullptr;
    QGridLayout* config_grid_ = nullptr;
    components::ListTable* table_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* empty_hint_ = nullptr;
    QLabel* selected_label_ = nullptr;
    QPushButton* select_all_ = nullptr;
    QPushButton* renew_selected_ = nullptr;
    QPushButton* batch_ = nullptr;
    std::vector<core::DeviceSummary> devices_;
    std::vector<VipOption> vip_options_;
    QStringList level_names_;
    QString selected_level_;
    int selected_configuration_ = 0;
    std::set<std::string> ticked_;
    int load_generation_ = 0;
    std::function<QDateTime()> clock_;
};

// "剩余 %1 天", "已过期 %1 天" or "未知" for an expiry text, and whether it
// is highlighted (30 days or fewer left, expired ones included).
struct RenewRemaining {
    QString text;
    bool highlighted = false;
};
RenewRemaining renew_remaining(const std::string& expiry, const QDateTime& now);

// "%1+%2G" from a VIP's device_json memory and storage; empty unless both are there.
QString renew_configuration_label(const std::string& device_json);

}  // namespace orvane::ui
