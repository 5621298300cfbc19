#pragma once

// ---------------------------------------------------------------------------
// PLACEHOLDERS for the pages and update parts the shell hosts before their
// own areas exist: purchase (ui/commerce), sharing (ui/shares),
// the update service, badge and dialog (update/). Each is a plain widget with
// the object name the real one carries; every operation the shell calls logs
// a warning and does nothing, never reporting a success. Whoever builds the
// real one deletes its block here and in pending_pages.cpp and points the
// include at the real header. The operations are virtual so that tests can
// record what the shell asks of each page.
// ---------------------------------------------------------------------------

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/user_session.h"
#include "ui/account/settings_page.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::core {
// What the update service knows: state 0 idle, 1 checking, 2 downloading,
// 3 ready, 4 failed, and the version it is about.
struct DesktopUpdateStatus {
    std::int32_t state = 0;
    std::string version;
};
}  // namespace orvane::core

namespace orvane::ui {

// Logs "[shell] not built yet: <what>" as a warning: what every placeholder
// operation of the shell and the main window does instead of its work.
void log_not_built(const char* what);

// Page 1: buying and renewing devices ("purchasePage").
class PurchasePage : public QWidget {
public:
    PurchasePage(transport::RealApiClient* api, core::UserSession session, QWidget* parent,
                 std::function<void()> done);
    // 0 buy, 1 renew.
    virtual void set_mode(int mode);
    virtual void begin_renewal(int vip_id, const QString& android_version, std::vector<std::int64_t> device_ids,
                               QStringList names);
    virtual void reload_renewable_devices();
    virtual void set_renewable_devices(std::vector<core::DeviceSummary> devices, const QString& error);

protected:
    std::function<void()> done_;
};

// Page 6: device sharing ("sharesPage").
QWidget* create_shares_page(QWidget* parent, transport::RealApiClient* api, core::UserSession session,
                            std::function<void(core::DeviceShareSummary)> open_shared_device,
                            std::function<void()> notify);
// Shows only the share `share_id` when `widget` is the sharing page.
void focus_shares_on_device(QWidget* widget, const QString& share_id);

// The rail's update badge: hidden until a status asks for it.
class UpdateIndicator : public QToolButton {
public:
    explicit UpdateIndicator(QWidget* parent = nullptr);
    virtual void apply_status(const core::DesktopUpdateStatus& status);
};

// The update dialog, kept once made.
class UpdateDialog : public QDialog {
public:
    UpdateDialog(QWidget* parent, std::function<void()> restart);
    virtual void apply_status(const core::DesktopUpdateStatus& status);

protected:
    std::function<void()> restart_;
};

}  // namespace orvane::ui

namespace orvane::update {

// Release checks and downloads.
class UpdateService : public QObject {
public:
    explicit UpdateService(QObject* owner);
    void set_session(core::UserSession session) { session_ = std::move(session); }
    void set_status_handler(std::function<void(const core::DesktopUpdateStatus&)> handler)
    {
        status_handler_ = std::move(handler);
    }
    virtual void start();
    virtual void check_now();
    const core::DesktopUpdateStatus& status() const { return status_; }
    const QString& pending_record_path() const { return pending_record_path_; }

protected:
    core::UserSession session_;
    std::function<void(const core::DesktopUpdateStatus&)> status_handler_;
    core::DesktopUpdateStatus status_;
    QString pending_record_path_;
};

}  // namespace orvane::update
