#pragma once

// ---------------------------------------------------------------------------
// PLACEHOLDERS for the pages the shell hosts before their own areas exist:
// purchase (ui/commerce) and sharing (ui/shares). Each is a plain widget with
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

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::transport {
class RealApiClient;
}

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

}  // namespace orvane::ui
