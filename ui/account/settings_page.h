#pragma once

#include "core/account.h"
#include "core/commerce.h"
#include "core/user_session.h"

#include <QByteArray>
#include <QDateTime>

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
class Button;
class FormDialog;
class ListTable;
}  // namespace components

class OrderRecordsDialog;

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

    // The records row's detail: the account-wide order counts, read anew.
    virtual void refresh_order_summary();

    // The records row's click: builds the one order-records dialog on first
    // use, shows it and loads page 1 of the chosen category.
    void open_order_records();
    // Asks for one page of the current category; any newer request
    // supersedes it.
    void load_order_page(int page);
    components::FormDialog* order_records_dialog() const;

    // The transfer row's click: a new transfer dialog, preselecting what
    // the selected-devices provider names.
    void open_transfer();
    // The clock the transfer rules read (the system's by default).
    void set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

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

    // What a page reply of the order-records dialog fills.
    struct OrderView {
        components::ListTable* table = nullptr;
        QLabel* status = nullptr;
        QLabel* page_line = nullptr;
        QLabel* paid = nullptr;
        QLabel* count = nullptr;
        QLabel* success = nullptr;
        QLabel* failed = nullptr;
        QWidget* empty = nullptr;
        QLabel* empty_text = nullptr;
        components::Button* previous = nullptr;
        components::Button* next = nullptr;
    };
    void build_order_dialog();
    void handle_order_page_reply(int generation, const core::OrderRecordsPage& page, const std::string& error);
    void handle_order_summary_reply(int generation, const core::OrderRecordsSummary& summary,
                                    const std::string& error);

    transport::RealApiClient* api_;
    core::UserSession session_;
    QLabel* status_ = nullptr;
    QLabel* close_hint_ = nullptr;
    QLabel* toast_ = nullptr;
    QTimer* toast_timer_ = nullptr;
    int release_generation_ = 0;
    QPointer<components::FormDialog> version_dialog_;
    ReleaseView release_view_;

    QLabel* order_detail_ = nullptr;
    QPointer<OrderRecordsDialog> order_dialog_;
    OrderView order_view_;
    int order_page_ = 1;
    QByteArray order_category_ = "all";
    int order_generation_ = 0;
    int summary_generation_ = 0;
    std::function<QDateTime()> clock_;
};

}  // namespace orvane::ui
