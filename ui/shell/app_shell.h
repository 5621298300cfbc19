#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "core/user_session.h"
#include "ui/clouddisk/cloud_disk_page.h"
#include "ui/commerce/activation_dialog.h"
#include "ui/commerce/purchase_page.h"
#include "ui/commerce/renew_page.h"
#include "ui/account/settings_page.h"
#include "ui/shares/shares_page.h"
#include "ui/shell/updater_handoff.h"
#include "update/update_dialog.h"
#include "update/update_indicator.h"
#include "update/update_service.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvane::media {
class D3d11VideoDevice;
}
namespace orvane::transport {
class RealApiClient;
}
namespace orvane::ui::components {
class LineLabel;
}

namespace orvane::ui {

class DevicePreview;
class DeviceWall;
class NavigationButton;
struct ShellAccountState;

// How the shell makes the pages of other areas, one function per index, with
// their own constructor arguments. The defaults build the real pages; tests
// put recording pages in their place.
struct ShellPageFactories {
    std::function<PurchasePage*(transport::RealApiClient*, core::UserSession, QWidget*, std::function<void()>)>
        purchase;
    std::function<CloudDiskPage*(transport::RealApiClient*, core::UserSession, QWidget*, std::int64_t)> cloud_disk;
    std::function<SettingsPage*(transport::RealApiClient*, core::UserSession, std::function<void()>, QWidget*)>
        settings;
    std::function<ActivationDialog*(transport::RealApiClient*, core::UserSession, QWidget*, bool)> activation;
    std::function<RenewPage*(transport::RealApiClient*, core::UserSession, RenewPage::RenewRequest, QWidget*)> renew;
    std::function<QWidget*(QWidget*, transport::RealApiClient*, core::UserSession,
                           std::function<void(core::DeviceShareSummary)>, std::function<void()>)>
        shares;
    std::function<update::UpdateService*(QObject*)> update_service;
    // Where the restart into a downloaded update copies the updater from and to.
    std::function<UpdaterHandoffSetup()> updater_handoff;

    static ShellPageFactories real();
};

// The widget that fills the main window after sign-in: the navigation rail,
// the stack of pages built on first use and then kept (0 device wall,
// 1 purchase and renewal, 2 the renewal list (no rail entry), 3 cloud
// disk, 4 settings, 5 activation codes, 6 sharing), the title bar of pages 5 and 6, the status bar,
// the update badge and the notice of pending temporary-control requests.
// The pages reach each other and the main window through it.
class AppShell : public QWidget {
public:
    using OpenDevice = std::function<void(core::DeviceSummary, core::RealtimePlan, QPointer<DevicePreview>,
                                          std::function<void()>)>;
    using ShareListHook = std::function<void(std::vector<core::DeviceShareSummary>, bool owner_list)>;
    using ShareActivityHook = std::function<void(const core::DeviceSummary&)>;

    AppShell(ShellAccountState* account, transport::RealApiClient* api, core::UserSession session,
             OpenDevice open_device, QWidget* parent, std::function<void()> sign_out,
             std::shared_ptr<media::D3d11VideoDevice> media_context,
             ShellPageFactories factories = ShellPageFactories::real());
    ~AppShell() override;

    void switch_to_page(int page);
    void ensure_page(int page);
    // The cloud disk in a window of its own, pushing to `target_device_id`:
    // the window that holds page 3's page, told of the new device, or a new
    // one around that page. The caller shows it.
    QWidget* open_cloud_disk_window(std::int64_t target_device_id);
    void open_update_dialog();
    // The update dialog's "立即更新": hands over to the updater once the
    // service holds a verified package and its record.
    void start_updater_handoff();
    void set_share_list_hook(ShareListHook hook);
    void set_share_activity_hook(ShareActivityHook hook);

    // Callbacks of the pages.
    void begin_batch_renewal(const std::vector<core::DeviceSummary>& devices);
    void refresh_after_purchase();
    void open_shared_device(const core::DeviceShareSummary& share);
    // Hands a device to the main window's opener, as the wall does.
    void open_device(const core::DeviceSummary& device, QPointer<DevicePreview> tile, std::function<void()> done);
    void apply_share_requests(const std::vector<core::DeviceShareSummary>& shares, bool owner_list);
    void apply_update_status(const core::DesktopUpdateStatus& status);
    void place_share_notice();

