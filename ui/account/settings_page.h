#pragma once

#include "core/account.h"
#include "core/user_session.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class FormDialog;
}

// "support/groupNumber" in the default settings, over the number built in.
QString support_group_number();

// The shell's "我的" page ("settingsPage"): the signed-in account with
// sign-out, and the rows for the password change, device transfer, close
// behaviour, version information, order records and the support group.
// It keeps nothing of the account beyond what it was built with.
class SettingsPage : public QWidget {
public:
    SettingsPage(transport::RealApiClient* api, core::UserSession session, std::function<void()> sign_out,
                 QWidget* parent = nullptr);
    ~SettingsPage() override;

    void set_devices_changed_handler(std::function<void()> handler) { devices_changed_ = std::move(handler); }
    void set_open_purchase_handler(std::function<void()> handler) { open_purchase_ = std::move(handler); }
    void set_selected_devices_provider(std::function<std::vector<std::string>()> provider)
    {
        selected_devices_ = std::move(provider);
    }
    void set_check_update_handler(std::function<void()> handler) { check_update_ = std::move(handler); }

    // The order summary of the records row. Its records arrive with the
    // order-records dialog; until then the row keeps its plain detail.
    virtual void refresh_order_summary();

    // The version row's click: builds the one version dialog on first use,
    // shows it and reloads the published release.
    void show_version_dialog();
    components::FormDialog* version_dialog() const;

protected:
    std::function<void()> sign_out_;
    std::function<void()> devices_changed_;
    std::function<std::vector<std::string>()> selected_devices_;
    std::function<void()> open_purchase_;
    std::function<void()> check_update_;

private:
    // What one refresh of the version dialog fills.
    struct ReleaseView {
        QLabel* server_version = nullptr;
        QLabel* notes = nullptr;
        QLabel* installer = nullptr;
        QLabel* status = nullptr;
        QPushButton* check = nullptr;
    };

    void build_rows(QVBoxLayout* card);
    void build_toast();
    void build_style();
    void confirm_sign_out();
    void open_change_password();
    void open_close_behaviour();
    void copy_support_number();
    void build_version_dialog();
    void refresh_release_info();
    void handle_release_reply(int generation, const core::DesktopRelease& release, const std::string& error);

    transport::RealApiClient* api_;
    core::UserSession session_;
    QLabel* status_ = nullptr;
    QLabel* close_hint_ = nullptr;
    QLabel* toast_ = nullptr;
    QTimer* toast_timer_ = nullptr;
    int release_generation_ = 0;
    QPointer<components::FormDialog> version_dialog_;
    ReleaseView release_view_;
};

}  // namespace orvane::ui