    // The status row's gauges: a gauge's value label and bar, the figures of
    // one gauge-thread reading and the memory figure (every 2000 ms).
    std::pair<QLabel*, QProgressBar*> add_home_metric(QBoxLayout* row, const QString& title, double slot_width);
    void apply_metrics(const QVariantMap& values);
    void update_memory_gauge();

    int current_page() const { return current_page_; }
    static QString page_title(int page);
    DeviceWall* device_wall() const { return device_wall_; }
    QWidget* page_widget(int page) const;
    PurchasePage* purchase_page() const { return purchase_page_; }
    CloudDiskPage* cloud_disk_page() const { return cloud_disk_page_; }
    QPointer<QWidget>& cloud_disk_window() { return cloud_disk_window_; }
    const std::vector<std::pair<int, NavigationButton*>>& navigation_entries() const { return navigation_; }
    QWidget* rail() const { return rail_; }
    QWidget* status_bar() const { return status_bar_; }
    QWidget* update_badge_container() const { return badge_container_; }
    UpdateIndicator* update_badge() const { return update_badge_; }
    UpdateDialog* update_dialog() const { return update_dialog_; }
    update::UpdateService* update_service() const { return update_service_; }
    UpdaterHandoff* updater_handoff() const { return updater_handoff_; }
    QToolButton* share_notice() const { return share_notice_; }
    const std::vector<core::DeviceShareSummary>& pending_control_requests() const { return pending_requests_; }
    // How often a rail button was repolished because its "active" changed.
    int repolish_count() const { return repolish_count_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* create_page(int page);
    QWidget* create_wall_page();
    void add_navigation_button(QVBoxLayout* layout, const QString& label, int page);
    void build_share_notice();
    void open_share_notice();
    // Shows the received requests that may still be answered, and arms the
    // timer for the first to run out.
    void show_pending_requests();
    void update_navigation();
    void reload_wall();
    void build_status_bar();

    std::uint64_t refresh_generation_ = 0;
    ShellAccountState* account_;
    std::shared_ptr<media::D3d11VideoDevice> media_context_;
    ShellPageFactories factories_;
    QWidget* title_bar_ = nullptr;
    QWidget* status_bar_ = nullptr;
    struct Gauge {
        QLabel* value = nullptr;
        QProgressBar* bar = nullptr;
    };
    Gauge cpu_gauge_;
    Gauge memory_gauge_;
    Gauge gpu_gauge_;
    QLabel* network_value_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    DeviceWall* device_wall_ = nullptr;
    transport::RealApiClient* api_;
    core::UserSession session_;
    OpenDevice open_device_;
    std::function<void()> sign_out_;
    std::set<int> built_pages_;
    QPointer<PurchasePage> purchase_page_;
    QPointer<CloudDiskPage> cloud_disk_page_;
    QPointer<QWidget> cloud_disk_window_;
    components::LineLabel* page_title_ = nullptr;
    int current_page_ = 0;
    std::vector<std::pair<int, NavigationButton*>> navigation_;
    QWidget* rail_ = nullptr;
    update::UpdateService* update_service_ = nullptr;
    UpdateIndicator* update_badge_ = nullptr;
    QWidget* badge_container_ = nullptr;
    QPointer<UpdateDialog> update_dialog_;
    UpdaterHandoff* updater_handoff_ = nullptr;
    bool update_service_started_ = false;
    QToolButton* share_notice_ = nullptr;
    components::LineLabel* notice_title_ = nullptr;
    components::LineLabel* notice_subtitle_ = nullptr;
    std::vector<core::DeviceShareSummary> received_requests_;
    std::vector<core::DeviceShareSummary> pending_requests_;
    QTimer* notice_expiry_ = nullptr;
    QVBoxLayout* content_column_ = nullptr;
    // Between a page's foot and the notice over it.
    static constexpr int kNoticeGap = 12;
    ShareListHook share_list_hook_;
    ShareActivityHook share_activity_hook_;
    int repolish_count_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane::ui
